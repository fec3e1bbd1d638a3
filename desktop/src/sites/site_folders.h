#pragma once
// Site folders: where new sites go, how a typed name becomes a folder, and the
// name under which a folder is shown.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sites/json_scan.h"
#include "shell/result.h"

namespace mirefold_desktop {

// ~/Documents/Mirefold, or Mirefold in the temporary folder without a home
// folder; as text. Neither checked nor created.
std::string default_sites_folder();

// The typed name as one ordinary folder name, or "Give the site a name.".
shell::Result<std::string> clean_site_name(std::string_view typed);

// Creates the folder of a new site (with missing parents) under the default
// sites folder; an existing empty folder is taken as it is. Gives its path as text.
shell::Result<std::string> new_site_folder(const std::string& cleaned);

// site.name of the folder's draft.json when it is not blank, else the folder's
// last component, else the whole path.
std::string site_display_name(const std::filesystem::path& folder);

// site.name of a draft read piece by piece when it is a string that is not
// blank; nothing otherwise. Only the draft's member names down to it and the
// name itself are kept, so a draft of any size reads in bounded memory.
std::optional<std::string> draft_site_name(const JsonRead& read);

}  // namespace mirefold_desktop

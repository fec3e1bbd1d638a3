#pragma once
// The seven launcher commands that the launcher page calls by name.

#include "shell/app.h"
#include "shell/command.h"

namespace mirefold_desktop {

// The title of the folder picker that pick_folder shows.
inline constexpr const char* pick_folder_title = "Open a Mirefold site folder (or an empty folder for a new site)";

// The command handler installed at start-up. Takes the call and returns true
// for the seven names (exact bytes); returns false, leaving the call
// unanswered, for any other. list_sites, create_site, forget_site, reveal and
// sites_folder run here on the main thread; pick_folder and open_site become
// tasks that answer by themselves.
bool dispatch_command(const shell::AppHandle& app, shell::CommandCall& call);

}  // namespace mirefold_desktop

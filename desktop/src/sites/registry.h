#pragma once
// The registry of recent sites: sites.json in the app's data folder, read and
// written whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace mirefold_desktop {

struct SiteEntry {
    std::string path;
    std::string name;
    uint64_t opened = 0;

    bool operator==(const SiteEntry&) const = default;
};

// The root record of sites.json.
struct Config {
    std::vector<SiteEntry> sites;
};

// Now in whole seconds since 1970 (0 before it): the time of `opened`, and of
// a set-aside file's name.
uint64_t unix_seconds_now();

// sites.json in the data folder, or in `mirefold` in the temporary folder when
// there is no home folder. Computed anew at each call.
std::filesystem::path sites_file();

// sites.json.lock beside it: every change of the registry holds it (flock)
// against other processes.
std::filesystem::path sites_lock_file();

// The records in file order; a missing or unreadable file gives an empty list.
std::vector<SiteEntry> load_sites();

// Replaces the file in one step. A file that does not read is first set aside
// as sites.json.unreadable-<unix seconds>[-N], so its records are kept.
shell::Result<void> save_sites(const std::vector<SiteEntry>& sites);

// Load, change, save under the registry's one lock, so that overlapping
// changes do not lose each other. `change` must not call the registry itself.
shell::Result<void> update_sites(const std::function<void(std::vector<SiteEntry>&)>& change);

// The file's text to a Config; nothing when the text is not an accepted form.
std::optional<Config> parse_config(std::string_view text);
// The exact pretty form that save_sites writes.
std::string render_config(const Config& config);

}  // namespace mirefold_desktop

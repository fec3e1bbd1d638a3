#pragma once
// The seven launcher commands that the launcher page calls by name.

#include <cstdint>
#include <functional>
#include <string>

#include "app/command_table.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/json.h"

namespace mirefold_desktop {

// The title of the folder picker that pick_folder shows.
inline constexpr const char* pick_folder_title = "Open a Mirefold site folder (or an empty folder for a new site)";

// One record of the list_sites answer.
struct SiteInfo {
    std::string path;
    std::string name;
    uint64_t opened = 0;
    bool exists = false;
    bool running = false;
};

// The record as the page gets it: keys path, name, opened, exists, running.
shell::Json site_info_json(const SiteInfo& info);

// Runs a command of launcher_commands: gets its decoded argument (empty when
// it takes none) and answers the call, or moves it on to answer it later.
using CommandBody = std::function<void(const LauncherCommand&, const std::string& arg, shell::CommandCall&)>;

// Finds the call's name in launcher_commands and, on that command's thread,
// decodes its argument (a decoding error is the answer) and runs `body`.
// False, leaving the call untouched, for any other name.
bool dispatch_launcher_command(shell::CommandCall& call, CommandBody body);

// The command handler installed at start-up: the seven commands with their
// bodies here, through dispatch_launcher_command.
bool dispatch_command(const shell::AppHandle& app, shell::CommandCall& call);

}  // namespace mirefold_desktop

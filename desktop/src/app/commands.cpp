/*
 * Holds the launcher command bodies and their dispatch. dispatch_command finds the call's name in
 * launcher_commands and decodes its one string argument, if it has one. It then runs the matching
 * body from command_bodies in one of three ways: at once on the delivering thread, as a runtime
 * task, or on the serial openings queue. Bodies are looked up by index, which a compile-time check
 * keeps in step with the table. Each body answers its call, and pick_folder answers later from the
 * picker's callback.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "folders.h"
#include "app/main_window.h"
#include "app/open_site.h"
#include "sites/registry.h"
#include "shell/dialog.h"
#include "shell/json.h"
#include "shell/opener.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "sites/site_folders.h"

namespace mirefold_desktop {

namespace {

using shell::AppHandle;
using shell::CommandCall;
using shell::Json;
using shell::Result;

// A site counts as running only when the recorded folder text equals its path byte for byte;
// same_folder is not used here.
Result<Json> list_sites(const shell::AppHandle& app) {
    // Copied before the registry is read; a recorded server that has died
    // still counts as running.
    std::optional<std::string> running = recorded_folder(app.state<AppState>());
    Json answer = Json::array();
    for (const SiteEntry& site : load_sites()) {
        // A missing folder keeps the name stored in the registry, while an existing one shows its
        // display name.
        const bool exists = is_folder(site.path);
        answer.push_back(site_info_json({site.path, exists ? site_display_name(site.path) : site.name, site.opened,
                                         exists, running && *running == site.path}));
    }
    return answer;
}

Result<Json> create_site(const std::string& name) {
    SHELL_TRY_LET(cleaned, clean_site_name(name));
    SHELL_TRY_LET(folder, new_site_folder(cleaned));
    return Json(folder);
}

// Leaves the folder and any server recorded for it alone.
Result<Json> forget_site(const std::string& path) {
    // Removes every entry whose path text matches exactly; with no match the list stays as it was
    // and the answer is still null.
    SHELL_TRY(update_sites([&](std::vector<SiteEntry>& sites) {
        std::erase_if(sites, [&](const SiteEntry& e) { return e.path == path; });
    }));
    return Json(nullptr);
}

Result<Json> reveal(const shell::AppHandle& app, const std::string& path) {
    SHELL_TRY(app.state<shell::opener::Opener>().reveal_item(std::filesystem::path(path)));
    return Json(nullptr);
}

// Answered from the picker's callback: no thread waits while it is open.
void pick_folder(const shell::AppHandle& app, shell::CommandCall& call) {
    // Without the main window the call is answered null, as a cancelled pick would be.
    std::optional<shell::Window> window = app.get_window(main_window_label);
    if (!window) return call.resolve(nullptr);
    // The call moves into a shared holder so that the callback owns it after this frame returns;
    // the caller's call is left moved-from.
    auto held = std::make_shared<shell::CommandCall>(std::move(call));
    app.state<shell::dialog::Dialog>().pick_folder(
        pick_folder_title, *window, [held](std::optional<std::filesystem::path> picked) {
            held->resolve(picked ? Json(shell::paths::display(*picked)) : Json(nullptr));
        });
}

// Answers the call, at once or later.
using Body = void (*)(const shell::AppHandle&, const std::string& arg, shell::CommandCall& call);

// Pairs a command name with its body so that the order check can compare names.
struct CommandBodyOf {
    std::string_view name;
    Body body;
};

// In the order of launcher_commands, which holds their names, arguments and threads.
constexpr std::array<CommandBodyOf, launcher_commands.size()> command_bodies{{
    {"list_sites", [](const AppHandle& app, const std::string&, CommandCall& c) { c.answer(list_sites(app)); }},
    {"create_site", [](const AppHandle&, const std::string& name, CommandCall& c) { c.answer(create_site(name)); }},
    {"forget_site", [](const AppHandle&, const std::string& path, CommandCall& c) { c.answer(forget_site(path)); }},
    {"reveal", [](const AppHandle& app, const std::string& path, CommandCall& c) { c.answer(reveal(app, path)); }},
    {"sites_folder", [](const AppHandle&, const std::string&, CommandCall& c) { c.resolve(default_sites_folder()); }},
    {"pick_folder", [](const AppHandle& app, const std::string&, CommandCall& c) { pick_folder(app, c); }},
    {"open_site", [](const AppHandle& app, const std::string& path, CommandCall& c) { c.answer(open_site(app, path)); }},
}};

// Runs at compile time. Reordering either array without the other fails the build instead of
// running the wrong body.
constexpr bool bodies_follow_the_table() {
    for (size_t i = 0; i < launcher_commands.size(); ++i)
        if (command_bodies[i].name != launcher_commands[i].name) return false;
    return true;
}
static_assert(bodies_follow_the_table(), "one body for each command, in the table's order");

// Openings run one after the other, so that every started server gets
// recorded; those waiting their turn are queued, not parked on a worker.
shell::runtime::Serial& openings() {
    // Created once on first use and never deleted, so no destructor runs for it at exit while
    // openings may still be queued.
    static auto* queue = new shell::runtime::Serial;
    return *queue;
}

}  // namespace

// The keys the launcher page reads: path, name, opened, exists and running.
Json site_info_json(const SiteInfo& info) {
    Json json = Json::object();
    json["path"] = info.path;
    json["name"] = info.name;
    json["opened"] = info.opened;
    json["exists"] = info.exists;
    json["running"] = info.running;
    return json;
}

// False for an unknown name, so that the caller can decline the call. True once the call is
// answered or handed to a task.
bool dispatch_launcher_command(shell::CommandCall& call, CommandBody body) {
    const LauncherCommand* command = find_launcher_command(call.name());
    if (command == nullptr) return false;
    auto run = [command, body = std::move(body)](shell::CommandCall& c) {
        std::string arg;
        // An empty key means the command takes no argument, and arg stays the empty string.
        if (!command->arg.empty()) {
            shell::Result<std::string> decoded = c.arg<std::string>(std::string(command->arg));
            // A missing or non-string argument rejects the call without running the body.
            if (!decoded) return c.reject(decoded.error());
            arg = std::move(*decoded);
        }
        body(*command, arg, c);
    };
    // main_thread commands run inline, and the call stays with the caller.
    if (command->thread == CommandThread::main_thread) {
        run(call);
        return true;
    }
    // The task answers the call; a task that panics drops it unanswered.
    auto task = [owned = std::make_shared<shell::CommandCall>(std::move(call)), run = std::move(run)] { run(*owned); };
    if (command->thread == CommandThread::opening) openings().spawn(std::move(task));
    else shell::runtime::spawn(std::move(task));
    return true;
}

bool dispatch_command(const shell::AppHandle& app, shell::CommandCall& call) {
    return dispatch_launcher_command(call, [app](const LauncherCommand& command, const std::string& arg,
                                                 shell::CommandCall& c) {
        // The entry's offset in the table is its index. For example, reveal is at offset 3, so
        // command_bodies[3] runs.
        command_bodies[static_cast<size_t>(&command - launcher_commands.data())].body(app, arg, c);
    });
}

}  // namespace mirefold_desktop

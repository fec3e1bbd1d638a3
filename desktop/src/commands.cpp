#include "commands.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "folders.h"
#include "open_site.h"
#include "registry.h"
#include "shell/dialog.h"
#include "shell/json.h"
#include "shell/opener.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "site_folders.h"

namespace mirefold_desktop {

namespace {

using shell::Json;
using shell::Result;

Result<Json> list_sites(const shell::AppHandle& app) {
    // Copied before the registry is read; a recorded server that has died
    // still counts as running.
    std::optional<std::string> running = recorded_folder(app.state<AppState>());
    Json answer = Json::array();
    for (const SiteEntry& site : load_sites()) {
        const bool exists = is_folder(site.path);
        Json info = Json::object();
        info["path"] = site.path;
        info["name"] = exists ? site_display_name(site.path) : site.name;
        info["opened"] = site.opened;
        info["exists"] = exists;
        info["running"] = running && *running == site.path;
        answer.push_back(std::move(info));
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
    SHELL_TRY(update_sites([&](std::vector<SiteEntry>& sites) {
        std::erase_if(sites, [&](const SiteEntry& e) { return e.path == path; });
    }));
    return Json(nullptr);
}

Result<Json> reveal(const shell::AppHandle& app, const std::string& path) {
    SHELL_TRY(app.state<shell::opener::Opener>().reveal_item(std::filesystem::path(path)));
    return Json(nullptr);
}

Result<Json> pick_folder(const shell::AppHandle& app) {
    std::optional<std::filesystem::path> picked = app.state<shell::dialog::Dialog>().pick_folder(pick_folder_title);
    if (!picked) return Json(nullptr);
    return Json(shell::paths::display(*picked));
}

// Decodes the string argument `key`, then runs `command` with it; a decoding
// error is the answer and nothing else runs.
template <class F>
Result<Json> with_text_arg(const shell::CommandCall& call, const char* key, F&& command) {
    SHELL_TRY_LET(arg, call.arg<std::string>(key));
    return std::forward<F>(command)(arg);
}

// Moves the call into a task of the async run time; the task answers it.
// A task that panics drops the call unanswered.
template <class F>
void answer_in_task(shell::CommandCall& call, F body) {
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    shell::runtime::spawn([owned, body = std::move(body)] { owned->answer(body(*owned)); });
}

}  // namespace

bool dispatch_command(const shell::AppHandle& app, shell::CommandCall& call) {
    const std::string& name = call.name();
    if (name == "list_sites") {
        call.answer(list_sites(app));
    } else if (name == "create_site") {
        call.answer(with_text_arg(call, "name", [](const std::string& n) { return create_site(n); }));
    } else if (name == "forget_site") {
        call.answer(with_text_arg(call, "path", [](const std::string& p) { return forget_site(p); }));
    } else if (name == "reveal") {
        call.answer(with_text_arg(call, "path", [&](const std::string& p) { return reveal(app, p); }));
    } else if (name == "sites_folder") {
        call.answer(Json(default_sites_folder()));
    } else if (name == "pick_folder") {
        answer_in_task(call, [app](const shell::CommandCall&) { return pick_folder(app); });
    } else if (name == "open_site") {
        answer_in_task(call, [app](const shell::CommandCall& c) {
            return with_text_arg(c, "path", [&](const std::string& p) { return open_site(app, p); });
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace mirefold_desktop

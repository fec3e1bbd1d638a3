#include "app/open_site.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "folders.h"
#include "app/main_window.h"
#include "sites/registry.h"
#include "shell/log.h"
#include "shell/runtime.h"
#include "shell/url.h"
#include "sites/site_folders.h"
#include "server/site_server.h"

namespace mirefold_desktop {

namespace {

constexpr size_t registry_cap = 30;

// One opening at a time: a second call waits until the first has recorded its
// server, so no started server is left running without a record. Never a slot
// lock, and never taken by the main thread.
std::mutex opening_lock;

// Starts a server on the blocking pool and waits for it; a panic there comes
// back as the run time's failed-task text.
shell::Result<RunningServer> start_on_blocking_pool(const std::string& path) {
    std::future<shell::Result<shell::Result<RunningServer>>> started =
        shell::runtime::spawn_blocking<shell::Result<RunningServer>>([path] { return start_server(path); });
    SHELL_TRY_LET(outcome, started.get());
    return outcome;
}

std::string site_window_title(const std::string& display_name) {
    return fmt::format("{} \u2014 Mirefold", display_name);
}

}  // namespace

shell::Result<void> remember_site(const std::string& folder) {
    SiteEntry fresh{folder, site_display_name(folder), unix_seconds_now()};
    return update_sites([&](std::vector<SiteEntry>& sites) {
        std::erase_if(sites, [&](const SiteEntry& e) { return e.path == folder; });
        sites.insert(sites.begin(), std::move(fresh));
        if (sites.size() > registry_cap) sites.resize(registry_cap);
    });
}

shell::Result<shell::Json> open_site(const shell::AppHandle& app, const std::string& path) {
    AppState& state = app.state<AppState>();
    std::lock_guard serial(opening_lock);

    std::optional<MainWindow> window = main_window(app);
    if (!window) return shell::err("No window");
    // Refused as the server's start would refuse it, but before the running
    // server is stopped for it.
    if (has_nul_byte(path)) return shell::err(create_failure_text(path, shell::os_error_text(EINVAL)));

    std::optional<uint16_t> port = server_alive(state, path);
    if (!port) {
        stop_server(state);
        SHELL_TRY_LET(started, start_on_blocking_pool(path));
        port = started.port;
        record_server(state, std::move(started));
        // The app is quitting: record_server has killed the server or the
        // exit's stop_server will; either way there is nothing to show.
        if (refusing_server_starts()) {
            return shell::err(start_failure_text(shell::os_error_text(ECANCELED)));
        }
    }

    const std::string editor = server_address(*port, "/?admin=1");

    SHELL_TRY(remember_site(path));

    if (auto titled = window->window.set_title(site_window_title(site_display_name(path))); !titled)
        shell::log::failure("Setting the window title", titled.error());

    SHELL_TRY_LET(url, shell::Url::parse(editor));
    SHELL_TRY(window->webview.navigate(url));
    return shell::Json(nullptr);
}

}  // namespace mirefold_desktop

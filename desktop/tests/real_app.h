#pragma once
// Driving the real app (GTK backend, real web view, the stand-in server) from
// a window test, and looking at what it did. Every wait is bounded.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_main.h"
#include "app/app_state.h"
#include "page_steps.h"
#include "shell/json.h"
#include "shell/paths.h"
#include "shell/processes.h"
#include "shell/testing.h"
#include "server/site_server.h"
#include "stand_in.h"
#include "test_files.h"
#include "test_home.h"

namespace mirefold_desktop::testing {

using namespace std::chrono_literals;

// The folder of the test program, where the app and the stand-in are built.
inline std::filesystem::path bin_dir() { return shell::paths::current_exe().value().parent_path(); }

// The real executable.
inline std::filesystem::path app_exe() { return bin_dir() / "mirefold-desktop"; }

// Where the app makes new sites in a test's home.
inline std::filesystem::path sites_root(const TempHome& home) { return home.home() / "Documents" / "Mirefold"; }

// The app as start-up builds it, driven until `driver` returns; the exit then
// runs through on_run_event.
inline int run_real_app(const std::function<void(const shell::AppHandle&)>& driver) {
    shell::App app = build_app(app_builder());
    return shell::testing::run_driven(app, on_run_event, driver);
}

inline std::string title_of(const shell::AppHandle& app) {
    auto window = app.get_window("main");
    if (!window) return "";
    auto title = window->title();
    return title ? *title : "";
}

// run_real_app, with `steps` run once the launcher has loaded and listed the sites.
inline int run_on_launcher(const std::function<void(const shell::AppHandle&, const shell::WebView&)>& steps) {
    return run_real_app([&](const shell::AppHandle& app) {
        shell::WebView view = main_view(app);
        ASSERT_TRUE(wait_launcher(view)) << url_of(view);
        steps(app, view);
    });
}

inline std::string editor_url(uint16_t port) { return fmt::format("http://127.0.0.1:{}/?admin=1", port); }

// The port of an editor address, or 0.
inline uint16_t editor_port(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0 || !url.ends_with("/?admin=1")) return 0;
    return static_cast<uint16_t>(std::stoi(url.substr(prefix.size())));
}

inline pid_t wait_logged_pid(std::chrono::milliseconds timeout = 15s) {
    pid_t pid = -1;
    shell::testing::wait_until([&] { return (pid = logged_pid(server_log_path())) > 0; }, timeout);
    return pid;
}

using shell::testing::process_gone;

// Waits until a page has loaded and then a little more.
inline void settle(const shell::WebView& view) {
    wait_js(view, "document.readyState === 'complete'");
    std::this_thread::sleep_for(1500ms);
}

// Presses keys in window `main` as a user would, so accelerators take the
// menu's own path. The window is found on the test's X display by a title of
// its own, set just before (tests may share one display); xdotool delivers the
// keys to that window, with no need for focus. The title is left at that token.
inline bool press_keys(const shell::AppHandle& app, const std::string& keys) {
    static int counter = 0;
    const std::string token = fmt::format("xtest-{}-{}", ::getpid(), ++counter);
    auto window = app.get_window("main");
    if (!window || !window->set_title(token)) return false;
    std::string command = fmt::format(
        "timeout 10 xdotool search --sync --name '^{}$' windowfocus --sync %1 key --window %1 {} >/dev/null 2>&1", token, keys);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::system(command.c_str()) == 0) return true;
        std::this_thread::sleep_for(300ms);
    }
    return false;
}

// A launcher item by its accelerator, from the editor: the launcher with
// `fragment` loads. The keys wait until the editor's document is really shown:
// the view reports the editor's address as soon as its load is asked for, and
// a newer navigation made before that load commits loses to it.
// The tests that run at once share one X display and so its input focus:
// another test's window can take the focus between ours being focused and the
// keys going out, and then the keys go to that window. A press that shows no
// effect is therefore made again; choosing a launcher item twice does no harm.
inline bool launcher_by_accelerator(const shell::AppHandle& app, const shell::WebView& view, const std::string& keys,
                                    const std::string& fragment) {
    if (!wait_js(view, "location.protocol === 'http:' && document.readyState === 'complete'", 15s)) return false;
    const std::string wanted = app.app_page_url("index.html").str() + "#" + fragment;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!press_keys(app, keys)) {
            std::cerr << "note: xdotool could not press " << keys << "\n";
            return false;
        }
        if (shell::testing::wait_until([&] { return url_of(view) == wanted; }, 10s)) break;
        std::cerr << "note: " << keys << " did not reach the window (attempt " << attempt + 1 << ")\n";
    }
    return wait_launcher(view) && url_of(view) == wanted;
}

}  // namespace mirefold_desktop::testing

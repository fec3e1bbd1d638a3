#pragma once
// The launcher page in a real window: the compiled-in page under its policy,
// window `main` built by the program's own setup step, and a scripted stand-in
// for the seven commands that records every call. One app per process.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "app/menu.h"
#include "page_steps.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/dialog.h"
#include "shell/json.h"
#include "shell/opener.h"
#include "shell/temp_home.h"
#include "shell/testing.h"

namespace mirefold_desktop::testing {

using namespace std::chrono_literals;

struct RecordedCall {
    std::string name;
    shell::Json args;
};

// GTK's own dark preference, which the web view turns into prefers-color-scheme.
inline void prefer_dark_scheme(const shell::testing::TempHome& home) {
    std::filesystem::create_directories(home.config_home() / "gtk-4.0");
    std::ofstream(home.config_home() / "gtk-4.0" / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
}

// One SiteInfo record, keys in the command's order.
inline shell::Json site_info(const std::string& path, const std::string& name, bool exists, bool running = false,
                             std::uint64_t opened = 0) {
    return site_info_json({path, name, opened, exists, running});
}

// Answers the seven commands from a small script: a list of sites that
// forget_site shrinks, fixed answers for the others. Names, argument decoding
// and threads are the dispatcher's own (launcher_commands); only the bodies
// are scripted. The test reads and changes it from the driver thread.
class ScriptedCommands {
public:
    std::string sites_folder = "/home/user/Documents/Mirefold";
    shell::Json sites = shell::Json::array();
    // Empty: open_site resolves null (the real one would send the window on).
    std::optional<std::string> open_error;
    std::optional<std::string> create_error;
    std::optional<std::string> list_error, reveal_error, forget_error;
    // null, or the chosen folder's path.
    shell::Json picked = nullptr;
    // The first call of this name is kept unanswered: its page stays waiting.
    std::optional<std::string> hold_first;

    bool handle(shell::CommandCall& call) {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({call.name(), call.args()});
        }
        return dispatch_launcher_command(call, [this](const LauncherCommand& command, const std::string& arg,
                                                      shell::CommandCall& c) { answer(command.name, arg, c); });
    }

    template <class F>
    void change(F&& f) {
        std::lock_guard lock(m_mutex);
        f(*this);
    }

    std::vector<RecordedCall> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& call : calls()) out.push_back(call.name);
        return out;
    }
    std::vector<RecordedCall> calls_of(const std::string& name) {
        std::vector<RecordedCall> out;
        for (auto& call : calls())
            if (call.name == name) out.push_back(call);
        return out;
    }

private:
    void answer(std::string_view name, const std::string& arg, shell::CommandCall& call) {
        std::lock_guard lock(m_mutex);
        if (hold_first && *hold_first == name) {
            hold_first.reset();
            m_held.push_back(std::make_unique<shell::CommandCall>(std::move(call)));
            return;
        }
        auto scripted = [&call](const std::optional<std::string>& error, shell::Json value) {
            if (error) call.reject(*error);
            else call.resolve(std::move(value));
        };
        if (name == "sites_folder") {
            call.resolve(sites_folder);
        } else if (name == "list_sites") {
            scripted(list_error, sites);
        } else if (name == "create_site") {
            scripted(create_error, sites_folder + "/" + arg);
        } else if (name == "open_site") {
            scripted(open_error, nullptr);
        } else if (name == "pick_folder") {
            call.resolve(picked);
        } else if (name == "reveal") {
            scripted(reveal_error, nullptr);
        } else if (name == "forget_site") {
            if (!forget_error) {
                shell::Json kept = shell::Json::array();
                for (const auto& site : sites)
                    if (site["path"] != arg) kept.push_back(site);
                sites = std::move(kept);
            }
            scripted(forget_error, nullptr);
        } else {
            call.resolve(nullptr);
        }
    }

    std::mutex m_mutex;
    std::vector<RecordedCall> m_calls;
    std::vector<std::unique_ptr<shell::CommandCall>> m_held;
};

// Put into every page before the page's own script: keeps each policy
// violation the document reports, including those of its first parse.
inline const std::string violation_recorder =
    "(function () {\n"
    "  var seen = [];\n"
    "  Object.defineProperty(window, '__violations', {value: seen});\n"
    "  document.addEventListener('securitypolicyviolation', function (e) {\n"
    "    seen.push(e.violatedDirective + ' ' + e.blockedURI);\n"
    "  }, true);\n"
    "})();\n";

// The program's context with the recorder added last; window `main` made by
// the program's setup step; the scripted commands in place of the real ones.
inline shell::App build_launcher_app(ScriptedCommands& commands, std::optional<shell::MenuBuilder> menu = {}) {
    shell::Context context = app_context();
    context.global_scripts.push_back(violation_recorder);
    shell::AppBuilder builder;
    builder.facility(shell::dialog::facility())
        .facility(shell::opener::facility())
        .manage(std::make_shared<AppState>())
        .invoke_handler([&commands](const shell::AppHandle&, shell::CommandCall& call) { return commands.handle(call); })
        .setup(setup_main_window);
    // A menu acts as the program's: its items reach the program's handler.
    if (menu) builder.menu(*menu).on_menu_event(handle_menu_event);
    auto app = builder.build(std::move(context));
    if (!app) throw std::runtime_error("build failed: " + app.error());
    return std::move(*app);
}

using LauncherSteps = std::function<void(const shell::AppHandle&, const shell::WebView&)>;

// Runs the launcher app until `steps` return; they get window main's view.
inline void run_launcher(ScriptedCommands& commands, std::optional<shell::MenuBuilder> menu,
                         const LauncherSteps& steps) {
    shell::App app = build_launcher_app(commands, std::move(menu));
    shell::testing::run_driven(app, nullptr, [&](const shell::AppHandle& handle) { steps(handle, main_view(handle)); });
}

inline void run_launcher(ScriptedCommands& commands, const LauncherSteps& steps) {
    run_launcher(commands, std::nullopt, steps);
}

// Loads `url` and waits for a fresh document: a mark set on the old one is
// gone (the shell loads afresh also when only the fragment differs).
inline bool navigate_fresh(const shell::WebView& view, const shell::Url& url,
                           std::chrono::milliseconds timeout = 15s) {
    js(view, "window.__oldDocument = true; return true;");
    if (!view.navigate(url)) return false;
    const std::string at_url = "location.href === " + shell::Json(url.str()).dump();
    return wait_js(view, "!window.__oldDocument && " + at_url, timeout) && wait_launcher(view, timeout);
}

}  // namespace mirefold_desktop::testing

#pragma once
// Looking at a page in a real web view from a window test's driver thread.
// Every wait is bounded.

#include <chrono>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/testing.h"

namespace mirefold_desktop::testing {

using namespace std::chrono_literals;

inline shell::WebView main_view(const shell::AppHandle& app) {
    if (!shell::testing::wait_until([&] { return app.get_webview("main").has_value(); }, 10s))
        throw std::runtime_error("web view main never appeared");
    return *app.get_webview("main");
}

// The body's result, or the page's error text as an exception.
inline shell::Json js(const shell::WebView& view, const std::string& body, std::chrono::milliseconds timeout = 10s) {
    auto result = shell::testing::eval_async(view, body, timeout);
    if (!result) throw std::runtime_error("script failed: " + result.error() + "\n  in: " + body);
    return *result;
}

// Polls a page expression until it is truthy; a page that is between loads
// counts as not yet.
inline bool wait_js(const shell::WebView& view, const std::string& expression, std::chrono::milliseconds timeout = 15s) {
    return shell::testing::wait_until(
        [&] {
            auto r = shell::testing::eval_async(view, "return !!(" + expression + ");", 2s);
            return r && r->is_boolean() && r->get<bool>();
        },
        timeout);
}

// The launcher is loaded and its start-up has listed the sites.
inline bool wait_launcher(const shell::WebView& view, std::chrono::milliseconds timeout = 15s) {
    return wait_js(view,
                   "location.protocol === 'app:' && document.readyState === 'complete' && "
                   "document.getElementById('sites-folder').textContent !== ''",
                   timeout);
}

// Types a name into the form and submits it as Enter would.
inline void create_site(const shell::WebView& view, const std::string& name) {
    js(view, fmt::format("const f = document.getElementById('new-name'); f.focus(); f.value = {};"
                         "document.getElementById('new-form').requestSubmit(); return true;",
                         shell::Json(name).dump()));
}

using shell::testing::url_of;

}  // namespace mirefold_desktop::testing

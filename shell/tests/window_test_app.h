/*
 * Provides the fixtures for the window tests: test_context and test_menu give the app's
 * configuration, assets, permission tables and menu, and build_app wires handlers that append what
 * they see to a Recorder. run_on_local_page builds that app, runs its loop, and runs the test's
 * steps on the test thread once window "main" has loaded the local page. GTK and WebKit objects
 * are touched only inside on_main, which queues work on the main loop and waits for it. HttpServer
 * answers on its own thread, and Recorder's mutex guards the vectors that the handler threads fill
 * and the test thread reads through copy.
 */
#pragma once
// A tiny app on the real GTK backend for the window tests: two compiled-in
// files, the program's kind of permission list, recording handlers, and a
// loopback HTTP server for remote pages. One app per process (each TEST runs
// in its own process under ctest).

#include <glib.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/command.h"
#include "shell/dialog.h"
#include "shell/facility.h"
#include "shell/opener.h"
#include "shell/temp_home.h"
#include "shell/test_assets.h"
#include "shell/testing.h"

namespace xtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each script sets its own window flag, so a test can read through eval which ones ran under the
// policy: the external app.js, the inline block, or the image's inline handler.
inline const std::string local_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>local</title>\n"
    "<script src=\"app.js\"></script>\n"
    "<script>window.inlineRan = true;</script>\n"
    "</head><body><p id=\"p\">local page</p>\n"
    "<img src=\"data:,\" onerror=\"window.handlerRan = true\" onload=\"window.handlerRan = true\">\n"
    "</body></html>\n";

// Tells a framing page that it was loaded.
inline const std::string local_script =
    "window.selfRan = true;\n"
    "if (window.parent !== window) window.parent.postMessage(\"framed\", \"*\");\n";

// Carries no script, so its load shows only in the location, the title and the body text.
inline const std::string remote_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>remote</title></head>\n"
    "<body><p>remote page</p></body></html>\n";

// Becomes the app's CSP at test_context; the "img-src data:" part covers the data: image in
// local_page.
inline const std::string policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

using shell::testing::brotli;
using shell::testing::sha256_source;
using shell::testing::TempHome;
using shell::testing::url_of;

// A loopback HTTP/1.1 server: one answer per connection.
class HttpServer {
public:
    struct Page {
        std::string content_type = "text/html; charset=utf-8";
        std::string body;
        // Spliced verbatim before Content-Length, so each header line must end in CRLF.
        std::string extra_headers;  // "Name: value\r\n" lines
    };

    // Binding to port 0 lets the kernel pick a free loopback port, read back through getsockname;
    // a failed bind or listen is recorded as a test failure, but construction goes on.
    explicit HttpServer(std::map<std::string, Page> pages) : m_pages(std::move(pages)) {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;  // a free port
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_socket, 16), 0);
        socklen_t size = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Started last, so m_pages and m_port are set before serve reads them.
        m_thread = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        // serve checks m_stop between 50 ms polls, so the join waits at most about one poll;
        // closing the socket after the join means the thread never polls a closed descriptor.
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Returns a copy under the lock, since serve appends from its own thread.
    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept(m_socket, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Reads only up to the end of the headers, and stops early after 2 s without data or
            // at end of stream; a request body is never read.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (poll(&c, 1, 2000) <= 0) break;
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            std::string path = request.substr(0, request.find("\r\n"));
            // Takes the target from the request line, so "GET /a?b HTTP/1.1" gives "/a?b"; a first
            // line with no space is kept whole.
            if (auto a = path.find(' '); a != std::string::npos) path = path.substr(a + 1, path.find(' ', a + 1) - a - 1);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(path);
            }
            std::string answer;
            // The query is cut off only for the lookup: "/a?b" is served from the page at "/a" but
            // recorded as "/a?b".
            if (auto it = m_pages.find(path.substr(0, path.find('?'))); it != m_pages.end()) {
                answer = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second.content_type + "\r\n" +
                         it->second.extra_headers + "Content-Length: " + std::to_string(it->second.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + it->second.body;
            } else {
                answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            // Loops because write may take only part of the answer.
            for (size_t done = 0; done < answer.size();) {
                ssize_t n = write(client, answer.data() + done, answer.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(client);
        }
    }

    std::map<std::string, Page> m_pages;
    int m_socket = -1;
    int m_port = 0;
    // Atomic because the test thread sets it while the server thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// What the app's handlers saw, in order.
struct Recorder {
    // Guards every vector below and is also taken by copy, because the handlers run on the app's
    // threads.
    std::mutex mutex;
    std::vector<std::string> commands;
    std::vector<std::string> new_windows;
    std::vector<std::string> menu_ids;
    std::vector<shell::DownloadEvent> downloads;
    std::vector<shell::RunEventKind> run_events;
    // Answers download requests; may change the destination.
    std::function<bool(shell::DownloadRequested&)> on_download_requested = [](shell::DownloadRequested&) {
        return true;
    };

    template <class T>
    std::vector<T> copy(const std::vector<T>& v) {
        std::lock_guard lock(mutex);
        return v;
    }
};

inline shell::Context test_context() {
    // Compressed once per process and kept for each later context.
    static const std::vector<std::uint8_t> page = brotli(local_page);
    static const std::vector<std::uint8_t> script = brotli(local_script);
    shell::Context context;
    context.config.product_name = "Shell Test";
    context.config.version = "1.2.3";
    context.config.identifier = "com.example.shellwindowtest";
    context.config.csp = policy;
    context.config.global_script_object = true;
    context.assets = shell::Assets({{"/index.html", page}, {"/app.js", script}}, {sha256_source(local_script)}, {});

    shell::acl::Grant grant;
    // Only window "main", and only when it runs local content, receives the listed default
    // permission sets.
    grant.context = shell::acl::ExecutionContext::local;
    grant.windows = {"main"};
    auto& tables = context.permissions;
    tables.manifests = shell::core_manifests();
    tables.manifests.push_back(shell::dialog::manifest());
    tables.manifests.push_back(shell::opener::manifest());
    tables.capabilities = {shell::acl::Capability{
        "main", grant,
        {"app:default", "event:default", "image:default", "menu:default", "path:default", "resources:default",
         "tray:default", "webview:default", "window:default"}}};
    // Computed from the manifests and capabilities, so it must come after both are filled.
    tables.resolved = shell::acl::resolve(tables.manifests, tables.capabilities);
    context.global_scripts = {shell::core_page_script(), shell::dialog::page_script(), shell::opener::page_script()};
    return context;
}

inline shell::MenuBar test_menu() {
    using shell::PredefinedItem;
    using shell::PredefinedRole;
    // A predefined item with neither its own text nor metadata; custom items are enabled, and an
    // absent accelerator leaves one without any.
    auto role = [](PredefinedRole r) { return shell::MenuItem(PredefinedItem{r, std::nullopt, std::nullopt}); };
    auto custom = [](const char* id, const char* label, std::optional<const char*> accel) {
        return shell::MenuItem(
            shell::CustomItem{id, label, true, accel ? shell::Accelerator::parse(*accel) : std::nullopt});
    };
    shell::MenuBar bar;
    bar.submenus.push_back(
        {"Shell Test",
         true,
         {shell::MenuItem(PredefinedItem{PredefinedRole::about, "About Shell Test",
                                         shell::AboutMetadata{"Shell Test", "1.2.3", "A test app."}}),
          role(PredefinedRole::separator), role(PredefinedRole::services), role(PredefinedRole::separator),
          role(PredefinedRole::hide), role(PredefinedRole::hide_others), role(PredefinedRole::show_all),
          role(PredefinedRole::separator), role(PredefinedRole::quit)}});
    bar.submenus.push_back({"File",
                            true,
                            {custom("sites", "Sites\u2026", "CmdOrCtrl+Shift+O"), custom("reveal", "Show_Folder", {}),
                             role(PredefinedRole::separator), role(PredefinedRole::close_window)}});
    bar.submenus.push_back({"Edit",
                            true,
                            {role(PredefinedRole::cut), role(PredefinedRole::copy), role(PredefinedRole::paste),
                             role(PredefinedRole::select_all)}});
    bar.submenus.push_back({"View", true, {custom("reload", "Reload", "CmdOrCtrl+R"), role(PredefinedRole::fullscreen)}});
    bar.submenus.push_back({"Window", true, {role(PredefinedRole::minimize), role(PredefinedRole::maximize)}});
    return bar;
}

// The app: window "main" on the local page, every handler recording.
inline shell::Result<shell::App> build_app(Recorder& rec) {
    shell::AppBuilder builder;
    builder.facility(shell::dialog::facility())
        .facility(shell::opener::facility())
        .invoke_handler([&rec](const shell::AppHandle&, shell::CommandCall& call) {
            // Returning false leaves every other command unclaimed; the two names are recorded
            // before they are answered, "broken" with a rejection and "list_sites" with {"args":
            // the call's arguments}, which the two-apps test compares as text.
            if (call.name() != "list_sites" && call.name() != "broken") return false;
            {
                std::lock_guard lock(rec.mutex);
                rec.commands.push_back(call.name());
            }
            if (call.name() == "broken") call.reject("it broke");
            else call.resolve(shell::Json{{"args", call.args()}});
            return true;
        })
        .menu([](const shell::AppHandle&) -> shell::Result<shell::MenuBar> { return test_menu(); })
        .on_menu_event([&rec](const shell::AppHandle&, shell::MenuEvent event) {
            std::lock_guard lock(rec.mutex);
            rec.menu_ids.push_back(event.id);
        })
        .setup([&rec](shell::App& app) -> shell::Result<void> {
            auto window = shell::WindowBuilder(app.handle(), "main", shell::AppPage{"index.html"})
                              .title("Shell Test")
                              .inner_size(800, 600)
                              .min_inner_size(400, 300)
                              .drag_drop_enabled(false)
                              .on_new_window([&rec](const shell::WebView&, const shell::NewWindowRequest& request) {
                                  std::lock_guard lock(rec.mutex);
                                  rec.new_windows.push_back(request.url);
                              })
                              .on_download([&rec](const shell::WebView&, shell::DownloadEvent& event) {
                                  // The download callback is asked before the lock is taken, so it
                                  // may itself lock rec.mutex; every download event is recorded,
                                  // and only a requested one can stop the download.
                                  bool go_on = true;
                                  if (auto* requested = std::get_if<shell::DownloadRequested>(&event))
                                      go_on = rec.on_download_requested(*requested);
                                  std::lock_guard lock(rec.mutex);
                                  rec.downloads.push_back(event);
                                  return go_on;
                              })
                              .build();
            // A window that fails to build fails setup with that window's error.
            if (!window) return shell::err(window.error());
            return {};
        });
    return builder.build(test_context());
}

// Runs `f` on the GTK main thread and waits for it (at most 10 s).
inline void on_main(std::function<void()> f) {
    struct Job {
        std::function<void()> f;
        std::promise<void> done;
    };
    // Heap-allocated because the idle source outlives this frame's control; the destroy notify
    // frees the job once the source is removed.
    auto* job = new Job{std::move(f), {}};
    auto future = job->done.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            j->f();
            j->done.set_value();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    // ASSERT_EQ returns only from on_main, so after a 10 s timeout the caller carries on without f
    // having run.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
}

// Relies on the app having registered itself as the default GApplication.
inline GtkApplication* gtk_app() { return GTK_APPLICATION(g_application_get_default()); }

inline int window_count() {
    int n = 0;
    on_main([&] { n = static_cast<int>(g_list_length(gtk_application_get_windows(gtk_app()))); });
    return n;
}

// The web view of the app's first window (main thread only).
inline WebKitWebView* main_view() {
    GList* windows = gtk_application_get_windows(gtk_app());
    if (!windows) return nullptr;
    // The first window's child is taken to be the web view; with no window this gives nullptr.
    return WEBKIT_WEB_VIEW(gtk_window_get_child(GTK_WINDOW(windows->data)));
}

inline shell::WebView view_of(const shell::AppHandle& app) {
    auto view = app.get_webview("main");
    // Records a failure when the view is missing, then still dereferences the result.
    EXPECT_TRUE(view.has_value());
    return *view;
}

// Waits until the page at an address starting with `prefix` has loaded.
inline bool wait_loaded(const shell::WebView& view, const std::string& prefix) {
    return shell::testing::wait_until(
        [&] {
            // Each poll may take up to 2 s; rfind at offset 0 is a starts-with test on the
            // address, and the page must also report "complete". The whole wait gives up after 15
            // s.
            auto state = shell::testing::eval_async(view, "return [location.href, document.readyState];", 2s);
            return state.ok() && state->at(0).get<std::string>().rfind(prefix, 0) == 0 &&
                   state->at(1) == "complete";
        },
        15s);
}

// Sends the view to `url` and waits until that page has loaded.
inline bool load_page(const shell::WebView& view, const std::string& url) {
    // The address must parse, since value() is taken without a check; the full address then serves
    // as the prefix to wait for.
    return view.navigate(shell::Url::parse(url).value()).ok() && wait_loaded(view, url);
}

// The page window "main" opens on.
inline const std::string local_address = "app://localhost/index.html";

using Steps = std::function<void(const shell::AppHandle&, const shell::WebView&)>;

// Builds the app with `rec`'s handlers and runs it; `steps` run on the test's
// thread once window "main" has loaded the local page. Gives the loop's exit
// code, or -1 when the app could not be built.
inline int run_on_local_page(Recorder& rec, shell::RunEventHandler on_event, const Steps& steps) {
    auto app = build_app(rec);
    if (!app.ok()) {
        ADD_FAILURE() << app.error();
        return -1;
    }
    // The ASSERT inside returns only from this lambda, so when the page never loads the steps are
    // skipped and run_driven still returns the loop's code.
    return shell::testing::run_driven(*app, std::move(on_event), [&](const shell::AppHandle& handle) {
        auto view = view_of(handle);
        ASSERT_TRUE(wait_loaded(view, local_address));
        steps(handle, view);
    });
}

// The same run with no run-event handler.
inline int run_on_local_page(Recorder& rec, const Steps& steps) { return run_on_local_page(rec, nullptr, steps); }

// A run-event handler that keeps the kinds in `rec`.
inline shell::RunEventHandler record_events(Recorder& rec) {
    // Captures rec by reference, so rec must outlive the app run.
    return [&rec](const shell::AppHandle&, const shell::RunEvent& event) {
        std::lock_guard lock(rec.mutex);
        rec.run_events.push_back(event.kind);
    };
}

// The last run event `rec` saw is the exit.
inline bool exited(Recorder& rec) {
    auto events = rec.copy(rec.run_events);
    // An empty list counts as not exited.
    return !events.empty() && events.back() == shell::RunEventKind::exit;
}

// For a look at the window: XTEST_HOLD_MS keeps a test's app up that long.
inline void hold_for_screenshot() {
    // A value that is not a number reads as 0 through atoi, which means no wait.
    if (const char* ms = std::getenv("XTEST_HOLD_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
}

inline std::string text_of(const shell::Result<shell::Json>& result) {
    // Gives a single string either way, so EXPECT_EQ on the result also shows an error's text when
    // it fails.
    return result.ok() ? result->dump() : "error: " + result.error();
}

}  // namespace xtest

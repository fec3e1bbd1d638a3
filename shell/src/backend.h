#pragma once
// The seam between the platform-neutral shell and one platform backend
// (gtk/, mock/). A program links exactly one backend library, whose
// LinkedBackend hands its factory to the core before main.
//
// The core decides (the quit rules, page calls, reloads, the recovery of a
// dead page) and owns the queue of posted work; a backend hands over raw
// events and carries out typed operations.
//
// Threads: everything here runs on the main thread unless it says otherwise;
// the core marshals calls from other threads through its posted queue.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/acl.h"
#include "shell/context.h"
#include "shell/json.h"
#include "shell/menu.h"
#include "shell/panic.h"
#include "shell/result.h"
#include "shell/url.h"
#include "shell/window.h"

namespace shell {

// Compiled-in pages are served as app://localhost/{key without the leading /};
// the command channel is ipc://localhost/{command}.
inline constexpr std::string_view asset_scheme = "app";
inline constexpr std::string_view asset_origin = "app://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";
// ipc_connect_sources (the policy's connect-src) is in shell/context.h.

// The address a window's page is loaded from: app://localhost/{path without
// leading slashes} for a compiled-in page, else the outside address.
std::string page_address(const WindowPage& page);

// The answer to one page call, which the backend carries out as it is.
struct IpcAnswer {
    // Finish the request as a failed load: no status, no headers, no body.
    bool failed = false;
    unsigned status = 200;
    std::string reason;  // the status line's phrase
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// One call from a page as the backend received it, not yet looked at: the
// core decodes it (page_channel.h) and decides before it reads the body.
struct IpcRequest {
    std::string uri;  // the call's address, ipc://localhost/{name, escaped}
    // A request header by name (any case); nothing when absent. This and
    // read_body only while on_ipc runs.
    std::function<std::optional<std::string>(std::string_view name)> header;
    // The whole body when it has at most `limit` bytes, else nothing; reads no
    // more than limit + 1 bytes.
    std::function<std::optional<std::string>(std::size_t limit)> read_body;
    // The labels of the calling web view and its window; empty when it is
    // none of the backend's.
    std::string window;
    std::string webview;
    std::string page_url;  // the address the calling web view shows
    // Carries out the answer. The core calls it at most once, on the main
    // thread, and may let it go unanswered (a task that panicked): then the
    // page's promise stays pending.
    std::function<void(IpcAnswer)> finish;
};

// What a window can be asked about with a yes or no.
enum class WindowFlag {
    maximized, fullscreen, minimized, focused, decorated, resizable, maximizable, minimizable, closable, visible,
    enabled, always_on_top
};

// Changes of a window that take nothing.
enum class WindowAction { close, destroy, show, hide, focus, maximize, unmaximize, toggle_maximize, minimize, unminimize };

// Properties of a window that are on or off.
enum class WindowSwitch { fullscreen, resizable, decorations, enabled, closable };

struct Point {
    double x = 0;
    double y = 0;
};

// A display, in logical pixels.
struct Monitor {
    std::optional<std::string> name;
    int width = 0, height = 0;
    int x = 0, y = 0;
    double scale_factor = 1;
};

// The one text for a label that names no window.
inline constexpr std::string_view window_not_found = "window not found";
// The one text for a label that names no web view.
inline constexpr std::string_view webview_not_found = "webview not found";

struct AssetResponse {
    std::string body;
    std::string content_type;
    std::optional<std::string> csp;  // HTML answers only
};

// Why a view's web process ended: the backend was asked to end it, or it
// ended by itself.
enum class PageEnd { asked, crashed, out_of_memory };

// What the core does for the backend; implemented by the core.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    virtual void on_ready() = 0;
    // The user chose Quit or the process got a quit signal; the core decides,
    // also whether closing the last window quits.
    virtual void on_exit_requested() = 0;
    virtual void on_window_destroyed(const std::string& label) = 0;
    // Any thread: work for the main thread, run in order.
    virtual void post(std::function<void()> task) = 0;
    // Runs the oldest posted task, after the backend's wake(); returns whether
    // more wait (the backend then runs it again on a later turn of its loop).
    virtual bool run_posted() = 0;
    // The web process of a window's view ended.
    virtual void on_page_ended(const std::string& label, PageEnd end) = 0;
    // A page has committed in a window's view (its process lives).
    virtual void on_page_committed(const std::string& label) = 0;
    // A page of the window asked for a new window (window.open, a link to _blank).
    virtual void on_new_window(const std::string& label, const NewWindowRequest& request) = 0;
    virtual void on_ipc(IpcRequest request) = 0;
    virtual void on_menu_event(const std::string& id) = 0;
    // A download event of a window's web view, for that window's download
    // handler (which takes a WebView, which only the core can make). Returns
    // whether the download may go on; true when the window has no handler.
    virtual bool on_download(const std::string& label, DownloadEvent& event) = 0;
    // For a request path of the asset scheme ("/index.html").
    virtual std::optional<AssetResponse> serve_asset(std::string_view path) = 0;
    // The scripts for every page of every window, the per-run key filled in.
    virtual const std::vector<std::string>& page_scripts() const = 0;
};

// What a call gives once the app's engine is gone (its run over, the App gone).
inline constexpr std::string_view app_ended_text = "The application has ended";

// What eval answers while a view has no page that could run a script.
inline constexpr const char* no_live_page_text = "The page has no live web process";

class Backend {
public:
    virtual ~Backend() = default;

    // Called once by AppBuilder::build, on the main thread.
    virtual Result<void> init(BackendHost& host, const Context& context) = 0;
    virtual void set_menu(const MenuBar& menu) = 0;
    // Blocks running the loop; calls host.on_ready() once when it is ready and
    // returns when the loop has ended (after request_exit).
    virtual int run() = 0;
    // Any thread.
    virtual void request_exit(int code) = 0;
    // Any thread: have the loop call host.run_posted() soon, at a priority no
    // lower than drawing (posted work must run however slow the frames are).
    virtual void wake() = 0;

    // Windows and their web views, by the window's label. The core has
    // checked the label; a window that is gone since fails with
    // window_not_found. Sizes are logical pixels.
    virtual Result<void> create_window(const WindowBuilder::Options& options) = 0;
    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<std::string> title(const std::string& label) = 0;
    // Loads `url`.
    virtual Result<void> navigate(const std::string& label, const Url& url) = 0;
    // Reloads the shown document at `url`, which differs from the shown
    // address only in its fragment; the page's scripts do not see it done.
    virtual Result<void> reload_at(const std::string& label, const Url& url) = 0;
    // The address its web view shows.
    virtual Result<std::string> url(const std::string& label) = 0;
    // The core has checked that the view has a live page.
    virtual Result<void> eval(const std::string& label, const std::string& script) = 0;
    // Loads the shown address again, also when the page's process is gone.
    virtual Result<void> reload(const std::string& label) = 0;
    // The web view's size (what was asked for until it is laid out).
    virtual Result<LogicalSize> inner_size(const std::string& label) = 0;
    virtual Result<LogicalSize> outer_size(const std::string& label) = 0;
    virtual Result<void> set_inner_size(const std::string& label, LogicalSize size) = 0;
    // None: no minimum.
    virtual Result<void> set_min_inner_size(const std::string& label, std::optional<LogicalSize> size) = 0;
    virtual Result<double> scale_factor(const std::string& label) = 0;
    // "light" or "dark".
    virtual Result<std::string> theme(const std::string& label) = 0;
    virtual Result<bool> window_flag(const std::string& label, WindowFlag flag) = 0;
    virtual Result<void> window_action(const std::string& label, WindowAction action) = 0;
    virtual Result<void> set_window_switch(const std::string& label, WindowSwitch property, bool on) = 0;
    // The pointer, relative to the window.
    virtual Result<Point> cursor_position(const std::string& label) = 0;
    virtual Result<std::vector<Monitor>> monitors(const std::string& label) = 0;
    virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor(const std::string& label) = 0;
    // The web view's own.
    virtual Result<void> toggle_devtools(const std::string& label) = 0;
    virtual Result<void> set_zoom(const std::string& label, double zoom) = 0;
    virtual Result<void> focus_webview(const std::string& label) = 0;

    // Shows a folder picker modal to window `parent` and returns at once;
    // `done` gets the folder or nothing (also when `parent` names no window),
    // on the main thread, once the picker has closed. Main thread.
    virtual void pick_folder(const std::string& title, const std::string& parent,
                             std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // Asks the default handler to open the address and returns at once: the
    // handler's lookup and start may take long. `done` gets the outcome, on
    // the main thread. Main thread.
    virtual void open_url(const std::string& url, std::function<void(Result<void>)> done) = 0;
    virtual Result<void> show_item(const std::filesystem::path& canonical_path) = 0;
};

using BackendFactory = std::unique_ptr<Backend> (*)();

// One per backend library, at namespace scope: makes `factory` the program's
// backend. Linking a second backend ends the program at its start.
struct LinkedBackend {
    LinkedBackend(const char* name, BackendFactory factory);
};

// A backend of the library the program links; panics when it links none.
std::unique_ptr<Backend> create_linked_backend();

// Runs every callback into the core or the program on the main thread (host
// calls, posted tasks, window handlers); an exception out of it ends the
// process as a panic, since nothing may unwind into a C caller.
template <class F>
decltype(auto) call_or_end_process(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        die_of_panic(std::current_exception());
    }
}

}  // namespace shell

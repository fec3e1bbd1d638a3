#pragma once
// Windows and their web views, found by label. Every operation may be called
// from any thread; the backend carries it out on the main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.h"
#include "shell/url.h"

namespace shell {

class AppHandle;
class App;
class Window;

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

class WebView;

// What a web view asks when a page wants a new window. The handler's answer
// is always "deny" in this shell: no second window is ever created.
// Handlers are given the web view (and through it the app) when they are
// called: one that kept a handle of its own would keep the app alive.
struct NewWindowRequest {
    std::string url;
};
using NewWindowHandler = std::function<void(const WebView&, const NewWindowRequest&)>;

struct DownloadRequested {
    std::string url;
    std::filesystem::path destination;  // the handler may change it
};
struct DownloadFinished {
    std::string url;
    std::optional<std::filesystem::path> path;  // the download's file; none when it never had one
    bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// Returns whether the download may go on.
using DownloadHandler = std::function<bool(const WebView&, DownloadEvent&)>;

// Where a window's page comes from: a key of the compiled-in assets
// ("index.html", served as "/index.html") or an outside address.
struct AppPage {
    std::string path;
};
using WindowPage = std::variant<AppPage, Url>;

class WebView {
public:
    const std::string& label() const { return m_label; }
    // The app it belongs to.
    AppHandle app() const;
    // The window that holds this web view (none once it is closed).
    std::optional<Window> window() const;
    Result<void> navigate(const Url& url) const;
    // Fails when there is no live page to run it.
    Result<void> eval(const std::string& script) const;
    // Loads the shown address again, natively.
    Result<void> reload() const;
    // The address the web view shows now.
    Result<std::string> url() const;

private:
    friend class AppHandle;
    friend class Window;
    friend struct AppCore;
    WebView(const AppHandle& app, std::string label);
    std::shared_ptr<struct AppCore> m_core;
    std::string m_label;
};

class Window {
public:
    const std::string& label() const { return m_label; }
    std::vector<WebView> webviews() const;
    Result<void> set_title(const std::string& title) const;
    Result<std::string> title() const;
    Result<LogicalSize> inner_size() const;
    Result<void> navigate(const Url& url) const;  // its web view
    Result<void> eval(const std::string& script) const;  // in its web view
    Result<void> reload() const;                         // its web view

private:
    friend class AppHandle;
    friend class WebView;
    friend struct AppCore;
    Window(std::shared_ptr<struct AppCore> core, std::string label);
    std::shared_ptr<struct AppCore> m_core;
    std::string m_label;
};

// The one kind of window this shell makes: a window holding one web view of
// the same label.
class WindowBuilder {
public:
    WindowBuilder(const AppHandle& app, std::string label, WindowPage page);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    // On: the shell takes files dragged onto the view for itself. Off: the
    // page gets the standard HTML drag-and-drop events.
    WindowBuilder& drag_drop_enabled(bool enabled);
    WindowBuilder& on_new_window(NewWindowHandler handler);
    WindowBuilder& on_download(DownloadHandler handler);

    // Creates the window on the main thread; the web view starts loading.
    Result<Window> build();

    struct Options {
        std::string label;
        WindowPage page;
        std::string title;
        LogicalSize inner_size{800, 600};
        std::optional<LogicalSize> min_inner_size;
        bool drag_drop_enabled = true;
        NewWindowHandler on_new_window;
        DownloadHandler on_download;
    };

private:
    std::shared_ptr<struct AppCore> m_core;
    Options m_options;
};

}  // namespace shell

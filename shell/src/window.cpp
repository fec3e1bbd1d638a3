/*
 * Provides the window and web-view handles and the builder that creates windows. A handle holds
 * only the shared core and a label. Each window call runs on the main thread, checks there that
 * the core still knows the label, and then calls the backend or the core. A handle to a closed
 * window therefore gets an error instead of reaching the backend. A WebView looks up its window
 * through the core on every call and forwards to it.
 */
#include "shell/window.h"

#include <fmt/format.h>

#include "app_core.h"
#include "shell/log.h"

namespace shell {

namespace {

// Runs a backend call about the window `label` on the main thread, once the
// core knows the label.
template <class T, class F>
Result<T> on_window(const std::shared_ptr<AppCore>& core, const std::string& label, F call) {
    // The task runs later on the main thread, so it captures the core pointer, label and call by
    // value. The label check sits inside the task so it sees the core's state at the moment the
    // backend is called.
    return core->on_main<T>([core, label, call]() -> Result<T> {
        if (!core->has_window(label)) return err(std::string(window_not_found));
        return call(*core->backend, label);
    });
}

}  // namespace

// WebView

WebView::WebView(const AppHandle& app, std::string label) : m_core(app.m_core), m_label(std::move(label)) {}

AppHandle WebView::app() const { return AppHandle(m_core); }

std::optional<Window> WebView::window() const {
    auto label = m_core->window_of(m_label);
    // A view that the core no longer maps to a window gives nothing; the forwarding methods below
    // turn that into webview_not_found.
    if (!label) return std::nullopt;
    return Window(m_core, *label);
}

Result<void> WebView::navigate(const Url& url) const {
    auto w = window();
    if (!w) return err(std::string(webview_not_found));
    return w->navigate(url);
}

Result<void> WebView::eval(const std::string& script) const {
    auto w = window();
    if (!w) return err(std::string(webview_not_found));
    return w->eval(script);
}

Result<void> WebView::reload() const {
    auto w = window();
    if (!w) return err(std::string(webview_not_found));
    return w->reload();
}

Result<std::string> WebView::url() const {
    auto w = window();
    if (!w) return err(std::string(webview_not_found));
    // The backend is asked by the window's label, not the view's, so every view of one window
    // reports the same address.
    return on_window<std::string>(m_core, w->label(), [](Backend& b, const std::string& label) { return b.url(label); });
}

// Window

Window::Window(std::shared_ptr<AppCore> core, std::string label) : m_core(std::move(core)), m_label(std::move(label)) {}

std::vector<WebView> Window::webviews() const {
    std::vector<WebView> views;
    // windows() maps a window label to its web-view labels. An unknown window gives an empty list
    // rather than an error.
    auto all = m_core->windows();
    auto it = all.find(m_label);
    if (it == all.end()) return views;
    AppHandle app(m_core);
    for (const auto& label : it->second) views.push_back(WebView(app, label));
    return views;
}

Result<void> Window::set_title(const std::string& title) const {
    return on_window<void>(m_core, m_label, [title](Backend& b, const std::string& label) { return b.set_title(label, title); });
}

Result<std::string> Window::title() const {
    return on_window<std::string>(m_core, m_label, [](Backend& b, const std::string& label) { return b.title(label); });
}

Result<LogicalSize> Window::inner_size() const {
    return on_window<LogicalSize>(m_core, m_label,
                                  [](Backend& b, const std::string& label) { return b.inner_size(label); });
}

Result<void> Window::navigate(const Url& url) const {
    log::debug("window {}: navigate to {}", m_label, log::address(url.str()));
    auto core = m_core;
    // Navigation and eval go through the core rather than the backend, which is why the Backend
    // argument is unused. The local copy lets the lambda hold its own shared pointer to the core.
    return on_window<void>(core, m_label, [core, url](Backend&, const std::string& label) { return core->navigate(label, url); });
}

Result<void> Window::eval(const std::string& script) const {
    auto core = m_core;
    return on_window<void>(core, m_label, [core, script](Backend&, const std::string& label) { return core->eval(label, script); });
}

Result<void> Window::reload() const {
    log::debug("window {}: reload", m_label);
    auto core = m_core;
    // Repeats the check from on_window inline and calls the backend's reload directly.
    return core->on_main<void>([core, label = m_label]() -> Result<void> {
        if (!core->has_window(label)) return err(std::string(window_not_found));
        return core->backend->reload(label);
    });
}

// WindowBuilder

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, WindowPage page) : m_core(app.m_core) {
    m_options.label = std::move(label);
    m_options.page = std::move(page);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    m_options.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_options.inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_options.min_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::drag_drop_enabled(bool enabled) {
    m_options.drag_drop_enabled = enabled;
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
    m_options.on_new_window = std::move(handler);
    return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
    m_options.on_download = std::move(handler);
    return *this;
}

Result<Window> WindowBuilder::build() {
    auto core = m_core;
    // The main-thread task gets its own copy of the options, since the builder stays with the
    // caller.
    Options options = m_options;
    auto made = core->on_main<void>([core, options]() -> Result<void> {
        // A duplicate label is refused before anything is registered, so an existing window's
        // record is never replaced.
        if (core->has_window(options.label))
            return err(fmt::format("a window with the label `{}` already exists", options.label));
        // Registered first: the backend may already call back about it.
        core->add_window(options);
        auto created = core->backend->create_window(options);
        // A failed creation undoes the registration, so the label can be used again and has_window
        // stays false for it.
        if (!created) core->remove_window(options.label);
        return created;
    });
    SHELL_TRY(made);
    return AppCore::make_window(core, m_options.label);
}

}  // namespace shell

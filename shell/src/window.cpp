#include "shell/window.h"

#include <fmt/format.h>

#include "app_core.h"

namespace shell {

namespace {

Result<Json> window_query(AppCore& core, const std::string& label, std::string_view operation) {
    return core.on_main<Json>([&core, label, op = std::string(operation)]() -> Result<Json> {
        if (!core.has_window(label)) return err("window not found");
        return core.backend->window_operation(label, op, Json::object());
    });
}

}  // namespace

// WebView

WebView::WebView(const AppHandle& app, std::string label) : m_core(app.m_core), m_label(std::move(label)) {}

std::optional<Window> WebView::window() const {
    auto label = m_core->window_of(m_label);
    if (!label) return std::nullopt;
    return Window(m_core, *label);
}

Result<void> WebView::navigate(const Url& url) const {
    auto w = window();
    if (!w) return err("webview not found");
    return w->navigate(url);
}

Result<void> WebView::eval(const std::string& script) const {
    auto w = window();
    if (!w) return err("webview not found");
    return w->eval(script);
}

Result<std::string> WebView::url() const {
    auto w = window();
    if (!w) return err("webview not found");
    auto answer = window_query(*m_core, w->label(), "url");
    if (!answer) return err(answer.error());
    if (!answer->is_string()) return err("the web view reported no address");
    return answer->get<std::string>();
}

// Window

Window::Window(std::shared_ptr<AppCore> core, std::string label) : m_core(std::move(core)), m_label(std::move(label)) {}

std::vector<WebView> Window::webviews() const {
    std::vector<WebView> views;
    auto all = m_core->windows();
    auto it = all.find(m_label);
    if (it == all.end()) return views;
    AppHandle app(m_core);
    for (const auto& label : it->second) views.push_back(WebView(app, label));
    return views;
}

Result<void> Window::set_title(const std::string& title) const {
    auto core = m_core;
    return core->on_main<void>([core, label = m_label, title]() -> Result<void> {
        if (!core->has_window(label)) return err("window not found");
        return core->backend->set_title(label, title);
    });
}

Result<std::string> Window::title() const {
    auto answer = window_query(*m_core, m_label, "title");
    if (!answer) return err(answer.error());
    if (!answer->is_string()) return err("the window reported no title");
    return answer->get<std::string>();
}

Result<LogicalSize> Window::inner_size() const {
    auto answer = window_query(*m_core, m_label, "inner_size");
    if (!answer) return err(answer.error());
    const Json& size = *answer;
    if (!size.is_object() || !size.contains("width") || !size.contains("height") || !size["width"].is_number() ||
        !size["height"].is_number())
        return err("the window reported no size");
    return LogicalSize{size["width"].get<double>(), size["height"].get<double>()};
}

Result<void> Window::navigate(const Url& url) const {
    auto core = m_core;
    return core->on_main<void>([core, label = m_label, url]() -> Result<void> {
        if (!core->has_window(label)) return err("window not found");
        return core->backend->navigate(label, url);
    });
}

Result<void> Window::eval(const std::string& script) const {
    auto core = m_core;
    return core->on_main<void>([core, label = m_label, script]() -> Result<void> {
        if (!core->has_window(label)) return err("window not found");
        return core->backend->eval(label, script);
    });
}

// WindowBuilder

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, WindowPage page) : m_core(app.m_core) {
    m_spec.label = std::move(label);
    m_spec.page = std::move(page);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    m_spec.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_spec.inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_spec.min_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::drag_drop_enabled(bool enabled) {
    m_spec.drag_drop_enabled = enabled;
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
    m_spec.on_new_window = std::move(handler);
    return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
    m_spec.on_download = std::move(handler);
    return *this;
}

Result<Window> WindowBuilder::build() {
    auto core = m_core;
    Spec spec = m_spec;
    auto made = core->on_main<void>([core, spec]() -> Result<void> {
        if (core->has_window(spec.label))
            return err(fmt::format("a window with the label `{}` already exists", spec.label));
        // Registered first: the backend may already call back about it.
        core->add_window(spec);
        auto created = core->backend->create_window(spec);
        if (!created) core->remove_window(spec.label);
        return created;
    });
    if (!made) return err(made.error());
    return AppCore::make_window(core, m_spec.label);
}

}  // namespace shell

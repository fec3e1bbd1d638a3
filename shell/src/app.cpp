/*
 * Implements AppHandle, App and AppBuilder as thin forwards to one shared AppCore. Before build,
 * the builder fills in the core's facilities, command handler, menu, menu listeners and setup
 * step. Afterwards, the handles reach state, windows, configuration and exit through the core.
 */
#include "shell/app.h"

#include <cxxabi.h>

#include <cstdlib>

#include "app_core.h"
#include "shell/panic.h"

namespace shell {

namespace detail {

// Demangles a type's name for panic texts. When demangling fails, the raw implementation name is
// returned; otherwise the buffer the ABI call allocates is released with std::free.
std::string type_name(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) return type.name();
    std::string name(demangled);
    std::free(demangled);
    return name;
}

}  // namespace detail

// AppHandle

void* AppHandle::state_ptr(const std::type_info& type) const {
    void* found = m_core->find_state(type);
    // State that was never added causes a panic here, whereas find_state below returns nullptr.
    if (found == nullptr) panic("state() called before manage() for " + detail::type_name(type));
    return found;
}

void* AppHandle::find_state(const std::type_info& type) const { return m_core->find_state(type); }

void AppHandle::add_state(const std::type_info& type, std::shared_ptr<void> value) const {
    m_core->add_state(type, std::move(value));
}

std::optional<WebView> AppHandle::get_webview(const std::string& label) const {
    // A web view exists while some window lists its label.
    if (!m_core->window_of(label)) return std::nullopt;
    return WebView(*this, label);
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
    if (!m_core->has_window(label)) return std::nullopt;
    return Window(m_core, label);
}

const AppConfig& AppHandle::config() const { return m_core->context.config; }

// An app page drops every leading '/' before one is put back, so "index.html" and "/index.html"
// both become asset_origin + "/index.html". An outside Url keeps its own text.
std::string page_address(const WindowPage& page) {
    if (const auto* app_page = std::get_if<AppPage>(&page)) {
        std::string_view path = app_page->path;
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        return std::string(asset_origin) + "/" + std::string(path);
    }
    return std::get<Url>(page).str();
}

Url AppHandle::app_page_url(const std::string& page) const {
    auto url = Url::parse(page_address(AppPage{page}));
    if (!url) panic("invalid built-in page address: " + url.error());
    return std::move(url).value();
}

void AppHandle::exit(int code) const { m_core->request_exit(code); }

// App

App::Engine::~Engine() { core->end_engine(); }

int App::run(RunEventHandler on_event) { return m_core->run(std::move(on_event)); }

// AppBuilder

AppBuilder::AppBuilder() : m_core(std::make_shared<AppCore>()) {}

AppBuilder& AppBuilder::facility(Facility facility) {
    // Facilities are appended after the core facilities that the AppCore constructor starts with.
    // invoke_handler, menu and setup below replace any earlier value, while on_menu_event appends.
    m_core->facilities.push_back(std::move(facility));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    m_core->command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::menu(MenuBuilder builder) {
    m_core->menu_builder = std::move(builder);
    return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventListener listener) {
    m_core->menu_listeners.push_back(std::move(listener));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
    m_core->setup_step = std::move(step);
    return *this;
}

// A failed core build returns its error before any engine exists. Otherwise the core is given the
// engine, which it locks for the setup step, and the App holds it; the engine's destructor ends
// the backend through end_engine.
Result<App> AppBuilder::build(Context context) {
    SHELL_TRY(m_core->build(std::move(context)));
    auto engine = std::make_shared<App::Engine>(m_core);
    m_core->set_engine(engine);
    return App(m_core, std::move(engine));
}

void AppBuilder::add_state(const std::type_info& type, std::shared_ptr<void> value) {
    m_core->add_state(type, std::move(value));
}

}  // namespace shell

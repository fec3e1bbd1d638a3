#include "gtk/gtk_backend.h"

#include <glib-unix.h>

#include <csignal>

#include <fmt/format.h>

namespace shell {

std::unique_ptr<Backend> create_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace shell

namespace shell::gtk {

namespace {

gboolean run_posted(gpointer data) {
    guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_quit_signal(gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (!backend->quitting()) guarded([&] { backend->host().on_exit_requested(); });
    return G_SOURCE_CONTINUE;
}

void on_window_removed(GtkApplication*, GtkWindow* window, gpointer self) {
    static_cast<GtkBackend*>(self)->window_removed(window);
}

}  // namespace

GtkBackend::GtkBackend() : m_main_thread(std::this_thread::get_id()) {}

// The app, its windows and web views live until the process ends: tearing
// WebKit down at exit buys nothing and races its helper processes.
GtkBackend::~GtkBackend() = default;

Result<void> GtkBackend::init(BackendHost& host, const Context& context) {
    m_host = &host;
    m_context = context;
    m_main_thread = std::this_thread::get_id();
    const std::string& id = context.config.identifier;
    if (!g_application_id_is_valid(id.c_str())) return err(fmt::format("invalid application identifier {}", id));
    if (!gtk_init_check()) return err("cannot open the display");
    // Non-unique: a second instance or a test never talks to the first over D-Bus.
    m_app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(m_app, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(m_app, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(m_app, "window-removed", G_CALLBACK(on_window_removed), this);
    register_schemes(*this);
    watch_downloads(*this);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, this);
    return {};
}

void GtkBackend::on_startup(GApplication*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    backend->m_started = true;
    guarded([&] {
        backend->install_predefined_actions();
        backend->apply_menu();
    });
}

void GtkBackend::on_activate(GApplication* app, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (backend->m_ready) return;
    backend->m_ready = true;
    // Held until the exit: the app must not end before the setup's window exists.
    g_application_hold(app);
    backend->m_held = true;
    guarded([&] { backend->host().on_ready(); });
}

void GtkBackend::set_menu(const MenuBar& menu) {
    m_menu = menu;
    if (m_started) apply_menu();
}

void GtkBackend::apply_menu() {
    if (!m_menu) return;
    if (m_menubar) g_object_unref(m_menubar);
    m_menubar = render_menu(*this, *m_menu);
    gtk_application_set_menubar(m_app, G_MENU_MODEL(m_menubar));
}

int GtkBackend::run() {
    int status = g_application_run(G_APPLICATION(m_app), 0, nullptr);
    m_quitting = true;
    return status != 0 && m_exit_code == 0 ? status : m_exit_code.load();
}

void GtkBackend::request_exit(int code) {
    m_exit_code = code;
    post([this] {
        if (m_quitting) return;
        m_quitting = true;
        if (m_held) {
            m_held = false;
            g_application_release(G_APPLICATION(m_app));
        }
        g_application_quit(G_APPLICATION(m_app));
    });
}

void GtkBackend::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

WebWindow* GtkBackend::find(const std::string& label) {
    for (auto& w : m_windows)
        if (w->label == label) return w.get();
    return nullptr;
}

WebWindow* GtkBackend::find(WebKitWebView* view) {
    for (auto& w : m_windows)
        if (w->view == view) return w.get();
    return nullptr;
}

WebWindow* GtkBackend::find(GtkWindow* window) {
    for (auto& w : m_windows)
        if (w->window == window) return w.get();
    return nullptr;
}

WebWindow* GtkBackend::active() {
    if (GtkWindow* window = gtk_application_get_active_window(m_app))
        if (WebWindow* w = find(window)) return w;
    return m_windows.empty() ? nullptr : m_windows.back().get();
}

void GtkBackend::window_removed(GtkWindow* window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](auto& w) { return w->window == window; });
    if (it == m_windows.end()) return;
    std::string label = (*it)->label;
    m_windows.erase(it);
    if (m_quitting) return;
    guarded([&] { m_host->on_window_destroyed(label); });
    // Closing the last window asks to quit; nothing vetoes it here.
    if (m_windows.empty() && !m_quitting) guarded([&] { m_host->on_exit_requested(); });
}

}  // namespace shell::gtk

#include "gtk/gtk_backend.h"

#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <fmt/format.h>

#include "shell/log.h"

namespace shell::gtk {

namespace {
const LinkedBackend linked("gtk", []() -> std::unique_ptr<Backend> { return std::make_unique<GtkBackend>(); });
}  // namespace

namespace {

gboolean on_quit_signal(gpointer self) {
    call_or_end_process([&] { static_cast<GtkBackend*>(self)->host().on_exit_requested(); });
    return G_SOURCE_CONTINUE;
}

void on_window_removed(GtkApplication*, GtkWindow* window, gpointer self) {
    static_cast<GtkBackend*>(self)->window_removed(window);
}

}  // namespace

GtkBackend::GtkBackend() : m_main_thread(std::this_thread::get_id()) {}

// The program itself ends without this (it exits straight after the loop);
// a test that builds another App after this one depends on it. Handlers go
// first, so nothing calls back into a host that is going away.
GtkBackend::~GtkBackend() {
    end_loop_sources();
    for (guint source : m_signal_sources) g_source_remove(source);
    if (m_app) g_signal_handlers_disconnect_by_data(m_app.get(), this);
    release_engine();
    // The application's actions hold this backend too; they go with it, as
    // nothing else holds the application once its windows are gone. After its
    // run it is no longer registered and refuses a new menu bar; it drops the
    // one it has when it goes.
    if (m_app && g_application_get_is_registered(G_APPLICATION(m_app.get())))
        gtk_application_set_menubar(m_app.get(), nullptr);
    m_menubar.reset();
    m_app.reset();
}

// Pickers, windows and their views, downloads, then the session and the
// context: what holds WebKit's processes. Each view's web process is ended
// at once, not left to notice.
void GtkBackend::release_engine() {
    while (!m_pickers.empty()) close_picker(m_pickers.back());
    // Destroying a window reports it removed: the list is empty by then.
    auto windows = std::move(m_windows);
    m_windows.clear();
    for (auto& w : windows) {
        g_signal_handlers_disconnect_by_data(w->view, this);
        webkit_web_view_terminate_web_process(w->view);
        gtk_window_destroy(w->window);
    }
    for (auto& download : m_downloads) {
        g_signal_handlers_disconnect_by_data(download.get(), this);
        webkit_download_cancel(download.get());
    }
    m_downloads.clear();
    if (m_session) g_signal_handlers_disconnect_by_data(m_session.get(), this);
    m_session.reset();
    m_web_context.reset();
}

// WebKit's processes end once their views, the session and the context are
// gone and the loop has let WebKit see it; the app waits for that, boundedly,
// so that none of them runs on after it (they would, for seconds, until they
// noticed). The windows are gone meanwhile.
void GtkBackend::end_engine() {
    const std::vector<pid_t> engine = engine_processes();
    const auto start = std::chrono::steady_clock::now();
    release_engine();
    auto running = [&] { return std::count_if(engine.begin(), engine.end(), process_runs); };
    while (running() > 0 && std::chrono::steady_clock::now() - start < engine_end_limit) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10 * 1000);
    }
    if (const auto left = running(); left > 0)
        log::failure("Ending the web engine's processes",
                     fmt::format("{} of {} still ran after {} s", left, engine.size(), engine_end_limit.count()));
    else
        log::debug("web engine: its {} processes ended after {}", engine.size(), log::elapsed_since(start));
}

Result<void> GtkBackend::init(BackendHost& host, const Context& context) {
    m_host = &host;
    m_context = context;
    m_main_thread = std::this_thread::get_id();
    const std::string& id = context.config.identifier;
    if (!g_application_id_is_valid(id.c_str())) return err(fmt::format("invalid application identifier {}", id));
    // Before GTK opens the display: on X11 the windows' WM_CLASS is the program
    // name, and desktops match it to the entry named by the identifier (as the
    // Wayland app id, which is the identifier already).
    g_set_prgname(id.c_str());
    if (!gtk_init_check()) return err("cannot open the display");
    // One app at a time: a second start hands over to the running one over
    // the session bus and ends. Without a session bus GLib runs it non-unique.
    m_app = adopt(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(m_app.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(m_app.get(), "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(m_app.get(), "window-removed", G_CALLBACK(on_window_removed), this);
    m_web_context = adopt(webkit_web_context_new());
    // Persistent. WebKit's default folders are named after the program name,
    // which is now the identifier, the app's own data folder: the package's
    // name keeps them apart from it.
    const std::string& name = context.package_info.package_name;
    if (name.empty()) {
        m_session = adopt(webkit_network_session_new(nullptr, nullptr));
    } else {
        g_autofree char* data = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
        g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
        m_session = adopt(webkit_network_session_new(data, cache));
    }
    register_schemes(*this);
    watch_downloads(*this);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) m_signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, this));
    return {};
}

void GtkBackend::on_startup(GApplication*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    backend->m_started = true;
    call_or_end_process([&] {
        backend->install_predefined_actions();
        backend->apply_menu();
    });
}

void GtkBackend::on_activate(GApplication* app, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (backend->m_ready) {
        // Another start handed over to us: bring our window to the front.
        if (WebWindow* w = backend->active()) gtk_window_present(w->window);
        return;
    }
    backend->m_ready = true;
    // Held until the exit: the app must not end before the setup's window exists.
    g_application_hold(app);
    backend->m_held = true;
    call_or_end_process([&] { backend->host().on_ready(); });
}

void GtkBackend::set_menu(const MenuBar& menu) {
    m_menu = menu;
    if (m_started) apply_menu();
}

void GtkBackend::apply_menu() {
    if (!m_menu) return;
    m_menubar = render_menu(*this, *m_menu);
    gtk_application_set_menubar(m_app.get(), G_MENU_MODEL(m_menubar.get()));
    for (auto& w : m_windows) name_menu_bar(w->window);
}

int GtkBackend::run() {
    int status = g_application_run(G_APPLICATION(m_app.get()), 0, nullptr);
    m_quitting = true;
    end_loop_sources();
    end_engine();
    return status != 0 && m_exit_code == 0 ? status : m_exit_code.load();
}

// Not through the posted queue: the exit goes ahead of work queued before it.
void GtkBackend::request_exit(int code) {
    m_exit_code = code;
    if (is_main_thread()) give_up_name();
    std::lock_guard lock(m_sources_mutex);
    if (m_loop_ended || m_quit_source != 0) return;
    m_quit_source = g_idle_add_full(G_PRIORITY_HIGH, quit_now, this, nullptr);
}

gboolean GtkBackend::quit_now(gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    {
        std::lock_guard lock(backend->m_sources_mutex);
        backend->m_quit_source = 0;
    }
    if (backend->m_quitting) return G_SOURCE_REMOVE;
    backend->m_quitting = true;
    backend->give_up_name();
    if (backend->m_held) {
        backend->m_held = false;
        g_application_release(G_APPLICATION(backend->m_app.get()));
    }
    g_application_quit(G_APPLICATION(backend->m_app.get()));
    return G_SOURCE_REMOVE;
}

// At the default priority, above GTK's redraw: posted work (and the answers
// that opening a site waits for) must run also when every frame comes late.
void GtkBackend::wake() {
    std::lock_guard lock(m_sources_mutex);
    if (m_loop_ended || m_posted_source != 0) return;
    m_posted_source = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, this, nullptr);
}

// One task per turn of the loop. The source is let go before the task runs,
// so a post made meanwhile wakes the loop again.
gboolean GtkBackend::run_posted(gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    {
        std::lock_guard lock(backend->m_sources_mutex);
        backend->m_posted_source = 0;
    }
    if (backend->host().run_posted()) backend->wake();
    return G_SOURCE_REMOVE;
}

void GtkBackend::end_loop_sources() {
    std::lock_guard lock(m_sources_mutex);
    m_loop_ended = true;
    if (m_posted_source != 0) g_source_remove(m_posted_source);
    m_posted_source = 0;
    if (m_quit_source != 0) g_source_remove(m_quit_source);
    m_quit_source = 0;
}

void GtkBackend::add_download(WebKitDownload* download) { m_downloads.push_back(share(download)); }

void GtkBackend::remove_download(WebKitDownload* download) {
    std::erase_if(m_downloads, [&](const auto& held) { return held.get() == download; });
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
    if (GtkWindow* window = gtk_application_get_active_window(m_app.get()))
        if (WebWindow* w = find(window)) return w;
    return m_windows.empty() ? nullptr : m_windows.back().get();
}

void GtkBackend::window_removed(GtkWindow* window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](auto& w) { return w->window == window; });
    if (it == m_windows.end()) return;
    std::string label = (*it)->label;
    m_windows.erase(it);
    call_or_end_process([&] { m_host->on_window_destroyed(label); });
}

// A start from now on must run by itself: handed over to us, it would end at
// once and show nothing, since we are about to quit. Until our process ends
// the bus keeps the name ours unless we let it go.
void GtkBackend::give_up_name() {
    if (m_name_released) return;
    m_name_released = true;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_app.get()));
    if (!bus || g_application_get_is_remote(G_APPLICATION(m_app.get()))) return;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", m_context.config.identifier.c_str()), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
}

}  // namespace shell::gtk

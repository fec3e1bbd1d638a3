#pragma once
// The GTK 4 + WebKitGTK 6.0 backend: one GtkApplication, windows that each
// hold one WebKitWebView of the same label, the "app" and "ipc" URI schemes.
// Each backend owns its web context and network session: everything it
// registers there goes with it, so a second App in one process starts clean.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "glib_ptr.h"

namespace shell::gtk {

struct WebWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<LogicalSize> wanted_inner;  // until the first layout has been checked
};

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    Result<void> init(BackendHost& host, const Context& context) override;
    void set_menu(const MenuBar& menu) override;
    int run() override;
    void request_exit(int code) override;
    void wake() override;
    bool is_main_thread() const;

    Result<void> create_window(const WindowBuilder::Options& options) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> title(const std::string& label) override;
    Result<void> navigate(const std::string& label, const Url& url) override;
    Result<void> reload_at(const std::string& label, const Url& url) override;
    Result<std::string> url(const std::string& label) override;
    Result<void> eval(const std::string& label, const std::string& script) override;
    Result<void> reload(const std::string& label) override;
    Result<LogicalSize> inner_size(const std::string& label) override;
    Result<LogicalSize> outer_size(const std::string& label) override;
    Result<void> set_inner_size(const std::string& label, LogicalSize size) override;
    Result<void> set_min_inner_size(const std::string& label, std::optional<LogicalSize> size) override;
    Result<double> scale_factor(const std::string& label) override;
    Result<std::string> theme(const std::string& label) override;
    Result<bool> window_flag(const std::string& label, WindowFlag flag) override;
    Result<void> window_action(const std::string& label, WindowAction action) override;
    Result<void> set_window_switch(const std::string& label, WindowSwitch property, bool on) override;
    Result<Point> cursor_position(const std::string& label) override;
    Result<std::vector<Monitor>> monitors(const std::string& label) override;
    Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
    Result<std::optional<Monitor>> primary_monitor(const std::string& label) override;
    Result<void> toggle_devtools(const std::string& label) override;
    Result<void> set_zoom(const std::string& label, double zoom) override;
    Result<void> focus_webview(const std::string& label) override;

    void pick_folder(const std::string& title, const std::string& parent,
                     std::function<void(std::optional<std::filesystem::path>)> done) override;
    void open_url(const std::string& url, std::function<void(Result<void>)> done) override;
    Result<void> show_item(const std::filesystem::path& canonical_path) override;

    // For the callbacks in the other files of this folder.
    BackendHost& host() { return *m_host; }
    const Context& context() const { return m_context; }
    GtkApplication* application() const { return m_app.get(); }
    WebKitWebContext* web_context() const { return m_web_context.get(); }
    WebKitNetworkSession* network_session() const { return m_session.get(); }
    // Downloads under way, held so that their handlers can be let go at the end.
    void add_download(WebKitDownload* download);
    void remove_download(WebKitDownload* download);
    // Folder pickers on screen, held so that the end closes them unanswered
    // (folder_picker.cpp).
    void add_picker(GtkNativeDialog* picker);
    void close_picker(GtkNativeDialog* picker);
    WebWindow* find(const std::string& label);
    // The window, or window_not_found.
    Result<WebWindow*> window(const std::string& label);
    WebWindow* find(WebKitWebView* view);
    WebWindow* find(GtkWindow* window);
    // The window that has the focus, else the last one created.
    WebWindow* active();
    bool quitting() const { return m_quitting; }
    void window_removed(GtkWindow* window);
    void set_about(const AboutMetadata& about) { m_about = about; }
    void show_about();

private:
    static void on_startup(GApplication* app, gpointer self);
    static void on_activate(GApplication* app, gpointer self);
    static gboolean run_posted(gpointer self);
    static gboolean quit_now(gpointer self);
    void end_loop_sources();
    void release_engine();
    void end_engine();
    void apply_menu();
    void install_predefined_actions();
    void give_up_name();

    BackendHost* m_host = nullptr;
    Context m_context;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    std::vector<guint> m_signal_sources;
    std::vector<GObjectPtr<WebKitDownload>> m_downloads;
    std::vector<GtkNativeDialog*> m_pickers;  // a reference each
    std::thread::id m_main_thread;
    std::atomic<int> m_exit_code{0};
    bool m_started = false;
    bool m_ready = false;
    bool m_held = false;
    bool m_quitting = false;
    bool m_name_released = false;
    std::optional<MenuBar> m_menu;
    std::optional<AboutMetadata> m_about;
    GObjectPtr<GMenu> m_menubar;
    std::vector<std::unique_ptr<WebWindow>> m_windows;

    // The sources that wake() and request_exit() add from any thread; none
    // once the loop has ended.
    std::mutex m_sources_mutex;
    guint m_posted_source = 0;  // the core's posted work waits
    guint m_quit_source = 0;    // the exit, asked for and not yet carried out
    bool m_loop_ended = false;
};

// How long the end of a run waits for WebKit's processes to end.
inline constexpr std::chrono::seconds engine_end_limit{3};
// The processes WebKit runs for this app and those below them, by pid; and
// whether one of them still runs (engine_processes.cpp).
std::vector<pid_t> engine_processes();
bool process_runs(pid_t pid);

// The schemes, on the backend's web context (schemes.cpp).
void register_schemes(GtkBackend& backend);
// Downloads of the backend's network session (downloads.cpp).
void watch_downloads(GtkBackend& backend);
// A free name for a download in the user's Downloads folder (downloads.cpp).
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& suggested);
std::filesystem::path downloads_folder();
// Maximises a window that is not, else restores it (window_operations.cpp).
void toggle_maximized(GtkWindow* window);
// No focus stop the user cannot see inside a web view (accessibility.cpp).
void keep_keyboard_in_page(WebKitWebView* view);
// The view's accessible name follows its page's title, else the app's name.
void name_web_view(GtkBackend& backend, WebKitWebView* view);
// The window's menu bar, if it has one now, is named "Menu"; kept so from
// the window's realization on.
void name_menu_bar(GtkWindow* window);
void keep_menu_bar_named(GtkWindow* window);
// The model rendered as GMenu, custom items as "app.menu.{index}" (menu_bar.cpp).
GObjectPtr<GMenu> render_menu(GtkBackend& backend, const MenuBar& menu);
// An accelerator as gtk_accelerator_parse reads it (menu_bar.cpp).
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace shell::gtk

// The window facility's operations on a GTK window. Sizes are logical.

#include <fmt/format.h>

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

// A surface exists only once the window is realized, and only a toplevel carries state bits.
// Before that the answer is false, so an unshown window never reads as minimized.
bool toplevel_state(GtkWindow* window, GdkToplevelState state) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface) && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & state) != 0;
}

// A widget's size once laid out; until then what the window was asked for.
LogicalSize laid_out_size(GtkWidget* widget, GtkWindow* window) {
    // A width above zero means the widget has been laid out. Until then both inner_size and
    // outer_size report the window's default size. A window created at 800×600 and not yet drawn
    // reports 800×600 for both.
    if (gtk_widget_get_width(widget) > 0) return {double(gtk_widget_get_width(widget)), double(gtk_widget_get_height(widget))};
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    return {double(width), double(height)};
}

// Logical geometry, as GDK reports it.
Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // The connector may be null, and then the name is left as Monitor's default.
    const char* name = gdk_monitor_get_connector(monitor);
    Monitor m;
    if (name) m.name = name;
    m.width = area.width;
    m.height = area.height;
    m.x = area.x;
    m.y = area.y;
    // GDK gives an integer scale, so fractional scaling shows as the rounded-up whole factor.
    m.scale_factor = gdk_monitor_get_scale_factor(monitor);
    return m;
}

std::vector<GdkMonitor*> gdk_monitors(GtkWindow* window) {
    std::vector<GdkMonitor*> out;
    GListModel* list = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(window)));
    // Monitors are collected in the display's list order, and primary_monitor takes index 0 of
    // this order.
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto monitor = adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
        out.push_back(monitor.get());  // the display keeps it
    }
    return out;
}

}  // namespace

// Shared by the menu's maximize action and WindowAction::toggle_maximize, so both behave the same.
void toggle_maximized(GtkWindow* window) {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
}

Result<WebWindow*> GtkBackend::window(const std::string& label) {
    WebWindow* w = find(label);
    // Every labelled operation below starts with this lookup, so an unknown label yields this
    // error before any GTK call.
    if (!w) return err(std::string(window_not_found));
    return w;
}

Result<std::string> GtkBackend::title(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    const char* title = gtk_window_get_title(w->window);
    // A window with no title reads as an empty string rather than failing.
    return std::string(title ? title : "");
}

Result<std::string> GtkBackend::url(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    const char* uri = webkit_web_view_get_uri(w->view);
    // Before the first load the view has no URI, which reads as an empty string.
    return std::string(uri ? uri : "");
}

Result<LogicalSize> GtkBackend::inner_size(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    return laid_out_size(GTK_WIDGET(w->view), w->window);
}

Result<LogicalSize> GtkBackend::outer_size(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    // This is the whole window, including the menu bar; inner_size measures only the web view.
    return laid_out_size(GTK_WIDGET(w->window), w->window);
}

Result<void> GtkBackend::set_inner_size(const std::string& label, LogicalSize size) {
    SHELL_TRY_LET(w, window(label));
    GtkWidget* view = GTK_WIDGET(w->view);
    // The menu bar's height goes on top of the inner size.
    int extra_w = 0, extra_h = 0;
    // Once laid out, the gap between window and view is the menu bar's. For example, a 800×650
    // window around an 800×620 view gives extra_h 30, so asking for 1024×768 sets a 1024×798
    // default. Before layout both extras stay zero.
    if (gtk_widget_get_width(view) > 0) {
        extra_w = gtk_widget_get_width(GTK_WIDGET(w->window)) - gtk_widget_get_width(view);
        extra_h = gtk_widget_get_height(GTK_WIDGET(w->window)) - gtk_widget_get_height(view);
    }
    // int() truncates, so a width of 1024.7 becomes 1024.
    gtk_window_set_default_size(w->window, int(size.width) + extra_w, int(size.height) + extra_h);
    return {};
}

Result<void> GtkBackend::set_min_inner_size(const std::string& label, std::optional<LogicalSize> size) {
    SHELL_TRY_LET(w, window(label));
    // The minimum goes on the view, not the window, so the menu bar adds to it. The values -1, -1
    // remove any minimum.
    if (size) gtk_widget_set_size_request(GTK_WIDGET(w->view), int(size->width), int(size->height));
    else gtk_widget_set_size_request(GTK_WIDGET(w->view), -1, -1);
    return {};
}

Result<double> GtkBackend::scale_factor(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    return double(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

Result<std::string> GtkBackend::theme(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    gboolean dark = FALSE;
    // Only the application's dark-theme preference setting is read.
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(w->window)), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return std::string(dark ? "dark" : "light");
}

Result<bool> GtkBackend::window_flag(const std::string& label, WindowFlag flag) {
    SHELL_TRY_LET(w, window(label));
    GtkWindow* win = w->window;
    switch (flag) {
    case WindowFlag::maximized: return bool(gtk_window_is_maximized(win));
    case WindowFlag::fullscreen: return bool(gtk_window_is_fullscreen(win));
    case WindowFlag::minimized: return toplevel_state(win, GDK_TOPLEVEL_STATE_MINIMIZED);
    case WindowFlag::focused: return bool(gtk_window_is_active(win));
    case WindowFlag::decorated: return bool(gtk_window_get_decorated(win));
    case WindowFlag::resizable:
    // Both flags report the resizable property, since GTK has no separate maximize switch.
    case WindowFlag::maximizable: return bool(gtk_window_get_resizable(win));
    // These two answer fixed values without asking GTK.
    case WindowFlag::minimizable: return true;
    case WindowFlag::closable: return bool(gtk_window_get_deletable(win));
    case WindowFlag::visible: return bool(gtk_widget_get_visible(GTK_WIDGET(win)));
    case WindowFlag::enabled: return bool(gtk_widget_get_sensitive(GTK_WIDGET(win)));
    case WindowFlag::always_on_top: return false;
    }
    // Reached only for a value outside the enum's cases.
    return false;
}

Result<void> GtkBackend::window_action(const std::string& label, WindowAction action) {
    SHELL_TRY_LET(w, window(label));
    GtkWindow* win = w->window;
    switch (action) {
    case WindowAction::close: gtk_window_close(win); break;
    // Destroy skips the close request that WindowAction::close goes through.
    case WindowAction::destroy: gtk_window_destroy(win); break;
    case WindowAction::show:
    // Show and focus both present the window, which maps it and asks for focus.
    case WindowAction::focus: gtk_window_present(win); break;
    case WindowAction::hide: gtk_widget_set_visible(GTK_WIDGET(win), FALSE); break;
    case WindowAction::maximize: gtk_window_maximize(win); break;
    case WindowAction::unmaximize: gtk_window_unmaximize(win); break;
    case WindowAction::toggle_maximize: toggle_maximized(win); break;
    case WindowAction::minimize: gtk_window_minimize(win); break;
    case WindowAction::unminimize: gtk_window_unminimize(win); break;
    }
    return {};
}

Result<void> GtkBackend::set_window_switch(const std::string& label, WindowSwitch property, bool on) {
    SHELL_TRY_LET(w, window(label));
    GtkWindow* win = w->window;
    switch (property) {
    case WindowSwitch::fullscreen:
        if (on) gtk_window_fullscreen(win);
        else gtk_window_unfullscreen(win);
        break;
    case WindowSwitch::resizable: gtk_window_set_resizable(win, on); break;
    case WindowSwitch::decorations: gtk_window_set_decorated(win, on); break;
    case WindowSwitch::enabled: gtk_widget_set_sensitive(GTK_WIDGET(win), on); break;
    case WindowSwitch::closable: gtk_window_set_deletable(win, on); break;
    }
    return {};
}

// Relative to the window: GTK 4 knows no global pointer position.
Result<Point> GtkBackend::cursor_position(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w->window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    Point point;
    // The position is in the window surface's coordinates. Without a surface or pointer device, a
    // default Point is returned.
    if (surface && pointer) gdk_surface_get_device_position(surface, pointer, &point.x, &point.y, nullptr);
    return point;
}

Result<std::vector<Monitor>> GtkBackend::monitors(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    std::vector<Monitor> all;
    for (GdkMonitor* monitor : gdk_monitors(w->window)) all.push_back(monitor_of(monitor));
    return all;
}

Result<std::optional<Monitor>> GtkBackend::current_monitor(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window));
    GdkMonitor* monitor =
        surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(GTK_WIDGET(w->window)), surface) : nullptr;
    // A window on no monitor, or not yet realized, gives an empty optional, not an error.
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
}

// X11 and Wayland name no primary monitor through GTK 4: the first one.
Result<std::optional<Monitor>> GtkBackend::primary_monitor(const std::string& label) {
    // Going through monitors, this fails on an unknown label just as the other operations do.
    SHELL_TRY_LET(all, monitors(label));
    if (all.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(all.front());
}

Result<void> GtkBackend::toggle_devtools(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    // Developer extras are turned on first, as WebKit's inspector needs them, and they stay on
    // after closing.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
    // An inspector that is attached or has its own web view counts as open and is closed;
    // otherwise it is shown.
    if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return {};
}

Result<void> GtkBackend::set_zoom(const std::string& label, double zoom) {
    SHELL_TRY_LET(w, window(label));
    // The zoom is a factor, with 1.0 as normal size.
    webkit_web_view_set_zoom_level(w->view, zoom);
    return {};
}

Result<void> GtkBackend::focus_webview(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
}

}  // namespace shell::gtk

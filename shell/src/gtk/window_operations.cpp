// The window facility's operations on a GTK window. Sizes are logical
// ({"width", "height"}); GTK 4 cannot read or set a window's position, so both
// positions answer {"x": 0, "y": 0}.

#include <fmt/format.h>

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

bool toplevel_state(GtkWindow* window, GdkToplevelState state) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface) && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & state) != 0;
}

Result<double> number_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_number())
        return err(fmt::format("missing number `{}`", key));
    return args.at(key).get<double>();
}

Result<bool> bool_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_boolean())
        return err(fmt::format("missing boolean `{}`", key));
    return args.at(key).get<bool>();
}

// Logical geometry, as GDK reports it.
Json monitor_json(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const char* name = gdk_monitor_get_connector(monitor);
    return Json{{"name", name ? Json(name) : Json()},
                {"size", {{"width", area.width}, {"height", area.height}}},
                {"position", {{"x", area.x}, {"y", area.y}}},
                {"scale_factor", gdk_monitor_get_scale_factor(monitor)}};
}

std::vector<GdkMonitor*> monitors(GtkWindow* window) {
    std::vector<GdkMonitor*> out;
    GListModel* list = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(window)));
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* monitor = GDK_MONITOR(g_list_model_get_item(list, i));
        out.push_back(monitor);
        g_object_unref(monitor);  // the display keeps it
    }
    return out;
}

std::string theme(GtkWindow* window) {
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
}

}  // namespace

Result<Json> GtkBackend::window_operation(const std::string& label, std::string_view op, const Json& args) {
    WebWindow* w = find(label);
    if (!w) return err(fmt::format("window {} not found", label));
    GtkWindow* win = w->window;
    GtkWidget* view = GTK_WIDGET(w->view);

    // Queries.
    if (op == "title") return Json(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (op == "url") {
        const char* uri = webkit_web_view_get_uri(w->view);
        return Json(uri ? uri : "");
    }
    if (op == "inner_size" || op == "webview_size") {
        if (gtk_widget_get_width(view) > 0) return size_json(gtk_widget_get_width(view), gtk_widget_get_height(view));
        int width = 0, height = 0;  // not laid out yet: what was asked for
        gtk_window_get_default_size(win, &width, &height);
        return size_json(width, height);
    }
    if (op == "outer_size") {
        if (gtk_widget_get_width(GTK_WIDGET(win)) > 0)
            return size_json(gtk_widget_get_width(GTK_WIDGET(win)), gtk_widget_get_height(GTK_WIDGET(win)));
        int width = 0, height = 0;
        gtk_window_get_default_size(win, &width, &height);
        return size_json(width, height);
    }
    if (op == "inner_position" || op == "outer_position" || op == "webview_position") return Json{{"x", 0}, {"y", 0}};
    if (op == "scale_factor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(win)));
    if (op == "theme") return Json(theme(win));
    if (op == "is_maximized") return Json(bool(gtk_window_is_maximized(win)));
    if (op == "is_fullscreen") return Json(bool(gtk_window_is_fullscreen(win)));
    if (op == "is_minimized") return Json(toplevel_state(win, GDK_TOPLEVEL_STATE_MINIMIZED));
    if (op == "is_focused") return Json(bool(gtk_window_is_active(win)));
    if (op == "is_decorated") return Json(bool(gtk_window_get_decorated(win)));
    if (op == "is_resizable" || op == "is_maximizable") return Json(bool(gtk_window_get_resizable(win)));
    if (op == "is_minimizable") return Json(true);
    if (op == "is_closable") return Json(bool(gtk_window_get_deletable(win)));
    if (op == "is_visible") return Json(bool(gtk_widget_get_visible(GTK_WIDGET(win))));
    if (op == "is_enabled") return Json(bool(gtk_widget_get_sensitive(GTK_WIDGET(win))));
    if (op == "is_always_on_top") return Json(false);
    if (op == "cursor_position") {
        // Relative to the window: GTK 4 knows no global pointer position.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(win)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        double x = 0, y = 0;
        if (surface && pointer) gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
        return Json{{"x", x}, {"y", y}};
    }
    if (op == "available_monitors") {
        Json list = Json::array();
        for (GdkMonitor* monitor : monitors(win)) list.push_back(monitor_json(monitor));
        return list;
    }
    if (op == "current_monitor") {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
        GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(GTK_WIDGET(win)), surface)
                                      : nullptr;
        return monitor ? monitor_json(monitor) : Json();
    }
    // X11 and Wayland name no primary monitor through GTK 4: the first one.
    if (op == "primary_monitor") {
        auto all = monitors(win);
        return all.empty() ? Json() : monitor_json(all.front());
    }
    if (op == "monitor_from_point") {
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x) return err(x.error());
        if (!y) return err(y.error());
        for (GdkMonitor* monitor : monitors(win)) {
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);
            if (*x >= area.x && *x < area.x + area.width && *y >= area.y && *y < area.y + area.height)
                return monitor_json(monitor);
        }
        return Json();
    }

    // Changes.
    if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
        return Json();
    }
    if (op == "set_title") {
        if (!args.is_object() || !args.contains("title") || !args.at("title").is_string())
            return err("missing text `title`");
        gtk_window_set_title(win, args.at("title").get<std::string>().c_str());
        return Json();
    }
    if (op == "close") {
        gtk_window_close(win);
        return Json();
    }
    if (op == "destroy") {
        gtk_window_destroy(win);
        return Json();
    }
    if (op == "show") {
        gtk_window_present(win);
        return Json();
    }
    if (op == "hide") {
        gtk_widget_set_visible(GTK_WIDGET(win), FALSE);
        return Json();
    }
    if (op == "set_focus") {
        gtk_window_present(win);
        return Json();
    }
    if (op == "maximize") {
        gtk_window_maximize(win);
        return Json();
    }
    if (op == "unmaximize") {
        gtk_window_unmaximize(win);
        return Json();
    }
    if (op == "minimize") {
        gtk_window_minimize(win);
        return Json();
    }
    if (op == "unminimize") {
        gtk_window_unminimize(win);
        return Json();
    }
    if (op == "set_size") {
        auto width = number_arg(args, "width");
        auto height = number_arg(args, "height");
        if (!width) return err(width.error());
        if (!height) return err(height.error());
        // The menu bar's height goes on top of the inner size.
        int extra_w = 0, extra_h = 0;
        if (gtk_widget_get_width(view) > 0) {
            extra_w = gtk_widget_get_width(GTK_WIDGET(win)) - gtk_widget_get_width(view);
            extra_h = gtk_widget_get_height(GTK_WIDGET(win)) - gtk_widget_get_height(view);
        }
        gtk_window_set_default_size(win, int(*width) + extra_w, int(*height) + extra_h);
        return Json();
    }
    if (op == "set_min_size") {
        if (args.is_object() && args.contains("width")) {
            auto width = number_arg(args, "width");
            auto height = number_arg(args, "height");
            if (!width) return err(width.error());
            if (!height) return err(height.error());
            gtk_widget_set_size_request(view, int(*width), int(*height));
        } else {
            gtk_widget_set_size_request(view, -1, -1);
        }
        return Json();
    }
    if (op == "set_fullscreen") {
        auto on = bool_arg(args, "fullscreen");
        if (!on) return err(on.error());
        if (*on) gtk_window_fullscreen(win);
        else gtk_window_unfullscreen(win);
        return Json();
    }
    if (op == "set_resizable") {
        auto on = bool_arg(args, "resizable");
        if (!on) return err(on.error());
        gtk_window_set_resizable(win, *on);
        return Json();
    }
    if (op == "set_decorations") {
        auto on = bool_arg(args, "decorations");
        if (!on) return err(on.error());
        gtk_window_set_decorated(win, *on);
        return Json();
    }
    if (op == "set_enabled") {
        auto on = bool_arg(args, "enabled");
        if (!on) return err(on.error());
        gtk_widget_set_sensitive(GTK_WIDGET(win), *on);
        return Json();
    }
    if (op == "set_closable") {
        auto on = bool_arg(args, "closable");
        if (!on) return err(on.error());
        gtk_window_set_deletable(win, *on);
        return Json();
    }
    if (op == "webview_toggle_devtools") {
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
        if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return Json();
    }
    if (op == "webview_set_zoom") {
        auto zoom = number_arg(args, "value");
        if (!zoom) return err(zoom.error());
        webkit_web_view_set_zoom_level(w->view, *zoom);
        return Json();
    }
    if (op == "webview_set_focus") {
        gtk_widget_grab_focus(view);
        return Json();
    }
    return err(fmt::format("window operation {} is not supported on this platform", op));
}

}  // namespace shell::gtk

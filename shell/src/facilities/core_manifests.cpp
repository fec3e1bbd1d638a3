// The permission manifests of the shell's own facilities: every operation,
// and the default set that "{facility}:default" allows.

#include "core_manifests.h"

namespace shell {

namespace {

// Builds a manifest whose operations are the default set followed by the others, in the order
// given. Duplicates are not removed, so a name given in both lists appears twice in operations.
// For example, make("event", {"listen", "emit"}, {}) gives operations listen, emit and the same
// two as the default set.
acl::Manifest make(std::string facility, std::vector<std::string> default_set, std::vector<std::string> others) {
    acl::Manifest m;
    m.facility = std::move(facility);
    // This copies the default set, because the next steps move from default_set. Copying here,
    // before the move, is what keeps both fields filled.
    m.operations = default_set;
    m.operations.insert(m.operations.end(), others.begin(), others.end());
    // The move must stay after the copy above; reversed, operations would be built from a
    // moved-from vector.
    m.default_set = std::move(default_set);
    return m;
}

}  // namespace

// The seven default operations read app details and add or remove listeners. The seven others
// show, hide, theme or remove data and need a grant beyond "app:default". That makes fourteen
// operations in all.
acl::Manifest app_manifest() {
    return make("app",
                {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                 "remove_listener"},
                {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
                 "fetch_data_store_identifiers", "remove_data_store"});
}

// With no other operations, the default set and the operations are the same four names, so
// "event:default" allows all of event.
acl::Manifest event_manifest() { return make("event", {"listen", "unlisten", "emit", "emit_to"}, {}); }

acl::Manifest image_manifest() { return make("image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}); }

acl::Manifest menu_manifest() {
    return make("menu",
                {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                 "popup", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                 "set_as_help_menu_for_nsapp", "text", "set_text", "is_enabled", "set_enabled", "is_checked",
                 "set_checked", "set_accelerator", "set_icon"},
                {});
}

acl::Manifest path_manifest() {
    return make("path",
                {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                 "is_absolute"},
                {});
}

// Its single operation, close, is also its whole default set.
acl::Manifest resources_manifest() { return make("resources", {"close"}, {}); }

acl::Manifest tray_manifest() {
    return make("tray",
                {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                 "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
                {});
}

// Only listing, reading position and size, and toggle_devtools are in the default set. Creating,
// closing, moving, resizing and clearing data (eighteen operations in all) need further grants.
acl::Manifest webview_manifest() {
    return make("webview", {"list", "position", "size", "toggle_devtools"},
                {"create_webview", "create_webview_window", "close", "show", "hide", "print", "reparent",
                 "set_position", "set_size", "set_zoom", "set_focus", "set_background_color", "set_auto_resize",
                 "clear_all_browsing_data"});
}

// The default set is the 26 queries plus toggle_maximize. Every setter, maximize, minimize, close,
// destroy, create and internal_toggle_maximize stays outside "window:default".
acl::Manifest window_manifest() {
    return make("window",
                {"list", "title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size",
                 "outer_size", "cursor_position", "available_monitors", "current_monitor", "primary_monitor",
                 "monitor_from_point", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                 "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
                 "is_enabled", "is_always_on_top", "toggle_maximize"},
                {"create", "center", "request_user_attention", "set_enabled", "set_resizable", "set_maximizable",
                 "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "minimize",
                 "unminimize", "show", "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects",
                 "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
                 "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints",
                 "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable",
                 "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
                 "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
                 "set_progress_bar", "set_badge_count", "set_overlay_icon", "set_badge_label", "set_icon",
                 "set_title_bar_style", "set_theme", "set_background_color", "internal_toggle_maximize"});
}

// Each call builds nine new manifests in a fixed order, app first and window last. The dialog and
// opener manifests come from their own manifest() functions, not from this list.
std::vector<acl::Manifest> core_manifests() {
    return {app_manifest(),       event_manifest(), image_manifest(),   menu_manifest(),  path_manifest(),
            resources_manifest(), tray_manifest(),  webview_manifest(), window_manifest()};
}

}  // namespace shell

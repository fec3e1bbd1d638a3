// The actions behind the menu's predefined roles, on the application.

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

// Each action's user data is the GtkBackend that install_predefined_actions registers as `this`,
// so this cast recovers it. The backend must therefore outlive the application's action map.
GtkBackend& backend_of(gpointer data) { return *static_cast<GtkBackend*>(data); }

void quit(GSimpleAction*, GVariant*, gpointer data) {
    // Quitting is not done here: the request goes to the host's on_exit_requested, run inside
    // call_or_end_process as the about action is.
    call_or_end_process([&] { backend_of(data).host().on_exit_requested(); });
}

void close_window(GSimpleAction*, GVariant*, gpointer data) {
    // gtk_window_close asks the window to close, so its close-request handling still runs, unlike
    // gtk_window_destroy. With no active window the action does nothing, as every window action
    // here does.
    if (WebWindow* w = backend_of(data).active()) gtk_window_close(w->window);
}

// Editing commands act on the page's own selection and focused field, so the menu's Cut, Copy,
// Paste and Select All reach web content rather than a GTK widget.
void editing(WebKitWebView* view, const char* command) { webkit_web_view_execute_editing_command(view, command); }

void cut(GSimpleAction*, GVariant*, gpointer data) {
    if (WebWindow* w = backend_of(data).active()) editing(w->view, WEBKIT_EDITING_COMMAND_CUT);
}
void copy(GSimpleAction*, GVariant*, gpointer data) {
    if (WebWindow* w = backend_of(data).active()) editing(w->view, WEBKIT_EDITING_COMMAND_COPY);
}
void paste(GSimpleAction*, GVariant*, gpointer data) {
    if (WebWindow* w = backend_of(data).active()) editing(w->view, WEBKIT_EDITING_COMMAND_PASTE);
}
void select_all(GSimpleAction*, GVariant*, gpointer data) {
    if (WebWindow* w = backend_of(data).active()) editing(w->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

void fullscreen(GSimpleAction*, GVariant*, gpointer data) {
    WebWindow* w = backend_of(data).active();
    if (!w) return;
    // A window that is fullscreen leaves it, and any other enters it, so one menu item serves both
    // ways.
    if (gtk_window_is_fullscreen(w->window)) gtk_window_unfullscreen(w->window);
    else gtk_window_fullscreen(w->window);
}

void minimize(GSimpleAction*, GVariant*, gpointer data) {
    if (WebWindow* w = backend_of(data).active()) gtk_window_minimize(w->window);
}

// Like the macOS Zoom item: a toggle.
void maximize(GSimpleAction*, GVariant*, gpointer data) {
    if (WebWindow* w = backend_of(data).active()) toggle_maximized(w->window);
}

// The dialog is built afresh on each activation by show_about, run inside call_or_end_process like
// quit.
void about(GSimpleAction*, GVariant*, gpointer data) { call_or_end_process([&] { backend_of(data).show_about(); }); }

}  // namespace

void GtkBackend::install_predefined_actions() {
    static const GActionEntry entries[] = {
        {"about", about, nullptr, nullptr, nullptr, {}},
        {"quit", quit, nullptr, nullptr, nullptr, {}},
        {"close-window", close_window, nullptr, nullptr, nullptr, {}},
        {"cut", cut, nullptr, nullptr, nullptr, {}},
        {"copy", copy, nullptr, nullptr, nullptr, {}},
        {"paste", paste, nullptr, nullptr, nullptr, {}},
        {"select-all", select_all, nullptr, nullptr, nullptr, {}},
        {"fullscreen", fullscreen, nullptr, nullptr, nullptr, {}},
        {"minimize", minimize, nullptr, nullptr, nullptr, {}},
        {"maximize", maximize, nullptr, nullptr, nullptr, {}},
    };
    // The entries have no parameter type or state, so each is a plain activatable action on the
    // application. Passing `this` as user data is what backend_of relies on. G_N_ELEMENTS counts
    // the ten entries of the static array.
    g_action_map_add_action_entries(G_ACTION_MAP(m_app.get()), entries, G_N_ELEMENTS(entries), this);
}

void GtkBackend::show_about() {
    GtkWidget* dialog = gtk_about_dialog_new();
    auto* about = GTK_ABOUT_DIALOG(dialog);
    // With no metadata set, an empty AboutMetadata makes the name and version below fall back to
    // the product name and version from the config.
    const AboutMetadata meta = m_about.value_or(AboutMetadata{});
    std::string name = meta.name.value_or(m_context.config.product_name);
    std::string version = meta.version.value_or(m_context.config.version);
    gtk_about_dialog_set_program_name(about, name.c_str());
    gtk_about_dialog_set_version(about, version.c_str());
    // Comments are set only when given, so the dialog otherwise shows none.
    if (meta.comments) gtk_about_dialog_set_comments(about, meta.comments->c_str());
    // The app's own icon.
    if (const auto& icon = m_context.default_window_icon;
        icon && icon->width > 0 && icon->rgba.size() == size_t(icon->width) * icon->height * 4) {
        // The size check guards the texture's reads: a 32×32 icon needs exactly 32·32·4 = 4096
        // bytes of RGBA, and any other length falls to the else branch.
        GBytesPtr bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
        auto logo = adopt(gdk_memory_texture_new(int(icon->width), int(icon->height), GDK_MEMORY_R8G8B8A8,
                                                 bytes.get(), size_t(icon->width) * 4));
        // Row stride is width·4 bytes, 128 for a 32-pixel-wide icon, with rows packed back to
        // back.
        gtk_about_dialog_set_logo(about, GDK_PAINTABLE(logo.get()));
    } else {
        // Without a usable icon, a null name leaves the dialog with no named logo icon.
        gtk_about_dialog_set_logo_icon_name(about, nullptr);
    }
    // Transient for the active window, so the dialog sits over it; with no active window it stands
    // alone.
    if (WebWindow* w = active()) gtk_window_set_transient_for(GTK_WINDOW(dialog), w->window);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing destroys the dialog instead of hiding it, so repeated activations leave no hidden
    // dialogs behind.
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), FALSE);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace shell::gtk

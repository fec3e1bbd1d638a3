// Keyboard focus and the accessible names of a window's native parts.

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

constexpr const char* menu_bar_name = "Menu";

void name_after_title(WebKitWebView* view, GParamSpec*, gpointer self) {
    const char* title = webkit_web_view_get_title(view);
    const std::string& app = static_cast<GtkBackend*>(self)->context().config.product_name;
    const char* name = title && *title ? title : app.c_str();
    gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

}  // namespace

// WebKit keeps a hidden, zero-sized text view inside the web view, fed with
// key presses without needing the focus. As a focusable widget it is the next
// stop after the page's last control: Tab moves into it and stays there, and
// nothing the page focuses gets the keys any more.
void keep_keyboard_in_page(WebKitWebView* view) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
         child = gtk_widget_get_next_sibling(child))
        gtk_widget_set_focusable(child, FALSE);
}

void name_web_view(GtkBackend& backend, WebKitWebView* view) {
    g_signal_connect(view, "notify::title", G_CALLBACK(name_after_title), &backend);
    name_after_title(view, nullptr, &backend);
}

void name_menu_bar(GtkWindow* window) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window)); child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER_MENU_BAR(child))
            gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, menu_bar_name, -1);
}

// The window makes its menu bar widget when it is realized, or when a menu
// model comes later.
void keep_menu_bar_named(GtkWindow* window) {
    g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { name_menu_bar(GTK_WINDOW(w)); }),
                           nullptr);
    name_menu_bar(window);
}

}  // namespace shell::gtk

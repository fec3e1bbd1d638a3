/*
 * Answers questions about the native widgets of a GTK window from a test thread. Each public
 * function hands a lambda to on_main, which runs it on the default main context and blocks the
 * caller for up to five seconds waiting for its value. first_window picks the window, and part_of
 * finds the web view or the popover menu bar among that window's children. keyboard_focus and
 * accessible_label then describe what they find as text.
 */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "shell/native_testing.h"

namespace shell::testing {

namespace {

// Runs `f` on the main loop and waits for it.
template <class T>
T on_main(std::function<T()> f) {
    // The task is shared so that the copy held by the main-loop source keeps it alive even if the
    // wait below times out and this frame returns first.
    auto job = std::make_shared<std::packaged_task<T()>>(std::move(f));
    auto result = job->get_future();
    // A heap copy of the shared pointer is what the C callback carries; the destroy notify given
    // below deletes it once the source has finished with it.
    auto* held = new std::shared_ptr<std::packaged_task<T()>>(job);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (**static_cast<std::shared_ptr<std::packaged_task<T()>>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<std::packaged_task<T()>>*>(data); });
    // On a timeout the throw leaves the task queued; if it runs later, its result goes into a
    // shared state that nobody reads.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        throw std::runtime_error("the main loop did not answer");
    // get rethrows whatever f threw on the main thread, because packaged_task stores the
    // exception.
    return result.get();
}

// GTK lists an application's windows with the most recently focused first, so this takes the least
// recently focused one; it gives nullptr when there is no default application or it has no
// windows.
GtkWindow* first_window() {
    auto* app = GTK_APPLICATION(g_application_get_default());
    if (!app) return nullptr;
    GList* windows = gtk_application_get_windows(app);
    return windows ? GTK_WINDOW(g_list_last(windows)->data) : nullptr;
}

// Only the window's direct children are searched, so a web view or menu bar nested deeper yields
// nullptr.
GtkWidget* part_of(GtkWindow* window, NativePart part) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window)); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (part == NativePart::web_view && WEBKIT_IS_WEB_VIEW(child)) return child;
        if (part == NativePart::menu_bar && GTK_IS_POPOVER_MENU_BAR(child)) return child;
    }
    return nullptr;
}

}  // namespace

std::string keyboard_focus() {
    return on_main<std::string>([] {
        GtkWindow* window = first_window();
        GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
        if (!focus) return std::string("nothing");
        // Compared with the web view itself, but with the menu bar by ancestry, since focus inside
        // the bar sits on one of its descendants.
        if (focus == part_of(window, NativePart::web_view)) return std::string("web view");
        if (GtkWidget* bar = part_of(window, NativePart::menu_bar); bar && gtk_widget_is_ancestor(focus, bar))
            return std::string("menu bar");
        // Otherwise the answer is the focused widget's type name and its parent's, e.g. "GtkButton
        // in GtkBox".
        GtkWidget* parent = gtk_widget_get_parent(focus);
        return std::string(G_OBJECT_TYPE_NAME(focus)) + " in " + (parent ? G_OBJECT_TYPE_NAME(parent) : "nothing");
    });
}

std::optional<std::string> accessible_label(NativePart part) {
    return on_main<std::optional<std::string>>([part]() -> std::optional<std::string> {
        GtkWindow* window = first_window();
        GtkWidget* widget = window ? part_of(window, part) : nullptr;
        if (!widget || !gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL))
            return std::nullopt;
        // The check answers the value it found when it differs from the one given.
        const char* unlikely = "\x01";
        // A null result means the label equals `unlikely`, which the next line returns as is;
        // otherwise `found` is an allocated copy of the real label, freed once copied.
        char* found = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, unlikely);
        if (!found) return std::string(unlikely);
        std::string label = found;
        g_free(found);
        return label;
    });
}

}  // namespace shell::testing

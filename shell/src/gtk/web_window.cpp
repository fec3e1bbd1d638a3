// Windows holding one web view each: creation, page scripts, new-window
// requests, title, navigation and scripts.

#include <fmt/format.h>

#include "gtk/gtk_backend.h"
#include "page_channel.h"
#include "shell/log.h"

#include <memory>

namespace shell::gtk {

namespace {

void report_new_window(GtkBackend& backend, WebKitWebView* view, WebKitURIRequest* request) {
    WebWindow* w = backend.find(view);
    if (!w || !request) return;
    const char* uri = webkit_uri_request_get_uri(request);
    backend.host().on_new_window(w->label, NewWindowRequest{uri ? uri : ""});
}

// window.open and the like: the address goes to the handler, no window opens.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    report_new_window(*static_cast<GtkBackend*>(self), view, webkit_navigation_action_get_request(action));
    return nullptr;
}

// Links with target=_blank arrive as a new-window policy decision. No frame
// goes to the command channel: its calls are fetches, and a load of it would
// never end.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (new_window) {
        report_new_window(*static_cast<GtkBackend*>(self), view, request);
    } else {
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!uri || !channel::is_channel_address(uri)) return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// No page raises a native dialog, from any frame and whatever its scripts
// did first: alert returns at once, confirm answers false (so no page can
// take it for consent), prompt answers null, and leaving a page is never
// asked about. Answered here, the dialog is closed when the signal returns.
gboolean answer_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, TRUE); break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_PROMPT: break;  // a prompt given no text answers null
    }
    return TRUE;
}

// One web process serves every page of the view. With a process swap at
// each change of site (the launcher's scheme, the editor's origin), each
// switch brings up another process whose first frame the view waits for,
// showing the old page or nothing meanwhile: seconds on a loaded machine.
void keep_one_web_process(WebKitWebView* view) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "ProcessSwapOnCrossSiteNavigation")
            webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

// The menu bar sits inside a GTK window, so the default size that gives the
// web view the wanted inner size is only known after the first layout.
gboolean fit_inner_size(GtkWidget* widget, GdkFrameClock*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    WebWindow* w = backend->find(WEBKIT_WEB_VIEW(widget));
    if (!w || !w->wanted_inner) return G_SOURCE_REMOVE;
    int view_w = gtk_widget_get_width(widget), view_h = gtk_widget_get_height(widget);
    if (view_w <= 0 || view_h <= 0) return G_SOURCE_CONTINUE;
    LogicalSize wanted = *w->wanted_inner;
    w->wanted_inner.reset();
    if (gtk_window_is_maximized(w->window) || gtk_window_is_fullscreen(w->window)) return G_SOURCE_REMOVE;
    int dw = static_cast<int>(wanted.width) - view_w, dh = static_cast<int>(wanted.height) - view_h;
    if (dw != 0 || dh != 0) {
        int win_w = gtk_widget_get_width(GTK_WIDGET(w->window)), win_h = gtk_widget_get_height(GTK_WIDGET(w->window));
        gtk_window_set_default_size(w->window, win_w + dw, win_h + dh);
    }
    return G_SOURCE_REMOVE;
}

// On: the shell takes dropped files so the page never sees them. The program
// keeps it off; nothing here reports drops.
gboolean take_drop(GtkDropTarget*, const GValue*, double, double, gpointer) { return TRUE; }

// The core decides what to do about it; its recovery runs later, once
// WebKit is done with the ended process.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    WebWindow* w = backend->find(view);
    if (!w) return;
    PageEnd end = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API         ? PageEnd::asked
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::out_of_memory
                                                                       : PageEnd::crashed;
    backend->host().on_page_ended(w->label, end);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* backend = static_cast<GtkBackend*>(self);
    WebWindow* w = backend->find(view);
    if (!w) return;
    const char* shown = webkit_web_view_get_uri(view);
    log::debug("window {}: showing {}", w->label, log::address(shown ? shown : ""));
    backend->host().on_page_committed(w->label);
}

GObjectPtr<WebKitUserContentManager> page_scripts(GtkBackend& backend) {
    auto manager = adopt(webkit_user_content_manager_new());
    for (const std::string& source : backend.host().page_scripts()) {
        // Top frame only: the per-run key is not handed to frames of other origins.
        GPtr<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager.get(), script.get());
    }
    return manager;
}

}  // namespace

// The core has refused a label that is taken.
Result<void> GtkBackend::create_window(const WindowBuilder::Options& options) {
    if (!m_session) return err(std::string(app_ended_text));  // its run is over
    const std::string address = page_address(options.page);

    // Floating: the window takes the view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                              "network-session", m_session.get(),
                                              "user-content-manager", page_scripts(*this).get(), nullptr));
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(answer_script_dialog), nullptr);
    keep_one_web_process(view);
    keep_keyboard_in_page(view);
    name_web_view(*this, view);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    if (options.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(options.min_inner_size->width),
                                    static_cast<int>(options.min_inner_size->height));
    if (options.drag_drop_enabled) {
        GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
        g_signal_connect(target, "drop", G_CALLBACK(take_drop), nullptr);
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
        gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(target));
    }

    GtkWidget* window = gtk_application_window_new(m_app.get());
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    keep_menu_bar_named(GTK_WINDOW(window));
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(options.inner_size.width),
                                static_cast<int>(options.inner_size.height));
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));

    auto w = std::make_unique<WebWindow>();
    w->label = options.label;
    w->window = GTK_WINDOW(window);
    w->view = view;
    w->wanted_inner = options.inner_size;
    m_windows.push_back(std::move(w));

    gtk_widget_add_tick_callback(GTK_WIDGET(view), fit_inner_size, this, nullptr);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

Result<void> GtkBackend::set_title(const std::string& label, const std::string& title) {
    SHELL_TRY_LET(w, window(label));
    gtk_window_set_title(w->window, title.c_str());
    return {};
}

// What the new page focuses gets the keys, wherever the focus was.
Result<void> GtkBackend::navigate(const std::string& label, const Url& url) {
    SHELL_TRY_LET(w, window(label));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    webkit_web_view_load_uri(w->view, url.str().c_str());
    return {};
}

// WebKit would only move within the shown document. The isolated world
// keeps the page's own scripts out of it.
Result<void> GtkBackend::reload_at(const std::string& label, const Url& url) {
    SHELL_TRY_LET(w, window(label));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    Json target = url.str();
    std::string script = "history.replaceState(history.state, '', " + target.dump() + "); location.reload();";
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), "shell-navigation",
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<void> GtkBackend::eval(const std::string& label, const std::string& script) {
    SHELL_TRY_LET(w, window(label));
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<void> GtkBackend::reload(const std::string& label) {
    SHELL_TRY_LET(w, window(label));
    webkit_web_view_reload(w->view);
    return {};
}

}  // namespace shell::gtk

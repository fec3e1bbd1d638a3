// The yardstick for the app's start-up and memory: a bare GTK 4 + WebKitGTK
// program with one 1440x900 window that shows the launcher page compiled in
// and served through an app: scheme, and answers the page's calls through an
// ipc: fetch, list_sites by reading the registry file as the app does.
//
//   bench_reference SITES_FILE [ADDRESS]
//
// With ADDRESS the window goes on from the launcher to that address once the
// page listed the sites, as the app goes on to a site's editor.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/command_table.h"
#include "reference_pages.h"

namespace {

const char* sites_file = nullptr;
const char* editor_address = nullptr;  // shown once, after the first list_sites

// The page side of the command channel: invoke(name, args) as a fetch.
constexpr const char* invoke_script = R"(
window.__SHELL__ = {
  invoke: async (name, args) => {
    const answer = await fetch('ipc://localhost/' + name, { method: 'POST', body: JSON.stringify(args ?? {}) });
    const text = await answer.text();
    if (!answer.ok) throw text;
    return JSON.parse(text);
  }
};)";

std::string read_file(const char* path) {
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

void respond(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
    gpointer data = g_memdup2(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(body.size()), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    for (const ReferencePage& page : reference_pages) {
        if (path == page.path) return respond(request, {page.data, page.size}, page.type);
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_call(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    // The app's own list of commands: what it would decline, this declines too.
    const mirefold_desktop::LauncherCommand* command =
        mirefold_desktop::find_launcher_command(path.substr(path.empty() ? 0 : 1));
    if (command == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Command not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (command->name == "list_sites") {
        // Read whole, as the app reads it; an empty registry lists nothing.
        std::string registry = read_file(sites_file);
        static_cast<void>(registry);
        respond(request, "[]", "application/json");
        if (editor_address) {
            webkit_web_view_load_uri(webkit_uri_scheme_request_get_web_view(request), editor_address);
            editor_address = nullptr;
        }
        return;
    }
    if (command->name == "sites_folder") return respond(request, "\"/tmp/Mirefold\"", "application/json");
    respond(request, "null", "application/json");
}

void activate(GtkApplication* app, gpointer) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "app", serve_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", serve_call, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(invoke_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);

    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Mirefold");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        g_printerr("usage: bench_reference SITES_FILE [ADDRESS]\n");
        return 2;
    }
    sites_file = argv[1];
    if (argc == 3) editor_address = argv[2];
    GtkApplication* app = gtk_application_new("com.tallowmarsh.mirefold.BenchReference", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    // SIGTERM quits the loop, as it quits the app.
    g_unix_signal_add(SIGTERM, [](gpointer app) {
        g_application_quit(G_APPLICATION(app));
        return G_SOURCE_REMOVE;
    }, app);
    char* args[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}

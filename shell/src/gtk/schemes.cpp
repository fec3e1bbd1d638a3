// The two custom schemes: "app" serves the compiled-in pages, "ipc" carries
// the page command channel (a fetch POST with a JSON body).

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

struct Answer {
    guint status = 200;
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

const char* reason_phrase(guint status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
    }
}

// set_http_headers replaces every header, so Content-Type goes in here too.
void finish(WebKitURISchemeRequest* request, Answer answer) {
    gsize size = answer.body.size();
    gpointer data = g_memdup2(answer.body.data(), size);
    auto stream = adopt(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), answer.status, reason_phrase(answer.status));
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    for (auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    char buffer[16384];
    for (;;) {
        gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<size_t>(n));
    }
    return body;
}

bool is_local_host(WebKitURISchemeRequest* request) {
    GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return false;
    const char* host = g_uri_get_host(uri.get());
    return host && std::string_view(host) == "localhost";
}

void serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    auto& backend = *static_cast<GtkBackend*>(self);
    call_or_end_process([&] {
        std::optional<AssetResponse> asset;
        if (is_local_host(request)) asset = backend.host().serve_asset(webkit_uri_scheme_request_get_path(request));
        if (!asset) {
            finish(request, {404, "Not Found", "text/plain; charset=utf-8", {}});
            return;
        }
        Answer answer{200, std::move(asset->body), std::move(asset->content_type), {}};
        if (asset->csp) answer.headers.emplace_back("Content-Security-Policy", *asset->csp);
        finish(request, std::move(answer));
    });
}

// Runs `f` on the thread of GLib's main context: at once when already there.
// Not through the backend: a call may outlive the App that received it.
void on_main_context(std::function<void()> f) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            call_or_end_process([&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The called name as the page sent it: the path without its slash, percent
// escapes decoded. Any bytes may come back (a NUL too): the permission test
// decides on them and the refusal quotes them.
std::string command_name(const char* path) {
    if (!path) return "";
    if (*path == '/') ++path;
    GBytesPtr bytes(g_uri_unescape_bytes(path, -1, nullptr, nullptr));
    if (!bytes) return path;  // a broken escape: the name as it came
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
}

// Answers a call on the main thread, once; a call that is never answered
// keeps its request (the page's promise stays pending).
struct PendingCall {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string allow_origin;
    std::atomic<bool> answered{false};

    ~PendingCall() {
        // A dropped call keeps its request, so WebKit never fails the fetch and
        // the page's promise stays pending.
        if (!answered) {
            (void)request.release();
            return;
        }
        // Released where WebKit uses it.
        on_main_context([owned = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request))] {
            owned->reset();
        });
    }

    void answer(Result<Json> result) {
        if (answered.exchange(true)) return;
        Answer a;
        if (result.ok()) {
            a.status = 200;
            a.content_type = "application/json";
            a.body = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
        } else {
            a.status = 400;
            a.content_type = "text/plain; charset=utf-8";
            a.body = result.error();
        }
        a.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
        a.headers.emplace_back("Cache-Control", "no-store");
        finish(request.get(), std::move(a));
    }
};

void serve_ipc(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    call_or_end_process([&] {
        std::string origin = header(request, "Origin");
        auto call = std::make_shared<PendingCall>();
        call->request = share(request);
        call->allow_origin = origin.empty() ? "*" : origin;

        std::string command = command_name(webkit_uri_scheme_request_get_path(request));

        std::string body = read_body(request);
        Json args = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
        if (args.is_discarded()) {
            call->answer(err("invalid JSON body"));
            return;
        }

        IpcRequest ipc;
        ipc.key = header(request, "X-Shell-Key");
        ipc.command = std::move(command);
        ipc.args = std::move(args);
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        if (WebWindow* w = view ? backend->find(view) : nullptr) {
            ipc.caller.window = w->label;
            ipc.caller.webview = w->label;
        }
        // The Origin header is the calling frame's, and page script cannot set it.
        ipc.caller.local = origin == asset_origin;
        if (view) {
            const char* uri = webkit_web_view_get_uri(view);
            ipc.caller.url = uri ? uri : "";
        }
        ipc.respond = [call](Result<Json> result) {
            auto shared = std::make_shared<Result<Json>>(std::move(result));
            on_main_context([call, shared] { call->answer(std::move(*shared)); });
        };
        backend->host().on_ipc(std::move(ipc));
    });
}

}  // namespace

void register_schemes(GtkBackend& backend) {
    WebKitWebContext* context = backend.web_context();
    webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(), serve_asset, &backend, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(ipc_scheme).c_str(), serve_ipc, &backend, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Display-isolated: no other scheme's page can frame, fetch or open it.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, std::string(asset_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(asset_scheme).c_str());
    // Remote pages' calls must reach the shell, which then refuses them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(ipc_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(ipc_scheme).c_str());
}

}  // namespace shell::gtk

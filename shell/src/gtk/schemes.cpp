// The two custom schemes: "app" serves the compiled-in pages, "ipc" carries
// the page command channel, whose calls go to the core as they came.

#include <algorithm>
#include <memory>
#include <optional>

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

// set_http_headers replaces every header, so Content-Type goes in here too.
void respond(WebKitURISchemeRequest* request, IpcAnswer answer) {
    gsize size = answer.body.size();
    gpointer data = g_memdup2(answer.body.data(), size);
    auto stream = adopt(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    for (auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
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
        IpcAnswer answer;
        if (!asset) {
            answer.status = 404;
            answer.reason = "Not Found";
            answer.content_type = "text/plain; charset=utf-8";
            answer.body = "Not Found";
        } else {
            answer.reason = "OK";
            answer.content_type = std::move(asset->content_type);
            answer.body = std::move(asset->body);
            if (asset->csp) answer.headers.emplace_back("Content-Security-Policy", *asset->csp);
        }
        respond(request, std::move(answer));
    });
}

std::optional<std::string> header(WebKitURISchemeRequest* request, std::string_view name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    if (!value) return std::nullopt;
    return value;
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
    std::string body;
    auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    char buffer[16384];
    while (body.size() <= limit) {
        const std::size_t want = std::min(sizeof buffer, limit + 1 - body.size());
        gssize n = g_input_stream_read(stream.get(), buffer, want, nullptr, nullptr);
        if (n <= 0) return body;
        body.append(buffer, static_cast<size_t>(n));
    }
    return std::nullopt;
}

// One call's request until the core answers it, on the main thread.
struct ChannelCall {
    GObjectPtr<WebKitURISchemeRequest> request;

    ChannelCall(const ChannelCall&) = delete;
    ChannelCall& operator=(const ChannelCall&) = delete;
    explicit ChannelCall(WebKitURISchemeRequest* r) : request(share(r)) {}
    // A call the core never answers (its task panicked) keeps its request,
    // so WebKit never fails the fetch and the page's promise stays pending.
    // This may run on any thread: nothing of WebKit is touched here.
    ~ChannelCall() { (void)request.release(); }

    void finish(IpcAnswer answer) {
        if (!request) return;
        if (answer.failed) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
            webkit_uri_scheme_request_finish_error(request.get(), error);
            g_error_free(error);
        } else {
            respond(request.get(), std::move(answer));
        }
        request.reset();
    }
};

// Hands the call to the core as it came; the core decides and answers.
void serve_ipc(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    call_or_end_process([&] {
        IpcRequest ipc;
        ipc.uri = webkit_uri_scheme_request_get_uri(request);
        ipc.header = [request](std::string_view name) { return header(request, name); };
        ipc.read_body = [request](std::size_t limit) { return read_body(request, limit); };
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        if (WebWindow* w = view ? backend->find(view) : nullptr) {
            ipc.window = w->label;
            ipc.webview = w->label;
        }
        if (view) {
            const char* uri = webkit_web_view_get_uri(view);
            ipc.page_url = uri ? uri : "";
        }
        auto call = std::make_shared<ChannelCall>(request);
        ipc.finish = [call](IpcAnswer answer) { call->finish(std::move(answer)); };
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

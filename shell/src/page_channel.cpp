/*
 * Stateless helpers for one command request: they read the channel scheme, the decoded name, the
 * caller and the arguments, and build the reply. The caller uses dropped for a request with a
 * wrong key and answer for a request that got through.
 */
#include "page_channel.h"

#include <glib.h>

#include <fmt/format.h>

#include "glib_ptr.h"

namespace shell::channel {

bool is_channel_address(std::string_view address) {
    const std::string text(address);
    // g_uri_parse_scheme gives NULL for text without a valid scheme, so a bare path or an empty
    // address never matches. The compare ignores ASCII case, so "IPC:" matches too.
    GText scheme(g_uri_parse_scheme(text.c_str()));
    return scheme && g_ascii_strcasecmp(scheme.get(), std::string(ipc_scheme).c_str()) == 0;
}

std::string command_name(std::string_view uri) {
    // The engine hands over a canonical address: scheme "://" host path.
    std::string_view rest = uri;
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return "";
    rest.remove_prefix(path_start + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path(rest);
    // It unescapes into bytes rather than into a C string, so an escaped NUL survives into the
    // name.
    GBytesPtr bytes(g_uri_unescape_bytes(path.c_str(), -1, nullptr, nullptr));
    if (!bytes) return path;  // a broken escape: the name as it came
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
}

acl::Caller caller_of(const IpcRequest& request) {
    acl::Caller caller;
    caller.window = request.window;
    caller.webview = request.webview;
    // A missing Origin is not local.
    caller.local = request.header(origin_header) == asset_origin;
    caller.url = request.page_url;
    return caller;
}

Result<Json> read_args(const IpcRequest& request, std::string_view command) {
    std::optional<std::string> body = request.read_body(max_body);
    if (!body) return err(fmt::format("Command {} not run: its arguments are larger than 1 MiB", command));
    if (body->empty()) return Json::object();
    Json args = Json::parse(*body, nullptr, false);
    if (args.is_discarded()) return err("invalid JSON body");
    return args;
}

IpcAnswer answer(const Result<Json>& result, const std::optional<std::string>& origin) {
    IpcAnswer a;
    if (result.ok()) {
        a.status = 200;
        a.reason = "OK";
        a.content_type = "application/json";
        a.body = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        a.status = 400;
        a.reason = "Bad Request";
        a.content_type = "text/plain; charset=utf-8";
        a.body = result.error();
    }
    // An absent or empty Origin falls back to "*". Any other Origin is echoed back as it came.
    a.headers.emplace_back("Access-Control-Allow-Origin", origin && !origin->empty() ? *origin : "*");
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

IpcAnswer dropped() {
    IpcAnswer a;
    a.failed = true;
    a.status = 0;
    return a;
}

}  // namespace shell::channel

/*
 * Parses an address with GLib, keeping percent escapes as written. It stores GLib's own
 * re-serialisation as the text, along with the separate parts. Addresses GLib can parse but not
 * print back are refused before g_uri_to_string is called. with_fragment copies a Url and replaces
 * only its fragment, in both the text and the parts.
 */
#include "shell/url.h"

#include <glib.h>

#include <memory>

#include "glib_ptr.h"

namespace shell {

namespace {

constexpr GUriFlags parse_flags = G_URI_FLAGS_ENCODED;

std::string or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// What g_uri_to_string refuses (with a GLib-CRITICAL and no text): a path
// that, written out, would read as a host ("a:/.//x" becomes "a://x"), or
// one that does not start at the root after a host.
bool printable(GUri* uri) {
    const std::string path = or_empty(g_uri_get_path(uri));
    if (g_uri_get_host(uri) == nullptr) return !path.starts_with("//");
    return path.empty() || path.starts_with('/');
}

constexpr const char* unprintable_text = "The address cannot be written back as it was given";

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    std::string input(text);
    GError* error = nullptr;
    GUriPtr uri(g_uri_parse(input.c_str(), parse_flags, &error));
    if (!uri) return err(take_error_text(error, "invalid address"));
    if (!printable(uri.get())) return err(unprintable_text);
    GText printed(g_uri_to_string(uri.get()));
    if (!printed) return err(unprintable_text);
    Url url;
    url.m_text = printed.get();
    url.m_scheme = or_empty(g_uri_get_scheme(uri.get()));
    url.m_host = or_empty(g_uri_get_host(uri.get()));
    url.m_path = or_empty(g_uri_get_path(uri.get()));
    // GLib reports -1 when no port is given, which leaves m_port unset.
    if (int port = g_uri_get_port(uri.get()); port >= 0) url.m_port = port;
    if (const char* q = g_uri_get_query(uri.get())) url.m_query = q;
    if (const char* f = g_uri_get_fragment(uri.get())) url.m_fragment = f;
    return url;
}

Url Url::with_fragment(std::optional<std::string> fragment) const {
    Url url = *this;
    auto hash = m_text.find('#');
    url.m_text = hash == std::string::npos ? m_text : m_text.substr(0, hash);
    url.m_fragment.reset();
    if (fragment && !fragment->empty()) {
        // Besides unreserved characters, the listed ones stay as they are. '#', '%', spaces and
        // non-ASCII bytes are percent-escaped. An empty fragment drops the '#' entirely.
        std::string escaped = take_text(g_uri_escape_string(fragment->c_str(), "!$&'()*+,;=:@/?", FALSE));
        url.m_text += "#" + escaped;
        url.m_fragment = escaped;
    }
    return url;
}

}  // namespace shell

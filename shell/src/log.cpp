/*
 * Writes the shell's log lines through GLib structured logging, under a domain that any thread may
 * read or replace while holding g_domain_mutex. Every message goes through write, which masks
 * control characters so that one message always stays one line. The other helpers derive a domain
 * from a dotted identifier, shorten URLs for display and format elapsed time.
 */
#include "shell/log.h"

#include <glib.h>

#include <mutex>

namespace shell::log {

namespace {

std::mutex g_domain_mutex;
std::string g_domain = "shell";

void write(GLogLevelFlags level, std::string_view message) {
    std::string line(message);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // A copy taken under the lock, so a concurrent set_domain cannot change the string while GLib
    // is using it.
    const std::string d = domain();
    g_log_structured(d.c_str(), level, "MESSAGE", "%s", line.c_str());
}

}  // namespace

std::string domain_of(std::string_view identifier) {
    const size_t dot = identifier.rfind('.');
    std::string_view last = dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
    // Takes the text after the last dot, so "a.b.viewer" gives "viewer". A string with no dot is
    // used whole. An empty result, such as "a.b." or "", falls back to "shell".
    return last.empty() ? std::string("shell") : std::string(last);
}

std::string domain() {
    std::lock_guard lock(g_domain_mutex);
    return g_domain;
}

void set_domain(std::string domain) {
    std::lock_guard lock(g_domain_mutex);
    g_domain = std::move(domain);
}

void failure(std::string_view what, std::string_view reason) {
    write(G_LOG_LEVEL_WARNING, fmt::format("{} failed: {}", what, reason));
}

bool debug_enabled() {
    const std::string d = domain();
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, d.c_str());
}

void debug_line(std::string_view line) { write(G_LOG_LEVEL_DEBUG, line); }

std::string address(std::string_view url) {
    // Drops the query and fragment first, so a URL carrying tokens in them never reaches the log.
    url = url.substr(0, url.find_first_of("?#"));
    constexpr size_t longest = 200;
    std::string out(url.substr(0, longest));
    if (url.size() > longest) {
        // Not in the middle of a character.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80) out.pop_back();
        // The lead byte (11xxxxxx) those continuation bytes belonged to is now incomplete, so it
        // is removed as well before the ellipsis is added.
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xc0) out.pop_back();
        out += "\u2026";
    }
    return out;
}

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return fmt::format("{:.1f} ms", ms.count());
}

}  // namespace shell::log

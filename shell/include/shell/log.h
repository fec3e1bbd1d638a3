#pragma once
// The app's own lines on standard error, through GLib's structured log under
// the app's log domain: one warning line for each failure that no page is
// told of, and a debug trace (commands, server start steps, navigations)
// written only when G_MESSAGES_DEBUG names the domain (or is "all"). There
// is no log file of the app's own.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace shell::log {

// The domain of the app's lines: the last part of its identifier
// ("com.example.app" gives "app"), set when the app is built; "shell" before.
std::string domain();
std::string domain_of(std::string_view identifier);
void set_domain(std::string domain);

// Every line is one line: control characters are written as "?".

// One warning line: "{what} failed: {reason}".
void failure(std::string_view what, std::string_view reason);

// Whether debug lines of the domain are written now.
bool debug_enabled();
void debug_line(std::string_view line);

template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
    if (debug_enabled()) debug_line(fmt::format(format, std::forward<Args>(args)...));
}

// An address as a line shows it: without its query and fragment (which may
// carry what a page keeps private), at most 200 bytes.
std::string address(std::string_view url);

// "12.3 ms": the time since `start`, for the trace.
std::string elapsed_since(std::chrono::steady_clock::time_point start);

}  // namespace shell::log

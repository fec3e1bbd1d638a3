/*
 * Copies each GLib log line that the default writer would print into every live LogCapture, then
 * lets the default writer handle it as usual. The first LogCapture installs write_line as the
 * process's writer, exactly once. Each capture stays in a shared, mutex-guarded list for its
 * lifetime. failures picks out the warnings logged in the shell's own log domain.
 */
#include "shell/log_capture.h"

#include <glib.h>

#include <algorithm>

#include "shell/log.h"

namespace shell::testing {

namespace {

std::mutex g_captures_mutex;
std::vector<LogCapture*> g_captures;

GLogWriterOutput write_line(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
    LogCapture::Line line;
    const char* domain = nullptr;
    for (gsize i = 0; i < n_fields; ++i) {
        const std::string_view key = fields[i].key;
        const char* value = static_cast<const char*>(fields[i].value);
        // Null values are skipped, so a line without a domain field keeps an empty domain.
        if (value == nullptr) continue;
        // A negative length marks a nul-terminated value; otherwise the value is exactly that many
        // bytes.
        const std::string text = fields[i].length < 0 ? std::string(value)
                                                      : std::string(value, static_cast<size_t>(fields[i].length));
        if (key == "GLIB_DOMAIN") {
            line.domain = text;
            domain = value;
        } else if (key == "MESSAGE") {
            line.message = text;
        }
    }
    // Only lines the default writer would not drop are captured, so captures see what the console
    // sees.
    if (!g_log_writer_default_would_drop(level, domain)) {
        line.warning = (level & G_LOG_LEVEL_WARNING) != 0;
        line.debug = (level & G_LOG_LEVEL_DEBUG) != 0;
        std::lock_guard lock(g_captures_mutex);
        for (LogCapture* capture : g_captures) capture->add(line);
    }
    return g_log_writer_default(level, fields, n_fields, nullptr);
}

}  // namespace

LogCapture::LogCapture() {
    // The writer stays installed after the last capture is gone; with the list empty it only
    // forwards to the default writer.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_line, nullptr, nullptr); });
    std::lock_guard lock(g_captures_mutex);
    g_captures.push_back(this);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_captures_mutex);
    std::erase(g_captures, this);
}

void LogCapture::add(Line line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::failures() const {
    const std::string domain = shell::log::domain();
    std::vector<std::string> found;
    // Filters a copy taken by lines(), so m_mutex is not held while comparing.
    for (const Line& line : lines())
        if (line.warning && line.domain == domain) found.push_back(line.message);
    return found;
}

}  // namespace shell::testing

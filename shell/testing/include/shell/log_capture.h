#pragma once
// The lines a test's app writes through its log (shell/log.h), caught while a
// LogCapture lives. GLib takes one log writer per process, for good: the
// first capture installs one that hands every line on to GLib's own writer
// as well, and later captures share it.

#include <mutex>
#include <string>
#include <vector>

namespace shell::testing {

class LogCapture {
public:
    struct Line {
        std::string domain;
        bool warning = false;  // a failure line (else debug or other levels)
        bool debug = false;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines written so far (those GLib's writer writes: debug lines only
    // when G_MESSAGES_DEBUG names their domain).
    std::vector<Line> lines() const;
    // The messages of the app's failure lines (warnings of shell::log::domain()).
    std::vector<std::string> failures() const;

    void add(Line line);

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

}  // namespace shell::testing

#pragma once
// A process that the shell spawned: its id and, once reaped, its wait status.
// It holds no streams; dropping it neither kills nor reaps the process.

#include <sys/types.h>

#include <optional>
#include <string>

namespace mirefold_desktop {

class ChildProcess {
public:
    enum class WaitResult { Running, Ended, Failed };

    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The raw wait status once the process has been reaped.
    const std::optional<int>& exit_status() const { return m_status; }

    // Non-blocking: Ended once the status is known (kept here), Failed when the
    // wait itself fails (nothing is stored).
    WaitResult try_wait();
    // SIGKILL and a wait until reaped, both only while the status is unknown;
    // their failures are ignored.
    void kill_and_reap();

private:
    pid_t m_pid = 0;  // 0: no process (also after a move)
    std::optional<int> m_status;
};

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_text(int wait_status);

}  // namespace mirefold_desktop

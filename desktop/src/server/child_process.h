#pragma once
// A process that the shell spawned: its id and, once reaped, its wait status.
// It holds no streams; dropping it neither kills nor reaps the process.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"
#include "unique_fd.h"

namespace mirefold_desktop {

class ChildProcess {
public:
    enum class WaitResult { Running, Ended, Failed };

    ChildProcess() = default;
    // A child of ours, waited for and killed directly.
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    // A server under its guard (our child, the server's parent), which ends
    // everything the server started and sends the server's status on `from_guard`.
    ChildProcess(pid_t server, pid_t guard, UniqueFd from_guard);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The raw wait status once the process has been reaped.
    const std::optional<int>& exit_status() const { return m_status; }

    // Non-blocking: Ended once the status is known (kept here), Failed when the
    // wait itself fails (nothing is stored). A process found ended takes its
    // process group with it before it is reaped. A guarded server found ended
    // waits for its guard to end what is left below it (moments, a few
    // seconds at most).
    WaitResult try_wait();
    // SIGKILL to the process and its group, then a wait until reaped, both
    // only while the status is unknown; their failures are ignored. A guarded
    // server: its guard is asked to end it all, and killed itself when it has
    // not within a few seconds.
    void kill_and_reap();

private:
    // Takes in what the guard has sent so far; true once its pipe is at its
    // end (the guard exits).
    bool read_guard();
    // Waits for the guard to end all below it and exit, a few seconds at
    // most before it is killed, and reaps it.
    void finish_guard();

    pid_t m_pid = 0;  // 0: no process (also after a move)
    pid_t m_guard = 0;  // 0: none, m_pid is our child
    UniqueFd m_from_guard;
    std::optional<int> m_relayed;  // the server's status, as the guard told it
    std::optional<int> m_status;
};

struct SpawnRequest {
    std::string program;
    std::vector<std::string> arguments;    // after the program's own name
    std::vector<std::string> environment;  // NAME=value, the whole of it
    std::string folder;                    // working folder
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts the program with stdin from /dev/null, the two output descriptors,
// no other descriptor and a default signal state, as the leader of a process
// group of its own, under a guard process (`mirefold-guard`) that is its
// parent and the subreaper of all it starts. The guard kills all of it, also
// what left the group or the session, when the program ends, when it is
// stopped and when this process ends, however it ends (SIGKILL or a crash
// included). Fails with the OS text of the step that failed (glibc's
// posix_spawn reports a failed chdir or exec the same way).
shell::Result<ChildProcess> spawn_process_group(const SpawnRequest& request);

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_text(int wait_status);

}  // namespace mirefold_desktop

#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

namespace mirefold_desktop {

namespace {

// Signal names as Linux numbers them.
constexpr std::array<std::string_view, 32> signal_names = {
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",  "SIGSYS",
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_status(std::exchange(other.m_status, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, 0);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

ChildProcess::WaitResult ChildProcess::try_wait() {
    if (m_status) return WaitResult::Ended;
    // Never wait on 0 or a negative id: that would mean a whole process group.
    if (m_pid <= 0) return WaitResult::Failed;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return WaitResult::Failed;
    if (r == 0) return WaitResult::Running;
    m_status = status;
    return WaitResult::Ended;
}

void ChildProcess::kill_and_reap() {
    // kill(0 or -1, ...) would reach far more than our child.
    if (m_status || m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) m_status = status;
}

std::string exit_status_text(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        std::string text = "signal: " + std::to_string(sig);
        if (sig >= 1 && sig <= 31) text += " (" + std::string(signal_names[static_cast<size_t>(sig)]) + ")";
        if (WCOREDUMP(wait_status)) text += " (core dumped)";
        return text;
    }
    // Only stopped or continued children get here, which a plain waitpid does not report.
    return "wait status: " + std::to_string(wait_status);
}

}  // namespace mirefold_desktop

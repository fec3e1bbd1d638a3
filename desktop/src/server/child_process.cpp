#include "server/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "unique_fd.h"

namespace mirefold_desktop {

namespace {

// Signal names as Linux numbers them.
constexpr std::array<std::string_view, 32> signal_names = {
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",  "SIGSYS",
};

// Everything a spawn needs, allocated before the fork: the child may only make
// system calls.
struct Prepared {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* program = nullptr;
    const char* folder = nullptr;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int guard_fd = -1;  // read end of the pipe whose write end only the app holds
    pid_t parent = 0;
};

std::vector<char*> pointers(std::vector<std::string>& texts, size_t from, size_t to) {
    std::vector<char*> out;
    for (size_t i = from; i < to; ++i) out.push_back(texts[i].data());
    out.push_back(nullptr);
    return out;
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

void close_from(unsigned first) {
    if (::close_range(first, ~0U, 0) == 0) return;
    rlimit limit{};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = first; fd < top; ++fd) ::close(static_cast<int>(fd));
}

// The guard lives in the server's process group, outside its family tree
// (so the server never sees it as a child). It waits until the app is gone,
// when the last write end of its pipe closes, and then kills the group: the
// parent-death signal reaches the server alone, not what the server forked.
[[noreturn]] void guard_group(int watch_fd) {
    ::prctl(PR_SET_NAME, "mirefold-guard");
    if (watch_fd != STDIN_FILENO) ::dup2(watch_fd, STDIN_FILENO);
    close_from(1);
    char byte;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) continue;
        break;
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// Places `fd` at `target` without the close-on-exec flag.
int place(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
    return ::dup2(fd, target) < 0 ? errno : 0;
}

// In the forked child: only async-signal-safe calls from here on.
[[noreturn]] void become_server(const Prepared& p, int report_fd) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setpgid(0, 0) != 0) report_and_exit(report_fd, errno);
    // Fires when the spawning thread ends, which lives as long as the app.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd, errno);
    if (::getppid() != p.parent) ::_exit(127);  // the app died before the line above

    pid_t middle = ::_Fork();
    if (middle < 0) report_and_exit(report_fd, errno);
    if (middle == 0) {
        pid_t guard = ::_Fork();
        if (guard == 0) guard_group(p.guard_fd);
        ::_exit(guard < 0 ? 1 : 0);
    }
    int middle_status = 0;
    while (::waitpid(middle, &middle_status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(middle_status) || WEXITSTATUS(middle_status) != 0) report_and_exit(report_fd, EAGAIN);

    // Out of the way of 0 to 2 first, so placing one never overwrites the other.
    int out = ::fcntl(p.stdout_fd, F_DUPFD_CLOEXEC, 10);
    int err = ::fcntl(p.stderr_fd, F_DUPFD_CLOEXEC, 10);
    if (out < 0 || err < 0) report_and_exit(report_fd, errno);
    if (int e = place(out, STDOUT_FILENO)) report_and_exit(report_fd, e);
    if (int e = place(err, STDERR_FILENO)) report_and_exit(report_fd, e);
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) report_and_exit(report_fd, errno);
    if (int e = place(null_fd, STDIN_FILENO)) report_and_exit(report_fd, e);
    if (::chdir(p.folder) != 0) report_and_exit(report_fd, errno);
    // Nothing else is inherited; the report pipe closes with the exec.
    int first = STDERR_FILENO + 1;
    if (report_fd > first) ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(report_fd - 1), 0);
    close_from(static_cast<unsigned>(report_fd + 1));

    ::execve(p.program, p.argv.data(), p.envp.data());
    report_and_exit(report_fd, errno);
}

// 0 and the child's pid, or the errno of the step that failed (in the parent
// or in the child before its exec).
int fork_server(const Prepared& p, pid_t& pid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // The child never returns here, so only the parent closes these.
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    // No handler of ours may run in the child before it resets them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        become_server(p, report[1]);
    }
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    report_write.close();
    if (child < 0) return fork_error;
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    report_read.close();
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        // Its guard may already run.
        ::kill(-child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return child_error;
    }
    pid = child;
    return 0;
}

// The thread that forks every server. The parent-death signal follows the
// thread that forked, so this one never ends; a forked copy of the process
// (a test's child) gets its own on first use.
class Spawner {
public:
    Spawner() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            m_guard_read = fds[0];
            m_guard_write = fds[1];  // never closed: its end is the app's end
        } else {
            m_setup_error = errno;
            return;
        }
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error& e) {
            m_setup_error = e.code().value() ? e.code().value() : EAGAIN;
        }
    }

    static Spawner& current() {
        static std::mutex lock;
        static Spawner* instance = nullptr;
        static pid_t owner = 0;
        std::lock_guard guard(lock);
        if (owner != ::getpid()) {
            instance = new Spawner;  // never destroyed: its thread runs until the process ends
            owner = ::getpid();
        }
        return *instance;
    }

    int spawn(Prepared& p, pid_t& pid) {
        if (m_setup_error) return m_setup_error;
        p.guard_fd = m_guard_read;
        p.parent = ::getpid();
        std::packaged_task<int()> job([&] { return fork_server(p, pid); });
        std::future<int> done = job.get_future();
        {
            std::lock_guard guard(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
        return done.get();
    }

private:
    void work() {
        ::pthread_setname_np(::pthread_self(), "server-spawner");
        for (;;) {
            std::packaged_task<int()> job;
            {
                std::unique_lock guard(m_lock);
                m_ready.wait(guard, [&] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    int m_setup_error = 0;
    int m_guard_read = -1;
    int m_guard_write = -1;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::packaged_task<int()>> m_jobs;
};

}  // namespace

shell::Result<ChildProcess> spawn_process_group(const SpawnRequest& request) {
    Prepared p;
    p.texts.push_back(request.program);
    p.texts.insert(p.texts.end(), request.arguments.begin(), request.arguments.end());
    size_t env_from = p.texts.size();
    p.texts.insert(p.texts.end(), request.environment.begin(), request.environment.end());
    p.texts.push_back(request.folder);
    p.argv = pointers(p.texts, 0, env_from);
    p.envp = pointers(p.texts, env_from, p.texts.size() - 1);
    p.program = p.texts.front().c_str();
    p.folder = p.texts.back().c_str();
    p.stdout_fd = request.stdout_fd;
    p.stderr_fd = request.stderr_fd;
    pid_t pid = 0;
    if (int e = Spawner::current().spawn(p, pid)) return shell::err(shell::os_error_text(e));
    return ChildProcess(pid);
}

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
    // Looked at without reaping: while the zombie stays, its group's id
    // cannot be reused, so the group kill below reaches only what it left.
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return WaitResult::Failed;
    if (info.si_pid == 0) return WaitResult::Running;
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != m_pid) return WaitResult::Failed;
    m_status = status;
    return WaitResult::Ended;
}

void ChildProcess::kill_and_reap() {
    // kill(0 or -1, ...) would reach far more than our child.
    if (m_status || m_pid <= 0) return;
    // The group first, while the unreaped leader keeps its id ours.
    ::kill(-m_pid, SIGKILL);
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

#include "server/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// Everything a spawn needs, allocated before the fork: the children may only
// make system calls.
struct Prepared {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* program = nullptr;
    const char* folder = nullptr;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int app_watch_fd = -1;  // read end of the pipe whose write end only the app holds
    pid_t app = 0;
};

std::vector<char*> pointers(std::vector<std::string>& texts, size_t from, size_t to) {
    std::vector<char*> out;
    for (size_t i = from; i < to; ++i) out.push_back(texts[i].data());
    out.push_back(nullptr);
    return out;
}

// What the guard tells the app, one message at a time (8 bytes: atomic in a pipe).
// `ended` comes as soon as the guard sees the server ended, before it reaps
// the server and ends what is left below it; the guard's own exit follows.
struct GuardMessage {
    enum Kind : int32_t { started = 1, failed = 2, ended = 3 };
    int32_t kind = 0;
    int32_t value = 0;  // the server's pid, an errno, or the server's wait status
};

// --- closing descriptors, in a forked child: system calls only

// Descriptors named by /proc/self/fd from `first` on, but those in keep[0..n)
// (and the listing's own), closed as the listing goes: it reads the table by
// descriptor number, so a close does not move it. 0 or an errno.
int close_listed(int first, const int* keep, size_t n) {
    int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    alignas(8) char buffer[4096];
    int error = 0;
    for (;;) {
        long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            long fd = 0;
            const char* c = entry->d_name;
            if (*c < '0' || *c > '9') continue;  // . and ..
            for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
            if (*c != '\0' || fd < first || fd == dir) continue;
            bool kept = false;
            for (size_t i = 0; i < n; ++i) kept |= keep[i] == fd;
            if (!kept) ::close(static_cast<int>(fd));
        }
    }
    ::close(dir);
    return error;
}

// Closes every descriptor from `first` on but keep[0..n), which is sorted
// (repeats allowed) and holds no number below `first`. close_range where the kernel has it (5.9 on;
// a filter may refuse it too), else what /proc/self/fd lists: either way the
// time goes with the descriptors that are open, not with the limit on them.
// 0 or an errno.
int close_descriptors(int first, const int* keep, size_t n) {
    bool ranges = true;
    unsigned from = static_cast<unsigned>(first);
    for (size_t i = 0; i <= n && ranges; ++i) {
        unsigned to = i < n ? static_cast<unsigned>(keep[i]) : ~0U;
        if (i < n && to <= from) {  // next to the last kept one, or the same
            from = std::max(from, to + 1);
            continue;
        }
        if (::close_range(from, i < n ? to - 1 : to, 0) != 0) ranges = false;
        if (i < n) from = to + 1;
    }
    if (ranges) return 0;
    return close_listed(first, keep, n);
}

// --- the server, forked by its guard

[[noreturn]] void report_and_exit(int report_fd, int error) {
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// Places `fd` at `target` without the close-on-exec flag.
int place(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
    return ::dup2(fd, target) < 0 ? errno : 0;
}

// In the server's process after the guard's fork. Signal dispositions are
// the defaults already (the guard set them); the mask is the guard's, all blocked.
[[noreturn]] void become_server(const Prepared& p, pid_t guard, int report_fd) {
    if (::setpgid(0, 0) != 0) report_and_exit(report_fd, errno);
    // Should the guard die, the server goes with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd, errno);
    if (::getppid() != guard) ::_exit(127);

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
    if (int e = close_descriptors(STDERR_FILENO + 1, &report_fd, 1)) report_and_exit(report_fd, e);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p.program, p.argv.data(), p.envp.data());
    report_and_exit(report_fd, errno);
}

// --- the guard, forked by the app

// The wait status waitpid would give for what waitid saw.
int wait_status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status & 0xff, 0);
    int status = W_EXITCODE(0, info.si_status & 0x7f);
    return info.si_code == CLD_DUMPED ? status | WCOREFLAG : status;
}

void tell_app(int app_fd, GuardMessage::Kind kind, int value) {
    GuardMessage message{kind, value};
    (void)!::write(app_fd, &message, sizeof message);
}

[[noreturn]] void guard_failed(int app_fd, int error) {
    tell_app(app_fd, GuardMessage::failed, error);
    ::_exit(127);
}

// Our children by pid, from /proc/self/task/<pid>/children (this process has
// one thread), at most `room` of them. -1 when the kernel does not list them.
int list_children(pid_t self, pid_t* out, int room) {
    char path[64] = "/proc/self/task/";
    size_t at = std::strlen(path);
    char digits[16];
    int len = 0;
    for (pid_t rest = self; rest > 0; rest /= 10) digits[len++] = static_cast<char>('0' + rest % 10);
    while (len > 0) path[at++] = digits[--len];
    int count = 0;
    std::memcpy(path + at, "/children", sizeof "/children");
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[4096];
    long pid = 0;
    bool in_number = false;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
                in_number = true;
            } else if (in_number) {
                if (count < room) out[count++] = static_cast<pid_t>(pid);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number && count < room) out[count++] = static_cast<pid_t>(pid);
    ::close(fd);
    return count;
}

// Our children by their parent's pid in /proc/<pid>/stat, for kernels that
// do not list children. At most `room`.
int scan_children(pid_t self, pid_t* out, int room) {
    int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    alignas(8) char buffer[4096];
    int count = 0;
    long got;
    while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
            char path[64] = "/proc/";
            size_t len = std::strlen(entry->d_name);
            if (len > 20) continue;
            std::memcpy(path + 6, entry->d_name, len);
            std::memcpy(path + 6 + len, "/stat", sizeof "/stat");
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char stat[512];
            ssize_t n = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            if (n <= 0) continue;
            stat[n] = '\0';
            // "pid (name) state ppid ...": the name may hold anything, so from the last ')'.
            char* close = nullptr;
            for (char* c = stat; *c; ++c)
                if (*c == ')') close = c;
            if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') continue;
            long ppid = 0;
            for (char* c = close + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
            if (ppid != self || count >= room) continue;
            long pid = 0;
            for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
            out[count++] = static_cast<pid_t>(pid);
        }
    }
    ::close(dir);
    return count;
}

// The guard stops everything below it: the server's group, then each child
// it has, again and again, since the children of a killed process come to it
// (it is their subreaper) wherever their session or group went; until it has
// no child left. A child's own group goes with it: its pid cannot name
// another group while it is our unreaped child. Gives the server's status.
int stop_all(pid_t self, pid_t server, int& server_status, bool& server_reaped, int signals_fd) {
    if (!server_reaped) {
        ::kill(-server, SIGKILL);
        ::kill(server, SIGKILL);
    }
    pid_t children[512];
    for (;;) {
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (reaped == server) {
                server_status = status;
                server_reaped = true;
            }
        }
        if (reaped < 0 && errno == ECHILD) break;
        int count = list_children(self, children, 512);
        if (count < 0) count = scan_children(self, children, 512);
        for (int i = 0; i < count; ++i) {
            ::kill(-children[i], SIGKILL);
            ::kill(children[i], SIGKILL);
        }
        // Until a child ends (SIGCHLD), or a little while for one not listed yet.
        pollfd wait_for{signals_fd, POLLIN, 0};
        if (::poll(&wait_for, 1, 10) > 0) {
            signalfd_siginfo drained[8];
            (void)!::read(signals_fd, drained, sizeof drained);
        }
    }
    return server_status;
}

// The app's child, and the server's parent. Only system calls (the app has
// threads). It ends everything the server started when the server ends, when
// the app asks (SIGTERM) and when the app is gone (its pipe closes, or the
// parent-death signal comes), however the app ended; then tells the app the
// server's status and exits.
[[noreturn]] void run_guard(const Prepared& p, int app_fd) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    // Blocked throughout: the guard takes them from its signalfd.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);

    ::prctl(PR_SET_NAME, "mirefold-guard");
    if (::setpgid(0, 0) != 0) guard_failed(app_fd, errno);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) guard_failed(app_fd, errno);
    // Fires when the spawning thread ends, which lives as long as the app.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) guard_failed(app_fd, errno);
    if (::getppid() != p.app) ::_exit(127);  // the app died before the line above

    // Nothing of the app's stays open here but what the guard and the server need.
    int keep[] = {p.app_watch_fd, app_fd, p.stdout_fd, p.stderr_fd};
    std::sort(std::begin(keep), std::end(keep));
    if (int e = close_descriptors(0, keep, 4)) guard_failed(app_fd, e);
    // 0 to 2 taken, so no descriptor made from here on lands where the
    // server's standard streams go.
    for (;;) {
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) guard_failed(app_fd, errno);
        if (null_fd > STDERR_FILENO) {
            ::close(null_fd);
            break;
        }
    }

    sigset_t wanted;
    sigemptyset(&wanted);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&wanted, sig);
    int signals_fd = ::signalfd(-1, &wanted, SFD_CLOEXEC);
    if (signals_fd < 0) guard_failed(app_fd, errno);
    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0) guard_failed(app_fd, errno);

    const pid_t self = ::getpid();
    // No fork handler of the app's may run here, in a copy of a threaded process.
    pid_t server = ::_Fork();
    if (server < 0) guard_failed(app_fd, errno);
    if (server == 0) {
        ::close(exec_report[0]);
        become_server(p, self, exec_report[1]);
    }
    ::close(exec_report[1]);
    ::close(p.stdout_fd);
    ::close(p.stderr_fd);
    int exec_error = 0;
    ssize_t n;
    do {
        n = ::read(exec_report[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    ::close(exec_report[0]);
    int server_status = 0;
    bool server_reaped = false;
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        stop_all(self, server, server_status, server_reaped, signals_fd);
        guard_failed(app_fd, exec_error);
    }
    tell_app(app_fd, GuardMessage::started, server);

    pollfd watched[2] = {{p.app_watch_fd, POLLIN, 0}, {signals_fd, POLLIN, 0}};
    bool stop = false;
    bool told = false;
    while (!stop) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) {
            char byte;
            ssize_t got = ::read(p.app_watch_fd, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) stop = true;  // the app is gone
        }
        if (watched[1].revents != 0) {
            signalfd_siginfo info[8];
            ssize_t got = ::read(signals_fd, info, sizeof info);
            for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof info[0]); ++i)
                if (info[i].ssi_signo != SIGCHLD) stop = true;
            // Orphans that came here are reaped; the server, whose end ends
            // it all, is told of while its zombie keeps its pid: once the
            // pid is gone, the app can read that it ended.
            for (;;) {
                siginfo_t ended{};
                if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
                if (ended.si_pid == server) {
                    tell_app(app_fd, GuardMessage::ended, wait_status_of(ended));
                    told = true;
                    stop = true;
                    break;
                }
                ::waitpid(ended.si_pid, nullptr, WNOHANG);
            }
        }
    }
    stop_all(self, server, server_status, server_reaped, signals_fd);
    if (!told) tell_app(app_fd, GuardMessage::ended, server_status);
    ::_exit(0);
}

// The guard and the server it started, or the errno of the step that failed
// (in the app, the guard or the server before its exec).
struct Forked {
    pid_t guard = 0;
    pid_t server = 0;
    UniqueFd from_guard;
};

int fork_guarded_server(const Prepared& p, Forked& forked) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // The guard never returns here, so only the app closes these.
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    // No handler of ours may run in the guard before it resets them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t guard = ::fork();
    if (guard == 0) {
        ::close(report[0]);
        run_guard(p, report[1]);
    }
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    report_write.close();
    if (guard < 0) return fork_error;
    GuardMessage message;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &message, sizeof message);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof message) && message.kind == GuardMessage::started) {
        ::fcntl(report_read.get(), F_SETFL, O_NONBLOCK);
        forked = Forked{guard, message.value, std::move(report_read)};
        return 0;
    }
    // The guard has stopped all it started, or it died before it could start.
    if (n != static_cast<ssize_t>(sizeof message)) ::kill(guard, SIGKILL);
    while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof message) && message.kind == GuardMessage::failed && message.value != 0
               ? message.value
               : EAGAIN;
}

// The thread that forks every guard. The parent-death signal follows the
// thread that forked, so this one never ends; a forked copy of the process
// (a test's child) gets its own on first use.
class Spawner {
public:
    Spawner() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            m_watch_read = fds[0];
            m_watch_write = fds[1];  // never closed: its end is the app's end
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

    int spawn(Prepared& p, Forked& forked) {
        if (m_setup_error) return m_setup_error;
        p.app_watch_fd = m_watch_read;
        p.app = ::getpid();
        std::packaged_task<int()> job([&] { return fork_guarded_server(p, forked); });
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
    int m_watch_read = -1;
    int m_watch_write = -1;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::packaged_task<int()>> m_jobs;
};

// How long a stop waits for the guard before it kills the guard itself.
constexpr int guard_stop_ms = 5000;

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
    Forked forked;
    if (int e = Spawner::current().spawn(p, forked)) return shell::err(shell::os_error_text(e));
    return ChildProcess(forked.server, forked.guard, std::move(forked.from_guard));
}

ChildProcess::ChildProcess(pid_t server, pid_t guard, UniqueFd from_guard)
    : m_pid(server), m_guard(guard), m_from_guard(std::move(from_guard)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_guard(std::exchange(other.m_guard, 0)),
      m_from_guard(std::move(other.m_from_guard)),
      m_relayed(std::exchange(other.m_relayed, std::nullopt)),
      m_status(std::exchange(other.m_status, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, 0);
        m_guard = std::exchange(other.m_guard, 0);
        m_from_guard = std::move(other.m_from_guard);
        m_relayed = std::exchange(other.m_relayed, std::nullopt);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

bool ChildProcess::read_guard() {
    for (;;) {
        GuardMessage message;
        ssize_t n = ::read(m_from_guard.get(), &message, sizeof message);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof message)) return n == 0 || (n < 0 && errno != EAGAIN);
        if (message.kind == GuardMessage::ended) m_relayed = message.value;
    }
}

void ChildProcess::finish_guard() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_stop_ms);
    while (!read_guard()) {
        siginfo_t info{};
        int r = ::waitid(P_PID, static_cast<id_t>(m_guard), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || info.si_pid != 0) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The server dies with it (its parent-death signal).
            ::kill(m_guard, SIGKILL);
            break;
        }
        // Woken by its message or its exit; the slice is for a copy of the
        // pipe's write end that a fork elsewhere in the app may hold a moment.
        pollfd readable{m_from_guard.get(), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_guard, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    read_guard();
    m_from_guard.close();
    // The server's own status; the guard's when it died without telling
    // (someone killed it).
    if (m_relayed) {
        m_status = m_relayed;
    } else if (reaped == m_guard) {
        m_status = status;
    }
}

ChildProcess::WaitResult ChildProcess::try_wait() {
    if (m_status) return WaitResult::Ended;
    // Never wait on 0 or a negative id: that would mean a whole process group.
    if (m_pid <= 0) return WaitResult::Failed;
    // Looked at without reaping: while the zombie stays, its group's id
    // cannot be reused, so the group kill below reaches only what it left.
    const pid_t waited = m_guard > 0 ? m_guard : m_pid;
    const bool told = m_guard > 0 && (read_guard() || m_relayed);
    siginfo_t info{};
    if (!told) {
        int r;
        do {
            r = ::waitid(P_PID, static_cast<id_t>(waited), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return WaitResult::Failed;
        if (info.si_pid == 0) return WaitResult::Running;
    }
    if (m_guard > 0) {
        // The server (or the guard) ended: the guard ends what is left below
        // it, which takes moments, before the status is known here.
        finish_guard();
        return m_status ? WaitResult::Ended : WaitResult::Failed;
    }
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
    if (m_guard > 0) {
        // The guard kills the server and all it started, wherever they went,
        // tells the server's status and exits.
        ::kill(m_guard, SIGTERM);
        finish_guard();
        return;
    }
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

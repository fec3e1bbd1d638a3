#pragma once
// Child processes of a test: starting one, waiting for it with a limit, and
// making sure none is left running when the test gives up on it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace shell::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// argv[0] as a path: itself when it has a slash, else the first executable of
// that name in PATH (itself when there is none, so that the exec fails).
inline std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return name;
        folders.remove_prefix(colon + 1);
    }
}

// Starts argv[0] (looked up in PATH when it has no slash) with this process's
// environment plus `env`; its output and errors go to `output` when one is
// given. Everything the child needs is made before the fork, so the child of
// this threaded process only calls what is safe after a fork: it opens,
// duplicates, resets its signals, closes every other descriptor and execs.
inline pid_t spawn(const std::vector<std::string>& argv, const Environment& env = {},
                   const std::filesystem::path& output = {}) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        const std::string name(*e, equals ? static_cast<size_t>(equals - *e) : std::strlen(*e));
        bool replaced = false;
        for (const auto& [changed, value] : env) replaced = replaced || changed == name;
        if (!replaced) variables.push_back(*e);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs, env_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    for (auto& v : variables) env_ptrs.push_back(v.data());
    env_ptrs.push_back(nullptr);
    const std::string out = output.string();
    const std::string program = program_path(args.empty() ? std::string() : args[0]);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int last_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) - 1 : 65535;

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!out.empty()) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
        }
        // The test's blocked signals and its descriptors (pipes, sockets, lock
        // files) are not the child's.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd <= last_fd; ++fd) ::close(fd);
        }
        ::execve(program.c_str(), arg_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    return pid;
}

// A child that only waits to be killed (and ends itself after a minute).
inline pid_t spawn_sleeper() { return spawn({"sleep", "60"}); }

// Waits for child `pid` to end, at most `limit`; gives its wait status, or
// nothing when it still runs (or is no child of ours).
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return std::nullopt;  // waitpid would take any child, or one of a group
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) return status;
        if (waited < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Kills child `pid` and reaps it. No pid at all (a spawn that failed) does
// nothing: kill(0) or kill(-1) would reach our group or every process.
inline void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// As wait_exit; a child still running after `limit` is killed and reaped.
inline std::optional<int> wait_exit_or_kill(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> status = wait_exit(pid, limit);
    if (!status && ::waitpid(pid, nullptr, WNOHANG) == 0) kill_and_reap(pid);
    return status;
}

// The exit code in a wait status, or -1 when the process did not exit normally.
inline int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// True once `pid` names no process at all: neither running nor a zombie
// (gone means reaped).
inline bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace shell::testing

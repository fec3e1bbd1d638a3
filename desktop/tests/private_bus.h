#pragma once
// A session bus of the test's own, in its temporary folder, and the small
// process helpers it needs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/testing.h"
#include "test_home.h"

namespace mirefold_desktop::testing {

inline pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* out = std::fopen(output.c_str(), "w");
        if (out) {
            ::dup2(fileno(out), STDOUT_FILENO);
            ::dup2(fileno(out), STDERR_FILENO);
        }
        std::vector<char*> args;
        std::vector<std::string> copies = argv;
        for (auto& a : copies) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> status;
    shell::testing::wait_until(
        [&] {
            int s = 0;
            if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
            return status.has_value();
        },
        limit);
    return status;
}

inline void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A session bus in the test's folder, for the test's lifetime.
class PrivateBus {
public:
    explicit PrivateBus(TempHome& home) {
        const std::filesystem::path socket = home.root() / "bus";
        m_pid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()},
                      home.root() / "bus.log");
        shell::testing::wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10));
        home.set("DBUS_SESSION_BUS_ADDRESS", std::filesystem::path("unix:path=" + socket.string()));
    }
    ~PrivateBus() { end(m_pid); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

private:
    pid_t m_pid = -1;
};

}  // namespace mirefold_desktop::testing

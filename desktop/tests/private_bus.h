#pragma once
// A session bus of the test's own, in its temporary folder.

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "shell/processes.h"
#include "shell/testing.h"
#include "test_home.h"

namespace mirefold_desktop::testing {

// A session bus in the test's folder, for the test's lifetime.
class PrivateBus {
public:
    explicit PrivateBus(TempHome& home) {
        const std::filesystem::path socket = home.root() / "bus";
        m_pid = shell::testing::spawn(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()}, {},
            home.root() / "bus.log");
        shell::testing::wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10));
        home.set("DBUS_SESSION_BUS_ADDRESS", std::filesystem::path("unix:path=" + socket.string()));
    }
    ~PrivateBus() { shell::testing::kill_and_reap(m_pid); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

private:
    pid_t m_pid = -1;
};

}  // namespace mirefold_desktop::testing

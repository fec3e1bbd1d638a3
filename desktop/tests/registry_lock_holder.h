#pragma once
// The registry's file lock held as another instance of the app holds it
// while it saves: every change of the registry in this process waits.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sites/registry.h"
#include "shell/testing.h"

namespace mirefold_desktop::testing {

// Whether thread `tid` of this process is blocked in flock(2).
inline bool waits_in_flock(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_flock;
}

class RegistryFileLock {
public:
    RegistryFileLock() {
        std::filesystem::create_directories(sites_lock_file().parent_path());
        m_fd = ::open(sites_lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~RegistryFileLock() {
        release();
        if (m_change.joinable()) m_change.join();
    }
    RegistryFileLock(const RegistryFileLock&) = delete;
    RegistryFileLock& operator=(const RegistryFileLock&) = delete;

    // A change of the registry on a thread of its own, as a worker's opening
    // makes one: it takes the registry's in-process lock and then waits here
    // for the file lock. Returns once it waits.
    void start_waiting_change() {
        m_change = std::thread([this] {
            m_change_tid = static_cast<pid_t>(::gettid());
            (void)update_sites([](std::vector<SiteEntry>&) {});
        });
        EXPECT_TRUE(shell::testing::wait_until([&] { return m_change_tid != 0 && waits_in_flock(m_change_tid); }))
            << "the change never waited for the file lock";
    }

    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::atomic<pid_t> m_change_tid{0};
    std::thread m_change;
};

}  // namespace mirefold_desktop::testing

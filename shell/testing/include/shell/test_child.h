#pragma once
// Test children: a test that needs a process of its own (to change its user,
// its limits, or what the process remembers for good) starts this test
// program again with one entry selected, a test whose name ends in "Child"
// (ctest does not list those). The entry does its work only when started so.
//
// Never a fork that goes on running test code: a fork of a threaded process
// may inherit a lock (of the allocator, of stdio, of a test's own) that no
// thread is left to release, and then hangs.
//
// A child runs right in the program's main process, in the environment of the
// test that started it (its HOME, its folders, what it set) plus the
// variables it adds; it makes no folder of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/processes.h"

namespace shell::testing {

// How a child ended.
struct ChildRun {
    std::optional<int> status;  // its wait status; nothing when it outran its limit (it was killed)
    std::string output;         // its standard output and errors, skip marks reworded
    bool skipped = false;       // its one entry skipped (it did not pass either)

    // Exit code 0 with its one entry passed (an entry that skipped did not pass).
    bool passed() const;
    // The exit code, or -1 when it did not exit normally.
    int exit_code() const;
};

// A running child, killed and reaped when dropped before it ended.
class TestChild {
public:
    // Starts entry `test` ("Suite.NameChild") with `which` as its case and
    // `env` added to this process's environment. `program` is this one by
    // default (a copy elsewhere sees another folder beside it).
    explicit TestChild(const std::string& test, const std::string& which = "1", const Environment& env = {},
                       const std::filesystem::path& program = "/proc/self/exe");
    ~TestChild();
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits for it, at most `limit`; still running then, it is killed.
    ChildRun wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    pid_t m_pid = -1;
    std::filesystem::path m_output;
};

// Starts a child and waits for it (see TestChild).
ChildRun run_child(const std::string& test, const std::string& which = "1", const Environment& env = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// In a child entry: the case it was started with; nothing when this program
// was not started as a test child (the entry then skips).
const std::optional<std::string>& child_case();

namespace detail {
// The variable that tells the program its role: "tests" (the process the
// main starts for the tests) or "child:" and the case of a test child.
inline constexpr const char* role_variable = "MIREFOLD_TEST_ROLE";
// Takes the role from the environment (and removes it there, so nothing the
// tests start inherits it); false when this is the program's main process.
bool take_role();
}  // namespace detail

}  // namespace shell::testing

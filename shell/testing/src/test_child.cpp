/*
 * Starts this test program again as a child that runs one named gtest entry, and collects how the
 * child ended and what it printed. TestChild spawns the program with a role variable holding
 * "child:" plus the case name and sends the child's output to a fresh file. wait then ends the
 * child within a limit and reads the file back into a ChildRun. On the child's side, take_role
 * reads and clears that variable, and child_case gives the case name to the test body.
 */
#include "shell/test_child.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace shell::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view child_role = "child:";

// Holds the case name taken by take_role; it stays empty in the starting process and in a process
// whose role lacks the "child:" prefix.
std::optional<std::string>& case_slot() {
    static std::optional<std::string> which;
    return which;
}

// A fresh file for a child's output, in the folder of the whole test program
// (which outlives every test's own, and is removed with it).
fs::path output_file() {
    const char* run = std::getenv("MIREFOLD_TEST_PROGRAM");
    // mkstemp replaces the trailing XXXXXX with a unique suffix; without MIREFOLD_TEST_PROGRAM the
    // file goes to the system's temporary folder.
    std::string pattern = (run && *run ? fs::path(run) : fs::temp_directory_path()) / "child-output-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("can't make a file for a test child's output: " + std::string(std::strerror(errno)));
    ::close(fd);
    return pattern;
}

}  // namespace

bool ChildRun::passed() const {
    // Needs both a zero exit and gtest's summary for exactly one passed test, so a filter that
    // matched nothing and still exited 0 does not count as passing.
    return exit_code() == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

// -1 when there is no status (killed after the limit, or never started) or when the child ended by
// a signal.
int ChildRun::exit_code() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

TestChild::TestChild(const std::string& test, const std::string& which, const Environment& env,
                     const fs::path& program)
    : m_output(output_file()) {
    Environment all = env;
    all.emplace_back(detail::role_variable, std::string(child_role) + which);
    m_pid = spawn({program.string(), "--gtest_filter=" + test}, all, m_output);
}

TestChild::~TestChild() {
    // A WNOHANG result of 0 means the child still runs, and only then is it killed; a child that
    // already exited is reaped by this same waitpid.
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0) kill_and_reap(m_pid);
    std::error_code ec;
    fs::remove(m_output, ec);
}

ChildRun TestChild::wait(std::chrono::milliseconds limit) {
    ChildRun run;
    // m_pid is cleared afterwards so that the destructor never waits on a pid that was already
    // reaped.
    const bool started = m_pid > 0;
    if (started) run.status = wait_exit_or_kill(m_pid, limit);
    m_pid = -1;
    std::ifstream in(m_output, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    run.skipped = run.output.find("[  SKIPPED ] 1 test,") != std::string::npos;
    // Shown in the starting test's messages, a child's skip mark would make
    // ctest count that test as skipped.
    for (size_t at; (at = run.output.find("[  SKIPPED ]")) != std::string::npos;) run.output.replace(at, 12, "(child skipped)");
    // An empty status after a successful start is reported as a kill at the limit.
    if (started && !run.status) run.output += "\n(killed: it ran past " + std::to_string(limit.count()) + " ms)\n";
    if (!started) run.output += "\n(it could not be started)\n";
    return run;
}

ChildRun run_child(const std::string& test, const std::string& which, const Environment& env,
                   std::chrono::milliseconds limit) {
    return TestChild(test, which, env).wait(limit);
}

const std::optional<std::string>& child_case() { return case_slot(); }

// Returns true for any role and false only when the variable is absent; unsetting it stops
// processes this one starts from inheriting the role.
bool detail::take_role() {
    const char* role = std::getenv(role_variable);
    if (role == nullptr) return false;
    const std::string text = role;
    ::unsetenv(role_variable);
    if (text.starts_with(child_role)) case_slot() = text.substr(child_role.size());
    return true;
}

}  // namespace shell::testing

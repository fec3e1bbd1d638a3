// The main every test program runs under: however its tests end, their
// folder goes, and only after everything they started has ended.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/processes.h"
#include "shell/temp_home.h"
#include "shell/test_child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These variables tell the rerun child which ending to take and where to write its report; without
// them, CaseChild skips.
constexpr const char* case_variable = "MIREFOLD_TEST_MAIN_CASE";
constexpr const char* report_variable = "MIREFOLD_TEST_MAIN_REPORT";

// Runs this program again with only the ending case selected; gives its wait
// status, or -1 when it did not end within a minute.
int run_case(const std::string& which, const fs::path& report) {
    // /proc/self/exe reruns this same binary, and the filter selects only CaseChild.
    const pid_t pid = shell::testing::spawn({"/proc/self/exe", "--gtest_filter=TestMainEnding.CaseChild"},
                                            {{case_variable, which}, {report_variable, report.string()}});
    // A failed spawn gives -1, which none of the cases' checks accept.
    if (pid < 0) return -1;
    // A child killed at the one-minute limit gives no status, and value_or turns that into -1.
    return shell::testing::wait_exit_or_kill(pid, 60s).value_or(-1);
}

TEST(TestMain, TheFolderGoesHoweverTheTestsEnd) {
    shell::testing::TempHome home;
    struct Case {
        const char* which;
        bool (*ended_as_expected)(int status);
    };
    const Case cases[] = {
        {"exit", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 3; }},
        {"abort", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGABRT; }},
        // A process of the test's that still writes into the folder after the
        // test process ended.
        {"late-writer", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; }},
    };
    for (const Case& c : cases) {
        // The report goes into this test's own TempHome, outside the child's folders, so it
        // survives their removal.
        const fs::path report = home.home() / (std::string(c.which) + ".report");
        const int status = run_case(c.which, report);
        EXPECT_TRUE(c.ended_as_expected(status)) << c.which << ": wait status " << status;
        std::ifstream in(report);
        std::string program_folder, test_folder;
        // The first report line is the program folder and the second is the child's TempHome root.
        std::getline(in, program_folder);
        std::getline(in, test_folder);
        ASSERT_FALSE(program_folder.empty()) << c.which << ": no report";
        EXPECT_TRUE(fs::path(test_folder).string().starts_with(program_folder)) << c.which;
        // In the late-writer case, an absent folder shows that removal came after the writer's
        // mkdir -p, which would otherwise have recreated the path.
        EXPECT_FALSE(fs::exists(program_folder)) << c.which << ": " << program_folder << " is left";
    }
}

// Only run by the test above.
TEST(TestMainEnding, CaseChild) {
    const char* which = std::getenv(case_variable);
    const char* report = std::getenv(report_variable);
    if (!which || !report) GTEST_SKIP() << "runs inside TestMain.TheFolderGoesHoweverTheTestsEnd";
    shell::testing::TempHome home;
    // The test main names its program folder in MIREFOLD_TEST_PROGRAM.
    const char* program_folder = std::getenv("MIREFOLD_TEST_PROGRAM");
    ASSERT_NE(program_folder, nullptr) << "the test main names its folder";
    // The report is written before the chosen ending, so it exists whichever way the process
    // stops.
    std::ofstream(report) << program_folder << "\n" << home.root().string() << "\n";
    std::ofstream(home.home() / "file") << "written by the test\n";
    const std::string which_case = which;
    // _Exit skips atexit handlers and static destructors, so no cleanup inside the process runs.
    if (which_case == "exit") std::_Exit(3);
    if (which_case == "abort") {
        // Setting the core size limit to 0 means the abort leaves no core file behind.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::abort();
    }
    if (which_case == "late-writer") {
        const fs::path late = home.cache_home() / "late";
        // The late path is passed to sh as $0, and the half-second sleep makes the write land
        // after this process has already exited.
        shell::testing::spawn({"sh", "-c", "sleep 0.5; mkdir -p \"$0\" && echo late > \"$0/cache\"", late.string()});
        std::_Exit(0);
    }
}

// A test child starts clean: no signal blocked or ignored, no descriptor of
// the test's but 0 to 2, its case as given. One that skips or selects no test
// has not passed; one that hangs is killed at its limit.
TEST(TestChildren, StartCleanAndReportHowTheyEnded) {
    // Blocks SIGUSR1, ignores SIGUSR2 and opens a pipe in this parent, so the probe child can
    // check that none of these reach it. All three are undone after the loop.
    sigset_t usr1, old_mask;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_action), 0);
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);

    struct Case {
        const char* test;
        const char* which;
        bool passes;
        bool ends;
    };
    const Case cases[] = {
        {"TestChildren.ProbeChild", "clean", true, true},
        {"TestChildren.ProbeChild", "with spaces, and \"quotes\"", true, true},
        {"TestChildren.ProbeChild", "skip", false, true},
        {"TestChildren.NoSuchChild", "clean", false, true},
        {"TestChildren.ProbeChild", "hang", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " " + c.which);
        const auto started = std::chrono::steady_clock::now();
        const shell::testing::ChildRun run = shell::testing::run_child(c.test, c.which, {}, 2s);
        EXPECT_EQ(run.passed(), c.passes) << run.output;
        EXPECT_EQ(run.skipped, std::string(c.which) == "skip") << run.output;
        EXPECT_EQ(run.status.has_value(), c.ends) << run.output;
        // Each run, including the killed one, must finish well within 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << "a skip mark would make ctest skip this test";
    }

    ::close(inheritable[0]);
    ::close(inheritable[1]);
    ::sigaction(SIGUSR2, &old_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

TEST(TestChildren, ProbeChild) {
    const std::optional<std::string>& which = shell::testing::child_case();
    if (!which) GTEST_SKIP() << "runs inside TestChildren.StartCleanAndReportHowTheyEnded";
    if (*which == "skip") GTEST_SKIP() << "as asked";
    if (*which == "hang") {
        // pause never returns here, so only the run_child limit ends this case.
        for (;;) ::pause();
    }
    EXPECT_TRUE(*which == "clean" || *which == "with spaces, and \"quotes\"") << *which;
    sigset_t blocked;
    // A null new set with SIG_SETMASK only reads the current mask without changing it.
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &blocked), 0);
    EXPECT_FALSE(::sigismember(&blocked, SIGUSR1));
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    std::vector<std::string> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        // Skips descriptors 0 to 2 and the directory iterator's own descriptor, whose target is
        // this same fd folder.
        if (std::stoi(entry.path().filename()) > 2 && target.filename() != "fd")
            open.push_back(entry.path().filename().string() + " -> " + target.string());
    }
    EXPECT_EQ(open, std::vector<std::string>{});
}

}  // namespace

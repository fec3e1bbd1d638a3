// The main every test program runs under: however its tests end, their
// folder goes, and only after everything they started has ended.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/processes.h"
#include "shell/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* case_variable = "MIREFOLD_TEST_MAIN_CASE";
constexpr const char* report_variable = "MIREFOLD_TEST_MAIN_REPORT";

// Runs this program again with only the ending case selected; gives its wait
// status, or -1 when it did not end within a minute.
int run_case(const std::string& which, const fs::path& report) {
    const pid_t pid = shell::testing::spawn({"/proc/self/exe", "--gtest_filter=TestMainEnding.CaseChild"},
                                            {{case_variable, which}, {report_variable, report.string()}});
    if (pid < 0) return -1;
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
        const fs::path report = home.home() / (std::string(c.which) + ".report");
        const int status = run_case(c.which, report);
        EXPECT_TRUE(c.ended_as_expected(status)) << c.which << ": wait status " << status;
        std::ifstream in(report);
        std::string program_folder, test_folder;
        std::getline(in, program_folder);
        std::getline(in, test_folder);
        ASSERT_FALSE(program_folder.empty()) << c.which << ": no report";
        EXPECT_TRUE(fs::path(test_folder).string().starts_with(program_folder)) << c.which;
        EXPECT_FALSE(fs::exists(program_folder)) << c.which << ": " << program_folder << " is left";
    }
}

// Only run by the test above.
TEST(TestMainEnding, CaseChild) {
    const char* which = std::getenv(case_variable);
    const char* report = std::getenv(report_variable);
    if (!which || !report) GTEST_SKIP() << "runs inside TestMain.TheFolderGoesHoweverTheTestsEnd";
    shell::testing::TempHome home;
    std::ofstream(report) << std::getenv("MIREFOLD_TEST_PROGRAM") << "\n" << home.root().string() << "\n";
    std::ofstream(home.home() / "file") << "written by the test\n";
    const std::string which_case = which;
    if (which_case == "exit") std::_Exit(3);
    if (which_case == "abort") {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::abort();
    }
    if (which_case == "late-writer") {
        const fs::path late = home.cache_home() / "late" / "cache";
        if (::fork() == 0) {
            std::this_thread::sleep_for(500ms);
            fs::create_directories(late.parent_path());
            std::ofstream(late) << "late\n";
            std::_Exit(0);
        }
        std::_Exit(0);
    }
}

}  // namespace

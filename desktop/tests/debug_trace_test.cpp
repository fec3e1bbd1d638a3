// The debug trace: with G_MESSAGES_DEBUG naming the app's log domain, every
// command call, every step of a server start and every navigation of the
// window is a line; without it the app writes nothing of its own.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_app.h"
#include "shell/mock.h"
#include "shell/processes.h"
#include "test_files.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;

constexpr const char* child_marker = "MIREFOLD_TEST_TRACE_SITE";

// Lists the sites, opens one with the stand-in server and stops it.
TEST(DebugTrace, AppChild) {
    const char* site = std::getenv(child_marker);
    if (!site) GTEST_SKIP() << "runs inside DebugTrace.OnlyWithTheVariable";
    TempHome home;
    testing::with_app([&](const shell::AppHandle& app) {
        ASSERT_TRUE(shell::mock::invoke_wait(app, "list_sites"));
        auto opened = shell::mock::invoke_wait(app, "open_site", {{"path", site}}, {}, 40s);
        ASSERT_TRUE(opened) << opened.error();
        stop_server(app.state<AppState>());
    });
}

std::vector<std::string> lines_of(const std::string& text, const std::string& marker) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(marker) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST(DebugTrace, OnlyWithTheVariable) {
    TempHome home;
    const fs::path site = home.root() / "Traced site";
    testing::write_draft(site, "Traced");
    for (const bool on : {true, false}) {
        const fs::path output = home.root() / (on ? "on.txt" : "off.txt");
        shell::testing::Environment env = {{child_marker, site.string()}};
        if (on) env.emplace_back("G_MESSAGES_DEBUG", "mirefold");
        const pid_t pid = shell::testing::spawn({"/proc/self/exe", "--gtest_filter=DebugTrace.AppChild"}, env, output);
        ASSERT_GT(pid, 0);
        const std::optional<int> status = shell::testing::wait_exit_or_kill(pid, 90s);
        const std::string text = testing::read_text(output);
        ASSERT_TRUE(status && shell::testing::exit_code(*status) == 0) << text;
        ASSERT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;

        const std::vector<std::string> ours = lines_of(text, "mirefold-");
        if (!on) {
            EXPECT_TRUE(ours.empty()) << text;
            continue;
        }
        const std::vector<std::string> steps = {
            "mirefold-DEBUG: ",
            "command list_sites answered after ",
            "server for " + site.string() + ": spawned ",
            "server for " + site.string() + ": probe after ",
            "server for " + site.string() + ": healthy after ",
            "window main: navigate to http://127.0.0.1:",
            "command open_site answered after ",
        };
        for (const std::string& step : steps) EXPECT_FALSE(lines_of(text, step).empty()) << step << "\n" << text;
        for (const std::string& line : ours) EXPECT_NE(line.find("mirefold-DEBUG"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace mirefold_desktop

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
#include "shell/test_child.h"
#include "test_files.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;

// Lists the sites, opens one with the stand-in server and stops it.
TEST(DebugTrace, AppChild) {
    // child_case() holds a value only when this test runs as the child of OnlyWithTheVariable,
    // which passes the site path as the case. Run directly, the test skips.
    const std::optional<std::string>& site = shell::testing::child_case();
    if (!site) GTEST_SKIP() << "runs inside DebugTrace.OnlyWithTheVariable";
    TempHome home;
    // The app gets a fresh TempHome, so nothing recorded by an earlier run appears in the trace.
    testing::with_app([&](const shell::AppHandle& app) {
        ASSERT_TRUE(shell::mock::invoke_wait(app, "list_sites"));
        // open_site starts the server for the site, which produces the spawned, probe and healthy
        // trace lines. The 40 s wait covers that start.
        auto opened = shell::mock::invoke_wait(app, "open_site", {{"path", *site}}, {}, 40s);
        ASSERT_TRUE(opened) << opened.error();
        // Stopping the server before the app closes lets the child exit cleanly. The parent relies
        // on that, since it requires child.passed().
        stop_server(app.state<AppState>());
    });
}

// Splits on '\n' and keeps every line that contains marker. Empty text gives no lines. A trailing
// '\n' adds no empty line: for "a\nb\n", start reaches size() after "b" and the loop stops.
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
    // Both runs use the same site. Each run starts a new child whose environment either holds
    // G_MESSAGES_DEBUG or lacks it.
    for (const bool on : {true, false}) {
        shell::testing::Environment env;
        if (on) env.emplace_back("G_MESSAGES_DEBUG", "mirefold");
        const shell::testing::ChildRun child = shell::testing::run_child("DebugTrace.AppChild", site.string(), env, 90s);
        const std::string& text = child.output;
        ASSERT_TRUE(child.passed()) << text;

        // GLib prefixes messages with "<domain>-<LEVEL>", so any line the app logs contains
        // "mirefold-".
        const std::vector<std::string> ours = lines_of(text, "mirefold-");
        if (!on) {
            EXPECT_TRUE(ours.empty()) << text;
            continue;
        }
        // These are searched in the whole output, not only in ours. The first entry proves at
        // least one debug line appeared.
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
        // Every app line must be at DEBUG level, so the trace adds no warnings or messages.
        for (const std::string& line : ours) EXPECT_NE(line.find("mirefold-DEBUG"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace mirefold_desktop

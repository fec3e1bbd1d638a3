// One app at a time, on a session bus of the test's own: a second start hands
// over to the running app and ends with 0; once the running app begins to
// quit (its window closed), a new start runs by itself.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "identity.h"
#include "private_bus.h"
#include "real_app.h"
#include "shell/processes.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Whether the app's identifier has an owner on the session bus.
bool name_owned() {
    std::string command = fmt::format(
        "timeout 5 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner {} 2>/dev/null",
        bundle_identifier);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
    ::pclose(pipe);
    return std::string(buf, n).find("true") != std::string::npos;
}

TEST(OneApp, ASecondStartHandsOverAndAStartAfterCloseWindowRuns) {
    TempHome home;
    PrivateBus bus(home);
    const fs::path second_out = home.root() / "second.out";
    const fs::path third_out = home.root() / "third.out";
    pid_t third = -1;
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until(name_owned, 10s)) << "the app did not take its name on the bus";

        pid_t second = shell::testing::spawn({app_exe().string()}, {}, second_out);
        auto status = shell::testing::wait_exit_or_kill(second, 30s);
        ASSERT_TRUE(status) << "a second start ran beside the first";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_EQ(read_text(second_out), "");
        EXPECT_TRUE(app.get_window("main").has_value());

        // Close Window: from then on the name is free, although this app
        // still runs until the test ends it.
        settle(view);
        (void)press_keys(app, "ctrl+w");
        EXPECT_TRUE(shell::testing::wait_until([&] { return !app.get_window("main").has_value(); }, 10s));
        EXPECT_TRUE(shell::testing::wait_until([] { return !name_owned(); }, 10s))
            << "the quitting app kept its name, so a new start would hand over to it and end";
        third = shell::testing::spawn({app_exe().string()}, {}, third_out);
        EXPECT_TRUE(shell::testing::wait_until(name_owned, 20s)) << read_text(third_out);
    });
    ASSERT_GT(third, 0);
    // The new start runs by itself: it stays until asked to quit.
    EXPECT_FALSE(shell::testing::wait_exit(third, 2s)) << "the start after Close Window ended at once: " << read_text(third_out);
    ::kill(third, SIGTERM);
    auto status = shell::testing::wait_exit_or_kill(third, 20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
}  // namespace mirefold_desktop

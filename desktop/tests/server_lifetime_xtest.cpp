// No site server outlives the app: quitting during a start, SIGTERM to the
// real executable, closing the window; and a missing server shown on the page.

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "real_app.h"
#include "server/health_path.h"
#include "sites/registry.h"
#include "shell/paths.h"
#include "shell/processes.h"
#include "shell/test_child.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using shell::testing::kill_and_reap;
using shell::testing::spawn;
using shell::testing::wait_exit_or_kill;

TEST(ServerLifetime, QuitWhileAStartIsUnderWay) {
    TempHome home;
    home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", "20000");
    pid_t pid = -1;
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        create_site(view, "Slow");
        pid = wait_logged_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        EXPECT_FALSE(process_gone(pid));
        EXPECT_FALSE(current_site(app.state<AppState>()));  // not recorded yet
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_gone(pid)) << "server " << pid << " outlived the app";
}

TEST(ServerLifetime, ClosingTheWindowStopsTheServer) {
    TempHome home;
    pid_t pid = -1;
    int code = run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        create_site(view, "Closing");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s));
        pid = logged_pid(server_log_path());
        settle(view);
        // Close Window; the app ends by itself once its last window is gone.
        // xdotool may report the window gone under its feet: look at the effect.
        (void)press_keys(app, "ctrl+w");
        EXPECT_TRUE(shell::testing::wait_until([&] { return !app.get_window("main").has_value(); }, 10s));
        // Give the loop its chance to end on its own before run_driven asks it to.
        std::this_thread::sleep_for(2s);
    });
    EXPECT_EQ(code, 0);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_gone(pid)) << "server " << pid << " outlived the app";
}

// SIGTERM to the real executable, with a site that its first load reopens.
TEST(ServerLifetime, SigtermToTheAppStopsTheServer) {
    TempHome home;
    const fs::path site = sites_root(home) / "Termed";
    fs::create_directories(site);
    ASSERT_TRUE(save_sites({{site.string(), "Termed", 1}}));
    // Orphans come to us, so a server the app left behind is seen, not hidden
    // by its own exit when the parent goes.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    pid_t app = spawn({app_exe().string()});
    ASSERT_GT(app, 0);
    pid_t server = wait_logged_pid(30s);
    ASSERT_GT(server, 0) << "the app did not start a server";
    // The server writes its environment after its pid line: wait for it.
    const std::string parent_line = fmt::format("MIREFOLD_PARENT_PID={}\n", app);
    EXPECT_TRUE(shell::testing::wait_until(
        [&] { return read_text(server_log_path()).find(parent_line) != std::string::npos; }, 10s))
        << read_text(server_log_path());
    // Healthy, so the server is recorded (or its start is still under way: both must end).
    shell::testing::wait_until([&] { return read_text(server_log_path()).find(fmt::format("GET {} 200", health_path)) != std::string::npos; }, 30s);

    ASSERT_EQ(::kill(app, SIGTERM), 0);
    auto status = wait_exit_or_kill(app, 20s);
    ASSERT_TRUE(status) << "the app did not quit on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    if (WIFEXITED(*status)) {
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    EXPECT_TRUE(process_gone(server)) << "server " << server << " outlived the app";
    if (!process_gone(server)) kill_and_reap(server);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Runs inside a copy of this binary that has no server beside it.
TEST(ServerMissing, ShownOnThePageChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside ServerMissing.ShownOnThePage";
    TempHome home;
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        create_site(view, "Serverless");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden", 20s));
        EXPECT_EQ(js(view, "return document.getElementById('error').textContent;"),
                  fmt::format("The Mirefold server is missing from the app ({}).", (bin_dir() / "mirefold").string()));
        EXPECT_FALSE(current_site(app.state<AppState>()));
        EXPECT_TRUE(fs::is_directory(sites_root(home) / "Serverless"));
    });
}

TEST(ServerMissing, ShownOnThePage) {
    TempHome home;
    const fs::path lonely = home.root() / "bin" / "desktop_window_tests";
    fs::create_directories(lonely.parent_path());
    fs::copy_file(shell::paths::current_exe().value(), lonely);
    ASSERT_FALSE(fs::exists(lonely.parent_path() / "mirefold"));
    const shell::testing::ChildRun child =
        shell::testing::TestChild("ServerMissing.ShownOnThePageChild", "1", {}, lonely).wait(60s);
    EXPECT_TRUE(child.passed()) << child.output;
}

}  // namespace
}  // namespace mirefold_desktop

// Site servers under faults, with real processes: servers that ignore their
// parent or fork a child that keeps the port, ended by the app's quit, by a
// switch of sites and by a SIGKILL of the app; a server outliving the thread
// that started it; a never-healthy server that floods its log.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "mock_app.h"
#include "process_tree.h"
#include "shell/mock.h"
#include "shell/test_child.h"
#include "shell/testing.h"
#include "server/health_path.h"
#include "server/site_server.h"
#include "test_home.h"
#include "test_files.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace testing;

pid_t logged_number(const std::string& log, const std::string& marker) {
    std::smatch m;
    std::regex line(marker + "([0-9]+)");
    return std::regex_search(log, m, line) ? static_cast<pid_t>(std::stoi(m[1])) : -1;
}

struct Misbehaviour {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
};

const std::vector<Misbehaviour> misbehaviours = {
    {"watches its parent", {}},
    {"ignores its parent", {{"MIREFOLD_STAND_IN_IGNORE_PARENT", "1"}}},
    {"forks a port holder", {{"MIREFOLD_STAND_IN_IGNORE_PARENT", "1"}, {"MIREFOLD_STAND_IN_FORK_CHILD", "1"}}},
    {"forks a port holder in a session of its own",
     {{"MIREFOLD_STAND_IN_IGNORE_PARENT", "1"}, {"MIREFOLD_STAND_IN_FORK_CHILD", "1"}, {"MIREFOLD_STAND_IN_NEW_SESSION", "1"}}},
};

// What the app in the child process reports: the first server and its port holder.
struct Report {
    pid_t server = -1;
    pid_t holder = -1;
};

Report read_report(const fs::path& file) {
    std::ifstream in(file);
    Report r;
    in >> r.server >> r.holder;
    return r;
}

// The app itself, in a process of its own: opens a site and ends as
// MIREFOLD_FAULT_ENDING says (quit, switch then quit, or SIGKILL).
TEST(ServerFaults, AppChild) {
    const std::optional<std::string>& ending = shell::testing::child_case();
    if (!ending) GTEST_SKIP() << "runs inside the ServerFaults tests";
    const char* root_env = std::getenv("MIREFOLD_FAULT_ROOT");
    ASSERT_NE(root_env, nullptr) << "started without the test's folder";
    const fs::path root = root_env;
    run_mock_app([&](const shell::AppHandle& app) {
        auto opened = shell::mock::invoke_wait(app, "open_site", {{"path", (root / "first").string()}}, {}, 40s);
        ASSERT_TRUE(opened) << opened.error();
        std::string log = read_text(server_log_path());
        Report r{logged_number(log, "mirefold stand-in: pid "), logged_number(log, "port holder: pid ")};
        std::ofstream(root / "report") << r.server << " " << r.holder << "\n";
        if (*ending == "kill") ::raise(SIGKILL);
        if (*ending == "switch") {
            auto second = shell::mock::invoke_wait(app, "open_site", {{"path", (root / "second").string()}}, {}, 40s);
            ASSERT_TRUE(second) << second.error();
            // Its port holder is in its group, or leads a group of its own.
            EXPECT_TRUE(shell::testing::wait_until(
                [&] {
                    return live_in_group_or_below(r.server, 0).empty() &&
                           (r.holder <= 0 || live_in_group_or_below(r.holder, 0).empty());
                },
                5s))
                << "the first server or its port holder still runs after the switch";
        }
    });
}

// Every misbehaving server, ended one way: nothing of it may run afterwards.
void expect_nothing_left(const std::string& ending) {
    OrphanCatcher catcher;
    for (const Misbehaviour& kind : misbehaviours) {
        SCOPED_TRACE(std::string(kind.name) + ", ended by " + ending);
        TempHome home;
        for (const auto& [name, value] : kind.env) home.set(name, fs::path(value));
        const shell::testing::ChildRun app =
            shell::testing::run_child("ServerFaults.AppChild", ending, {{"MIREFOLD_FAULT_ROOT", home.root().string()}}, 60s);
        if (ending == "kill") {
            EXPECT_TRUE(app.status && WIFSIGNALED(*app.status) && WTERMSIG(*app.status) == SIGKILL)
                << "the app was to die by SIGKILL\n" << app.output;
        } else {
            EXPECT_TRUE(app.passed()) << app.output;
        }
        Report r = read_report(home.root() / "report");
        ASSERT_GT(r.server, 0) << "the app never reported its server";
        if (kind.env.size() > 1) {  // it forks
            EXPECT_GT(r.holder, 0) << "the server did not fork its port holder";
        }
        // The port holder's group too: one that started a session of its own
        // leads it, and came to us as an orphan, no longer below the server.
        std::vector<pid_t> left;
        bool none = shell::testing::wait_until(
            [&] {
                OrphanCatcher::reap_orphans();
                left = live_in_group_or_below(r.server, ::getpid());
                if (r.holder > 0 && left.empty()) left = live_in_group_or_below(r.holder, 0);
                return left.empty();
            },
            5s);
        EXPECT_TRUE(none) << left.size() << " process(es) left, the first " << (left.empty() ? 0 : left.front());
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        OrphanCatcher::reap_orphans();
    }
}

TEST(ServerFaults, NothingOutlivesTheQuit) { expect_nothing_left("quit"); }
TEST(ServerFaults, NothingOfTheFirstSiteOutlivesASwitch) { expect_nothing_left("switch"); }
TEST(ServerFaults, NothingOutlivesASigkillOfTheApp) { expect_nothing_left("kill"); }

// The kernel's parent-death signal follows the thread that spawned: a start
// made on a worker that ends afterwards must leave its server running.
TEST(ServerFaults, AServerOutlivesTheThreadThatStartedIt) {
    TempHome home;
    home.set("MIREFOLD_STAND_IN_IGNORE_PARENT", fs::path("1"));
    std::optional<shell::Result<RunningServer>> started;
    std::thread([&] { started.emplace(start_server((home.root() / "site").string())); }).join();
    ASSERT_TRUE(started && *started) << (started ? started->error() : "no start");
    RunningServer server = std::move(*started).value();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.child.try_wait(), ChildProcess::WaitResult::Running);
    EXPECT_TRUE(probe_health(server.port));
    server.child.kill_and_reap();
    EXPECT_TRUE(live_in_group_or_below(server.child.pid(), 0).empty());
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reading the whole log for its last lines would take as much memory as the
// log is large, and as much time.
TEST(ServerFaults, AFloodingNeverHealthyServerFailsWithinTheDeadlineInBoundedMemory) {
    TempHome home;
    home.set("MIREFOLD_STAND_IN_UNHEALTHY", fs::path("1"));
    home.set("MIREFOLD_STAND_IN_FLOOD_MB", fs::path("256"));
    const long rss_before = peak_rss_kib();
    // Long enough for the flood to be written on a busy machine.
    const auto deadline = 10s;
    const auto began = Clock::now();
    auto started = start_server_within((home.root() / "site").string(), deadline);
    const auto took = Clock::now() - began;
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("The Mirefold server did not start in time.\n")) << started.error().substr(0, 200);
    // The tail: the log's last four lines, the probes' answers after the flood.
    EXPECT_EQ(std::count(started.error().begin(), started.error().end(), '\n'), 4) << started.error().substr(0, 400);
    EXPECT_NE(started.error().find(fmt::format("GET {} 503", health_path)), std::string::npos) << started.error().substr(0, 400);
    // One probe's time-outs (300 ms + 2 s) and a pause past the deadline at most, with room for a loaded machine.
    EXPECT_LT(took, deadline + 2420ms + 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_GT(fs::file_size(server_log_path()), 256u * 1024 * 1024) << "the flood did not finish before the deadline";
    EXPECT_LT(peak_rss_kib() - rss_before, 64 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace mirefold_desktop

/*
 * Tests AppState's server slot and the ChildProcess record with real child processes. Sleepers
 * spawned by the test are recorded as servers, and each test checks which functions signal, reap
 * or leave them alone. same_folder decides reuse by comparing paths component by component, and
 * exit_status_text turns a wait status into text. The slot is reached only through
 * server.with_lock, which recorded_status and recorded_pid use to read it without changing it. The
 * last test runs the real server through start, record, reuse and stop.
 */
#include "app/app_state.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <type_traits>

#include <gtest/gtest.h>

#include "shell/processes.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirefold_desktop::testing::TempHome;

// AppState holds the recorded process, and copying or copy-assigning it fails to compile.
static_assert(!std::is_copy_constructible_v<AppState> && !std::is_copy_assignable_v<AppState>);

using shell::testing::process_gone;
using shell::testing::spawn_sleeper;

// Waits until the child has ended, leaving it unreaped.
void wait_until_ended(pid_t pid) {
    // WNOWAIT leaves the child a zombie, so a later try_wait or stop still finds a status to reap.
    // The loop retries only when the call is interrupted by a signal (EINTR).
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

// Records a fresh sleeper as the server for folder on port; nothing listens on that port.
RunningServer sleeper_server(const std::string& folder, uint16_t port) {
    return RunningServer{folder, ChildProcess(spawn_sleeper()), port};
}

// Reads the slot's stored exit status without waiting. The result is nullopt when the slot is
// empty or no status is known yet.
std::optional<int> recorded_status(AppState& state) {
    return state.server.with_lock([](std::optional<RunningServer>& slot) -> std::optional<int> {
        return slot ? slot->child.exit_status() : std::nullopt;
    });
}

// A pid of 0 means the slot is empty. The tests guard against it because kill(0, ...) would signal
// the test's own process group.
pid_t recorded_pid(AppState& state) {
    return state.server.with_lock([](std::optional<RunningServer>& slot) { return slot ? slot->child.pid() : 0; });
}

TEST(SameFolder, ComparesPathsByComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Both orders are checked, so the comparison must be symmetric. Trailing slashes, repeated
    // slashes and . components do not count. A .. is not resolved, case matters, and absolute
    // differs from relative. A leading ./ differs from none, . differs from empty, and a trailing
    // space is part of the name.
    const Case cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b", "/a/b/", true},
        {"/a/b", "/a//b", true},
        {"/a/b", "/a/./b", true},
        {"/a/b", "/a/b/.", true},
        {"/", "//", true},
        {"a/b", "a//b/", true},
        {"./a/./b", "./a/b", true},
        {"../a", "../a/", true},
        {"/a/b/../c", "/a/c", false},
        {"/a/b", "/a/c", false},
        {"/a/b", "/A/b", false},
        {"/a/b", "a/b", false},
        {"./a", "a", false},
        {".", "", false},
        {"/a/b ", "/a/b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_folder(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(same_folder(c.b, c.a), c.same) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

// An empty slot answers nothing to every query, and stop_server on it leaves both slots empty.
TEST(ServerSlot, StartsEmptyAndStopOfNothingDoesNothing) {
    AppState state;
    EXPECT_FALSE(current_site(state));
    EXPECT_FALSE(recorded_folder(state));
    EXPECT_FALSE(server_alive(state, "/a/b"));
    stop_server(state);
    EXPECT_FALSE(current_site(state));
    EXPECT_FALSE(state.download.with_lock([](auto& d) { return d.has_value(); }));
}

// server_alive returns the recorded port for any spelling of the same folder and nullopt for other
// folders. /a/b/../c counts as another folder because .. is not resolved. Asking about another
// folder neither signals nor reaps the process.
TEST(ServerSlot, ReuseTestMatchesTheFolderByComponentsAndLeavesOthersAlone) {
    AppState state;
    record_server(state, sleeper_server("/a/b", 45364));
    pid_t pid = recorded_pid(state);

    for (const char* same : {"/a/b", "/a/b/", "/a//b", "/a/./b"}) EXPECT_EQ(server_alive(state, same), 45364) << same;
    for (const char* other : {"/a/b/../c", "/a/c", "/a"}) EXPECT_EQ(server_alive(state, other), std::nullopt) << other;
    EXPECT_EQ(recorded_folder(state), "/a/b");
    EXPECT_EQ(recorded_status(state), std::nullopt);
    EXPECT_EQ(::kill(pid, 0), 0) << "another folder's test leaves the process alone";

    stop_server(state);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(current_site(state));
}

// The sleeper is killed with SIGSEGV and left unreaped. server_alive then reaps it, stores its
// status and answers nullopt, while the record stays so the site can still be shown.
TEST(ServerSlot, AnEndedServerIsNotReusedButStaysRecorded) {
    AppState state;
    record_server(state, sleeper_server("/sites/one", 41001));
    pid_t pid = recorded_pid(state);
    ASSERT_GT(pid, 0) << "nothing recorded (kill would signal our own group)";
    ::kill(pid, SIGSEGV);
    wait_until_ended(pid);

    EXPECT_EQ(server_alive(state, "/sites/one"), std::nullopt);
    ASSERT_TRUE(recorded_status(state));
    // rfind at position 0 tests for a prefix, since the text may go on with a core-dump note.
    EXPECT_EQ(exit_status_text(*recorded_status(state)).rfind("signal: 11 (SIGSEGV)", 0), 0u);
    EXPECT_TRUE(process_gone(pid)) << "the reuse test reaped it";

    // The menu still sees the crashed server.
    auto site = current_site(state);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->folder, "/sites/one");
    EXPECT_EQ(site->port, 41001);

    // Its status is known, so the stop neither signals nor waits; the slot empties.
    stop_server(state);
    EXPECT_FALSE(current_site(state));
}

TEST(ServerSlot, AFailedWaitIsNotAliveAndStoresNothing) {
    // A process that is not our child: waitpid fails on it.
    TempHome home;
    const fs::path said = home.tmp() / "grandchild";
    // sh backgrounds sleep 60, prints its pid into the file and exits with 0. The sleeper is
    // therefore no child of the test, so waitpid on it fails with -1.
    const pid_t middle = shell::testing::spawn({"sh", "-c", "sleep 60 & echo $!"}, {}, said);
    const std::optional<int> middle_status = shell::testing::wait_exit_or_kill(middle, 10s);
    ASSERT_TRUE(middle_status && shell::testing::exit_code(*middle_status) == 0);
    pid_t grandchild = 0;
    std::ifstream(said) >> grandchild;
    ASSERT_GT(grandchild, 0);
    ASSERT_EQ(::waitpid(grandchild, nullptr, WNOHANG), -1) << "the sleeper is no child of ours";

    AppState state;
    record_server(state, RunningServer{"/x", ChildProcess(grandchild), 41002});
    // server_alive treats the failed wait as not alive and stores no status.
    EXPECT_EQ(server_alive(state, "/x"), std::nullopt);
    EXPECT_EQ(recorded_status(state), std::nullopt);
    // The stop still kills it; the failing wait does not hang it.
    stop_server(state);
    EXPECT_FALSE(current_site(state));
    ::kill(grandchild, SIGKILL);  // in case the stop's signal went astray
}

// Recording over a live record kills and reaps the displaced process before the new one takes the
// slot.
TEST(ServerSlot, RecordingKillsTheServerItDisplaces) {
    AppState state;
    record_server(state, sleeper_server("/first", 41003));
    pid_t first = recorded_pid(state);
    record_server(state, sleeper_server("/second", 41004));
    pid_t second = recorded_pid(state);

    EXPECT_TRUE(process_gone(first));
    EXPECT_EQ(current_site(state)->folder, "/second");
    EXPECT_EQ(server_alive(state, "/second"), 41004);
    stop_server(state);
    EXPECT_TRUE(process_gone(second));
}

// try_wait reports Running while the child lives and Ended once a status is stored. After
// kill_and_reap it keeps saying Ended from the stored status.
TEST(ProcessRecord, WaitKillAndExitStatusTexts) {
    ChildProcess child(spawn_sleeper());
    EXPECT_EQ(child.try_wait(), ChildProcess::WaitResult::Running);
    child.kill_and_reap();
    ASSERT_TRUE(child.exit_status());
    EXPECT_EQ(exit_status_text(*child.exit_status()), "signal: 9 (SIGKILL)");
    EXPECT_EQ(child.try_wait(), ChildProcess::WaitResult::Ended);
    EXPECT_TRUE(process_gone(child.pid()));

    pid_t exits = shell::testing::spawn({"sh", "-c", "exit 3"});
    ASSERT_GT(exits, 0);
    ChildProcess exited(exits);
    // The child is first left as a zombie so that try_wait finds it ended without blocking.
    wait_until_ended(exits);
    EXPECT_EQ(exited.try_wait(), ChildProcess::WaitResult::Ended);
    EXPECT_EQ(exit_status_text(*exited.exit_status()), "exit status: 3");

    // A moved-from record names no process: nothing is signalled (kill(0) would hit us).
    ChildProcess moved = std::move(exited);
    pid_t killed = child.pid();
    ChildProcess taken = std::move(child);
    EXPECT_EQ(taken.pid(), killed);
    EXPECT_TRUE(taken.exit_status()) << "the status moves with the record";
    EXPECT_EQ(child.pid(), 0);
    child.kill_and_reap();
    EXPECT_EQ(child.try_wait(), ChildProcess::WaitResult::Failed);
    EXPECT_EQ(moved.pid(), exits);
}

TEST(ProcessRecord, ExitStatusTextNamesLinuxSignals) {
    struct Case {
        int status;
        const char* text;
    };
    // Statuses are built the way waitpid encodes them: an exit code shifted left by 8, a bare
    // signal number, or a signal with the 0x80 core-dump bit. Signals get their Linux names,
    // SIGSTKFLT included. SIGRTMIN + 2, which is 36 here, has no name and shows only its number.
    const Case cases[] = {
        {0, "exit status: 0"},
        {3 << 8, "exit status: 3"},
        {255 << 8, "exit status: 255"},
        {SIGHUP, "signal: 1 (SIGHUP)"},
        {SIGKILL, "signal: 9 (SIGKILL)"},
        {SIGUSR1, "signal: 10 (SIGUSR1)"},
        {SIGTERM, "signal: 15 (SIGTERM)"},
        {SIGSTKFLT, "signal: 16 (SIGSTKFLT)"},
        {SIGSYS, "signal: 31 (SIGSYS)"},
        {SIGRTMIN + 2, "signal: 36"},
        {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
        {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
    };
    for (const Case& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text);
}

// The whole road with the real server: start, record, reuse, stop.
TEST(ServerSlot, RecordsReusesAndStopsARealServer) {
    TempHome home;
    std::string folder = (home.root() / "sites" / "Real").string();
    auto started = start_server(folder);
    ASSERT_TRUE(started.ok()) << started.error();
    uint16_t port = started->port;
    pid_t pid = started->child.pid();

    AppState state;
    record_server(state, std::move(started).value());
    EXPECT_EQ(server_alive(state, folder + "/"), port);
    EXPECT_EQ(recorded_folder(state), folder);
    EXPECT_TRUE(probe_health(port));

    stop_server(state);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(probe_health(port));
    EXPECT_FALSE(current_site(state));
}

}  // namespace
}  // namespace mirefold_desktop

#include "server/site_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "identity.h"
#include "shell/paths.h"
#include "shell/processes.h"
#include "shell/test_child.h"
#include "shell/testing.h"
#include "stand_in.h"
#include "test_home.h"
#include "test_files.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::logged_pid;
using testing::read_text;
using testing::write_text;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mirefold_desktop::testing::TempHome;

fs::path log_file(const TempHome& home) { return home.state_home() / bundle_identifier / "server.log"; }

using shell::testing::process_gone;

// --- starting the stand-in server

class StartServer : public ::testing::Test {
protected:
    TempHome home;
    fs::path log = log_file(home);
    std::string folder = (home.root() / "sites" / "My Site").string();
};

TEST_F(StartServer, BringsTheServerUpWithItsCommandLineEnvironmentAndStreams) {
    home.set("MIREFOLD_APP", "web");
    home.set("MIREFOLD_PARENT_PID", "1");
    write_text(log, "left over from the last start\n");
    // A descriptor without close-on-exec must not reach the server.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);

    auto started = start_server(folder);
    ::close(leaky);
    ASSERT_TRUE(started.ok()) << started.error();
    RunningServer server = std::move(started).value();
    EXPECT_EQ(server.folder, folder);
    EXPECT_EQ(server.port, candidate_port(folder));
    EXPECT_TRUE(probe_health(server.port));
    EXPECT_TRUE(fs::is_directory(folder));

    std::string text = read_text(log);
    EXPECT_EQ(text.find("left over"), std::string::npos) << "the log is emptied at each start";
    EXPECT_EQ(text.rfind("mirefold stand-in: pid " + std::to_string(server.child.pid()) + "\n", 0), 0u) << text;
    auto has_line = [&](const std::string& line) { return text.find("\n" + line + "\n") != std::string::npos; };
    EXPECT_TRUE(has_line(fmt::format("args: --data {} --port {} --host 127.0.0.1", folder, server.port))) << text;
    EXPECT_TRUE(has_line("cwd: " + folder)) << text;
    EXPECT_TRUE(has_line("MIREFOLD_PARENT_PID=" + std::to_string(::getpid()))) << text;
    EXPECT_TRUE(has_line("MIREFOLD_APP=desktop")) << text;
    EXPECT_TRUE(has_line("stdin: /dev/null")) << text;
    EXPECT_TRUE(has_line("open fds: 0 1 2")) << text;
    EXPECT_TRUE(has_line("stderr: this line went to standard error")) << text;
    auto draft = nlohmann::json::parse(read_text(fs::path(folder) / "draft.json"), nullptr, false);
    EXPECT_EQ(draft.value("/site/name"_json_pointer, ""), "My Site");

    pid_t pid = server.child.pid();
    server.child.kill_and_reap();
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(StartServer, TellsTheServerTheSystemsPortWhenThePreferredOneIsHeld) {
    UniqueFd holder = listen_on(candidate_port(folder));
    ASSERT_TRUE(holder);

    auto started = start_server(folder);
    holder.close();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_NE(started->port, candidate_port(folder));
    EXPECT_NE(read_text(log).find(fmt::format("--port {} ", started->port)), std::string::npos);
    EXPECT_TRUE(probe_health(started->port));
    started->child.kill_and_reap();
}

TEST_F(StartServer, ExistingDraftIsKept) {
    write_text(fs::path(folder) / "draft.json", R"({"site":{"name":"Kept"},"pages":[1]})");
    auto started = start_server(folder);
    ASSERT_TRUE(started.ok()) << started.error();
    started->child.kill_and_reap();
    EXPECT_EQ(read_text(fs::path(folder) / "draft.json"), R"({"site":{"name":"Kept"},"pages":[1]})");
}

TEST_F(StartServer, WaitsForAServerThatListensLate) {
    home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", "600");
    auto start = Clock::now();
    auto started = start_server(folder);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_GE(Clock::now() - start, 600ms);
    started->child.kill_and_reap();
}

TEST_F(StartServer, AServerThatHoldsTheConnectionOpenIsHealthyAfterTheTimeOut) {
    home.set("MIREFOLD_STAND_IN_HOLD_OPEN", "1");
    auto start = Clock::now();
    auto started = start_server(folder);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_GE(Clock::now() - start, 1900ms);
    started->child.kill_and_reap();
}

TEST_F(StartServer, AServerThatExitsGivesItsStatusAndTheLogTail) {
    home.set("MIREFOLD_STAND_IN_EXIT_CODE", "3");
    auto started = start_server(folder);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              "The Mirefold server stopped (exit status: 3).\nerror line 1\nerror line 2\nerror line 3\nerror line 4");
}

// A server that dies on its own takes all it started with it, also a child
// in a session of its own; the wait gives the server's status.
TEST_F(StartServer, AServerThatDiesTakesItsChildInASessionOfItsOwnWithIt) {
    home.set("MIREFOLD_STAND_IN_IGNORE_PARENT", "1");
    home.set("MIREFOLD_STAND_IN_FORK_CHILD", "1");
    home.set("MIREFOLD_STAND_IN_NEW_SESSION", "1");
    auto started = start_server(folder);
    ASSERT_TRUE(started.ok()) << started.error();
    std::smatch m;
    const std::string text = read_text(log);
    ASSERT_TRUE(std::regex_search(text, m, std::regex("port holder: pid ([0-9]+)"))) << text;
    const pid_t holder = static_cast<pid_t>(std::stoi(m[1]));

    ASSERT_EQ(::kill(started->child.pid(), SIGKILL), 0);
    const bool gone = shell::testing::wait_until([&] { return process_gone(holder); }, 5s);
    if (!gone) ::kill(holder, SIGKILL);
    EXPECT_TRUE(gone) << "the port holder outlived its server";
    EXPECT_TRUE(shell::testing::wait_until(
        [&] { return started->child.try_wait() == ChildProcess::WaitResult::Ended; }, 5s));
    ASSERT_TRUE(started->child.exit_status());
    EXPECT_EQ(exit_status_text(*started->child.exit_status()), "signal: 9 (SIGKILL)");
}

TEST_F(StartServer, AServerThatNeverGetsHealthyIsKilledAtTheDeadline) {
    for (const char* misbehaviour : {"MIREFOLD_STAND_IN_NO_LISTEN", "MIREFOLD_STAND_IN_UNHEALTHY"}) {
        SCOPED_TRACE(misbehaviour);
        TempHome inner;  // a fresh log and a fresh variable set each time
        inner.set(misbehaviour, "1");
        auto start = Clock::now();
        auto started = start_server_within(folder, 1s);
        auto took = Clock::now() - start;
        ASSERT_FALSE(started.ok());
        fs::path inner_log = log_file(inner);
        std::string tail = log_tail(inner_log);
        EXPECT_EQ(started.error(), "The Mirefold server did not start in time.\n" + tail);
        EXPECT_NE(tail, "");
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 4s);
        EXPECT_TRUE(process_gone(logged_pid(inner_log))) << read_text(inner_log);
    }
}

TEST_F(StartServer, FailuresBeforeTheSpawnAnswerTheirTexts) {
    write_text(home.root() / "a file", "");
    auto in_file = (home.root() / "a file" / "site").string();
    auto started = start_server(in_file);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Can't create " + in_file + ": Not a directory (os error 20)");

    home.set("XDG_STATE_HOME", home.root() / "a file");
    started = start_server(folder);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Not a directory (os error 20)");

    home.set("XDG_STATE_HOME", home.state_home());
    fs::create_directories(log);  // server.log as a folder cannot be opened for writing
    started = start_server(folder);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Is a directory (os error 21)");
}

// The server is looked up next to our own executable, so these cases run in a
// copy of this test binary placed in a folder of its own, as a test child.
TEST(StartServerCopyChildren, CaseChild) {
    const std::optional<std::string>& which = shell::testing::child_case();
    if (!which) GTEST_SKIP() << "runs inside the StartServerCopy tests";
    const char* folder = std::getenv("MIREFOLD_TEST_COPY_FOLDER");
    ASSERT_NE(folder, nullptr) << "started without the site's folder";
    auto exe_dir = shell::paths::current_exe()->parent_path();
    std::string expected = *which == "missing"
                               ? "The Mirefold server is missing from the app (" + (exe_dir / "mirefold").string() + ")."
                               : "Can't start the Mirefold server: Permission denied (os error 13)";
    auto started = start_server(folder);
    ASSERT_FALSE(started.ok()) << "a running server";
    EXPECT_EQ(started.error(), expected);
}

class StartServerCopy : public StartServer {
protected:
    fs::path app_dir = home.root() / "app";

    void SetUp() override {
        fs::create_directories(app_dir);
        fs::copy_file(*shell::paths::current_exe(), app_dir / "desktop_tests");
        write_text(log, "left over from the last start\n");
    }

    // Whether the copy's case held; its output is shown when not.
    bool run_copy(const std::string& which) {
        const shell::testing::ChildRun copy =
            shell::testing::TestChild("StartServerCopyChildren.CaseChild", which,
                                      {{"MIREFOLD_TEST_COPY_FOLDER", folder}}, app_dir / "desktop_tests")
                .wait(30s);
        if (!copy.passed()) ADD_FAILURE() << copy.output;
        return copy.passed();
    }
};

TEST_F(StartServerCopy, AMissingServerIsReportedAfterTheLogWasEmptied) {
    EXPECT_TRUE(run_copy("missing"));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(StartServerCopy, AServerThatCannotBeExecutedGivesTheSpawnError) {
    write_text(app_dir / "mirefold", "not a program\n");
    fs::permissions(app_dir / "mirefold", fs::perms(0644));
    EXPECT_TRUE(run_copy("not executable"));
}

// --- kernels without close_range

// Makes close_range fail with ENOSYS in this thread and all it starts, as on
// a kernel before 5.9 or under a container's filter. False where it cannot.
bool refuse_close_range() {
#if defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
    return ::close_range(3, 3, 0) != 0 && errno == ENOSYS;
#else
    return false;
#endif
}

// Then the spawn closes what /proc/self/fd lists: no descriptor leaks, also
// one above the present limit on descriptors, and the time goes with the
// descriptors that are open, not with the limit.
TEST_F(StartServer, WithoutCloseRangeNoDescriptorReachesTheServer) {
    // The filter stays with the process, so this runs in a child.
    const shell::testing::ChildRun child = shell::testing::run_child("StartServerChildren.WithoutCloseRangeChild", folder);
    if (child.skipped) GTEST_SKIP() << "no seccomp filter, or too low a limit on descriptors, here";
    EXPECT_TRUE(child.passed()) << child.output << read_text(log);
}

// --- quitting while a start is under way

TEST_F(StartServer, QuittingKillsAStartUnderWayAndRefusesLaterStarts) {
    home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", "15000");
    // The refusal is for the rest of the process, so this runs in a child.
    const shell::testing::ChildRun child = shell::testing::run_child("StartServerChildren.QuitDuringAStartChild", folder);
    EXPECT_TRUE(child.passed()) << child.output;
}

// The children of the StartServer tests: they start the server for the
// folder they are given, with the log and the environment of the test that
// starts them.
fs::path child_log() {
    const char* state = std::getenv("XDG_STATE_HOME");
    return state ? fs::path(state) / bundle_identifier / "server.log" : fs::path();
}

TEST(StartServerChildren, WithoutCloseRangeChild) {
    const std::optional<std::string>& folder = shell::testing::child_case();
    if (!folder) GTEST_SKIP() << "runs inside StartServer.WithoutCloseRangeNoDescriptorReachesTheServer";
    const fs::path log = child_log();
    ASSERT_FALSE(log.empty()) << "the test's fixture sets XDG_STATE_HOME";
    if (!refuse_close_range()) GTEST_SKIP() << "no seccomp filter here";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 16000) GTEST_SKIP() << "too low a limit on descriptors here";
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Without close-on-exec: a few hundred low ones, two far above the limit set next.
    for (int i = 0; i < 300; ++i) ASSERT_GE(::open("/dev/null", O_RDONLY), 0);
    ASSERT_EQ(::dup2(3, 3000), 3000);
    ASSERT_EQ(::dup2(3, 15000), 15000);
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    auto started = start_server(*folder);
    ASSERT_TRUE(started) << started.error();
    started->child.kill_and_reap();
    EXPECT_NE(read_text(log).find("\nopen fds: 0 1 2\n"), std::string::npos);
}

TEST(StartServerChildren, QuitDuringAStartChild) {
    const std::optional<std::string>& folder = shell::testing::child_case();
    if (!folder) GTEST_SKIP() << "runs inside StartServer.QuittingKillsAStartUnderWayAndRefusesLaterStarts";
    const fs::path log = child_log();
    ASSERT_FALSE(log.empty()) << "the test's fixture sets XDG_STATE_HOME";
    std::optional<shell::Result<RunningServer>> result;
    std::thread starter([&] { result.emplace(start_server(*folder)); });
    bool up = shell::testing::wait_until([&] { return logged_pid(log) > 0; }, 5s);
    pid_t pid = logged_pid(log);
    kill_starting_servers();
    starter.join();
    ASSERT_TRUE(up) << "the server never logged its pid";
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().rfind("The Mirefold server stopped (signal: 9 (SIGKILL)).\n", 0), 0u) << result->error();
    EXPECT_TRUE(process_gone(pid));

    auto later = start_server(*folder);
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "Can't start the Mirefold server: Operation canceled (os error 125)");

    // A server that finished its start just before the quit is not recorded but killed.
    pid_t sleeper = shell::testing::spawn_sleeper();
    ASSERT_GT(sleeper, 0);
    AppState state;
    record_server(state, RunningServer{*folder, ChildProcess(sleeper), 1});
    EXPECT_FALSE(current_site(state));
    EXPECT_TRUE(process_gone(sleeper));
}

// --- the stand-in's pages

// One HTTP/1.0 GET on the loopback address; the whole reply, "" on failure.
std::string http_get(uint16_t port, const std::string& target) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = loopback_address(port);
    timeval limit{3, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
}

TEST_F(StartServer, TheStandInServesTheEditorAndTheSiteUnderTheDraftsName) {
    write_text(fs::path(folder) / "draft.json", R"({"site":{"name":"Tom & <Jerry>"}})");
    auto started = start_server(folder);
    ASSERT_TRUE(started.ok()) << started.error();

    std::string editor = http_get(started->port, "/?admin=1");
    EXPECT_EQ(editor.rfind("HTTP/1.1 200", 0), 0u) << editor;
    EXPECT_NE(editor.find("<title>Tom &amp; &lt;Jerry&gt; \u2014 Editor</title>"), std::string::npos) << editor;
    EXPECT_NE(editor.find("<h1>Tom &amp; &lt;Jerry&gt;</h1>"), std::string::npos) << editor;

    std::string site = http_get(started->port, "/");
    EXPECT_EQ(site.rfind("HTTP/1.1 200", 0), 0u) << site;
    EXPECT_NE(site.find("<title>Tom &amp; &lt;Jerry&gt;</title>"), std::string::npos) << site;
    EXPECT_EQ(site.find("Editor"), std::string::npos) << site;

    EXPECT_EQ(http_get(started->port, "/nothing/here").rfind("HTTP/1.1 404", 0), 0u);
    started->child.kill_and_reap();
    EXPECT_NE(read_text(log).find("GET /?admin=1 200"), std::string::npos) << "requests are logged";
}

// --- the stand-in watches the app

// Its guard ends it (and is then reaped here, an orphan) before the
// stand-in's own watch of MIREFOLD_PARENT_PID would.
TEST_F(StartServer, TheServerDiesWithTheApp) {
    // The guard pipe of this process's servers is made with the first start;
    // the child must not hold its write end, or this process's guard would
    // outlive this process.
    auto own = start_server(folder);
    ASSERT_TRUE(own.ok()) << own.error();
    own->child.kill_and_reap();
    // Orphans come to us, so the stand-in can be reaped here once its parent is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const shell::testing::ChildRun child = shell::testing::run_child("StartServerChildren.StartChild", folder);
    ASSERT_TRUE(child.passed()) << child.output;
    pid_t pid = logged_pid(log);
    ASSERT_GT(pid, 0);
    bool gone = shell::testing::wait_until(
        [&] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return process_gone(pid);
        },
        3s);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(gone) << "the stand-in outlived the app";
}

// Starts the server and ends, leaving it behind. It holds no descriptor of
// the test that started it.
TEST(StartServerChildren, StartChild) {
    const std::optional<std::string>& folder = shell::testing::child_case();
    if (!folder) GTEST_SKIP() << "runs inside StartServer.TheServerDiesWithTheApp";
    std::vector<std::string> inherited;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const int fd = std::stoi(entry.path().filename());
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (fd > 2 && target != "/proc/" + std::to_string(::getpid()) + "/fd")
            inherited.push_back(std::to_string(fd) + " -> " + target.string());
    }
    EXPECT_EQ(inherited, std::vector<std::string>{});
    auto started = start_server(*folder);
    ASSERT_TRUE(started.ok()) << started.error();
}

}  // namespace
}  // namespace mirefold_desktop

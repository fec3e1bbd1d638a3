/*
 * Tests the start-up pieces of the app: make_context_on_thread, which builds the context on a
 * named thread with a large stack and turns failures into panics, then build_app, and the exit
 * handling that stops a recorded server. Cases that must end a process, or that close server
 * starts for the rest of the process, run as child test processes. The parent test calls run_child
 * with the child test's name, and the child test skips itself unless child_case() gives it a
 * value. run_mock_app drives a mock-backend app through its exit, so the exit tests check
 * afterwards what that exit did.
 */
#include "app/app_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "mock_app.h"
#include "shell/dialog.h"
#include "shell/mock.h"
#include "shell/opener.h"
#include "shell/panic.h"
#include "shell/test_child.h"
#include "server/site_server.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::run_mock_app;

// The callback runs on a thread other than the caller's, and its returned Context is the one
// handed back. The thread's name and stack size are read from inside it. The stack must be at
// least 8 MiB (8*1024*1024 = 8388608 bytes) and under 9 MiB.
TEST(ContextThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
    std::string name;
    size_t stack = 0;
    std::thread::id caller = std::this_thread::get_id(), runner;
    shell::Context context = make_context_on_thread([&] {
        // Linux thread names hold at most 15 bytes plus the NUL, so 32 bytes is enough.
        char buf[32] = {};
        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        ::pthread_getattr_np(::pthread_self(), &attr);
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_destroy(&attr);
        runner = std::this_thread::get_id();
        shell::Context c;
        c.config.product_name = "made there";
        return c;
    });
    EXPECT_EQ(context.config.product_name, "made there");
    EXPECT_EQ(name, "app-context");
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_LT(stack, 9u * 1024 * 1024);
    EXPECT_NE(runner, caller);
}

// os_error_debug formats an errno as its code, symbolic name and message. With a stack size of
// 2^46 bytes, thread creation fails, and the panic's text must begin with the fixed prefix
// followed by that formatted error.
TEST(ContextThread, ThreadThatCannotStartIsAPanic) {
    EXPECT_EQ(os_error_debug(11), R"(Os { code: 11, name: EAGAIN, message: "Resource temporarily unavailable" })");
    try {
        // No system maps a stack this big.
        (void)make_context_on_thread([] { return shell::Context{}; }, size_t{1} << 46);
        FAIL() << "no panic";
    } catch (const shell::Panic& p) {
        EXPECT_EQ(std::string(p.what()).rfind("unable to create thread with 8MiB stack: Os { code: ", 0), 0u)
            << p.what();
    }
}

// This is the parent half. It runs PanicInsideChild in a child process with a stderr file path,
// then expects exit code 101 and exactly one line that carries the panic's message.
TEST(ContextThread, PanicInsideEndsTheProcessWith101AndOneLine) {
    TempHome home;
    fs::path err = home.tmp() / "stderr";
    const shell::testing::ChildRun child = shell::testing::run_child("ContextThread.PanicInsideChild", err.string());
    EXPECT_EQ(child.exit_code(), 101) << child.output;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "generated context panicked during creation: bad icon\n");
}

// Its errors go to the file it is given; the panic ends it.
TEST(ContextThread, PanicInsideChild) {
    // child_case() has a value only in the child process that run_child starts; the value is the
    // argument passed there, here the stderr path.
    const std::optional<std::string>& err = shell::testing::child_case();
    if (!err) GTEST_SKIP() << "runs inside ContextThread.PanicInsideEndsTheProcessWith101AndOneLine";
    const int fd = ::open(err->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Redirects stderr into that file so the parent can read the single line the panic writes.
    ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
    (void)make_context_on_thread([]() -> shell::Context { throw shell::Panic("bad icon"); });
    // This line is reached only if the panic failed to end the process.
    ADD_FAILURE() << "the panic did not end the process";
}

// A menu builder that returns an error makes build_app panic. The panic text embeds the product
// name and the error, with the error's inner quotes escaped.
TEST(Build, FailingMenuBuilderIsAPanic) {
    TempHome home;
    shell::AppBuilder builder = app_builder();
    builder.menu([](const shell::AppHandle&) -> shell::Result<shell::MenuBar> { return shell::err("no \"menu\""); });
    try {
        (void)build_app(builder);
        FAIL() << "no panic";
    } catch (const shell::Panic& p) {
        EXPECT_STREQ(p.what(), R"(error while building Mirefold: Error { text: "no \"menu\"" })");
    }
}

// After the build, the app holds both facility states and an AppState whose server and download
// slots are empty. Commands go through the dispatcher, whose name lookup is case sensitive.
TEST(Build, RegistersFacilitiesStateAndDispatcher) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        EXPECT_TRUE(app.try_state<shell::dialog::Dialog>());
        EXPECT_TRUE(app.try_state<shell::opener::Opener>());
        AppState* state = app.try_state<AppState>();
        ASSERT_TRUE(state);
        EXPECT_FALSE(state->server.with_lock([](auto& s) { return s.has_value(); }));
        EXPECT_FALSE(state->download.with_lock([](auto& s) { return s.has_value(); }));

        auto folder = shell::mock::invoke_wait(app, "sites_folder");
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_TRUE(folder->is_string());
        auto unknown = shell::mock::invoke_wait(app, "Sites_folder");
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error(), "Command Sites_folder not found");
    });
}

// A sleeper recorded as the server inside the run must be gone once the app has exited, because
// the exit stops the recorded server.
TEST(Exit, StopsTheRecordedServer) {
    TempHome home;
    pid_t pid = -1;
    run_mock_app([&](const shell::AppHandle& app) {
        pid = testing::spawn_sleeper();
        ASSERT_GT(pid, 0);
        testing::record_fake_server(app, (home.home() / "site").string(), pid, 41003);
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::process_gone(pid));
}

// With nothing recorded, the exit signals no process. An unrelated child stays alive, and the test
// then kills and reaps it itself.
TEST(Exit, WithNothingRecordedDoesNothing) {
    TempHome home;
    pid_t bystander = testing::spawn_sleeper();
    ASSERT_GT(bystander, 0);
    run_mock_app([](const shell::AppHandle&) {});
    EXPECT_FALSE(testing::process_gone(bystander));
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
}

// Quitting closes server starts for good in this process, so it runs in a
// process of its own (QuitWhileAStartIsUnderWay starts it).
TEST(Exit, QuitWhileAStartIsUnderWayChild) {
    // Skipped in the normal run; it runs only when QuitWhileAStartIsUnderWay starts it as a child.
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside Exit.QuitWhileAStartIsUnderWay";
    TempHome home;
    // Sets a 20000 ms listen delay so the start begun by open_site is still under way when the app
    // quits.
    home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", "20000");
    fs::path site = home.home() / "Documents" / "Mirefold" / "Slow";
    pid_t pid = -1;
    std::shared_future<shell::Result<shell::Json>> answer;
    run_mock_app([&](const shell::AppHandle& app) {
        // The answer is kept in a shared future and never awaited, so the driver returns while the
        // start is pending.
        answer = shell::mock::invoke(app, "open_site", shell::Json{{"path", site.string()}}).share();
        // The spawned process's pid is read from the server log once it appears there.
        ASSERT_TRUE(shell::testing::wait_until([&] { return (pid = testing::logged_pid(server_log_path())) > 0; }))
            << "the server was not spawned";
        EXPECT_FALSE(testing::process_gone(pid));
    });
    ASSERT_GT(pid, 0);
    // Quitting in the middle of a start must still end the spawned process.
    EXPECT_TRUE(testing::process_gone(pid)) << "server " << pid << " outlived the app";
}

TEST(Exit, QuitWhileAStartIsUnderWay) {
    // The child gets up to 60 s, and passed() reports the result of the child's own test.
    const shell::testing::ChildRun child = shell::testing::run_child("Exit.QuitWhileAStartIsUnderWayChild", "1", {}, 60s);
    EXPECT_TRUE(child.passed()) << child.output;
}

}  // namespace
}  // namespace mirefold_desktop

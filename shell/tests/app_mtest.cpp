// The application's life on the mock backend: state, setup, run events,
// exit, and panics on the main thread.

#include <gtest/gtest.h>

#include <mutex>

#include "../src/app_core.h"
#include "mtest_app.h"
#include "shell/panic.h"

namespace mirefold_desktop {
// A small state type for these tests; the value 5 given at registration shows which instance the
// handle returns after the duplicate attempts.
struct AppState {
    int value = 0;
};
}  // namespace mirefold_desktop

namespace shell {
namespace {

using mtest::TempHome;

// Runs f and returns the message of the Panic it throws, or "<no panic>" when f returns normally;
// an exception of any other type leaves this function and fails the test.
std::string panic_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const Panic& p) {
        return p.what();
    }
    return "<no panic>";
}

TEST(State, IsFoundByTypeAndRegisteredOnce) {
    AppBuilder builder = mtest::test_builder();
    builder.manage(std::make_shared<mirefold_desktop::AppState>(mirefold_desktop::AppState{5}));
    // Registering the same type a second time panics and keeps the first instance, as the value 5
    // read below shows.
    EXPECT_EQ(panic_text([&] { builder.manage(std::make_shared<mirefold_desktop::AppState>()); }),
              "state for type 'mirefold_desktop::AppState' is already being managed");
    App app = mtest::build(builder);
    AppHandle handle = app.handle();
    EXPECT_EQ(handle.state<mirefold_desktop::AppState>().value, 5);
    // try_state answers null for a type nobody managed, where state() would panic.
    EXPECT_EQ(handle.try_state<int>(), nullptr);
    // The message names the type by its full demangled spelling, so std::string appears as its
    // basic_string form with the allocator.
    EXPECT_EQ(panic_text([&] { handle.state<std::string>(); }),
              "state() called before manage() for std::__cxx11::basic_string<char, std::char_traits<char>, "
              "std::allocator<char> >");
    // The facilities registered their own state while the app was built.
    EXPECT_NE(handle.try_state<dialog::Dialog>(), nullptr);
    EXPECT_NE(handle.try_state<opener::Opener>(), nullptr);
    // Managing through the handle after the build hits the same duplicate check as the builder
    // did.
    EXPECT_EQ(panic_text([&] { handle.manage(std::make_shared<mirefold_desktop::AppState>()); }),
              "state for type 'mirefold_desktop::AppState' is already being managed");
}

// With nothing managed, the panic names the requested type itself.
TEST(State, AMissingTypeNamesItself) {
    AppBuilder builder = mtest::test_builder();
    App app = mtest::build(builder);
    EXPECT_EQ(panic_text([&] { app.handle().state<mirefold_desktop::AppState>(); }),
              "state() called before manage() for mirefold_desktop::AppState");
}

// Callbacks append to seen under the mutex; the tests read seen only after run has returned.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(s));
    }
};

// Maps each run event kind to the label used in the expected logs; "?" covers a value outside the
// listed kinds.
std::string kind_name(RunEventKind kind) {
    switch (kind) {
        case RunEventKind::ready: return "ready";
        case RunEventKind::exit_requested: return "exit_requested";
        case RunEventKind::exit: return "exit";
        case RunEventKind::window_destroyed: return "window_destroyed";
    }
    return "?";
}

// Setup runs first, and each run event reaches the facility's callback before the program's.
TEST(Run, SetupThenReadyThenExitToFacilitiesFirst) {
    TempHome home;
    EventLog log;
    Facility watcher;
    watcher.name = "watcher";
    watcher.on_run_event = [&](const AppHandle&, const RunEvent& e) { log.add("facility " + kind_name(e.kind)); };
    AppBuilder builder;
    // Setup finds no window labelled "main"; an empty Result means it succeeded.
    builder.facility(watcher).setup([&](App& app) -> Result<void> {
        log.add("setup");
        EXPECT_FALSE(app.handle().get_window("main"));
        return {};
    });
    App app = mtest::build(builder);
    int code = app.run([&](const AppHandle& handle, const RunEvent& e) {
        log.add("program " + kind_name(e.kind));
        // Exiting from ready produces exit_requested and then exit, and run returns the code 3
        // given here.
        if (e.kind == RunEventKind::ready) handle.exit(3);
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"setup", "facility ready", "program ready",
                                                  "facility exit_requested", "program exit_requested",
                                                  "facility exit", "program exit"}));
}

// When the only window closes, the app reports its destruction and then ends the loop on its own,
// with code 0.
TEST(Run, ClosingTheLastWindowEndsTheLoop) {
    TempHome home;
    EventLog log;
    AppBuilder builder = mtest::test_builder();
    App app = mtest::build(builder);
    int code = app.run([&](const AppHandle& handle, const RunEvent& e) {
        // The window label is appended only when the event carries one, giving for example
        // "window_destroyed main".
        log.add(kind_name(e.kind) + (e.window.empty() ? "" : " " + e.window));
        if (e.kind == RunEventKind::ready) {
            EXPECT_TRUE(handle.get_window("main"));
            // As the window's own close button would: the backend reports it.
            EXPECT_TRUE(AppCore::of(handle)->backend->window_action("main", WindowAction::close));
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"ready", "window_destroyed main", "exit_requested", "exit"}));
}

// Labels match case-sensitively, and the main window holds one web view with the same label. The
// mock backend records each title, navigation and script it receives, in order.
TEST(Run, WindowsAreFoundByLabel) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        EXPECT_FALSE(handle.get_window("Main"));
        ASSERT_EQ(main->webviews().size(), 1u);
        EXPECT_EQ(main->webviews()[0].label(), "main");
        EXPECT_EQ(main->webviews()[0].window()->label(), "main");
        EXPECT_EQ(main->title().value(), "Testapp");
        ASSERT_TRUE(main->set_title("Alpha \u2014 Testapp"));
        EXPECT_EQ(main->title().value(), "Alpha \u2014 Testapp");
        EXPECT_EQ(main->inner_size().value(), (LogicalSize{800, 600}));
        auto editor = Url::parse("http://127.0.0.1:41000/?admin=1");
        ASSERT_TRUE(main->navigate(*editor));
        EXPECT_EQ(handle.get_webview("main")->url().value(), "http://127.0.0.1:41000/?admin=1");
        ASSERT_TRUE(main->eval("location.reload()"));
        auto record = mock::window_record(handle, "main");
        EXPECT_EQ(record->titles, std::vector<std::string>{"Alpha \u2014 Testapp"});
        EXPECT_EQ(record->navigations, std::vector<std::string>{"http://127.0.0.1:41000/?admin=1"});
        EXPECT_EQ(record->scripts, std::vector<std::string>{"location.reload()"});
        // A second window of the same label is an error, not a second window.
        auto again = WindowBuilder(handle, "main", AppPage{"index.html"}).build();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "a window with the label `main` already exists");
        EXPECT_EQ(handle.app_page_url("index.html").str(), "app://localhost/index.html");
    });
}

// An exception thrown in the driver function does not leave the loop running; run_driven throws it
// again once the loop has ended.
TEST(Run, ADriverFailureIsRethrownAfterTheLoop) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    App app = mtest::build(builder);
    EXPECT_THROW(testing::run_driven(app, mtest::ignore_events, [](const AppHandle&) { throw std::logic_error("x"); }),
                 std::logic_error);
}

TEST(Run, MenuBuilderErrorsFailTheBuild) {
    AppBuilder builder = mtest::test_builder();
    builder.menu([](const AppHandle&) -> Result<MenuBar> { return err("no menu today"); });
    // build is called directly, not through mtest::build, so the failed Result can be inspected.
    auto app = builder.build(mtest::test_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "no menu today");
}

// Panics on the main thread end the program with one line and code 101.
class MainThreadPanic : public ::testing::Test {
protected:
    // The threadsafe style starts the death test's child process afresh instead of forking a
    // process that may already run other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A failed setup becomes a panic that prefixes its message with "Failed to setup app: ". The
// anchored pattern requires that one line to be all of stderr.
TEST_F(MainThreadPanic, FromTheSetupStep) {
    EXPECT_EXIT(
        {
            TempHome home;
            AppBuilder builder;
            builder.setup([](App&) -> Result<void> { return err("No window"); });
            App app = mtest::build(builder);
            app.run(mtest::ignore_events);
        },
        ::testing::ExitedWithCode(101), "^thread 'main' panicked: Failed to setup app: No window\n$");
}

TEST_F(MainThreadPanic, FromTheCommandHandler) {
    EXPECT_EXIT(
        {
            TempHome home;
            AppBuilder builder = mtest::test_builder();
            builder.invoke_handler([](const AppHandle& app, CommandCall&) -> bool {
                // Panics because AppState is never managed in this app; the handler runs on the
                // main thread, so the process exits.
                app.state<mirefold_desktop::AppState>();
                return true;
            });
            mtest::drive(builder, [](const AppHandle& handle) { (void)mock::invoke_wait(handle, "list_sites"); });
        },
        ::testing::ExitedWithCode(101),
        "^thread 'main' panicked: state\\(\\) called before manage\\(\\) for mirefold_desktop::AppState\n$");
}

// Both a panic in a menu listener and an exception in a run-event callback end the process the
// same way.
TEST_F(MainThreadPanic, FromAMenuListenerAndARunEventCallback) {
    EXPECT_EXIT(
        {
            TempHome home;
            AppBuilder builder = mtest::test_builder();
            builder.on_menu_event([](const AppHandle&, MenuEvent e) { panic("menu " + e.id); });
            mtest::drive(builder, [](const AppHandle& h) { mock::menu_event(h, "sites"); });
        },
        ::testing::ExitedWithCode(101), "^thread 'main' panicked: menu sites\n$");
    EXPECT_EXIT(
        {
            TempHome home;
            AppBuilder builder = mtest::test_builder();
            App app = mtest::build(builder);
            app.run([](const AppHandle&, const RunEvent& e) {
                // A plain std::runtime_error, not a Panic, is reported as a panic with its what()
                // text.
                if (e.kind == RunEventKind::ready) throw std::runtime_error("poisoned");
            });
        },
        ::testing::ExitedWithCode(101), "^thread 'main' panicked: poisoned\n$");
}

}  // namespace
}  // namespace shell

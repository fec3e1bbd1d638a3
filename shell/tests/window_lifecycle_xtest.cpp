// The window as created, and the ways the app ends: closing the last window,
// and the quit signals.

#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "window_test_app.h"

namespace xtest {
namespace {

TEST(WindowLifecycle, StartsWithItsTitleSizesAndMenuBar) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle& handle, const shell::WebView&) {
        auto window = handle.get_window("main");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->title().value(), "Shell Test");
        EXPECT_EQ(window->inner_size().value(), (shell::LogicalSize{800, 600}));
        int min_w = 0, min_h = 0, outer_h = 0, view_h = 0;
        on_main([&] {
            WebKitWebView* view = main_view();
            gtk_widget_get_size_request(GTK_WIDGET(view), &min_w, &min_h);
            outer_h = gtk_widget_get_height(GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(view))));
            view_h = gtk_widget_get_height(GTK_WIDGET(view));
        });
        EXPECT_EQ(min_w, 400);
        EXPECT_EQ(min_h, 300);
        // The menu bar comes on top of the inner size.
        EXPECT_GT(outer_h, view_h);
        EXPECT_EQ(window_count(), 1);
    });
}

TEST(WindowLifecycle, ClosingTheLastWindowEndsTheApp) {
    TempHome home;
    Recorder rec;
    int code = run_on_local_page(rec, record_events(rec), [&](const shell::AppHandle& handle, const shell::WebView&) {
        on_main([] { gtk_window_close(GTK_WINDOW(gtk_application_get_windows(gtk_app())->data)); });
        EXPECT_TRUE(shell::testing::wait_until([&] { return exited(rec); }));
        EXPECT_FALSE(handle.get_window("main").has_value());
    });
    EXPECT_EQ(code, 0);
    auto events = rec.copy(rec.run_events);
    EXPECT_NE(std::find(events.begin(), events.end(), shell::RunEventKind::window_destroyed), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), shell::RunEventKind::exit_requested), events.end());
    EXPECT_EQ(events.back(), shell::RunEventKind::exit);
}

// Each app owns its web context and network session: the second one
// registers the schemes anew, and nothing calls into the first one's freed
// backend. Each app is gone before the next one is built.
TEST(WindowLifecycle, TwoAppsOneAfterTheOtherInOneProcess) {
    TempHome home;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Recorder rec;
        int code = run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
            auto answer = shell::testing::eval_async(
                view, "return [window.selfRan === true, await window.__SHELL__.invoke('list_sites', {round: " +
                          std::to_string(round) + "})];");
            EXPECT_EQ(text_of(answer), fmt::format("[true,{{\"args\":{{\"round\":{}}}}}]", round));
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(rec.copy(rec.commands), std::vector<std::string>{"list_sites"});
    }
}

// A web process that dies just as the app ends: the recovery it would get
// goes with the app, holding nothing of it (neither the view nor the backend).
TEST(WindowLifecycle, ARecoveryDueAsTheAppEndsGoesWithIt) {
    TempHome home;
    Recorder rec;
    bool view_gone = false;  // main thread
    run_on_local_page(rec, [&](const shell::AppHandle& handle, const shell::WebView&) {
        on_main([&] {
            WebKitWebView* view = main_view();
            g_object_weak_ref(
                G_OBJECT(view), [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &view_gone);
            // As WebKit reports a crash, and the app asked to end in the same turn of the loop.
            g_signal_emit_by_name(view, "web-process-terminated", WEBKIT_WEB_PROCESS_CRASHED);
            handle.exit(0);
        });
    });
    // The app is gone: its windows went with it.
    EXPECT_TRUE(view_gone) << "something the backend scheduled still holds the web view";
    // Whatever it left behind gets its turn (a use after free shows under ASan).
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// A task may still hold a handle when the app ends: the windows, the views
// and the loop go with the App, on the main thread, and the handle's calls
// fail from then on; the core goes with the handle, off the main thread.
TEST(WindowLifecycle, TheEngineGoesWithTheAppThoughATaskHoldsAHandle) {
    TempHome home;
    Recorder rec;
    bool view_gone = false;  // main thread
    std::optional<shell::AppHandle> kept;
    run_on_local_page(rec, [&](const shell::AppHandle& handle, const shell::WebView&) {
        kept = handle;
        on_main([&] {
            g_object_weak_ref(
                G_OBJECT(main_view()), [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &view_gone);
        });
    });
    EXPECT_TRUE(view_gone) << "the web view outlived the App";
    ASSERT_TRUE(kept);
    auto window = kept->get_window("main");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->title().ok());
    std::thread([&] {
        EXPECT_FALSE(window->title().ok());
        window.reset();
        kept.reset();
    }).join();
}

class QuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignal, EndsTheAppTheNormalWay) {
    TempHome home;
    Recorder rec;
    int code = run_on_local_page(rec, record_events(rec), [&](const shell::AppHandle&, const shell::WebView&) {
        ASSERT_EQ(kill(getpid(), GetParam()), 0);
        EXPECT_TRUE(shell::testing::wait_until([&] { return exited(rec); }));
    });
    EXPECT_EQ(code, 0);
    auto events = rec.copy(rec.run_events);
    EXPECT_NE(std::find(events.begin(), events.end(), shell::RunEventKind::exit_requested), events.end());
    EXPECT_EQ(events.back(), shell::RunEventKind::exit);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

}  // namespace
}  // namespace xtest

// The app stays in hand when every frame takes longer than the display's
// refresh (a slow machine, software rendering, a sanitizer build): work
// posted to the main thread still runs, and SIGTERM still ends it.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "real_app.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(SlowFrames, ASiteStillOpensAndSigtermStillQuits) {
    TempHome home;
    std::atomic<bool> ended{false};
    std::atomic<bool> quit_in_time{false};
    std::thread driver;
    auto steps = [&](const shell::AppHandle& app) {
        shell::WebView view = main_view(app);
        ASSERT_TRUE(wait_launcher(view)) << url_of(view);
        // 40 ms a frame: more than twice a 60 Hz refresh interval.
        shell::testing::SlowFrames slow(view, 40ms);
        std::this_thread::sleep_for(300ms);
        create_site(view, "Slow Frames");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s)) << url_of(view);
        EXPECT_TRUE(shell::testing::wait_until([&] { return title_of(app) == "Slow Frames \u2014 Mirefold"; }, 10s))
            << title_of(app);
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        quit_in_time = shell::testing::wait_until([&] { return ended.load(); }, 10s);
        // Leaving, the frames speed up again, so a loop that missed the signal can still end.
    };
    shell::App app = build_app(app_builder());
    int code = app.run([&](const shell::AppHandle& handle, const shell::RunEvent& event) {
        on_run_event(handle, event);
        if (event.kind == shell::RunEventKind::ready && !driver.joinable())
            driver = std::thread([&, handle] {
                try {
                    steps(handle);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
                handle.exit(0);
            });
    });
    ended = true;
    if (driver.joinable()) driver.join();
    EXPECT_TRUE(quit_in_time) << "the app did not end within 10 s of SIGTERM";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirefold_desktop

/*
 * Checks the launcher window that the app's setup builds, run against the mock shell: the options
 * it is built with, when main_window finds it, that nothing the window keeps holds the app, which
 * new-window addresses go to the default handler, and how downloads are shown. Each test runs
 * under a TempHome and drives the app through shell::mock calls that play the events a web view
 * would report. The download tests share one slot in AppState: a request writes its destination
 * there, and a finish that names no file of its own takes the slot's path and empties it.
 */
#include "app/main_window.h"

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "mock_app.h"
#include "shell/dialog.h"
#include "shell/log_capture.h"
#include "shell/mock.h"
#include "shell/opener.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::run_mock_app;

TEST(MainWindow, SetupCreatesTheLauncherWindow) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        auto rec = shell::mock::window_record(app, "main");
        ASSERT_TRUE(rec);
        const auto& options = rec->options;
        EXPECT_EQ(options.label, "main");
        ASSERT_TRUE(std::holds_alternative<shell::AppPage>(options.page));
        EXPECT_EQ(std::get<shell::AppPage>(options.page).path, "index.html");
        EXPECT_EQ(options.title, "Mirefold");
        // Sizes are logical; the minimum is optional in the options, so it is asserted present
        // before its value is compared.
        EXPECT_EQ(options.inner_size, (shell::LogicalSize{1440.0, 900.0}));
        ASSERT_TRUE(options.min_inner_size);
        EXPECT_EQ(*options.min_inner_size, (shell::LogicalSize{960.0, 600.0}));
        // Drag and drop is off and both handlers are set; what they do is covered by the
        // new-window and download tests below.
        EXPECT_FALSE(options.drag_drop_enabled);
        EXPECT_TRUE(options.on_new_window);
        EXPECT_TRUE(options.on_download);

        // main_window needs a window labelled main that holds a web view labelled main; the next
        // two tests show that either half alone is refused.
        auto main = main_window(app);
        ASSERT_TRUE(main);
        EXPECT_EQ(main->window.label(), "main");
        EXPECT_EQ(main->webview.label(), "main");
    });
}

// The window's handlers are given the app when they are called, so nothing
// they keep holds it: the app, and what it manages, goes with its last handle.
TEST(MainWindow, TheAppGoesWithItsLastHandle) {
    TempHome home;
    // Sets the shared flag when destroyed, so the flag tells whether the app's managed state was
    // released once the app went out of scope.
    struct Sentinel {
        explicit Sentinel(std::shared_ptr<bool> gone) : gone(std::move(gone)) {}
        ~Sentinel() { *gone = true; }
        std::shared_ptr<bool> gone;
    };
    auto gone = std::make_shared<bool>(false);
    {
        shell::App app = build_app(app_builder());
        app.handle().manage(std::make_shared<Sentinel>(gone));
        // Waiting for the main window's record makes sure setup ran and the window's handlers were
        // installed before the app is dropped.
        shell::testing::run_driven(app, on_run_event, [](const shell::AppHandle& handle) {
            ASSERT_TRUE(shell::testing::wait_until([&] { return shell::mock::window_record(handle, "main").has_value(); }));
        });
    }
    EXPECT_TRUE(*gone) << "something the app keeps holds the app";
}

TEST(MainWindow, WindowWithAForeignWebViewDoesNotCount) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        ASSERT_TRUE(main_window(app));
        // Once a web view labelled other joins window main, main_window returns nothing.
        shell::mock::add_webview(app, "main", "other");
        EXPECT_FALSE(main_window(app));
    });
}

// An app whose setup makes window "side" and then puts web view "main" into it.
TEST(MainWindow, WebViewMainInAnotherWindowDoesNotCount) {
    TempHome home;
    // A builder of its own, whose setup makes only window side, so no launcher window exists.
    shell::AppBuilder builder;
    builder.facility(shell::opener::facility())
        .manage(std::make_shared<AppState>())
        .setup([](shell::App& app) -> shell::Result<void> {
            auto side = shell::WindowBuilder(app.handle(), "side", shell::AppPage{"index.html"}).build();
            if (!side) return shell::err(side.error());
            return {};
        });
    auto app = builder.build(shell::Context{});
    ASSERT_TRUE(app) << app.error();
    // Run events are ignored here instead of going to on_run_event.
    auto ignore = [](const shell::AppHandle&, const shell::RunEvent&) {};
    shell::testing::run_driven(*app, ignore, [](const shell::AppHandle& handle) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return handle.get_window("side").has_value(); }));
        EXPECT_FALSE(main_window(handle));  // no web view "main" at all
        // A web view main now exists, but inside window side, and main_window still refuses it.
        shell::mock::add_webview(handle, "side", "main");
        ASSERT_TRUE(handle.get_webview("main"));
        EXPECT_FALSE(main_window(handle));
    });
}

TEST(MainWindow, OnlyWebAndMailAddressesOfNewWindowRequestsGoToTheDefaultHandler) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        // Accepted: http, https, mailto and tel, with the scheme matched regardless of case, as
        // the uppercase HTTPS address shows.
        const std::vector<std::string> external = {"https://wordpress.org/", "http://127.0.0.1:41000/?p=1",
                                                   "mailto:someone@example.com", "tel:+15550100", "HTTPS://EXAMPLE.COM/"};
        // Refused: other schemes, the app's own app and ipc addresses, empty, leading-space,
        // scheme-relative and malformed addresses, and ones whose query or line break must not
        // reach the log.
        const std::vector<std::string> refused = {
            "file:///etc/hostname", "file:///home/u/app.desktop", "app://localhost/index.html", "ipc://localhost/list_sites",
            "data:text/html,<script>1</script>", "javascript:alert(1)", "nosuchscheme:thing", "ftp://example.com/",
            "about:blank", "", " https://example.com/", "//example.com/", "http\\:x",
            "file:///home/u/launch.desktop?token=s3cret#frag", "data:text/plain,one\nline"};
        // Refused addresses are sent first, so opened_urls must equal external exactly, in order,
        // with nothing refused among them.
        std::vector<std::string> all = refused;
        all.insert(all.end(), external.begin(), external.end());
        shell::testing::LogCapture log;
        for (const auto& url : all) shell::mock::new_window_request(app, "main", url);
        EXPECT_EQ(shell::mock::opened_urls(app), external);
        // Each refusal is one line naming the address without its query.
        const std::vector<std::string> failures = log.failures();
        ASSERT_EQ(failures.size(), refused.size());
        EXPECT_EQ(failures[0], "Opening file:///etc/hostname outside the app failed: "
                               "Only http, https, mailto and tel addresses can be opened");
        // No failure line may hold a line break or the query's token from the launch.desktop
        // address.
        for (const auto& line : failures) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        for (const auto& line : failures) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        // A refused address never becomes a window label, and window main never navigates.
        EXPECT_FALSE(app.get_window("nosuchscheme:thing"));
        auto rec = shell::mock::window_record(app, "main");
        EXPECT_TRUE(rec->navigations.empty());
    });
}

// Downloads go through the window's own handler, as the web view reports them.
class Downloads : public ::testing::Test {
protected:
    // Creates Downloads under the temporary home; with create false only the path is returned, for
    // a file that arrives late or never.
    fs::path file(const std::string& name, bool create = true) {
        fs::path p = m_home.home() / "Downloads" / name;
        fs::create_directories(p.parent_path());
        if (create) std::ofstream(p) << name;
        return p;
    }
    // Sends a download request and returns whether the handler lets it go on; the destination must
    // come back unchanged.
    static bool requested(const shell::AppHandle& app, const fs::path& destination) {
        shell::DownloadEvent event = shell::DownloadRequested{"https://example.com/x", destination};
        bool go_on = shell::mock::download_event(app, "main", event);
        EXPECT_EQ(std::get<shell::DownloadRequested>(event).destination, destination) << "destination changed";
        return go_on;
    }
    // With no path the finish names no file, so the handler falls back on the slot.
    static bool finished(const shell::AppHandle& app, bool success, std::optional<fs::path> path = std::nullopt) {
        shell::DownloadEvent event = shell::DownloadFinished{"https://example.com/x", std::move(path), success};
        return shell::mock::download_event(app, "main", event);
    }
    // A copy of the shared download slot, read under its lock.
    static std::optional<fs::path> slot(const shell::AppHandle& app) {
        return app.state<AppState>().download.with_lock([](auto& s) { return s; });
    }
    static std::vector<fs::path> shown(const shell::AppHandle& app) { return shell::mock::shown_items(app); }

    TempHome m_home;
};

TEST_F(Downloads, SuccessShowsTheFileAndEmptiesTheSlot) {
    fs::path a = file("a.zip");
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_FALSE(slot(app));
        EXPECT_TRUE(requested(app, a));
        EXPECT_EQ(slot(app), a);
        EXPECT_TRUE(finished(app, true));
        // Shown paths are canonical, which needs the file to exist when the download finishes.
        EXPECT_EQ(shown(app), std::vector<fs::path>{fs::canonical(a)});
        EXPECT_FALSE(slot(app));
    });
}

TEST_F(Downloads, FailureShowsNothingAndEmptiesTheSlot) {
    fs::path a = file("a.zip");
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_TRUE(requested(app, a));
        EXPECT_TRUE(finished(app, false));
        EXPECT_TRUE(shown(app).empty());
        EXPECT_FALSE(slot(app));
    });
}

TEST_F(Downloads, FileGoneByTheFinishShowsNothing) {
    fs::path a = file("a.zip", false);
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_TRUE(requested(app, a));
        shell::testing::LogCapture log;
        EXPECT_TRUE(finished(app, true));
        EXPECT_TRUE(shown(app).empty());
        // The failure names the destination and the OS error, and the slot is emptied all the
        // same.
        EXPECT_EQ(log.failures(), std::vector<std::string>{"Showing the download " + a.string() +
                                                            " failed: No such file or directory (os error 2)"});
        EXPECT_FALSE(slot(app));
    });
}

TEST_F(Downloads, OverlappingDownloadsShareTheSlot) {
    fs::path a = file("a.zip");
    fs::path b = file("b.zip");
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_TRUE(requested(app, a));
        EXPECT_TRUE(requested(app, b));
        // There is one slot, so the second request overwrites the first and a's destination is
        // lost.
        EXPECT_EQ(slot(app), b);
        // The first finish takes the second request's destination, never the first's.
        EXPECT_TRUE(finished(app, true));
        EXPECT_EQ(shown(app), std::vector<fs::path>{fs::canonical(b)});
        EXPECT_FALSE(slot(app));
        // The second finds the slot empty.
        EXPECT_TRUE(finished(app, true));
        // With the slot empty and no path given, this finish shows nothing new.
        EXPECT_EQ(shown(app), std::vector<fs::path>{fs::canonical(b)});
    });
}

TEST_F(Downloads, OverlapWhoseSecondFileIsNotThereYetShowsNothing) {
    fs::path a = file("a.zip");
    fs::path b = file("b.zip", false);
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_TRUE(requested(app, a));
        EXPECT_TRUE(requested(app, b));
        EXPECT_TRUE(finished(app, true));
        // b is missing at the first finish, so nothing shows but the slot is still emptied; the
        // second finish, after b appears, finds the slot empty.
        EXPECT_TRUE(shown(app).empty());
        std::ofstream(b) << "late";
        EXPECT_TRUE(finished(app, true));
        EXPECT_TRUE(shown(app).empty());
        EXPECT_FALSE(slot(app));
    });
}

// As the web view reports them: each finish names its own file.
TEST_F(Downloads, OverlappingDownloadsEachShowTheirOwnFile) {
    fs::path a = file("a.zip");
    fs::path b = file("b.zip", false);
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_TRUE(requested(app, a));
        EXPECT_TRUE(requested(app, b));
        // The first one finishes while the second's file is not there yet.
        EXPECT_TRUE(finished(app, true, a));
        EXPECT_EQ(shown(app), std::vector<fs::path>{fs::canonical(a)});
        // A finish naming its own file left the slot alone, so b's destination waits for b's own
        // finish.
        EXPECT_EQ(slot(app), b);
        std::ofstream(b) << "late";
        EXPECT_TRUE(finished(app, true, b));
        EXPECT_EQ(shown(app), (std::vector<fs::path>{fs::canonical(a), fs::canonical(b)}));
        EXPECT_FALSE(slot(app));
        // In the other order too, and a failed one shows nothing.
        EXPECT_TRUE(requested(app, a));
        EXPECT_TRUE(requested(app, b));
        // A finish naming the slot's destination empties it whether it failed or not; one naming
        // another file, as c below, leaves it.
        EXPECT_TRUE(finished(app, false, b));
        EXPECT_FALSE(slot(app));
        EXPECT_TRUE(finished(app, true, a));
        EXPECT_EQ(shown(app), (std::vector<fs::path>{fs::canonical(a), fs::canonical(b), fs::canonical(a)}));
        EXPECT_FALSE(slot(app));
    });
}

TEST_F(Downloads, FinishWithAPathShowsItAndLeavesTheSlot) {
    fs::path a = file("a.zip");
    fs::path c = file("c.zip");
    run_mock_app([&](const shell::AppHandle& app) {
        EXPECT_TRUE(requested(app, a));
        // c was never requested, yet it is shown, and the slot keeps a.
        EXPECT_TRUE(finished(app, true, c));
        EXPECT_EQ(shown(app), std::vector<fs::path>{fs::canonical(c)});
        EXPECT_EQ(slot(app), a);
        EXPECT_TRUE(finished(app, false, c));
        EXPECT_EQ(shown(app).size(), 1u);
        EXPECT_EQ(slot(app), a);
    });
}

}  // namespace
}  // namespace mirefold_desktop

// The folder-dialog and opener facilities as native code uses them, and the
// window handlers the mock delivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "mtest_app.h"
#include "shell/log_capture.h"
#include "shell/runtime.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using mtest::TempHome;

// What a picker's callback was given, and whether on the main thread.
struct PickedRecord {
    // Empty when the picker was closed without a choice.
    std::optional<std::filesystem::path> folder;
    bool on_main = false;
    // Defaulted comparison lets whole answer lists be compared with EXPECT_EQ.
    bool operator==(const PickedRecord&) const = default;
};

TEST(Dialog, PickFolderReturnsAtOnceAndAnswersFromItsCallbackOnTheMainThread) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [](const AppHandle& handle) {
        const auto& dialog = handle.state<dialog::Dialog>();
        const Window main = handle.get_window("main").value();
        std::thread::id main_thread;
        // Taken on the main thread so that each callback can tell whether it ran there.
        mock::run_on_main(handle, [&] { main_thread = std::this_thread::get_id(); });
        std::mutex mutex;
        std::vector<PickedRecord> picked;
        // Callbacks may run on another thread than the driver, so the list is guarded by the
        // mutex, and answers() returns a copy taken under the same lock.
        auto record = [&](std::optional<std::filesystem::path> folder) {
            std::lock_guard lock(mutex);
            picked.push_back({std::move(folder), std::this_thread::get_id() == main_thread});
        };
        auto answers = [&] {
            std::lock_guard lock(mutex);
            return picked;
        };

        // Open pickers hold no thread: this one asks from the driver thread,
        // one from the main thread and one from a worker, and each returns.
        mock::hold_pickers(handle);
        // Each call is expected to return while its picker stays open; no answer exists until
        // close_picker runs.
        dialog.pick_folder("From the driver", main, record);
        mock::run_on_main(handle, [&] { dialog.pick_folder("From the loop", main, record); });
        std::promise<void> asked;
        // The promise is set only after pick_folder returns, so a 10 s wait that times out means
        // the worker's call blocked.
        runtime::spawn([&] {
            dialog.pick_folder("From a worker", main, record);
            asked.set_value();
        });
        ASSERT_EQ(asked.get_future().wait_for(10s), std::future_status::ready);
        // The requests from the loop and the worker arrive asynchronously, so the check waits
        // until all three are open; each open picker is listed by its parent window's label.
        ASSERT_TRUE(testing::wait_until([&] { return mock::open_pickers(handle).size() == 3; }, 10s));
        EXPECT_EQ(mock::open_pickers(handle), std::vector<std::string>(3, "main"));
        EXPECT_TRUE(answers().empty());

        // Each answers when it closes, oldest first.
        ASSERT_TRUE(mock::close_picker(handle, std::filesystem::path("/srv/sites/One")));
        ASSERT_TRUE(mock::close_picker(handle, std::nullopt));
        ASSERT_TRUE(mock::close_picker(handle, std::filesystem::path("/srv/sites/Two")));
        // A fourth close finds no open picker and reports false.
        EXPECT_FALSE(mock::close_picker(handle, std::nullopt));
        ASSERT_TRUE(testing::wait_until([&] { return answers().size() == 3; }, 10s));
        // Answers follow close order, and each callback ran on the main thread, even for requests
        // made from the driver or the worker.
        EXPECT_EQ(answers(), (std::vector<PickedRecord>{{std::filesystem::path("/srv/sites/One"), true},
                                                        {std::nullopt, true},
                                                        {std::filesystem::path("/srv/sites/Two"), true}}));
        // Titles are kept in request order.
        EXPECT_EQ(mock::picker_titles(handle),
                  (std::vector<std::string>{"From the driver", "From the loop", "From a worker"}));
    });
}

TEST(Opener, OpensAddressesAndRevealsCanonicalItems) {
    TempHome home;
    // A real folder with a file, plus a symlink "link" pointing to it, so reveal_item can be seen
    // to resolve both the link and the "." component.
    auto real = home.home() / "Sites" / "Alpha";
    std::filesystem::create_directories(real);
    std::ofstream(real / "draft.json") << "{}";
    std::filesystem::create_directory_symlink(real, home.home() / "link");
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [&](const AppHandle& handle) {
        const auto& opener = handle.state<opener::Opener>();
        // A loopback http address is accepted and handed on.
        ASSERT_TRUE(opener.open_url("http://127.0.0.1:41000/"));
        EXPECT_EQ(mock::opened_urls(handle), std::vector<std::string>{"http://127.0.0.1:41000/"});
        // Anything but a web or mail address is refused; the caller says so
        // where it should (a page gets the text, the app's handlers log it).
        testing::LogCapture log;
        auto refused = opener.open_url("file:///home/u/launch.desktop?token=s3cret#frag");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Only http, https, mailto and tel addresses can be opened");
        // A data address, multi-line and long, is refused as well; neither refusal logs a line or
        // opens anything.
        EXPECT_FALSE(opener.open_url("data:text/plain,one\nline " + std::string(1000, 'x')));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(mock::opened_urls(handle).size(), 1u);

        // The item shown is the canonical path: "link" resolved to Sites/Alpha and the "."
        // dropped.
        ASSERT_TRUE(opener.reveal_item(home.home() / "link" / "." / "draft.json"));
        EXPECT_EQ(mock::shown_items(handle), std::vector<std::filesystem::path>{real / "draft.json"});
        // A missing path and the empty path both fail with the error 2 message.
        for (const auto& missing : {home.home() / "nosuch", std::filesystem::path()}) {
            auto shown = opener.reveal_item(missing);
            ASSERT_FALSE(shown) << missing;
            EXPECT_EQ(shown.error(), "No such file or directory (os error 2)");
        }
        // A path that passes through a regular file fails with error 20 instead; no failure shows
        // anything.
        auto through_file = opener.reveal_item(real / "draft.json" / "x");
        ASSERT_FALSE(through_file);
        EXPECT_EQ(through_file.error(), "Not a directory (os error 20)");
        EXPECT_EQ(mock::shown_items(handle).size(), 1u);
    });
}

TEST(WindowHandlers, NewWindowAndDownloadEventsReachTheWindowsHandlers) {
    TempHome home;
    const std::filesystem::path elsewhere = home.home() / "elsewhere.zip";
    std::vector<std::string> asked;
    std::vector<std::string> downloads;
    AppBuilder builder;
    // Only the opener facility, and one window carrying both handlers, which write into the
    // vectors captured by reference.
    builder.facility(opener::facility()).setup([&](App& app) -> Result<void> {
        auto made = WindowBuilder(app.handle(), "main", AppPage{"index.html"})
                        .on_new_window([&](const WebView&, const NewWindowRequest& r) { asked.push_back(r.url); })
                        .on_download([&](const WebView& view, DownloadEvent& event) {
                            // DownloadEvent is a variant: a started download is redirected to
                            // elsewhere and answered true; any other event is recorded as
                            // "finished" and answered false.
                            if (auto* started = std::get_if<DownloadRequested>(&event)) {
                                downloads.push_back(view.label() + " " + started->url);
                                started->destination = elsewhere;
                                return true;
                            }
                            downloads.push_back("finished");
                            return false;
                        })
                        .build();
        if (!made) return err(made.error());
        return {};
    });
    mtest::drive(builder, [&](const AppHandle& handle) {
        mock::new_window_request(handle, "main", "https://example.com/");
        DownloadEvent started = DownloadRequested{"https://example.com/a.zip", home.home() / "a.zip"};
        EXPECT_TRUE(mock::download_event(handle, "main", started));
        // The handler changed the event in place, so the caller sees the new destination.
        EXPECT_EQ(std::get<DownloadRequested>(started).destination, elsewhere);
        DownloadEvent finished = DownloadFinished{"https://example.com/a.zip", std::nullopt, true};
        // The result of download_event is the handler's return value.
        EXPECT_FALSE(mock::download_event(handle, "main", finished));
        // No such window: nobody to ask, the download goes on.
        EXPECT_TRUE(mock::download_event(handle, "side", finished));
    });
    // Checked after drive returns and the app has stopped, so no handler can still be adding to
    // the vectors.
    EXPECT_EQ(asked, std::vector<std::string>{"https://example.com/"});
    EXPECT_EQ(downloads, (std::vector<std::string>{"main https://example.com/a.zip", "finished"}));
}

}  // namespace
}  // namespace shell

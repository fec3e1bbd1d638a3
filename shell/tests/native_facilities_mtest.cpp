// The folder-dialog and opener facilities as native code uses them, and the
// window handlers the mock delivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "mtest_app.h"
#include "shell/log_capture.h"
#include "shell/panic.h"
#include "shell/runtime.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using mtest::TempHome;

TEST(Dialog, PickFolderWaitsOnAWorkerForTheMainThreadsPicker) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [](const AppHandle& handle) {
        mock::queue_folder_pick(handle, std::filesystem::path("/srv/sites/One"));
        mock::queue_folder_pick(handle, std::nullopt);
        const auto& dialog = handle.state<dialog::Dialog>();
        std::vector<std::optional<std::filesystem::path>> picked;
        for (int i = 0; i < 3; ++i) {
            auto done = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
            auto future = done->get_future();
            runtime::spawn([&dialog, done] { done->set_value(dialog.pick_folder("Open Site Folder")); });
            ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
            picked.push_back(future.get());
        }
        EXPECT_EQ(picked, (std::vector<std::optional<std::filesystem::path>>{
                              std::filesystem::path("/srv/sites/One"), std::nullopt, std::nullopt}));
        EXPECT_EQ(mock::picker_titles(handle), std::vector<std::string>(3, "Open Site Folder"));

        std::string text;
        mock::run_on_main(handle, [&] {
            try {
                dialog.pick_folder("x");
            } catch (const Panic& p) {
                text = p.what();
            }
        });
        EXPECT_EQ(text, "Dialog::pick_folder must not be called on the main thread");
    });
}

TEST(Opener, OpensAddressesAndRevealsCanonicalItems) {
    TempHome home;
    auto real = home.home() / "Sites" / "Alpha";
    std::filesystem::create_directories(real);
    std::ofstream(real / "draft.json") << "{}";
    std::filesystem::create_directory_symlink(real, home.home() / "link");
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [&](const AppHandle& handle) {
        const auto& opener = handle.state<opener::Opener>();
        ASSERT_TRUE(opener.open_url("http://127.0.0.1:41000/"));
        EXPECT_EQ(mock::opened_urls(handle), std::vector<std::string>{"http://127.0.0.1:41000/"});
        // Anything but a web or mail address is refused; the caller says so
        // where it should (a page gets the text, the app's handlers log it).
        testing::LogCapture log;
        auto refused = opener.open_url("file:///home/u/launch.desktop?token=s3cret#frag");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Only http, https, mailto and tel addresses can be opened");
        EXPECT_FALSE(opener.open_url("data:text/plain,one\nline " + std::string(1000, 'x')));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(mock::opened_urls(handle).size(), 1u);

        ASSERT_TRUE(opener.reveal_item(home.home() / "link" / "." / "draft.json"));
        EXPECT_EQ(mock::shown_items(handle), std::vector<std::filesystem::path>{real / "draft.json"});
        for (const auto& missing : {home.home() / "nosuch", std::filesystem::path()}) {
            auto shown = opener.reveal_item(missing);
            ASSERT_FALSE(shown) << missing;
            EXPECT_EQ(shown.error(), "No such file or directory (os error 2)");
        }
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
    builder.facility(opener::facility()).setup([&](App& app) -> Result<void> {
        auto made = WindowBuilder(app.handle(), "main", AppPage{"index.html"})
                        .on_new_window([&](const NewWindowRequest& r) { asked.push_back(r.url); })
                        .on_download([&](const WebView& view, DownloadEvent& event) {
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
        EXPECT_EQ(std::get<DownloadRequested>(started).destination, elsewhere);
        DownloadEvent finished = DownloadFinished{"https://example.com/a.zip", std::nullopt, true};
        EXPECT_FALSE(mock::download_event(handle, "main", finished));
        // No such window: nobody to ask, the download goes on.
        EXPECT_TRUE(mock::download_event(handle, "side", finished));
    });
    EXPECT_EQ(asked, std::vector<std::string>{"https://example.com/"});
    EXPECT_EQ(downloads, (std::vector<std::string>{"main https://example.com/a.zip", "finished"}));
}

}  // namespace
}  // namespace shell

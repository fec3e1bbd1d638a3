// The main road in the real app: the launcher page, the menu, the stand-in
// server, under Xvfb.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "real_app.h"
#include "sites/registry.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

TEST(MainRoad, CreateSwitchBackOpenAnotherAndQuit) {
    TempHome home;
    pid_t first = -1, second = -1;
    uint16_t first_port = 0;
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        EXPECT_EQ(title_of(app), "Mirefold");
        EXPECT_EQ(js(view, "return document.getElementById('sites-folder').textContent;"),
                  sites_root(home).string());

        // A new site from a typed name.
        create_site(view, "  Harbor Bakery ");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s)) << url_of(view);
        first_port = editor_port(url_of(view));
        EXPECT_EQ(url_of(view), editor_url(first_port));
        EXPECT_TRUE(shell::testing::wait_until([&] { return title_of(app) == "Harbor Bakery \u2014 Mirefold"; }, 5s))
            << title_of(app);
        const fs::path folder = sites_root(home) / "Harbor Bakery";
        EXPECT_TRUE(fs::is_directory(folder));

        first = logged_pid(server_log_path());
        ASSERT_GT(first, 0);
        const std::string log = read_text(server_log_path());
        EXPECT_NE(log.find(fmt::format("args: --data {} --port {} --host 127.0.0.1", folder.string(), first_port)),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(fmt::format("MIREFOLD_PARENT_PID={}\n", ::getpid())), std::string::npos) << log;
        EXPECT_NE(log.find("MIREFOLD_APP=desktop\n"), std::string::npos) << log;
        settle(view);

        // Sites… by its accelerator: the launcher with the running site marked.
        ASSERT_TRUE(launcher_by_accelerator(app, view, "ctrl+shift+o", "sites")) << url_of(view);
        EXPECT_EQ(title_of(app), "Mirefold");
        ASSERT_TRUE(wait_js(view, "document.querySelector('#sites li .badge')"))
            << url_of(view) << " titled " << title_of(app) << "\n" << read_text(server_log_path());
        EXPECT_EQ(js(view, "return document.querySelector('#sites li strong').textContent;"), "Harbor Bakery OPEN");
        EXPECT_EQ(js(view, "return document.querySelector('#sites li button.primary').textContent.trim();"),
                  "Back to editor");

        // Back to editor: same server.
        js(view, "document.querySelector('#sites li button.primary').click(); return true;");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 15s)) << url_of(view);
        EXPECT_EQ(editor_port(url_of(view)), first_port);
        EXPECT_EQ(logged_pid(server_log_path()), first);
        EXPECT_FALSE(process_gone(first));

        // New Site… and another site: the first server is killed and reaped.
        settle(view);
        ASSERT_TRUE(launcher_by_accelerator(app, view, "ctrl+shift+n", "new")) << url_of(view);
        // The page focuses the field once its list has come, after the folder line the launcher wait sees.
        EXPECT_TRUE(wait_js(view, "document.activeElement && document.activeElement.id === 'new-name'", 5s))
            << js(view, "return document.activeElement && document.activeElement.id;");
        create_site(view, "Second");
        ASSERT_TRUE(shell::testing::wait_until([&] { return title_of(app) == "Second \u2014 Mirefold"; }, 40s))
            << title_of(app);
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 5s));
        second = logged_pid(server_log_path());
        EXPECT_GT(second, 0);
        EXPECT_NE(second, first);
        EXPECT_TRUE(process_gone(first)) << "first server " << first << " still there";

        auto sites = load_sites();
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites[0].name, "Second");
        EXPECT_EQ(sites[1].path, folder.string());
    });
    ASSERT_GT(second, 0);
    EXPECT_TRUE(process_gone(second)) << "server " << second << " outlived the app";
}

TEST(MainRoad, FirstLoadReopensTheNewestSiteWhoseFolderExists) {
    TempHome home;
    const fs::path gone = sites_root(home) / "Gone";
    const fs::path kept = sites_root(home) / "Kept";
    const fs::path older = sites_root(home) / "Older";
    fs::create_directories(kept);
    fs::create_directories(older);
    std::ofstream(kept / "draft.json") << R"({"site":{"name":"Kept & Co"}})";
    ASSERT_TRUE(save_sites({{gone.string(), "Gone", 30}, {kept.string(), "Old name", 20}, {older.string(), "Older", 10}}));

    pid_t pid = -1;
    run_real_app([&](const shell::AppHandle& app) {
        shell::WebView view = main_view(app);
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s)) << url_of(view);
        EXPECT_EQ(title_of(app), "Kept & Co \u2014 Mirefold");
        pid = logged_pid(server_log_path());
        EXPECT_NE(read_text(server_log_path()).find("args: --data " + kept.string() + " "), std::string::npos);

        // Later loads in the same run stay on the list.
        settle(view);
        ASSERT_TRUE(launcher_by_accelerator(app, view, "ctrl+shift+o", "sites")) << url_of(view);
        js(view, "location.replace(location.href.split('#')[0]); return true;");
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(wait_launcher(view));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(js(view, "return sessionStorage.getItem('mf:started');"), "1");
        EXPECT_TRUE(js(view, "return document.getElementById('starting').hidden;").get<bool>());
        EXPECT_EQ(url_of(view), app.app_page_url("index.html").str());
    });
    EXPECT_GT(pid, 0);
    if (pid > 0) {
        EXPECT_TRUE(process_gone(pid));
    }
}

TEST(MainRoadFailures, ServerThatExitsShowsItsStatusAndLogTail) {
    TempHome home;
    home.set("MIREFOLD_STAND_IN_EXIT_CODE", "3");
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        create_site(view, "Broken");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden", 40s));
        std::string text = js(view, "return document.getElementById('error').textContent;").get<std::string>();
        std::string tail = log_tail(server_log_path());
        EXPECT_FALSE(tail.empty());
        EXPECT_EQ(text, "The Mirefold server stopped (exit status: 3).\n" + tail);
        EXPECT_FALSE(js(view, "return document.getElementById('home').hidden;").get<bool>());
        EXPECT_EQ(title_of(app), "Mirefold");
        EXPECT_FALSE(current_site(app.state<AppState>()));
    });
}

TEST(MainRoadFailures, RegistryThatCannotBeSavedLeavesTheServerRunning) {
    TempHome home;
    // The data folder's place is taken by a file.
    fs::create_directories(home.data_home());
    std::ofstream(home.data_home() / "com.tallowmarsh.mirefold") << "not a folder";
    pid_t pid = -1;
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        create_site(view, "Unsaved");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden", 40s));
        std::string text = js(view, "return document.getElementById('error').textContent;").get<std::string>();
        auto expected = save_sites({});
        ASSERT_FALSE(expected);
        EXPECT_EQ(text, expected.error());
        EXPECT_NE(text.find("(os error "), std::string::npos) << text;
        pid = logged_pid(server_log_path());
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(process_gone(pid));
        auto site = current_site(app.state<AppState>());
        ASSERT_TRUE(site);
        EXPECT_EQ(site->folder, (sites_root(home) / "Unsaved").string());
        EXPECT_EQ(title_of(app), "Mirefold");
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace mirefold_desktop

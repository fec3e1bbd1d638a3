// The main road in the real app: the launcher page, the menu, the stand-in
// server, under Xvfb.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "real_app.h"
#include "shell/private_display.h"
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

// What a shell command prints on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The X window of the first visible window whose title matches `pattern`
// (xdotool's regular expression), as xprop writes it; empty when none comes.
std::string x_window(const std::string& pattern) {
    const std::string id = output_of(
        fmt::format("timeout 15 xdotool search --sync --onlyvisible --name '{}' 2>/dev/null | head -n 1", pattern));
    return id.empty() ? "" : fmt::format("{:#x}", std::stoul(id));
}

// The page's own pick_folder call, over the launcher: the picker is a modal
// dialog of window main for the window system, the page's other calls answer
// while it is open, and Escape cancels it as a user would: null.
TEST(MainRoad, FolderPickerIsModalToTheWindowAndEscapeAnswersNull) {
    TempHome home;
    shell::testing::PrivateDisplay display(home);  // for Escape's X focus
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        const std::string token = fmt::format("picker-main-{}", ::getpid());
        ASSERT_TRUE(app.get_window("main")->set_title(token));
        const std::string main_window = x_window("^" + token + "$");
        ASSERT_FALSE(main_window.empty());

        auto picked = std::async(std::launch::async, [&] {
            return shell::testing::eval_async(view, "return await window.__SHELL__.invoke('pick_folder', {});", 60s);
        });
        // The title has brackets, which the pattern leaves out.
        const std::string picker = x_window("^Open a Mirefold site folder ");
        ASSERT_FALSE(picker.empty()) << "no picker";
        const std::string props = output_of(fmt::format("xprop -id {} WM_TRANSIENT_FOR _NET_WM_STATE", picker));
        EXPECT_NE(props.find("WM_TRANSIENT_FOR(WINDOW): window id # " + main_window), std::string::npos) << props;
        EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
        EXPECT_EQ(js(view, "return (await window.__SHELL__.invoke('list_sites', {})).length;"), 0);
        EXPECT_EQ(picked.wait_for(0s), std::future_status::timeout);

        // Through the X server's test extension, which needs the X focus.
        // xdotool fails when the window has gone by the key's release.
        const std::string escape =
            fmt::format("timeout 10 xdotool windowfocus --sync {0} key --window {0} Escape >/dev/null 2>&1", picker);
        for (int attempt = 0; attempt < 3; ++attempt) {
            (void)std::system(escape.c_str());
            if (picked.wait_for(3s) == std::future_status::ready) break;
        }
        ASSERT_EQ(picked.wait_for(5s), std::future_status::ready);
        auto answer = picked.get();
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        EXPECT_EQ(url_of(view), "app://localhost/index.html");
    });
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

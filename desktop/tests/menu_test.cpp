/*
 * Checks the app's menu bar and its menu actions on the mock backend. The installed bar is
 * flattened by describe into one text line per item and compared with a fixed list. Menu events
 * are sent by id, and their effects are read back from the mock's window record, opened URLs,
 * shown items and captured log. Each test runs inside run_mock_app with its own TempHome. Tests
 * that need an open site first put one into the app state with record_fake_server, because reveal
 * and preview act only on the recorded server.
 */
#include "app/menu.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mock_app.h"
#include "shell/log_capture.h"
#include "shell/mock.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::run_mock_app;

// Maps each predefined role to the short text used in expected_menu. A separator becomes "---" so
// that separators read as they do in that list.
std::string role_name(shell::PredefinedRole role) {
    using R = shell::PredefinedRole;
    switch (role) {
        case R::about: return "about";
        case R::separator: return "---";
        case R::services: return "services";
        case R::hide: return "hide";
        case R::hide_others: return "hide_others";
        case R::show_all: return "show_all";
        case R::quit: return "quit";
        case R::close_window: return "close_window";
        case R::cut: return "cut";
        case R::copy: return "copy";
        case R::paste: return "paste";
        case R::select_all: return "select_all";
        case R::fullscreen: return "fullscreen";
        case R::minimize: return "minimize";
        case R::maximize: return "maximize";
    }
    // Reached only by a role value the switch does not list. Such a value prints as "?" and would
    // make the menu comparison fail visibly.
    return "?";
}

// Writes the modifiers in a fixed order (primary, shift, alt), then the key. So {primary, shift,
// no alt, "o"} becomes "primary+shift+o". A missing accelerator prints "none", which keeps it
// apart from an accelerator that has a key but no modifiers.
std::string accelerator_text(const std::optional<shell::Accelerator>& a) {
    if (!a) return "none";
    return fmt::format("{}{}{}{}", a->primary ? "primary+" : "", a->shift ? "shift+" : "", a->alt ? "alt+" : "", a->key);
}

// One line per item: "File | sites | Sites… | primary+shift+o", "Edit | cut".
std::vector<std::string> describe(const shell::MenuBar& bar) {
    std::vector<std::string> lines;
    for (const shell::Submenu& sub : bar.submenus) {
        // A disabled submenu adds a line of its own before its items. Because expected_menu has no
        // such line, the comparison also asserts that every submenu is enabled.
        if (!sub.enabled) lines.push_back(sub.title + " DISABLED");
        for (const shell::MenuItem& item : sub.items) {
            // Custom items always print four fields, with "none" when there is no accelerator,
            // plus " DISABLED" when the item is off. Predefined items print only the role, and
            // their label when one is set.
            if (auto* c = std::get_if<shell::CustomItem>(&item)) {
                lines.push_back(fmt::format("{} | {} | {} | {}{}", sub.title, c->id, c->label,
                                            accelerator_text(c->accelerator), c->enabled ? "" : " DISABLED"));
            } else {
                // Any item that is not a CustomItem is read as a PredefinedItem. std::get throws
                // if the variant holds neither.
                auto& p = std::get<shell::PredefinedItem>(item);
                std::string line = sub.title + " | " + role_name(p.role);
                if (p.label) line += " | " + *p.label;
                lines.push_back(line);
            }
        }
    }
    return lines;
}

// The whole bar in order. Only the about item and the custom items carry a label, and separators
// appear as a bare "---".
const std::vector<std::string> expected_menu = {
    "Mirefold | about | About Mirefold",
    "Mirefold | ---",
    "Mirefold | services",
    "Mirefold | ---",
    "Mirefold | hide",
    "Mirefold | hide_others",
    "Mirefold | show_all",
    "Mirefold | ---",
    "Mirefold | quit",
    "File | sites | Sites\u2026 | primary+shift+o",
    "File | new | New Site\u2026 | primary+shift+n",
    "File | open | Open Site Folder\u2026 | primary+o",
    "File | ---",
    "File | reveal | Show Site Folder | none",
    "File | preview | Open Preview in Browser | primary+shift+p",
    "File | ---",
    "File | close_window",
    "Edit | cut",
    "Edit | copy",
    "Edit | paste",
    "Edit | select_all",
    "View | reload | Reload | primary+r",
    "View | fullscreen",
    "Window | minimize",
    "Window | maximize",
};

TEST(MenuBar, InstalledMenuHasExactlyTheListedItems) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        std::optional<shell::MenuBar> bar = shell::mock::menu_bar(app);
        ASSERT_TRUE(bar);
        // Comparing whole vectors checks order, count and every field at once. Any item that is
        // added, dropped, moved or relabelled fails here.
        EXPECT_EQ(describe(*bar), expected_menu);

        std::vector<std::string> titles;
        for (const auto& sub : bar->submenus) titles.push_back(sub.title);
        // The titles are checked apart from describe, because describe prints a title only beside
        // each item and cannot show a submenu's position on its own.
        EXPECT_EQ(titles, (std::vector<std::string>{"Mirefold", "File", "Edit", "View", "Window"}));

        // Relies on the first item of the first submenu being about, as expected_menu lists it. If
        // it were not, std::get would throw instead of recording an assertion failure.
        auto& about = std::get<shell::PredefinedItem>(bar->submenus[0].items[0]);
        ASSERT_TRUE(about.about);
        EXPECT_EQ(about.about->name, "Mirefold");
        EXPECT_EQ(about.about->version, "0.6.0");
        EXPECT_EQ(about.about->comments,
                  "Build websites with the WordPress block editor. Publish them anywhere.");
        // Only About carries a label or metadata of ours.
        for (const auto& sub : bar->submenus) {
            for (const auto& item : sub.items) {
                auto* p = std::get_if<shell::PredefinedItem>(&item);
                // Every other predefined role must leave both label and about metadata unset. The
                // role name is streamed so that a failure names the offending item.
                if (p && p->role != shell::PredefinedRole::about) {
                    EXPECT_FALSE(p->label || p->about) << role_name(p->role);
                }
            }
        }
    });
}

TEST(MenuBar, LabelsUseTheEllipsisCharacter) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        // Builds a fresh bar through build_menu instead of reading the installed one.
        // submenus[1].items[0] is the File menu's first entry, Sites, per expected_menu.
        auto bar = build_menu(app);
        ASSERT_TRUE(bar);
        auto& sites = std::get<shell::CustomItem>(bar->submenus[1].items[0]);
        // The label must equal these exact bytes.
        EXPECT_EQ(sites.label, "Sites\xE2\x80\xA6");
        // Also rules out a label written with three plain periods.
        EXPECT_EQ(sites.label.find("..."), std::string::npos);
    });
}

TEST(MenuItem, AcceleratorThatDoesNotParseLeavesNoShortcut) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        // CmdOrCtrl becomes the primary flag and the key comes back lowercase, which gives {true,
        // true, false, "n"}.
        shell::CustomItem good = new_menu_item(app, "x", "X", "CmdOrCtrl+Shift+N");
        EXPECT_EQ(good.accelerator, (shell::Accelerator{true, true, false, "n"}));
        EXPECT_TRUE(good.enabled);
        // Three inputs that yield no accelerator: a text with a duplicated modifier and no key, an
        // empty text, and no text at all. In each case the id and label are still kept as given.
        for (std::optional<std::string_view> text : {std::optional<std::string_view>{"Shift+Shift+"},
                                                     std::optional<std::string_view>{""},
                                                     std::optional<std::string_view>{std::nullopt}}) {
            shell::CustomItem item = new_menu_item(app, "y", "Y", text);
            EXPECT_FALSE(item.accelerator);
            EXPECT_EQ(item.id, "y");
            EXPECT_EQ(item.label, "Y");
        }
    });
}

// Sizes of the main window's recorded lists. Comparing two snapshots shows whether an event added
// any title, navigation or script.
struct WindowCounts {
    size_t titles = 0, navigations = 0, scripts = 0;
};

WindowCounts counts(const shell::AppHandle& app) {
    auto rec = shell::mock::window_record(app, "main");
    // A missing main-window record counts as all zeros.
    if (!rec) return {};
    return {rec->titles.size(), rec->navigations.size(), rec->scripts.size()};
}

TEST(MenuActions, LauncherItemsRetitleAndNavigateWithTheirFragment) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        const std::string launcher = app.app_page_url("index.html").str();
        for (const char* id : {"sites", "new", "open"}) {
            // As if a site were open: the item must bring the title back.
            ASSERT_TRUE(app.get_window("main")->set_title("Alpha \u2014 Mirefold"));
            shell::mock::menu_event(app, id);
            auto rec = shell::mock::window_record(app, "main");
            ASSERT_FALSE(rec->titles.empty());
            EXPECT_EQ(rec->titles.back(), "Mirefold") << id;
            ASSERT_FALSE(rec->navigations.empty());
            // Each launcher item navigates to the launcher page with its own id as the fragment,
            // for example index.html#new for the "new" item.
            EXPECT_EQ(rec->navigations.back(), launcher + "#" + id);
        }
        shell::mock::menu_event(app, "reload");
        auto rec = shell::mock::window_record(app, "main");
        ASSERT_FALSE(rec->scripts.empty());
        // While the page is live, reload runs a script in the page and no native reload is
        // counted.
        EXPECT_EQ(rec->scripts.back(), "location.reload()");
        EXPECT_EQ(rec->reloads, 0);

        // No live page to run the script: the item reloads natively.
        const size_t scripts = rec->scripts.size();
        // With the page ended, the script path cannot be used. The following reload must fall back
        // to a native reload and queue no further script.
        shell::mock::end_page(app, "main");
        shell::mock::menu_event(app, "reload");
        rec = shell::mock::window_record(app, "main");
        EXPECT_EQ(rec->scripts.size(), scripts);
        EXPECT_EQ(rec->reloads, 1);
    });
}

// A site folder with a draft.json, recorded as the running site.
fs::path make_site(const TempHome& home, const std::string& name, bool with_draft = true) {
    // The folder lies under the home's Documents folder. draft.json, when written, holds only the
    // site's name. With with_draft false the folder stays empty.
    fs::path folder = home.home() / "Documents" / "Mirefold" / name;
    fs::create_directories(folder);
    if (with_draft) std::ofstream(folder / "draft.json") << R"({"site":{"name":")" << name << R"("}})";
    return folder;
}

TEST(MenuActions, IdsAreMatchedExactly) {
    TempHome home;
    fs::path site = make_site(home, "Alpha");
    run_mock_app([&](const shell::AppHandle& app) {
        // A recorded site with pid 0 and port 41001 gives reveal and preview something to act on.
        // Any near-miss id that reached them would show up in opened_urls or shown_items.
        testing::record_fake_server(app, site.string(), 0, 41001);
        WindowCounts before = counts(app);
        // Covers case changes, stray spaces, prefixes, truncations, extensions, the empty id, and
        // the names of predefined roles. Each one must leave the window, the opened URLs and the
        // shown items unchanged.
        for (std::string id : {"Reload", "reload ", " reload", "", "r", "sit", "sitesx", "SITES", "Open", "neww",
                               "previews", "revea", "about", "quit", "close_window", "fullscreen"}) {
            shell::mock::menu_event(app, id);
        }
        // Seven bytes: "reload" followed by a NUL. An id compared only up to its first NUL would
        // match here.
        shell::mock::menu_event(app, std::string("reload\0", 7));
        WindowCounts after = counts(app);
        EXPECT_EQ(after.titles, before.titles);
        EXPECT_EQ(after.navigations, before.navigations);
        EXPECT_EQ(after.scripts, before.scripts);
        EXPECT_TRUE(shell::mock::opened_urls(app).empty());
        EXPECT_TRUE(shell::mock::shown_items(app).empty());
    });
}

TEST(MenuActions, RevealAndPreviewDoNothingBeforeAnySiteIsOpen) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        WindowCounts before = counts(app);
        // record_fake_server is never called in this test, so the server slot is empty when these
        // events arrive.
        shell::mock::menu_event(app, "reveal");
        shell::mock::menu_event(app, "preview");
        EXPECT_TRUE(shell::mock::opened_urls(app).empty());
        EXPECT_TRUE(shell::mock::shown_items(app).empty());
        EXPECT_EQ(counts(app).navigations, before.navigations);
    });
}

TEST(MenuActions, RevealAndPreviewActOnTheRecordedSite) {
    TempHome home;
    fs::path site = make_site(home, "Alpha");
    run_mock_app([&](const shell::AppHandle& app) {
        // A real sleeping child gives the recorded server a live pid, which the later checks can
        // watch and then kill.
        pid_t pid = testing::spawn_sleeper();
        ASSERT_GT(pid, 0);
        // The folder is recorded with a trailing slash. Reveal still resolves it to the canonical
        // path of draft.json.
        testing::record_fake_server(app, site.string() + "/", pid, 41007);

        shell::mock::menu_event(app, "reveal");
        EXPECT_EQ(shell::mock::shown_items(app), std::vector<fs::path>{fs::canonical(site / "draft.json")});
        shell::mock::menu_event(app, "preview");
        // Preview opens the loopback address on the recorded port.
        EXPECT_EQ(shell::mock::opened_urls(app), std::vector<std::string>{"http://127.0.0.1:41007/"});

        // The launcher items leave the server alone.
        shell::mock::menu_event(app, "sites");
        // After the launcher item, the server slot still holds the same port, and the process is
        // still running.
        auto site_now = current_site(app.state<AppState>());
        ASSERT_TRUE(site_now);
        EXPECT_EQ(site_now->port, 41007);
        EXPECT_FALSE(testing::process_gone(pid));

        // A server that died on its own still has its preview address.
        ::kill(pid, SIGKILL);
        // The recorded port is used even though its pid is dead, so the same URL is opened a
        // second time.
        shell::mock::menu_event(app, "preview");
        EXPECT_EQ(shell::mock::opened_urls(app),
                  (std::vector<std::string>{"http://127.0.0.1:41007/", "http://127.0.0.1:41007/"}));
    });
}

TEST(MenuActions, RevealOfASiteWithoutDraftShowsNothing) {
    TempHome home;
    fs::path site = make_site(home, "Bare", false);
    run_mock_app([&](const shell::AppHandle& app) {
        testing::record_fake_server(app, site.string(), 0, 41002);
        // The Bare site has no draft.json, so reveal has nothing to show.
        shell::mock::menu_event(app, "reveal");
        EXPECT_TRUE(shell::mock::shown_items(app).empty());
        // Recording again replaces the slot with a folder that does not exist at all. Reveal must
        // stay silent in this case too.
        testing::record_fake_server(app, (home.root() / "gone").string(), 0, 41002);
        shell::mock::menu_event(app, "reveal");
        EXPECT_TRUE(shell::mock::shown_items(app).empty());
    });
}

TEST(MenuActions, WindowItemsDoNothingWithoutAUsableMainWindow) {
    TempHome home;
    run_mock_app([](const shell::AppHandle& app) {
        // After this mock change, none of the four window items may add a title, navigation or
        // script to the main window's record.
        shell::mock::add_webview(app, "main", "intruder");
        WindowCounts before = counts(app);
        for (const char* id : {"sites", "new", "open", "reload"}) shell::mock::menu_event(app, id);
        WindowCounts after = counts(app);
        EXPECT_EQ(after.titles, before.titles);
        EXPECT_EQ(after.navigations, before.navigations);
        EXPECT_EQ(after.scripts, before.scripts);
    });
}

// What fails in an action that no page hears of is one line in the log:
// what failed and the system's text. An action that works writes nothing.
TEST(MenuActions, EachFailureWritesOneLine) {
    TempHome home;
    fs::path bare = make_site(home, "Bare", false);
    const std::string refused = "Operation not supported";
    run_mock_app([&](const shell::AppHandle& app) {
        // Cases run in order against one app, so any state that a case leaves behind is what the
        // next case starts from.
        const struct {
            const char* id;
            bool refuse;     // the platform refuses window and opener operations
            bool end_page;   // the page's web process has ended
            // The failure lines expected, in order. An empty list means the action must write no
            // line at all.
            std::vector<std::string> lines;
        } cases[] = {
            {"reveal", false, false,
             {fmt::format("Show Site Folder ({}) failed: No such file or directory (os error 2)",
                          (bare / "draft.json").string())}},
            {"preview", true, false, {"Open Preview in Browser (http://127.0.0.1:41002/) failed: " + refused}},
            {"reload", true, true, {"Reload failed: " + refused}},
            {"sites", true, false, {"Setting the window title failed: " + refused, "Showing the launcher failed: " + refused}},
            {"reload", false, false, {}},
            {"preview", false, false, {}},
            {"new", false, false, {}},
        };
        // Every case uses the Bare site on port 41002. Because that site has no draft.json, reveal
        // fails with a file-not-found error.
        testing::record_fake_server(app, bare.string(), 0, 41002);
        for (const auto& c : cases) {
            // A new capture for each case, so each case sees only the lines it produced.
            shell::testing::LogCapture log;
            // Refusal is set or cleared in every case, so one case's refusal does not carry into
            // the next.
            shell::mock::refuse_operations(app, c.refuse ? std::optional(refused) : std::nullopt);
            if (c.end_page) shell::mock::end_page(app, "main");
            shell::mock::menu_event(app, c.id);
            // failures() must match exactly, and lines() must have the same count. Together they
            // prove no other line was written, failed or not.
            EXPECT_EQ(log.failures(), c.lines) << c.id;
            EXPECT_EQ(log.lines().size(), c.lines.size()) << c.id;
        }
        // Leaves operations unrefused for the app's shutdown, which runs after the driver returns.
        shell::mock::refuse_operations(app, std::nullopt);
    });
}

}  // namespace
}  // namespace mirefold_desktop

// The launcher page in the real web view, served from the compiled-in assets
// under their policy, with scripted answers to the seven commands.

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher_page_app.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using shell::Json;
using ::testing::ElementsAre;

// What a test looks at after the page has acted.
const char* const page_state = R"(
  const $ = (id) => document.getElementById(id);
  return {
    home: !$('home').hidden,
    starting: !$('starting').hidden,
    startingText: $('starting').textContent.trim(),
    heading: !$('recent-title').hidden,
    error: $('error').hidden ? null : $('error').textContent,
    focus: document.activeElement ? document.activeElement.id : '',
    key: sessionStorage.getItem('mf:started'),
    items: [...$('sites').children].map((li) => ({
      cls: li.className,
      name: li.querySelector('strong').textContent,
      path: li.querySelector('.mono').textContent,
      buttons: [...li.querySelectorAll('button')].map((b) => b.className + ':' + b.textContent.trim()),
    })),
    violations: window.__violations,
  };
)";

// Runs the page_state script in the view and returns its object. Hidden flags come back inverted,
// so true means shown. error is null while the error line is hidden. focus is the active element's
// id, or an empty string. key is the sessionStorage value, or null when unset. items has one entry
// per list element.
Json state_of(const shell::WebView& view) { return js(view, page_state); }

// The selector goes through Json::dump, so it reaches the script as a quoted string literal with
// any quotes inside it escaped. Only the first match is clicked. With no match, querySelector
// gives null and the click throws inside the page script.
void click(const shell::WebView& view, const std::string& selector) {
    js(view, fmt::format("document.querySelector({}).click(); return true;", Json(selector).dump()));
}

// Lets the page finish whatever its start-up may still do.
void settle() { std::this_thread::sleep_for(400ms); }

// Builds the page's own URL for index.html. An empty fragment leaves the URL without a '#'. For
// example, "sites" gives index.html#sites, which navigate_fresh then loads as a new document.
shell::Url launcher_url(const shell::AppHandle& app, const std::string& fragment = "") {
    shell::Url url = app.app_page_url("index.html");
    return fragment.empty() ? url : url.with_fragment(fragment);
}

// The first record's folder is gone, so the page skips it and opens the second. Its name has an
// ampersand, which must show as text in the starting view.
TEST(LauncherFirstLoad, OpensTheFirstSiteWhoseFolderExists) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/gone", "Gone", false), site_info("/s/kept", "Kept & Co", true),
                                  site_info("/s/older", "Older", true)});
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        // settle after the starting view appears, so that any later command the page might send is
        // recorded before the names are checked.
        ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        settle();
        Json s = state_of(view);
        EXPECT_FALSE(s["home"].get<bool>());
        EXPECT_EQ(s["startingText"], "Opening Kept & Co\u2026");
        EXPECT_EQ(s["key"], "1");
        EXPECT_EQ(s["violations"], Json::array());
        // The scripted open_site resolves null and nothing leaves the page, so exactly these three
        // calls happen: no second list_sites, no pick_folder.
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites", "open_site"));
        // open_site gets an object whose one key is path. The dispatcher decodes it into the
        // string that answer receives.
        EXPECT_EQ(commands.calls_of("open_site").at(0).args, (Json{{"path", "/s/kept"}}));
        EXPECT_EQ(js(view, "return document.getElementById('sites-folder').textContent;"), commands.sites_folder);
    });
}

// With sites left as the empty array, list_sites resolves to an empty list. The page then stays
// home, hides the heading and puts the focus on the name field.
TEST(LauncherFirstLoad, EmptyRegistryFocusesTheNameField) {
    TempHome home;
    ScriptedCommands commands;
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        // Waits for the start key instead of a view change, since with nothing to open the home
        // view is shown from the start.
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));
        settle();
        Json s = state_of(view);
        EXPECT_TRUE(s["home"].get<bool>());
        EXPECT_FALSE(s["starting"].get<bool>());
        EXPECT_FALSE(s["heading"].get<bool>());
        EXPECT_EQ(s["focus"], "new-name");
        EXPECT_EQ(s["items"], Json::array());
        EXPECT_EQ(s["error"], nullptr);
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites"));
        // The recorded arguments are what the page sends: an empty object.
        EXPECT_EQ(commands.calls().at(0).args, Json::object());
    });
}

// Both folders are missing, so nothing opens, even though the second record is running. Neither
// record gets an Open or Show folder button.
TEST(LauncherFirstLoad, NothingOpensWhenNoFolderExists) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites =
        Json::array({site_info("/s/a", "Alpha", false), site_info("/s/b", "Beta", false, /*running=*/true)});
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));
        settle();
        Json s = state_of(view);
        EXPECT_TRUE(s["home"].get<bool>());
        EXPECT_TRUE(s["heading"].get<bool>());
        // With a non-empty list, the name field is not focused, unlike the empty case.
        EXPECT_NE(s["focus"], "new-name");
        ASSERT_EQ(s["items"].size(), 2u);
        EXPECT_EQ(s["items"][0], (Json{{"cls", "missing"},
                                       {"name", "Alpha"},
                                       {"path", "/s/a (missing)"},
                                       {"buttons", {"link:Remove"}}}));
        // Running but missing: the badge, and still only Remove.
        EXPECT_EQ(s["items"][1]["name"], "Beta OPEN");
        EXPECT_EQ(s["items"][1]["buttons"], Json::array({"link:Remove"}));
        // The first list element carries the missing class, and its computed opacity shows that
        // the style sheet dims it.
        EXPECT_EQ(js(view, "return getComputedStyle(document.querySelector('#sites li')).opacity;"), "0.6");
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites"));
    });
}

// open_error makes the first load's automatic open_site reject. After that, a reload and a
// navigation must not try again, because the start key is already "1".
TEST(LauncherLaterLoads, ReloadAndNavigationInTheSameRunStayOnTheList) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/kept", "Kept", true)});
    commands.open_error = "The Mirefold server stopped (exit status: 3).";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        // The first load's reopening fails: home view, the text, the list again.
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden"));
        settle();
        Json s = state_of(view);
        EXPECT_TRUE(s["home"].get<bool>());
        EXPECT_EQ(s["error"], *commands.open_error);
        // After the rejection the page fetches the list again, which gives the fourth call.
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites", "open_site", "list_sites"));

        // Reload: a fresh document, the key kept, nothing opens.
        js(view, "window.__oldDocument = true; location.reload(); return true;");
        // The mark set just before location.reload is absent only in the new document, so this
        // waits for the reload itself and not just a complete old document.
        ASSERT_TRUE(wait_js(view, "!window.__oldDocument && document.readyState === 'complete'"));
        ASSERT_TRUE(wait_launcher(view));
        settle();
        s = state_of(view);
        EXPECT_TRUE(s["home"].get<bool>());
        // sessionStorage survives a reload of the same window, so the key is still "1". The error
        // line of the old document is gone.
        EXPECT_EQ(s["key"], "1");
        EXPECT_EQ(s["error"], nullptr);
        EXPECT_EQ(s["items"].size(), 1u);

        // The window sent to the launcher again, as the menu does.
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app)));
        settle();
        EXPECT_TRUE(state_of(view)["home"].get<bool>());
        // Across the reload and the navigation, open_site was called only on the first load.
        EXPECT_EQ(commands.calls_of("open_site").size(), 1u);
    });
}

// The first document waits for ever on sites_folder, so the load with the
// fragment is the first of the run to get past its start-up.
struct FragmentCase {
    // The fragment without its '#', as given to launcher_url. An empty string would load the plain
    // URL.
    std::string fragment;
    // The id the focused element must have, or an empty string for none with an id.
    std::string focus;
    // The expected sessionStorage value of mf:started: "1", or null when the page leaves it unset.
    Json key;
    // The second document's calls. The held sites_folder of the first document is put in front of
    // these in the test.
    std::vector<std::string> calls;
};

// gtest prints the parameter with this in failure messages, for example "#new", instead of dumping
// the struct's bytes.
void PrintTo(const FragmentCase& c, std::ostream* os) { *os << "#" << c.fragment; }

class LauncherFragment : public ::testing::TestWithParam<FragmentCase> {};

// hold_first keeps the first document's sites_folder unanswered forever. The fragment load is
// therefore the first of the run to reach its list, and it decides alone whether anything opens.
TEST_P(LauncherFragment, ActsOnlyAtLoad) {
    const FragmentCase& c = GetParam();
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/kept", "Kept", true)});
    commands.hold_first = "sites_folder";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        // Waits until the held call is recorded before navigating. This ensures the hold is spent
        // on the first document and not on the fragment's.
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app, c.fragment)));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 1"));
        settle();
        Json s = state_of(view);
        EXPECT_TRUE(s["home"].get<bool>());
        EXPECT_EQ(s["error"], nullptr);
        EXPECT_EQ(s["focus"], c.focus);
        EXPECT_EQ(s["key"], c.key);
        // Starts with the first document's held sites_folder, which stays in the record.
        std::vector<std::string> expected = {"sites_folder"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(commands.names(), expected);

        // A later change of the fragment alone does nothing.
        js(view, "location.hash = 'open'; return true;");
        settle();
        EXPECT_EQ(commands.names(), expected);
    });
}

// Three loads. With #sites the list shows and the key becomes "1". With #new the name field takes
// the focus and the key stays null. With #open the picker is asked and resolves null. Test names
// come from the fragment, for example ActsOnlyAtLoad/open.
INSTANTIATE_TEST_SUITE_P(
    Fragments, LauncherFragment,
    ::testing::Values(FragmentCase{"sites", "", "1", {"sites_folder", "list_sites"}},
                      FragmentCase{"new", "new-name", nullptr, {"sites_folder", "list_sites"}},
                      // The picker is cancelled (null): the page stays on the list.
                      FragmentCase{"open", "", nullptr, {"sites_folder", "list_sites", "pick_folder"}}),
    [](const auto& info) { return info.param.fragment; });

// The #sites load sets the key without opening anything. A later plain load then finds the key set
// and must not open the only existing site either.
TEST(LauncherFragment, SitesThenNoFragmentDoesNotReopen) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/kept", "Kept", true)});
    commands.hold_first = "sites_folder";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app, "sites")));
        // The key must be set before leaving, or the plain load could still count as the run's
        // first.
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app)));
        settle();
        EXPECT_TRUE(state_of(view)["home"].get<bool>());
        EXPECT_TRUE(commands.calls_of("open_site").empty());
    });
}

// create_error starts set, so the first named submission is rejected with a two-line text.
TEST(LauncherForm, BlankNameSubmitsNothingAndTrimmedNameOpens) {
    TempHome home;
    ScriptedCommands commands;
    commands.create_error = "Line one\nline two";
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));

        // A rejected create_site: its text shows, the field keeps the name.
        create_site(view, "Taken");
        // The error line keeps the newline of the rejection text, and the field is not cleared.
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden"));
        EXPECT_EQ(state_of(view)["error"], "Line one\nline two");
        EXPECT_EQ(js(view, "return document.getElementById('new-name').value;"), "Taken");

        // Only white space: nothing is called, the error stays, the field has the focus.
        const size_t before = commands.calls().size();
        // Each of these strings consists only of Unicode White_Space characters, including
        // no-break, ideographic, next-line and line-separator spaces. Blurring first shows that
        // the page itself puts the focus back on the field.
        for (const char* blank : {"   ", " \t\n ", "\u00a0\u3000", "\u0085\u2028"}) {
            js(view, "document.getElementById('new-name').blur(); return true;");
            create_site(view, blank);
            settle();
            Json s = state_of(view);
            EXPECT_EQ(s["error"], "Line one\nline two") << Json(blank).dump();
            EXPECT_EQ(s["focus"], "new-name") << Json(blank).dump();
            EXPECT_TRUE(s["home"].get<bool>());
        }
        // No blank submission sent a command, so the count taken before the loop is unchanged.
        EXPECT_EQ(commands.calls().size(), before);

        // Trimmed of Unicode White_Space only: U+FEFF is no white space.
        create_site(view, "\ufeffX\u0085");
        ASSERT_TRUE(shell::testing::wait_until([&] { return commands.calls_of("create_site").size() == 2; }));
        EXPECT_EQ(commands.calls_of("create_site")[1].args, (Json{{"name", "\ufeffX"}}));
        settle();  // its rejection reaches the page, which takes the next submission again

        // A name with spaces around it: create_site and the starting view get it trimmed.
        commands.change([](ScriptedCommands& c) { c.create_error.reset(); });
        // The name has spaces and a newline around it. With the error cleared, this third
        // create_site resolves to sites_folder plus "/" plus the trimmed name.
        create_site(view, "  Harbor Bakery \n");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        Json s = state_of(view);
        EXPECT_EQ(s["startingText"], "Opening Harbor Bakery\u2026");
        EXPECT_FALSE(s["home"].get<bool>());
        auto created = commands.calls_of("create_site");
        ASSERT_EQ(created.size(), 3u);
        EXPECT_EQ(created[2].args, (Json{{"name", "Harbor Bakery"}}));
        auto opened = commands.calls_of("open_site");
        ASSERT_EQ(opened.size(), 1u);
        // The page opens the path returned by create_site: "/home/user/Documents/Mirefold/Harbor
        // Bakery".
        EXPECT_EQ(opened[0].args, (Json{{"path", commands.sites_folder + "/Harbor Bakery"}}));
    });
}

// picked is a plain path. pick_folder resolves it, and the page opens it directly and shows the
// path itself in the starting text.
TEST(LauncherFolder, PickedFolderOpensWithItsPath) {
    TempHome home;
    ScriptedCommands commands;
    commands.picked = "/media/disk/My Site";
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));
        click(view, "#open-folder");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        EXPECT_EQ(state_of(view)["startingText"], "Opening /media/disk/My Site\u2026");
        // The button is no submit button: create_site never ran.
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites", "pick_folder", "open_site"));
        EXPECT_EQ(commands.calls_of("open_site").at(0).args, (Json{{"path", "/media/disk/My Site"}}));
    });
}

// The first record is running. Its Open button reads Back to editor, and the badge text is part of
// the strong element, which gives the name "Running OPEN".
TEST(LauncherList, RunningSiteReopensThroughBackToEditor) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/run", "Running", true, true), site_info("/s/idle", "Idle", true)});
    commands.hold_first = "sites_folder";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app, "sites")));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 2"));
        Json s = state_of(view);
        // A running record whose folder exists has no missing class: cls is an empty string, and
        // all three buttons are shown.
        EXPECT_EQ(s["items"][0], (Json{{"cls", ""},
                                       {"name", "Running OPEN"},
                                       {"path", "/s/run"},
                                       {"buttons", {"primary:Back to editor", "link:Show folder", "link:Remove"}}}));
        EXPECT_EQ(s["items"][1]["name"], "Idle");
        EXPECT_EQ(s["items"][1]["buttons"], Json::array({"primary:Open", "link:Show folder", "link:Remove"}));
        EXPECT_EQ(js(view, "return document.querySelector('#sites li:first-child .badge').textContent.trim();"), "OPEN");

        // The first link button of the second element is Show folder. reveal gets that element's
        // own path.
        click(view, "#sites li:nth-child(2) button.link");  // Show folder
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls_of("reveal").empty(); }));
        EXPECT_EQ(commands.calls_of("reveal")[0].args, (Json{{"path", "/s/idle"}}));

        // The primary button of the running record sends an ordinary open_site with its path.
        click(view, "#sites li:first-child button.primary");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        EXPECT_EQ(state_of(view)["startingText"], "Opening Running\u2026");
        EXPECT_EQ(commands.calls_of("open_site").at(0).args, (Json{{"path", "/s/run"}}));
    });
}

// The list is changed only after the first render. The rejection's list_sites then has two
// records, which proves that the page fetched the list again instead of reusing it.
TEST(LauncherList, OpenRejectionOfSeveralLinesShowsEachLineAndRebuildsTheList) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/one", "One", true)});
    commands.hold_first = "sites_folder";
    const std::string text = "The Mirefold server stopped (exit status: 3).\nline 1 of the log\n  line 2, indented";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app, "sites")));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 1"));
        // Both changes happen under the lock, before the click, so the open_site the click sends
        // meets the error already set.
        commands.change([&](ScriptedCommands& c) {
            c.open_error = text;
            c.sites.push_back(site_info("/s/two", "Two", true));
        });
        click(view, "#sites li button.primary");
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 2"));
        Json s = state_of(view);
        EXPECT_TRUE(s["home"].get<bool>());
        EXPECT_FALSE(s["starting"].get<bool>());
        // The starting view is hidden again, and the name it showed is cleared.
        EXPECT_EQ(js(view, "return document.getElementById('starting-name').textContent;"), "");
        EXPECT_EQ(s["error"], text);
        // Shown as three lines, runs of spaces kept.
        Json shown = js(view, R"(
          const e = document.getElementById('error');
          const cs = getComputedStyle(e);
          return {lines: Math.round(e.getBoundingClientRect().height / parseFloat(cs.lineHeight)),
                  innerText: e.innerText, color: cs.color};)");
        // Rendered height divided by the computed line height, rounded, counts the lines drawn.
        // Two newlines in the text give 3.
        EXPECT_EQ(shown["lines"], 3);
        EXPECT_EQ(shown["innerText"], text);
        EXPECT_EQ(shown["color"], "rgb(180, 35, 24)");
        // The first sites_folder belongs to the held first document. Then come the fragment
        // document's calls, ending with list_sites after the rejection.
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "sites_folder", "list_sites", "open_site", "list_sites"));
    });
}

// Remove is the only button of a missing record. The scripted forget_site drops the record, so the
// list_sites that follows returns an empty list.
TEST(LauncherList, RemovingTheLastRecordHidesTheHeading) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/gone", "Gone", false)});
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));
        EXPECT_TRUE(state_of(view)["heading"].get<bool>());
        click(view, "#sites li button.link");
        // The heading hides once the refetched list is empty.
        ASSERT_TRUE(wait_js(view, "document.getElementById('recent-title').hidden"));
        Json s = state_of(view);
        EXPECT_EQ(s["items"], Json::array());
        EXPECT_EQ(commands.calls_of("forget_site").at(0).args, (Json{{"path", "/s/gone"}}));
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites", "forget_site", "list_sites"));
    });
}

// Both commands reject. The page must show neither text and keep its one list element.
TEST(LauncherList, RejectedRevealAndForgetShowNothing) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/a", "A", true, true)});
    commands.hold_first = "sites_folder";
    commands.reveal_error = "Operation not supported";
    commands.forget_error = "Permission denied (os error 13)";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app, "sites")));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 1"));
        // Of the running record's link buttons, the first is Show folder and the last is Remove.
        click(view, "#sites li button.link");  // Show folder
        click(view, "#sites li button.link:last-child");  // Remove
        // Waits for forget_site to be recorded; settle then gives the page time to act on its
        // rejection.
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls_of("forget_site").empty(); }));
        settle();
        Json s = state_of(view);
        EXPECT_EQ(s["error"], nullptr);
        EXPECT_EQ(s["items"].size(), 1u);
        // No list_sites after the rejected forget_site.
        EXPECT_THAT(commands.names(),
                    ElementsAre("sites_folder", "sites_folder", "list_sites", "reveal", "forget_site"));
    });
}

// list_sites rejects on the first load. The page then leaves the start key unset, focuses nothing,
// shows no error and sends no further command.
TEST(LauncherFirstLoad, RejectedListEndsTheStartUp) {
    TempHome home;
    ScriptedCommands commands;
    commands.list_error = "broken";
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls_of("list_sites").empty(); }));
        ASSERT_TRUE(wait_launcher(view));
        settle();
        Json s = state_of(view);
        EXPECT_EQ(s["key"], nullptr);
        EXPECT_NE(s["focus"], "new-name");
        EXPECT_EQ(s["error"], nullptr);
        EXPECT_THAT(commands.names(), ElementsAre("sites_folder", "list_sites"));
    });
}

// Every string the page inserts holds markup. A name, a path, the sites folder or the error text
// parsed as HTML would create elements or run a handler that sets window.pwned.
TEST(LauncherList, MarkupInNamesAndPathsShowsAsText) {
    TempHome home;
    ScriptedCommands commands;
    const std::string name = "<img src=x onerror=\"window.pwned=1\"><b>Bold</b> & co";
    const std::string path = "/s/<script>window.pwned=2</script>";
    commands.sites = Json::array({site_info(path, name, false, true)});
    commands.sites_folder = "/home/<i>u</i>/Documents/Mirefold";
    commands.open_error = "<b>not bold</b>";
    run_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(wait_js(view, "sessionStorage.getItem('mf:started')"));
        settle();
        Json s = state_of(view);
        // The running badge follows the name as text. The markup in the name is kept as
        // characters.
        EXPECT_EQ(s["items"][0]["name"], name + " OPEN");
        EXPECT_EQ(s["items"][0]["path"], path + " (missing)");
        // Zero matching elements and an unset window.pwned show that none of the strings was
        // parsed as HTML.
        Json counts = js(view, R"(return {
            elements: document.querySelectorAll('#sites img, #sites b, #sites script, #sites-folder i').length,
            folder: document.getElementById('sites-folder').textContent,
            pwned: window.pwned === undefined ? null : window.pwned};)");
        EXPECT_EQ(counts["elements"], 0);
        EXPECT_EQ(counts["folder"], commands.sites_folder);
        EXPECT_EQ(counts["pwned"], nullptr);

        // The record added here has an existing folder, so it brings an Open button.
        commands.change([](ScriptedCommands& c) { c.sites.push_back(site_info("/s/x", "X", true)); });
        // Calls the page's render function directly. The wait that follows shows the new record
        // being read in.
        js(view, "render(); return true;");
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 2"));
        // The first record is missing and has no primary button, so the second record's Open is
        // the one that gets the rejection.
        click(view, "#sites li:nth-child(2) button.primary");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden"));
        // The error line holds the raw text and no child elements.
        EXPECT_EQ(js(view, "return [document.getElementById('error').textContent, "
                           "document.querySelectorAll('#error *').length];"),
                  Json::array({"<b>not bold</b>", 0}));
    });
}

// The page is shown under #sites and every part of it is drawn, so a violation from any asset
// would appear. Then one forbidden request shows that the recorder reports violations at all.
TEST(LauncherPolicy, PageRunsWithoutViolationsAndTheRecorderSeesOne) {
    TempHome home;
    ScriptedCommands commands;
    commands.sites = Json::array({site_info("/s/a", "A", false), site_info("/s/b", "B", true, true)});
    commands.hold_first = "sites_folder";
    run_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, launcher_url(app, "sites")));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 2"));
        // The page's every part, drawn and used: icons, the form, the error line.
        create_site(view, "   ");
        click(view, "#sites li:nth-child(2) button.link");
        commands.change([](ScriptedCommands& c) { c.open_error = "no"; });
        // The second record exists and is running. Its primary button sends open_site, which now
        // rejects with "no".
        click(view, "#sites li:nth-child(2) button.primary");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden"));
        settle();
        Json styled = js(view, R"(
          const mark = document.querySelector('header svg rect');
          return {bg: getComputedStyle(document.body).backgroundColor,
                  mark: getComputedStyle(mark).fill,
                  icons: document.querySelectorAll('svg.lucide').length,
                  iconSize: document.querySelector('#sites svg.lucide').getBoundingClientRect().width,
                  violations: window.__violations};)");
        EXPECT_EQ(styled["bg"], "rgb(246, 246, 244)");  // the style sheet loaded
        EXPECT_EQ(styled["mark"], "rgb(17, 112, 107)");  // inline style attributes apply
        EXPECT_EQ(styled["icons"], 2 + 3 + 1);
        // Each list icon measures 16 CSS pixels wide.
        EXPECT_EQ(styled["iconSize"], 16);
        EXPECT_EQ(styled["violations"], Json::array());

        // The recorder works: a connection the policy forbids is reported.
        js(view, "try { await fetch('http://127.0.0.1:9/'); } catch (e) {} return true;");
        // The violation event can arrive after the script returns, so the test waits up to five
        // seconds for it.
        ASSERT_TRUE(wait_js(view, "window.__violations.length > 0", 5s));
        Json seen = js(view, "return window.__violations;");
        // rfind from position 0 equals 0 only for a prefix: the first entry starts with
        // connect-src, followed by the recorder's space and the blocked URL.
        EXPECT_EQ(seen.at(0).get<std::string>().rfind("connect-src", 0), 0u) << seen.dump();
    });
}

}  // namespace
}  // namespace mirefold_desktop

// The launcher used with the keyboard alone and read by assistive technology,
// in the real web view: keys pressed through XTEST with the page's and the
// toolkit's focus checked at each step, axe-core run inside the page, and the
// accessible names of the native parts.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher_page_app.h"
#include "app/menu.h"
#include "shell/native_testing.h"
#include "shell/private_display.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using shell::Json;
using shell::testing::keyboard_focus;
using shell::testing::PrivateDisplay;

// Harbor Bakery runs, Portfolio 2019's folder is gone: every kind of row button.
Json sample_sites() {
    return Json::array({
        site_info("/home/robin/Documents/Mirefold/Harbor Bakery", "Harbor Bakery", true, /*running=*/true),
        site_info("/media/usb-stick/old-sites/portfolio-2019", "Portfolio 2019", false),
        site_info("/home/robin/Documents/Mirefold/Tide Tables", "Tide Tables", true),
    });
}

// The focused element by its id, else its accessible name as the page sets it,
// else its text; "body" when nothing in the page has the focus.
const char* const active_element = R"(
  const at = document.activeElement;
  if (!at || at === document.body) return 'body';
  return at.id || at.getAttribute('aria-label') || at.textContent.trim() || at.tagName;
)";

std::string active_of(const shell::WebView& view) { return js(view, active_element).get<std::string>(); }

// The launcher with the sample list and the menu bar, loaded again with
// `fragment` (the first load would reopen Harbor Bakery): with "new" the name
// field has the focus.
void run_sample_launcher(ScriptedCommands& commands, const LauncherSteps& steps, const std::string& fragment = "new") {
    commands.sites = sample_sites();
    run_launcher(commands, shell::MenuBuilder(build_menu), [&](const shell::AppHandle& app, const shell::WebView& view) {
        // The loads may take long on a busy machine; the steps wait for them.
        ASSERT_TRUE(wait_launcher(view, 45s));
        ASSERT_TRUE(navigate_fresh(view, app.app_page_url("index.html").with_fragment(fragment), 45s));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 3"));
        steps(app, view);
    });
}

// Presses keys as a user would: the X server's test extension, into window
// main, found once by a title of its own.
class Keyboard {
public:
    explicit Keyboard(const shell::AppHandle& app) {
        auto window = app.get_window("main");
        const std::string token = fmt::format("keys-{}", ::getpid());
        if (!window || !window->set_title(token)) throw std::runtime_error("no window main");
        const fs::path out = fs::temp_directory_path() / "window-id";
        const std::string command = fmt::format(
            "timeout 10 xdotool search --sync --name '^{}$' | head -n 1 > '{}'", token, out.string());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool cannot find window main");
        std::ifstream(out) >> m_window;
        (void)window->set_title("Mirefold");
        if (m_window.empty()) throw std::runtime_error("xdotool found no window main");
    }

    // `keys` in xdotool's names, e.g. "Tab", "shift+Tab", "ctrl+shift+n".
    void press(const std::string& keys) {
        const std::string command =
            fmt::format("timeout 10 xdotool windowfocus --sync {} key --delay 20 {} >/dev/null 2>&1", m_window, keys);
        if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool could not press " + keys);
    }
    void type(const std::string& text) {
        const std::string command =
            fmt::format("timeout 10 xdotool windowfocus --sync {} type --delay 20 '{}' >/dev/null 2>&1", m_window, text);
        if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool could not type " + text);
    }

private:
    std::string m_window;
};

// Waits until the page's focus is `wanted`, then gives what it is.
std::string focus_after_key(const shell::WebView& view, const std::string& wanted) {
    shell::testing::wait_until([&] { return active_of(view) == wanted; }, 10s);
    return active_of(view);
}

struct Step {
    const char* keys;
    const char* focus;  // in the page, as active_element names it
};

TEST(LauncherKeyboard, TabWalksTheControlsAndPastBothEndsStaysInThePage) {
    TempHome home;
    PrivateDisplay display(home);
    ScriptedCommands commands;
    run_sample_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        Keyboard keyboard(app);
        ASSERT_EQ(active_of(view), "new-name");
        const Step steps[] = {
            {"Tab", "Create site"},
            {"Tab", "open-folder"},
            {"Tab", "Back to editor of Harbor Bakery"},
            {"Tab", "Show folder of Harbor Bakery"},
            {"Tab", "Remove Harbor Bakery from the list"},
            {"Tab", "Remove Portfolio 2019 from the list"},
            {"Tab", "Open Tide Tables"},
            {"Tab", "Show folder of Tide Tables"},
            {"Tab", "Remove Tide Tables from the list"},
            // Past the last control, and back.
            {"Tab", "new-name"},
            {"shift+Tab", "Remove Tide Tables from the list"},
            {"shift+Tab", "Show folder of Tide Tables"},
            {"Tab", "Remove Tide Tables from the list"},
            {"Tab", "new-name"},
            {"Tab", "Create site"},
            // Past the first control, and back.
            {"shift+Tab", "new-name"},
            {"shift+Tab", "Remove Tide Tables from the list"},
            {"Tab", "new-name"},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(fmt::format("{} to {}", step.keys, step.focus));
            keyboard.press(step.keys);
            EXPECT_EQ(focus_after_key(view, step.focus), step.focus);
            EXPECT_EQ(keyboard_focus(), "web view");
        }
        // The field has the keys, editing ones too.
        keyboard.type("Harbor");
        keyboard.press("BackSpace");
        EXPECT_TRUE(wait_js(view, "document.getElementById('new-name').value === 'Harbo'", 10s))
            << js(view, "return document.getElementById('new-name').value;");
    });
}

TEST(LauncherKeyboard, TabInTheOpeningViewKeepsTheKeyboardInThePage) {
    TempHome home;
    PrivateDisplay display(home);
    ScriptedCommands commands;
    commands.hold_first = "open_site";
    run_sample_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        Keyboard keyboard(app);
        js(view, "document.querySelector('#sites li:nth-child(3) button').focus(); return true;");
        keyboard.press("Return");
        ASSERT_EQ(focus_after_key(view, "starting"), "starting");
        for (const char* keys : {"Tab", "Tab", "shift+Tab"}) {
            SCOPED_TRACE(keys);
            keyboard.press(keys);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(active_of(view), "starting");
            EXPECT_EQ(keyboard_focus(), "web view");
        }
    });
}

// What the page focuses has the keyboard, whatever held it before the menu's
// New Site… (Ctrl+Shift+N) loaded the launcher again.
struct HolderCase {
    const char* name;
    bool opening;                   // the Opening view shown first
    std::vector<const char*> keys;  // then pressed
    const char* gtk_focus;          // where the toolkit's focus then is
};

// A failing case is named by its label, not by its bytes.
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class NewSiteShortcut : public ::testing::TestWithParam<HolderCase> {};

TEST_P(NewSiteShortcut, GivesTheNameFieldTheKeys) {
    const HolderCase& c = GetParam();
    TempHome home;
    PrivateDisplay display(home);
    ScriptedCommands commands;
    commands.hold_first = "open_site";
    run_sample_launcher(commands, [&](const shell::AppHandle& app, const shell::WebView& view) {
        Keyboard keyboard(app);
        if (c.opening) {
            js(view, "document.querySelector('#sites li:nth-child(3) button').click(); return true;");
            ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        }
        for (const char* keys : c.keys) keyboard.press(keys);
        ASSERT_TRUE(shell::testing::wait_until([&] { return keyboard_focus() == c.gtk_focus; }, 10s))
            << keyboard_focus();
        js(view, "window.__oldDocument = true; return true;");
        keyboard.press("ctrl+shift+n");
        ASSERT_TRUE(wait_js(view, "!window.__oldDocument && location.hash === '#new'", 45s) && wait_launcher(view, 45s))
            << url_of(view) << " " << keyboard_focus();
        ASSERT_EQ(focus_after_key(view, "new-name"), "new-name");
        keyboard.type("Tide");
        EXPECT_TRUE(wait_js(view, "document.getElementById('new-name').value === 'Tide'", 10s))
            << js(view, "return document.getElementById('new-name').value;");
        EXPECT_EQ(keyboard_focus(), "web view");
    }, "sites");
}

INSTANTIATE_TEST_SUITE_P(Holders, NewSiteShortcut,
                         ::testing::Values(HolderCase{"OpeningViewAfterTab", true, {"Tab", "Tab"}, "web view"},
                                           HolderCase{"MenuBar", false, {"F10", "Escape"}, "menu bar"}),
                         [](const auto& info) { return std::string(info.param.name); });

// axe-core, installed into tools/node_modules by tools/install-deps.sh.
std::string axe_source() {
    const fs::path file = fs::path(MIREFOLD_SOURCE_DIR) / "tools" / "node_modules" / "axe-core" / "axe.min.js";
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file.string() + " is missing: run tools/install-deps.sh");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every violation axe finds in the page, as "rule selector" for each element.
std::set<std::string> axe_violations(const shell::WebView& view) {
    const Json found = js(view, axe_source() + R"(
      ;const result = await axe.run(document, { resultTypes: ['violations'] });
      return result.violations.flatMap((v) => v.nodes.map((n) => v.id + ' ' + n.target.join(' ')));
    )", 60s);
    return found.get<std::set<std::string>>();
}

// Contrasts that the page's colour tokens fix: in light, --fg-3 on --card and
// --bg (hint, list heading, path lines, link buttons); in both, a missing
// site's item at 60 % opacity.
const std::set<std::string> known_contrasts_light = {
    "color-contrast #recent-title",
    "color-contrast #sites-folder",
    "color-contrast .hint",
    "color-contrast .missing > .link",
    "color-contrast .missing > .site > .mono",
    "color-contrast button[aria-label=\"Show folder of Harbor Bakery\"]",
    "color-contrast button[aria-label=\"Show folder of Tide Tables\"]",
    "color-contrast li:nth-child(1) > .link:nth-child(4)",
    "color-contrast li:nth-child(1) > .site > .mono",
    "color-contrast li:nth-child(3) > .link:nth-child(4)",
    "color-contrast li:nth-child(3) > .site > .mono",
};
const std::set<std::string> known_contrasts_dark = {
    "color-contrast .missing > .link",
    "color-contrast .missing > .site > .mono",
};

std::vector<std::string> unknown(const std::set<std::string>& found, const std::set<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& v : found)
        if (!known.contains(v)) out.push_back(v);
    return out;
}

// The sample list with an error shown, then the Opening view, in one colour scheme.
class LauncherAxe : public ::testing::TestWithParam<const char*> {};

TEST_P(LauncherAxe, FindsNothingBeyondTheKnownContrasts) {
    const std::string scheme = GetParam();
    TempHome home;
    if (scheme == "dark") prefer_dark_scheme(home);
    ScriptedCommands commands;
    commands.open_error = "The Mirefold server stopped (exit status: 3).\nmirefold: cannot read draft.json";
    run_sample_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_EQ(js(view, "return matchMedia('(prefers-color-scheme: dark)').matches;"), scheme == "dark");
        js(view, "document.querySelector('#sites li:nth-child(3) button').click(); return true;");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden && "
                                  "document.querySelectorAll('#sites li').length === 3"));
        const auto& known = scheme == "dark" ? known_contrasts_dark : known_contrasts_light;
        EXPECT_THAT(unknown(axe_violations(view), known), ::testing::IsEmpty()) << "on the list";

        commands.change([](ScriptedCommands& c) {
            c.open_error.reset();
            c.hold_first = "open_site";
        });
        js(view, "document.querySelector('#sites li:nth-child(3) button').click(); return true;");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('starting').hidden"));
        EXPECT_THAT(axe_violations(view), ::testing::IsEmpty()) << "in the Opening view";
    });
}

INSTANTIATE_TEST_SUITE_P(Schemes, LauncherAxe, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

// The names and roles that assistive technology reads, as axe computes them
// (its own implementation of the accessible-name rules).
TEST(LauncherNames, ListFieldRowsAndBadgeSayWhatTheyAre) {
    TempHome home;
    ScriptedCommands commands;
    run_sample_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        const Json names = js(view, axe_source() + R"(
          ;axe.setup(document);
          const $ = (id) => document.getElementById(id);
          const name = (el) => axe.commons.text.accessibleText(el);
          const out = {
            list: $('sites').getAttribute('role'),
            field: name($('new-name')),
            rows: [...$('sites').children].map((li) => ({
              name: li.querySelector('strong').textContent,
              badge: li.querySelector('.badge') ? li.querySelector('.badge').innerText.trim() : null,
              buttons: [...li.querySelectorAll('button')].map((b) => [name(b), b.textContent.trim()]),
            })),
          };
          axe.teardown();
          return out;
        )");
        // WebKit exposes a list without markers as a plain panel unless told.
        EXPECT_EQ(names["list"], "list");
        EXPECT_EQ(names["field"], "New site name");
        const Json rows = Json::array({
            Json{{"name", "Harbor Bakery OPEN"},
                 {"badge", "OPEN"},
                 {"buttons", Json::array({Json::array({"Back to editor of Harbor Bakery", "Back to editor"}),
                                          Json::array({"Show folder of Harbor Bakery", "Show folder"}),
                                          Json::array({"Remove Harbor Bakery from the list", "Remove"})})}},
            Json{{"name", "Portfolio 2019"},
                 {"badge", nullptr},
                 {"buttons", Json::array({Json::array({"Remove Portfolio 2019 from the list", "Remove"})})}},
            Json{{"name", "Tide Tables"},
                 {"badge", nullptr},
                 {"buttons", Json::array({Json::array({"Open Tide Tables", "Open"}),
                                          Json::array({"Show folder of Tide Tables", "Show folder"}),
                                          Json::array({"Remove Tide Tables from the list", "Remove"})})}},
        });
        EXPECT_EQ(names["rows"], rows);
        // Focus outlines in the accent colour, not WebKit's own ring.
        EXPECT_EQ(js(view, R"(
          const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
          const outline = (selector) => {
            const rule = rules.find((r) => r.selectorText === selector);
            return rule ? rule.style.getPropertyValue('outline') : '';
          };
          return [outline('button:focus-visible'), outline('input:focus')].map((o) => o.includes('var(--accent)'));
        )"), Json::array({true, true}));
    });
}

// Where the focus goes when the control that had it goes away.
TEST(LauncherFocus, LandsOnAControlAfterRemoveAndFailedOpeningAndInTheOpeningView) {
    TempHome home;
    ScriptedCommands commands;
    commands.open_error = "The Mirefold server stopped (exit status: 3).";
    run_sample_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        const Step steps[] = {
            {"Open Tide Tables", "Open Tide Tables"},  // fails: back where it started
            {"Remove Harbor Bakery from the list", "Remove Portfolio 2019 from the list"},  // the next item
            {"Remove Tide Tables from the list", "Remove Portfolio 2019 from the list"},    // the one before
            {"Remove Portfolio 2019 from the list", "new-name"},                           // none left
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.keys);
            js(view, fmt::format("document.querySelector('button[aria-label={}]').click(); return true;",
                                 Json(step.keys).dump()));
            EXPECT_EQ(focus_after_key(view, step.focus), step.focus);
        }
        commands.change([](ScriptedCommands& c) { c.hold_first = "open_site"; });
        create_site(view, "Harbor Bakery");
        EXPECT_EQ(focus_after_key(view, "starting"), "starting");
        EXPECT_FALSE(js(view, "return document.getElementById('starting').hidden;").get<bool>());
    });
}

// The toolkit's names for the window's parts: the web view after its page's
// title (else the app), the menu bar "Menu".
TEST(NativeNames, WebViewFollowsThePageTitleAndTheMenuBarIsMenu) {
    shell::testing::ScopedEnv env;
    env.set("GTK_A11Y", "test");
    TempHome home;
    ScriptedCommands commands;
    run_sample_launcher(commands, [&](const shell::AppHandle&, const shell::WebView& view) {
        using shell::testing::accessible_label;
        using shell::testing::NativePart;
        EXPECT_EQ(accessible_label(NativePart::menu_bar), "Menu");
        EXPECT_EQ(accessible_label(NativePart::web_view), "Mirefold");
        const std::pair<const char*, const char*> titles[] = {
            {"Harbor Bakery \u2039 Editor", "Harbor Bakery \u2039 Editor"},
            {"", "Mirefold"},
        };
        for (const auto& [title, label] : titles) {
            js(view, fmt::format("document.title = {}; return true;", Json(title).dump()));
            EXPECT_TRUE(shell::testing::wait_until([&] { return accessible_label(NativePart::web_view) == label; }, 10s))
                << accessible_label(NativePart::web_view).value_or("(none)");
        }
    });
}

}  // namespace
}  // namespace mirefold_desktop

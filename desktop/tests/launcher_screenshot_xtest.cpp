// Not a test of its own: tools/screenshots.sh runs this to photograph the
// launcher in a real window with a sample list. Skipped unless
// MIREFOLD_SCREENSHOT names the PNG to write; MIREFOLD_SCREENSHOT_SCHEME is
// "light" (default) or "dark".

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "launcher_page_app.h"
#include "app/menu.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using shell::Json;

// The window on the X display, found by a title of its own, into a PNG.
bool photograph(const shell::AppHandle& app, const std::string& file) {
    auto window = app.get_window("main");
    const std::string token = fmt::format("screenshot-{}", ::getpid());
    if (!window || !window->set_title(token)) return false;
    const std::string command = fmt::format(
        "id=$(timeout 10 xdotool search --sync --name '^{}$' | head -n 1) && [ -n \"$id\" ] && "
        "import -window \"$id\" '{}'",
        token, file);
    const bool ok = std::system(command.c_str()) == 0;
    (void)window->set_title("Mirefold");
    return ok;
}

TEST(LauncherScreenshot, SampleList) {
    const char* out = std::getenv("MIREFOLD_SCREENSHOT");
    if (!out || !*out) GTEST_SKIP() << "MIREFOLD_SCREENSHOT is not set";
    const char* scheme_env = std::getenv("MIREFOLD_SCREENSHOT_SCHEME");
    const std::string scheme = scheme_env && *scheme_env ? scheme_env : "light";

    TempHome home;
    if (scheme == "dark") prefer_dark_scheme(home);

    ScriptedCommands commands;
    commands.sites_folder = "/home/robin/Documents/Mirefold";
    commands.sites = Json::array({
        site_info("/home/robin/Documents/Mirefold/Harbor Bakery", "Harbor Bakery", true, /*running=*/true),
        site_info("/home/robin/Documents/Mirefold/The Very Long Name Of A Community Garden Cooperative And Its "
                  "Seasonal Newsletter Archive",
                  "The Very Long Name Of A Community Garden Cooperative And Its Seasonal Newsletter Archive", true),
        site_info("/media/usb-stick/old-sites/portfolio-2019", "Portfolio 2019", false),
        site_info("/home/robin/Projects/clients/northwind-traders/websites/2026/spring-campaign/landing-pages/"
                  "main-site-with-a-path-that-goes-on-and-on",
                  "Northwind Spring Campaign", true),
    });
    commands.hold_first = "sites_folder";
    commands.open_error =
        "The Mirefold server stopped (exit status: 3).\n"
        "mirefold: listening on 127.0.0.1:53817\n"
        "mirefold: cannot read draft.json: unexpected end of input";

    const shell::MenuBuilder menu(build_menu);
    run_launcher(commands, menu, [&](const shell::AppHandle& handle, const shell::WebView& view) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return !commands.calls().empty(); }));
        ASSERT_TRUE(navigate_fresh(view, handle.app_page_url("index.html").with_fragment("sites")));
        ASSERT_TRUE(wait_js(view, "document.querySelectorAll('#sites li').length === 4"));
        EXPECT_EQ(js(view, "return matchMedia('(prefers-color-scheme: dark)').matches;"), scheme == "dark");

        // A failed opening puts its lines into the error line.
        js(view, "document.querySelector('#sites li:nth-child(4) button.primary').click(); return true;");
        ASSERT_TRUE(wait_js(view, "!document.getElementById('error').hidden && "
                                  "document.querySelectorAll('#sites li').length === 4"));
        js(view, "document.activeElement && document.activeElement.blur(); return true;");
        // Two frames drawn by the page, then time for the window to show them.
        js(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(photograph(handle, out)) << out;
    });
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
}  // namespace mirefold_desktop

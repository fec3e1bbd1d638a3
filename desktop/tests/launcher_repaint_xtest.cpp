// The launcher paints every time the menu brings it back from the editor, as
// the X server shows the window (not as the page renders itself).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/menu.h"
#include "real_app.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The launcher's light scheme: page background and the accent of the mark
// and the primary buttons.
constexpr Rgb launcher_background{0xf6, 0xf6, 0xf4};
constexpr Rgb launcher_accent{0x11, 0x70, 0x6b};

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    size_t count(Rgb colour) const {
        size_t n = 0;
        for (const Rgb& p : pixels) n += p == colour;
        return n;
    }
};

// A binary PPM (P6, maxval 255) as `import` writes it.
std::optional<Picture> read_ppm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Picture picture;
    if (!(in >> magic >> picture.width >> picture.height >> maxval) || magic != "P6" || maxval != 255) return std::nullopt;
    in.get();
    picture.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    if (!in.read(reinterpret_cast<char*>(picture.pixels.data()), static_cast<std::streamsize>(picture.pixels.size() * 3)))
        return std::nullopt;
    return picture;
}

// The X window of window `main`, found once by a title of its own.
std::string window_id(const shell::AppHandle& app, const fs::path& folder) {
    const std::string token = fmt::format("repaint-{}", ::getpid());
    if (!app.get_window("main")->set_title(token)) return "";
    const fs::path out = folder / "window-id";
    std::string command = fmt::format("timeout 10 xdotool search --sync --name '^{}$' > '{}' 2>/dev/null", token, out.string());
    if (std::system(command.c_str()) != 0) return "";
    std::string id = read_text(out);
    id = id.substr(0, id.find('\n'));
    return id;
}

std::optional<Picture> screenshot(const std::string& window, const fs::path& folder) {
    const fs::path out = folder / "window.ppm";
    std::error_code ec;
    fs::remove(out, ec);
    std::string command = fmt::format("timeout 10 import -window {} -depth 8 'ppm:{}' 2>/dev/null", window, out.string());
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return read_ppm(out);
}

// The window shows the launcher: mostly its background, and its accent.
bool shows_launcher(const Picture& picture) {
    const size_t all = picture.pixels.size();
    return all > 0 && picture.count(launcher_background) * 3 > all && picture.count(launcher_accent) > 200;
}

// Screenshots until one shows the launcher, for at most `within`.
bool launcher_painted(const std::string& window, const fs::path& folder, std::chrono::milliseconds within,
                      std::optional<Picture>& last) {
    const auto until = std::chrono::steady_clock::now() + within;
    do {
        last = screenshot(window, folder);
        if (last && shows_launcher(*last)) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST(LauncherRepaint, EverySwitchFromTheEditorShowsTheLauncher) {
    TempHome home;
    home.set("GTK_THEME", "Adwaita");  // the light scheme, whatever the machine prefers
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        const std::string window = window_id(app, home.tmp());
        ASSERT_FALSE(window.empty());
        std::optional<Picture> last;
        ASSERT_TRUE(launcher_painted(window, home.tmp(), 10s, last)) << "the first launcher never painted";

        create_site(view, "Paint");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s)) << url_of(view);
        const std::string editor = url_of(view);
        constexpr int switches = 30;
        int blank = 0;
        for (int i = 0; i < switches; ++i) {
            ASSERT_TRUE(wait_js(view, "location.protocol === 'http:' && document.readyState === 'complete'"))
                << "switch " << i << ": " << url_of(view);
            // Sites… as the menu does it: title, then the native navigation.
            handle_menu_event(app, shell::MenuEvent{"sites"});
            ASSERT_TRUE(wait_launcher(view)) << "switch " << i << ": " << url_of(view);
            if (!launcher_painted(window, home.tmp(), 2s, last)) {
                ++blank;
                ADD_FAILURE() << "switch " << i << ": the launcher did not paint within 2 s ("
                              << (last ? last->count(launcher_background) : 0) << " background and "
                              << (last ? last->count(launcher_accent) : 0) << " accent pixels)";
            }
            // Back to the editor from the launcher's own button.
            ASSERT_TRUE(wait_js(view, "document.querySelector('#sites li button.primary')"));
            js(view, "document.querySelector('#sites li button.primary').click(); return true;");
            ASSERT_TRUE(shell::testing::wait_until([&] { return url_of(view) == editor; }, 15s)) << url_of(view);
        }
        EXPECT_EQ(blank, 0) << "of " << switches << " switches";
    });
}

}  // namespace
}  // namespace mirefold_desktop

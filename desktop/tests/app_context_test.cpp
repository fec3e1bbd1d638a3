/*
 * Checks what app_context() and launcher_assets() hand the shell: the fixed configuration values,
 * the three page scripts in order, the permission counts, the three embedded launcher files, the
 * script hash in the page policy and the decoded window icon. Embedded assets are compared with
 * the files of the source tree, read through read_source_file from MIREFOLD_SOURCE_DIR. A ui file
 * that changes without being rebuilt into the assets therefore fails here. Each test builds its
 * own context, and the tests share no state.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/dialog.h"
#include "shell/facility.h"
#include "shell/opener.h"
#include "shell/test_assets.h"

namespace mirefold_desktop {
namespace {

// MIREFOLD_SOURCE_DIR is a macro supplied at compile time, and every file comparison below is made
// relative to it.
const std::filesystem::path source_dir = MIREFOLD_SOURCE_DIR;

// Reads a file whole in binary mode so every byte stays as it is on disk. A failed open records a
// non-fatal failure and returns an empty string, so the calling test goes on and fails on its
// comparison.
std::string read_source_file(const std::filesystem::path& relative) {
    std::ifstream in(source_dir / relative, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << (source_dir / relative);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Moving the stream out takes its buffer through the rvalue overload of str() instead of
    // copying it.
    return std::move(bytes).str();
}

using shell::testing::sha256_source;

// Pins the configuration exactly. The policy text here is the base that
// PolicySentWithTheLauncherPage expects to see extended with the script hash.
TEST(AppContext, ConfigurationValues) {
    const shell::Context context = app_context();
    const shell::AppConfig& config = context.config;
    EXPECT_EQ(config.product_name, "Mirefold");
    EXPECT_EQ(config.version, "0.6.0");
    EXPECT_EQ(config.identifier, "com.tallowmarsh.mirefold");
    EXPECT_EQ(config.csp,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src ipc: http://ipc.localhost");
    EXPECT_TRUE(config.global_script_object);
    EXPECT_EQ(context.package_info.package_name, "mirefold-desktop");
}

// There are exactly three scripts, in a fixed order: the core script first, then the dialog
// script, then the opener script.
TEST(AppContext, GlobalScriptsInOrder) {
    const shell::Context context = app_context();
    ASSERT_EQ(context.global_scripts.size(), 3u);
    EXPECT_EQ(context.global_scripts[0], shell::core_page_script());
    EXPECT_EQ(context.global_scripts[1], shell::dialog::page_script());
    EXPECT_EQ(context.global_scripts[2], shell::opener::page_script());
}

// Checks counts only: one capability, 88 resolved allowed entries, and two manifests beyond the
// core ones.
TEST(AppContext, CarriesTheResolvedPermissionList) {
    const shell::Context context = app_context();
    EXPECT_EQ(context.permissions.capabilities.size(), 1u);
    EXPECT_EQ(context.permissions.resolved.allowed.size(), 88u);
    EXPECT_EQ(context.permissions.manifests.size(), shell::core_manifests().size() + 2);
}

// Entries come out in this order, each keyed with a leading slash, and the context carries the
// same three.
TEST(LauncherAssets, KeysInOrder) {
    const auto& entries = launcher_assets().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "/index.html");
    EXPECT_EQ(entries[1].key, "/launcher.css");
    EXPECT_EQ(entries[2].key, "/launcher.js");
    EXPECT_EQ(app_context().assets.entries().size(), 3u);
}

// Lookup is an exact byte match. Case is never folded, a missing, doubled or trailing slash never
// matches, and no extension is guessed. Neither the root nor the empty key maps to index.html.
TEST(LauncherAssets, KeysMatchExactly) {
    const shell::Assets& assets = launcher_assets();
    for (const char* key : {"index.html", "/Index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "//index.html",
                            "/launcher.JS", "launcher.js", "/", ""})
        EXPECT_FALSE(assets.get(key).has_value()) << key;
}

// Each served file must equal its source file byte for byte after decompression. Its stored brotli
// form must be smaller than the original, so the entries are really compressed.
TEST(LauncherAssets, DecompressToTheFilesOfTheSourceTree) {
    const shell::Assets& assets = launcher_assets();
    for (const char* name : {"index.html", "launcher.css", "launcher.js"}) {
        const std::string file = read_source_file(std::filesystem::path("ui") / name);
        const auto served = assets.get(std::string("/") + name);
        ASSERT_TRUE(served.has_value()) << name;
        EXPECT_EQ(*served, file) << name;
        // Stored compressed.
        for (const auto& entry : assets.entries()) {
            if (entry.key == std::string("/") + name) {
                EXPECT_LT(entry.brotli.size(), file.size()) << name;
            }
        }
    }
}

// The hash is a CSP source expression of 53 characters: the 8-character prefix 'sha256-, a
// 44-character base64 SHA-256 digest ending in =, and the closing quote.
TEST(LauncherAssets, ScriptHashIsThatOfTheLauncherScript) {
    const std::string expected = sha256_source(read_source_file("ui/launcher.js"));
    EXPECT_EQ(std::string(launcher_script_hash), expected);
    EXPECT_EQ(launcher_script_hash.size(), 53u);
    EXPECT_TRUE(launcher_script_hash.starts_with("'sha256-"));
    EXPECT_TRUE(launcher_script_hash.ends_with("='"));
    // The hash also matches what the shell actually serves.
    EXPECT_EQ(sha256_source(*launcher_assets().get("/launcher.js")), expected);

    // index.html gets a hash list that holds only the launcher script's hash.
    const shell::Assets& assets = launcher_assets();
    EXPECT_EQ(assets.script_hashes("/index.html"), std::vector<std::string>{expected});
    // Pages without a list of their own get the common one.
    EXPECT_EQ(assets.script_hashes("/launcher.css"), std::vector<std::string>{expected});
}

// page_csp inserts the page's hashes after 'self' in script-src only, and every other directive of
// config.csp passes through unchanged.
TEST(LauncherAssets, PolicySentWithTheLauncherPage) {
    const shell::Context context = app_context();
    const std::string hash = sha256_source(read_source_file("ui/launcher.js"));
    EXPECT_EQ(shell::page_csp(context.config.csp, context.assets.script_hashes("/index.html")),
              "default-src 'self'; script-src 'self' " + hash +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost");
}

// The icon decodes to 32 by 32 RGBA at 4 bytes a pixel, so 32*32*4 = 4096 bytes.
TEST(WindowIcon, DecodedFromTheSmallIcon) {
    const shell::Context context = app_context();
    ASSERT_TRUE(context.default_window_icon.has_value());
    const shell::Icon& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);

    struct Pixel {
        int r, g, b, a;
    };
    auto at = [&](int x, int y) {
        // The data is row-major: pixel (x, y) starts at (y*32 + x)*4, so for (16, 9) that is (288
        // + 16)*4 = 1216.
        const std::size_t i = (static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4;
        return Pixel{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
    };
    // Matches an opaque pixel that lies within 12 per channel of a 0xRRGGBB colour; for example,
    // 0x11706b splits into r=0x11, g=0x70 and b=0x6b.
    auto near = [](Pixel p, int rgb) {
        const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
        return p.a == 255 && std::abs(p.r - r) <= 12 && std::abs(p.g - g) <= 12 && std::abs(p.b - b) <= 12;
    };

    // A rounded square on a transparent ground.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(at(x, y).a, 0) << x << "," << y;
    // Points just inside the left and right edges carry the square's light fill.
    EXPECT_TRUE(near(at(3, 16), 0xf6f6f4));
    EXPECT_TRUE(near(at(28, 16), 0xf6f6f4));
    // Rows run top to bottom: the wide accent bar is above, the grey bar below
    // and to the left, the dark bar in the middle to the right.
    EXPECT_TRUE(near(at(16, 9), 0x11706b));
    EXPECT_TRUE(near(at(16, 16), 0x383a3d));
    EXPECT_TRUE(near(at(8, 22), 0x868889));
    EXPECT_TRUE(near(at(24, 22), 0xf6f6f4));
    // Straight alpha: the square's soft edge keeps its light colour.
    int soft = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const Pixel p = at(x, y);
            if (p.a == 0 || p.a == 255) continue;
            ++soft;
            EXPECT_GE(p.r, 0xe0) << x << "," << y;
        }
    EXPECT_GT(soft, 0);
}

}  // namespace
}  // namespace mirefold_desktop

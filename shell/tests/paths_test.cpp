// Paths as text, and the standard folders' Linux mapping.

#include "shell/paths.h"
#include "shell/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
    const char* what;
    std::string bytes;
    bool valid;
    std::string lossy;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidPartOnce) {
    const Utf8Case cases[] = {
        {"ascii", "/a/b", true, "/a/b"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x99\x82", true, "\xC3\xA9\xE2\x80\x94\xF0\x9F\x99\x82"},
        {"a lone continuation byte", "a\x80z", false, "a" + R + "z"},
        {"an overlong slash", "\xC0\xAF", false, R + R},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, R + R + R},
        {"a surrogate", "\xED\xA0\x80", false, R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"a sequence cut short at the end", "x\xE2\x82", false, "x" + R},
        {"a sequence cut short by ASCII", "\xF0\x9F\x99z", false, R + "z"},
        {"latin-1 bytes", "caf\xE9", false, "caf" + R},
        {"the largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::paths::is_valid_utf8(c.bytes), c.valid) << c.what;
        EXPECT_EQ(shell::paths::lossy_utf8(c.bytes), c.lossy) << c.what;
        EXPECT_EQ(shell::paths::display(std::filesystem::path(c.bytes)), c.lossy) << c.what;
    }
}

TEST(StandardFolders, FollowHomeXdgAndTmpdir) {
    shell::testing::ScopedEnv env;
    env.set("HOME", "/home/tester");
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_STATE_HOME", "relative/is/ignored");
    env.set("TMPDIR", std::nullopt);
    EXPECT_EQ(shell::paths::home_dir(), std::filesystem::path("/home/tester"));
    EXPECT_EQ(shell::paths::app_data_dir("id.x").value(), "/home/tester/.local/share/id.x");
    EXPECT_EQ(shell::paths::app_log_dir("id.x").value(), "/home/tester/.local/state/id.x");
    EXPECT_EQ(shell::paths::temp_dir(), "/tmp");
    {
        shell::testing::ScopedEnv inner;
        inner.set("XDG_DATA_HOME", "/xdg/data");
        inner.set("TMPDIR", "/var/tmp/t");
        EXPECT_EQ(shell::paths::app_data_dir("id.x").value(), "/xdg/data/id.x");
        EXPECT_EQ(shell::paths::temp_dir(), "/var/tmp/t");
    }
    // An empty HOME does not count: the account's home folder stands in.
    env.set("HOME", "");
    auto account = shell::paths::home_dir();
    ASSERT_TRUE(account.has_value());
    EXPECT_FALSE(account->empty());
}

}  // namespace

// The standard folders' Linux mapping.

#include "shell/paths.h"
#include "shell/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(StandardFolders, FollowHomeXdgAndTmpdir) {
    shell::testing::ScopedEnv env;
    env.set("HOME", "/home/tester");
    // With XDG_DATA_HOME unset and XDG_STATE_HOME relative, both folders fall back under HOME, at
    // .local/share and .local/state.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_STATE_HOME", "relative/is/ignored");
    env.set("TMPDIR", std::nullopt);
    EXPECT_EQ(shell::paths::home_dir(), std::filesystem::path("/home/tester"));
    EXPECT_EQ(shell::paths::app_data_dir("id.x").value(), "/home/tester/.local/share/id.x");
    EXPECT_EQ(shell::paths::app_log_dir("id.x").value(), "/home/tester/.local/state/id.x");
    // With TMPDIR unset, the temp folder is /tmp.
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
    // The account's home depends on the machine, so the test only checks that one is found and
    // that it is not empty.
    auto account = shell::paths::home_dir();
    ASSERT_TRUE(account.has_value());
    EXPECT_FALSE(account->empty());
}

}  // namespace

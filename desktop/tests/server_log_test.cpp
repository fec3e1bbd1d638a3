/*
 * Checks the server log helpers against real files in a temporary home. log_tail keeps the last
 * four non-blank lines of a file. server_log_path picks the state folder, then the home-based
 * folder, or the temporary folder when there is no home. open_emptied_log refuses a symbolic link
 * standing in the log's place. The home-less case runs in a child process, since losing the home
 * cannot be undone within this one.
 */
#include "server/server_log.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_files.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using mirefold_desktop::testing::TempHome;
using testing::write_text;

TEST(LogTail, KeepsTheLastFourNonBlankLines) {
    TempHome home;
    struct Case {
        const char* what;
        std::string text;
        std::string tail;
    };
    // Each case is written to the same file in turn, so every read sees only that case's text.
    // Blank-only, empty and non-UTF-8 files all give an empty tail.
    const Case cases[] = {
        {"blank lines and CRLF", "zero\r\none\r\n\r\ntwo\n \t\nthree\r\nfour", "one\ntwo\nthree\nfour"},
        {"fewer than four", "only\n", "only"},
        {"kept lines are not trimmed", "  padded  \r\n", "  padded  "},
        {"a CR not before a LF stays", "a\rb\nlast\r", "a\rb\nlast\r"},
        {"only blanks, NBSP and ideographic space among them", "\n \r\n\xC2\xA0\n\xE3\x80\x80\n", ""},
        {"empty", "", ""},
        {"not UTF-8", "one\n\xFF\ntwo\n", ""},
    };
    for (const Case& c : cases) {
        fs::path file = home.root() / "tail.log";
        write_text(file, c.text);
        EXPECT_EQ(log_tail(file), c.tail) << c.what;
    }
    EXPECT_EQ(log_tail(home.root() / "missing.log"), "");
    EXPECT_EQ(log_tail(home.root()), "") << "a folder does not read";
}

TEST(ServerLogPath, LivesInTheLogFolderOrTheTemporaryFolder) {
    TempHome home;
    EXPECT_EQ(server_log_path(), home.state_home() / "com.tallowmarsh.mirefold" / "server.log");
    // Unsetting XDG_STATE_HOME leaves only the home to build the path from.
    home.set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(server_log_path(), home.home() / ".local/state/com.tallowmarsh.mirefold/server.log");

    if (::getuid() != 0) return;  // only root can make a process without any home folder
    const shell::testing::ChildRun child = testing::run_without_home(home, "ServerLogPath.WithoutHomeChild");
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST(ServerLogPath, WithoutHomeChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside ServerLogPath.LivesInTheLogFolderOrTheTemporaryFolder";
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr) << "the test's temporary home sets TMPDIR";
    const fs::path expected = fs::path(tmp) / "mirefold" / "server.log";
    ASSERT_TRUE(testing::lose_home());
    EXPECT_EQ(server_log_path(), expected);
}

// Emptying the log through a link would empty whatever the link names.
TEST(ServerLogPath, TheLogIsNeverOpenedThroughALink) {
    TempHome home;
    const fs::path victim = home.root() / "victim.txt";
    write_text(victim, "keep me\n");
    fs::create_directories(server_log_path().parent_path());
    fs::create_symlink(victim, server_log_path());
    auto log = open_emptied_log();
    // The open fails with the OS error text alone, and the link's target keeps its content, so
    // nothing was emptied through the link.
    ASSERT_FALSE(log.ok());
    EXPECT_EQ(log.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(testing::read_text(victim), "keep me\n");
}

}  // namespace
}  // namespace mirefold_desktop

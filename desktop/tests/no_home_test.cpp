// Without a home folder: the XDG variables that are set, else stand-ins in
// the shared temporary folder, used only when they are the user's own.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "folders.h"
#include "identity.h"
#include "sites/registry.h"
#include "server/server_log.h"
#include "sites/site_folders.h"
#include "test_files.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;
using Sites = std::vector<SiteEntry>;

// Registry text planted in refused folders. If the child ever read it, load_sites would return the
// planted entry instead of an empty list.
const std::string planted = R"({"sites":[{"path":"/planted","name":"Planted"}]})";

// Every entry below `root` (links not followed) with its kind, owner, mode
// and, for files, content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Maps each path, relative to root, to the owner uid, the raw st_mode and, for regular files,
    // the content. lstat describes a link itself, and the iterator does not descend through
    // directory links, so the victim folder is recorded once, directly.
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) what += " " + read_text(it->path());
        entries[fs::relative(it->path(), root).string()] = what;
    }
    return entries;
}

class NoHome : public ::testing::Test {
protected:
    void SetUp() override {
        // Root is needed to chown folders to a foreign uid and to start the child under it.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on a user id without an account";
    }
    fs::path data() const { return m_temp.tmp() / "mirefold"; }
    fs::path sites() const { return m_temp.tmp() / "Mirefold"; }
    TempHome m_temp;
    // The uid that the cases chown folders to. It is an id with no account.
    const uid_t m_user = testing::uid_without_account();
};

// A stand-in folder that is not the user's own alone: made by another user,
// a link (here into a folder of the user's), or one that others may write.
// Each is refused with a text naming it, and nothing is read or written
// through it.
TEST_F(NoHome, AStandInThatIsNotTheUsersOwnIsRefusedAndNothingGoesThroughIt) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;  // the stand-in folder, as root
    };
    // A private folder of the user's, holding its own sites.json and server.log. The link case
    // must neither read it nor write to it.
    const fs::path victim = m_temp.tmp() / "victim";
    // Creates the folder, gives it to m_user and sets the exact mode. An ASSERT failure inside the
    // lambda returns only from the lambda.
    auto own_folder = [&](const fs::path& folder, mode_t mode) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), m_user, m_user), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    };
    const Case cases[] = {
        {"made by another user, open to all",
         [&](const fs::path& folder) {
             // Made by root, so its owner is not m_user. It is opened to everyone, and the planted
             // registry file is made world-writable.
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
             write_text(folder / "sites.json", planted);
             ::chmod((folder / "sites.json").c_str(), 0666);
         }},
        {"a link to a folder of the user's",
         [&](const fs::path& folder) {
             own_folder(victim, 0700);
             write_text(victim / "sites.json", planted);
             write_text(victim / "server.log", "the victim's file\n");
             ::chown((victim / "sites.json").c_str(), m_user, m_user);
             ::chown((victim / "server.log").c_str(), m_user, m_user);
             // The fallback path becomes a link to victim, so anything opened through it would
             // land in the user's own files.
             fs::create_directory_symlink(victim, folder);
         }},
        {"the user's own, but group-writable", [&](const fs::path& folder) { own_folder(folder, 0770); }},
        {"the user's own, but writable by others", [&](const fs::path& folder) { own_folder(folder, 0703); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All three paths are cleared every round, so no case sees folders left by an earlier one.
        fs::remove_all(data());
        fs::remove_all(sites());
        fs::remove_all(victim);
        // The data folder and the sites folder are both made in the same refused shape.
        c.make(data());
        c.make(sites());
        const auto before = snapshot(m_temp.tmp());
        // Runs the matching child test in a separate process without a home. The child checks that
        // every call refuses, and names the folder it refused.
        const shell::testing::ChildRun child = testing::run_without_home(m_temp, "NoHomeChildren.RefusedStandInChild");
        EXPECT_TRUE(child.passed()) << child.output;
        // The snapshots must match, which shows that nothing under the shared temporary folder was
        // created, changed or given other permissions.
        EXPECT_EQ(snapshot(m_temp.tmp()), before) << "something was written";
    }
}

// A missing stand-in is made 0700 whatever the umask and then used.
TEST_F(NoHome, AMissingStandInIsMadePrivateAndUsed) {
    const shell::testing::ChildRun child = testing::run_without_home(m_temp, "NoHomeChildren.MissingStandInChild");
    EXPECT_TRUE(child.passed()) << child.output;
    for (const fs::path& folder : {data(), sites()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        // Only the permission bits are compared. The child sets umask 0, under which a folder made
        // with the usual 0777 request would come out 0777, so a result of 0700 shows the mode is
        // set explicitly.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, m_user) << folder;
    }
}

// An absolute XDG_DATA_HOME or XDG_STATE_HOME holds without HOME too; a
// relative one is ignored.
TEST_F(NoHome, AbsoluteXdgFoldersAreUsedAndRelativeOnesIgnored) {
    const fs::path xdg_data = m_temp.tmp() / "xdg-data", xdg_state = m_temp.tmp() / "xdg-state";
    const shell::testing::ChildRun child = testing::run_without_home(m_temp, "NoHomeChildren.XdgFoldersChild");
    EXPECT_TRUE(child.passed()) << child.output;
    EXPECT_TRUE(fs::exists(xdg_data / bundle_identifier / "sites.json"));
    EXPECT_TRUE(fs::exists(xdg_state / bundle_identifier / "server.log"));
    // The fallback folder must not exist, because the XDG folders took its place.
    EXPECT_FALSE(fs::exists(data())) << "the stand-in is for when no folder is known";
}

// The children of the NoHome tests: the stand-ins are in the temporary folder
// of the test that starts them.
fs::path shared_tmp() {
    // Returns an empty path when TMPDIR is unset, and each child asserts that it is not empty.
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? fs::path(tmp) : fs::path();
}

TEST(NoHomeChildren, RefusedStandInChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside NoHome.AStandInThatIsNotTheUsersOwnIsRefusedAndNothingGoesThroughIt";
    ASSERT_FALSE(shared_tmp().empty()) << "the test's fixture sets TMPDIR";
    // The expected refusal texts are taken before the home is lost, from the two fallback folder
    // paths.
    const std::string data_text = private_folder_text(shared_tmp() / "mirefold");
    const std::string sites_text = private_folder_text(shared_tmp() / "Mirefold");
    ASSERT_TRUE(testing::lose_home());
    // Loading through a refused folder gives an empty list, not the planted entry.
    EXPECT_TRUE(load_sites().empty());
    auto saved = save_sites({{"/a", "A", 1}});
    ASSERT_FALSE(saved);
    // Saving, updating and opening the log all fail with the data folder's text. Creating a new
    // site fails with the sites folder's text.
    EXPECT_EQ(saved.error(), data_text);
    auto changed = update_sites([](Sites& s) { s.push_back({"/b", "B", 2}); });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), data_text);
    auto log = open_emptied_log();
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), data_text);
    auto made = new_site_folder("New");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), sites_text);
}

TEST(NoHomeChildren, MissingStandInChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside NoHome.AMissingStandInIsMadePrivateAndUsed";
    ASSERT_FALSE(shared_tmp().empty()) << "the test's fixture sets TMPDIR";
    const fs::path data = shared_tmp() / "mirefold", sites = shared_tmp() / "Mirefold";
    ASSERT_TRUE(testing::lose_home());
    ::umask(0);
    ASSERT_TRUE(save_sites({{"/a", "A", 1}}).ok());
    EXPECT_EQ(load_sites(), (Sites{{"/a", "A", 1}}));
    auto log = open_emptied_log();
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->path, data / "server.log");
    auto made = new_site_folder("New");
    ASSERT_TRUE(made) << made.error();
    // The new site's folder comes from the sites fallback, while the registry and the log use the
    // data fallback.
    EXPECT_EQ(*made, (sites / "New").string());
}

TEST(NoHomeChildren, XdgFoldersChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside NoHome.AbsoluteXdgFoldersAreUsedAndRelativeOnesIgnored";
    ASSERT_FALSE(shared_tmp().empty()) << "the test's fixture sets TMPDIR";
    const fs::path data = shared_tmp() / "mirefold";
    const fs::path xdg_data = shared_tmp() / "xdg-data", xdg_state = shared_tmp() / "xdg-state";
    ASSERT_TRUE(testing::lose_home());
    ::setenv("XDG_DATA_HOME", xdg_data.c_str(), 1);
    ::setenv("XDG_STATE_HOME", xdg_state.c_str(), 1);
    // An absolute XDG value is used with the bundle identifier added as a subfolder.
    EXPECT_EQ(sites_file(), xdg_data / bundle_identifier / "sites.json");
    EXPECT_EQ(server_log_path(), xdg_state / bundle_identifier / "server.log");
    ASSERT_TRUE(save_sites({{"/a", "A", 1}}).ok());
    auto log = open_emptied_log();
    ASSERT_TRUE(log) << log.error();
    // The emptied log is opened at server_log_path, which now lies under XDG_STATE_HOME.
    EXPECT_EQ(log->path, server_log_path());

    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    // Relative XDG values are ignored, and both files fall back to the same temporary folder.
    EXPECT_EQ(sites_file(), data / "sites.json");
    EXPECT_EQ(server_log_path(), data / "server.log");
}

}  // namespace
}  // namespace mirefold_desktop

// The registry under faults, with real processes and odd files: two processes
// changing it at once, temp files of saves that died, permission bits,
// symbolic links, a file that cannot be read.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "identity.h"
#include "sites/registry.h"
#include "shell/test_child.h"
#include "test_home.h"
#include "test_files.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;
using Sites = std::vector<SiteEntry>;
using testing::TempHome;

// Gathers every entry's file name, the lock file included, as a set, so a test can state exactly
// what the whole folder holds, whatever order the directory lists it in.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// Each child keeps only its odd indices, so it leaves 30 records, and the parent expects 1 + 2 ×
// 30 = 61 distinct paths.
constexpr int records_per_process = 60;

// One of two processes that change the registry at the same time: it adds
// its records one by one and removes every other one again.
TEST(RegistryFaults, ChangerChild) {
    // The parent passes "a" or "b" as the child case. In an ordinary run there is none, and the
    // test skips, so it only does work as a child process.
    const std::optional<std::string>& who = shell::testing::child_case();
    if (!who) GTEST_SKIP() << "runs inside RegistryFaults.TwoProcessesChangingTheRegistryLoseNothing";
    // Every add and every removal is its own update_sites call, that is, its own read, change and
    // write of the shared file. Trace: i=0 adds /a/0; i=1 adds /a/1 and then removes /a/0. A lost
    // update by the other process would show as a missing odd record or a revived even one.
    for (int i = 0; i < records_per_process; ++i) {
        std::string path = fmt::format("/{}/{}", *who, i);
        ASSERT_TRUE(update_sites([&](Sites& s) { s.insert(s.begin(), {path, *who, 1}); }));
        if (i % 2 == 1) {
            std::string earlier = fmt::format("/{}/{}", *who, i - 1);
            ASSERT_TRUE(update_sites([&](Sites& s) { std::erase_if(s, [&](const SiteEntry& e) { return e.path == earlier; }); }));
        }
    }
}

TEST(RegistryFaults, TwoProcessesChangingTheRegistryLoseNothing) {
    TempHome home;
    // The pre-existing record must survive every rewrite by both children.
    ASSERT_TRUE(save_sites({{"/kept", "Kept", 1}}));
    // Both children are started before either is waited on, so their changes overlap in time.
    shell::testing::TestChild a("RegistryFaults.ChangerChild", "a");
    shell::testing::TestChild b("RegistryFaults.ChangerChild", "b");
    // The wait is bounded. An empty status means the child had not ended by then.
    const shell::testing::ChildRun run_a = a.wait(90s);
    const shell::testing::ChildRun run_b = b.wait(90s);
    // Without both statuses the outputs and the final list say nothing, so the test stops here.
    ASSERT_TRUE(run_a.status && run_b.status) << "a changing process did not end";
    EXPECT_TRUE(run_a.passed()) << run_a.output;
    EXPECT_TRUE(run_b.passed()) << run_b.output;

    std::set<std::string> expected{"/kept"};
    for (const char* who : {"a", "b"})
        for (int i = 1; i < records_per_process; i += 2) expected.insert(fmt::format("/{}/{}", who, i));
    std::set<std::string> found;
    Sites sites = load_sites();
    for (const SiteEntry& e : sites) found.insert(e.path);
    // A record stored twice would make the list longer than the set of its paths.
    EXPECT_EQ(sites.size(), found.size()) << "a record twice";
    EXPECT_EQ(found, expected);
}

// m_old_text is a valid rendered registry with one record. The tests write it as the existing file
// that a save must replace.
class RegistryKeeping : public ::testing::Test {
protected:
    TempHome m_temp;
    fs::path folder() const { return m_temp.data_home() / std::string(bundle_identifier); }
    fs::path file() const { return folder() / "sites.json"; }
    const Sites m_new{{"/new", "New", 2}};
    const std::string m_old_text = render_config(Config{{{"/old", "Old", 1}}});
};

TEST_F(RegistryKeeping, TempFilesOfSavesThatDiedAreRemoved) {
    write_text(file(), m_old_text);
    // Every plain file whose name starts with the registry's temp prefix is removed by the next
    // save, even when nothing follows the dash.
    for (const char* name : {"sites.json.tmp-4242-0", "sites.json.tmp-1-17", "sites.json.tmp-"}) write_text(folder() / name, "{");
    // Not ours: another name, or not a plain file.
    write_text(folder() / "sites.json.tmpfile", "x");
    write_text(folder() / "other.json.tmp-1-1", "x");
    // A directory with a temp-like name is kept, so the cleanup touches only plain files.
    fs::create_directories(folder() / "sites.json.tmp-9-9");
    ASSERT_TRUE(save_sites(m_new));
    // The lock file is present afterwards because the save takes the registry's file lock.
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{"sites.json", "sites.json.lock", "sites.json.tmpfile",
                                                         "other.json.tmp-1-1", "sites.json.tmp-9-9"}));
    EXPECT_EQ(load_sites(), m_new);
}

TEST_F(RegistryKeeping, PermissionBitsAreKept) {
    // 0604 and 0666 grant bits that a usual umask would clear, so a match shows the replacement
    // copies the old file's bits rather than using the umask.
    for (mode_t mode : {0600, 0640, 0604, 0666}) {
        SCOPED_TRACE(mode);
        write_text(file(), m_old_text);
        ASSERT_EQ(::chmod(file().c_str(), mode), 0);
        ASSERT_TRUE(save_sites(m_new));
        struct stat st {};
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        // Masking with 07777 drops the file-type bits from st_mode.
        EXPECT_EQ(st.st_mode & 07777, mode);
        // A broken file that is set aside: the new one keeps its bits too.
        write_text(file(), "{oops");
        ASSERT_EQ(::chmod(file().c_str(), mode), 0);
        ASSERT_TRUE(save_sites(m_new));
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

struct LinkCase {
    const char* label;
    std::string link_text;        // what sites.json points to, relative to the data folder
    std::string target;           // the file that ends up holding the list, relative to the temp root
    bool target_exists;
};

// From the data folder, three levels up is the home folder, so the relative links land in
// home/dotfiles under the temp root.
TEST_F(RegistryKeeping, ALinkStaysALinkAndItsTargetIsReplacedInItsFolder) {
    const std::vector<LinkCase> cases = {
        {"relative link", "../../../dotfiles/sites.json", "home/dotfiles/sites.json", true},
        {"absolute link", (m_temp.root() / "abs" / "mine.json").string(), "abs/mine.json", true},
        {"link to a link", "chain.json", "home/dotfiles/chained.json", true},
        {"dangling link", "../../../dotfiles/later.json", "home/dotfiles/later.json", false},
    };
    // The cases share one fixture, so each one first removes the previous case's link and target
    // and rebuilds them.
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path target = m_temp.root() / c.target;
        fs::create_directories(folder());
        fs::create_directories(target.parent_path());
        fs::remove(file());
        fs::remove(target);
        // In the dangling case the target is absent, and the save must create it through the link.
        if (c.target_exists) {
            write_text(target, m_old_text);
            ::chmod(target.c_str(), 0600);
        }
        // Here sites.json points to chain.json, which points on to dotfiles/chained.json. The save
        // must follow both links and write chained.json.
        if (std::string(c.link_text) == "chain.json") {
            fs::remove(folder() / "chain.json");
            fs::create_symlink("../../../dotfiles/chained.json", folder() / "chain.json");
        }
        fs::create_symlink(c.link_text, file());

        ASSERT_TRUE(save_sites(m_new));
        EXPECT_TRUE(fs::is_symlink(file()));
        // The link itself is left untouched: only the file it leads to is replaced.
        EXPECT_EQ(fs::read_symlink(file()), fs::path(c.link_text));
        EXPECT_EQ(read_text(target), render_config(Config{m_new}));
        EXPECT_EQ(load_sites(), m_new);
        // The 0600 set when the target was written must survive the replacement behind the link.
        if (c.target_exists) {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
        // The temporary file is made beside the target, not beside the link, and must be gone
        // after the save.
        for (const auto& name : names_in(target.parent_path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

// As root every file opens; a user id without an account is refused as any user would be.
TEST_F(RegistryKeeping, AFileThatCannotBeReadIsNeitherSetAsideNorOverwritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on another user id";
    write_text(file(), m_old_text);
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    // Every folder on the way is opened to all users, so the child can only be refused by the
    // file's own 0600 bits.
    for (const fs::path& open : {m_temp.root(), m_temp.home(), m_temp.home() / ".local", m_temp.data_home(), folder()})
        ::chmod(open.c_str(), 0777);
    const shell::testing::ChildRun child = shell::testing::run_child("RegistryKeepingChildren.AnotherUserChild");
    EXPECT_TRUE(child.passed()) << child.output;
    // The file keeps its old bytes, no set-aside copy exists, and no temp file is left behind.
    EXPECT_EQ(read_text(file()), m_old_text);
    for (const auto& name : names_in(folder())) EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
    for (const auto& name : names_in(folder())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// Another user, who may neither read nor replace the registry.
TEST(RegistryKeepingChildren, AnotherUserChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside RegistryKeeping.AFileThatCannotBeReadIsNeitherSetAsideNorOverwritten";
    // setgid comes first, because once the user id is dropped the process may no longer change its
    // group.
    const uid_t uid = 54321;
    ASSERT_EQ(::setgid(uid), 0);
    ASSERT_EQ(::setuid(uid), 0);
    // A file that cannot be opened reads as an empty list, just like a missing one.
    EXPECT_TRUE(load_sites().empty());
    auto saved = save_sites({{"/new", "New", 2}});
    ASSERT_FALSE(saved);
    // The error text is the system's message followed by the errno in parentheses.
    EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
    // An update is refused the same way, before its change can run against a list it could not
    // read.
    auto updated = update_sites([](Sites& s) { s.push_back({"/x", "X", 1}); });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace mirefold_desktop

/*
 * Tests how a typed site name becomes a folder under the home's Documents folder, and how a site
 * folder gets its display name. clean_site_name turns typed text into one name or refuses it.
 * new_site_folder creates or takes that folder, and refuses taken or malformed names.
 * site_display_name reads the site's name from draft.json and falls back to the folder's last
 * component. Each test runs in a fresh TempHome, so default paths point into a temporary home;
 * cases without any home run in a child process as root.
 */
#include "sites/site_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "json_pieces.h"
#include "test_home.h"
#include "test_files.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::write_text;
using namespace std::string_literals;
using testing::TempHome;

// A taken name's error is the folder's full path followed by this text.
const std::string taken_text = " already exists. Open it, or pick another name.";

struct CleanCase {
    const char* label;
    std::string typed;
    std::optional<std::string> cleaned;  // nothing: "Give the site a name."
};

// A failing case is named by its label, not by its bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.label; }

// Each CleanCase runs as its own test, named by its label through the name generator at the end of
// the instantiation.
class CleanSiteName : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanSiteName, GivesOneOrdinaryName) {
    const CleanCase& c = GetParam();
    auto result = clean_site_name(c.typed);
    // An empty optional means the text must be refused with this one message, whatever was typed.
    if (!c.cleaned) {
        ASSERT_FALSE(result.ok()) << result.value();
        EXPECT_EQ(result.error(), "Give the site a name.");
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *c.cleaned);
}

// The cases show the rules: outer white space and dots are trimmed while inner ones stay; path
// separators, control characters and the other listed marks each become one dash; text left empty
// after trimming is refused. For example '../x' gives '-x', while 'a/../../b' keeps its inner dots
// as 'a-..-..-b'.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanSiteName,
    ::testing::Values(
        CleanCase{"OuterSpacesGoInnerStay", "  My  Site  ", "My  Site"},
        CleanCase{"SlashBetweenWords", "Travel/Blog", "Travel-Blog"},
        CleanCase{"QuestionMarkAtEndStays", "Why?", "Why-"},
        CleanCase{"OnlyReplacedCharacters", "\"*/:<>?\\|", "---------"},
        CleanCase{"Empty", "", std::nullopt},
        CleanCase{"OnlyDots", "...", std::nullopt},
        CleanCase{"DotsAndSpaces", ". . .", std::nullopt},
        CleanCase{"OnlyWhiteSpace", " \t\n\xC2\x85\xE3\x80\x80\xE2\x80\xA9", std::nullopt},
        CleanCase{"DotsAroundWordGo", "..site..", "site"},
        CleanCase{"DotsAndWhiteSpaceMixed", ". \xC2\xA0.site .\xE2\x80\x83", "site"},
        CleanCase{"InnerDotsStay", "my.site.com", "my.site.com"},
        CleanCase{"TabBetweenWords", "a\tb", "a-b"},
        CleanCase{"LineFeedBetweenWords", "a\nb", "a-b"},
        CleanCase{"NextLineBetweenWords", "a\xC2\x85" "b", "a-b"},
        CleanCase{"C1ControlsReplaced", "a\xC2\x80\xC2\x9F" "b", "a--b"},
        CleanCase{"DeleteReplaced", "a\x7f" "b", "a-b"},
        CleanCase{"NoBreakSpaceInsideStays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        CleanCase{"NoBreakSpaceAtEndsTrimmed", "\xC2\xA0" "ab\xC2\xA0", "ab"},
        CleanCase{"ZeroWidthSpaceIsNotWhiteSpace", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
        CleanCase{"OtherScriptsStay", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        CleanCase{"ControlAtStartBecomesDash", "\x01 x", "- x"},
        CleanCase{"OverlongSpaceIsNotTrimmed", "\xC0\xA0x", "\xC0\xA0x"},
        // Names that try to leave the sites folder.
        CleanCase{"ParentThenName", "../x", "-x"},
        CleanCase{"ParentsInside", "a/../../b", "a-..-..-b"},
        CleanCase{"Parent", "..", std::nullopt},
        CleanCase{"Current", ".", std::nullopt},
        CleanCase{"Absolute", "/etc", "-etc"},
        CleanCase{"Backslash", "\\", "-"},
        CleanCase{"Nul", std::string("a\0b", 3), "a-b"},
        CleanCase{"Escape", "\x1b[31mred", "-[31mred"},
        CleanCase{"Home", "~", "~"}),
    [](const auto& info) { return std::string(info.param.label); });

class SiteFolders : public ::testing::Test {
protected:
    TempHome m_temp;
    fs::path sites() const { return m_temp.home() / "Documents" / "Mirefold"; }
};

// Fixture tests see sites() as the home's Documents folder plus the app's folder name.
TEST_F(SiteFolders, DefaultFolderIsInDocumentsAndNotCreated) {
    EXPECT_EQ(default_sites_folder(), sites().string());
    // The default is only computed; nothing is created until a site folder is made.
    EXPECT_FALSE(fs::exists(m_temp.home() / "Documents"));
}

TEST_F(SiteFolders, WithoutHomeDefaultFolderIsInTemporaryFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on a user id without an account";
    const shell::testing::ChildRun child = testing::run_without_home(m_temp, "SiteFoldersChildren.WithoutHomeChild");
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST(SiteFoldersChildren, WithoutHomeChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside SiteFolders.WithoutHomeDefaultFolderIsInTemporaryFolder";
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr) << "the test's fixture sets TMPDIR";
    // Without a home, the default sits directly in the temporary folder rather than under
    // Documents.
    const std::string expected = (fs::path(tmp) / "Mirefold").string();
    ASSERT_TRUE(testing::lose_home());
    EXPECT_EQ(default_sites_folder(), expected);
}

TEST_F(SiteFolders, NewFolderIsCreatedWithItsParents) {
    // Making the first site also creates Documents and the sites folder above it, and leaves the
    // new folder empty.
    auto made = new_site_folder("My Site");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value(), (sites() / "My Site").string());
    EXPECT_TRUE(fs::is_directory(sites() / "My Site"));
    EXPECT_TRUE(fs::is_empty(sites() / "My Site"));
}

TEST_F(SiteFolders, EmptyFolderIsTakenAsItIs) {
    fs::create_directories(sites() / "Empty");
    // An existing empty folder counts as free, so it is returned as it is, without error.
    auto made = new_site_folder("Empty");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value(), (sites() / "Empty").string());
}

TEST_F(SiteFolders, LinkToEmptyFolderIsAccepted) {
    fs::create_directories(m_temp.root() / "elsewhere");
    fs::create_directories(sites());
    fs::create_directory_symlink(m_temp.root() / "elsewhere", sites() / "Linked");
    // A link is judged by the folder it points to: when that folder is empty the name is free, and
    // the returned path keeps the link's name.
    auto made = new_site_folder("Linked");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value(), (sites() / "Linked").string());
}

TEST_F(SiteFolders, TakenNamesAreRefused) {
    // A folder holding any entry (even a hidden one), a plain file, and a link to a non-empty
    // folder are all taken, each refused with its own full path.
    write_text(sites() / "Hidden" / ".DS_Store", "");
    write_text(sites() / "File", "x");
    write_text(m_temp.root() / "full" / "index.html", "x");
    fs::create_directory_symlink(m_temp.root() / "full", sites() / "LinkToFull");
    for (const char* name : {"Hidden", "File", "LinkToFull"}) {
        auto made = new_site_folder(name);
        ASSERT_FALSE(made.ok()) << name;
        EXPECT_EQ(made.error(), (sites() / name).string() + taken_text);
    }
}

TEST_F(SiteFolders, OsErrorsAreGivenWithoutPrefix) {
    // OS failures come back as the system's message and number alone. A 300-byte name is too long
    // for one component, a dangling link counts as an existing entry rather than a free name, and
    // a file where Documents should be stops the parents from being made.
    std::string too_long(300, 'a');
    auto made = new_site_folder(too_long);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "File name too long (os error 36)");

    fs::create_directories(sites());
    fs::create_symlink(m_temp.root() / "nowhere", sites() / "Dangling");
    made = new_site_folder("Dangling");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "File exists (os error 17)");

    fs::remove_all(m_temp.home() / "Documents");
    write_text(m_temp.home() / "Documents", "not a folder");
    made = new_site_folder("x");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "Not a directory (os error 20)");
}

TEST_F(SiteFolders, NoTypedNameLeavesTheSitesFolder) {
    // Each hostile text that cleaning accepts must yield a folder directly inside the sites
    // folder; texts it refuses make nothing and are skipped.
    const std::vector<std::string> hostile{
        "../x", "a/../../b", "..", ".", "/etc", "\\", std::string("a\0b", 3), "\x01\x02\x03", "..\\..",
        " ../ ", ".../...", "~/x", "\xE2\x80\xA8../\xE2\x80\xA8", std::string(200, '.') + "/etc"};
    for (const auto& typed : hostile) {
        auto cleaned = clean_site_name(typed);
        if (!cleaned) continue;
        auto made = new_site_folder(cleaned.value());
        ASSERT_TRUE(made.ok()) << typed << ": " << made.error();
        fs::path folder = made.value();
        EXPECT_EQ(folder.parent_path(), sites()) << typed;
        EXPECT_TRUE(fs::is_directory(folder)) << typed;
    }
    // Nothing appeared beside the sites folder or above it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.home() / "Documents"), fs::directory_iterator()), 1);
    // The tails of '../x' and 'a/../../b' would land here if a name climbed out of the sites
    // folder.
    EXPECT_FALSE(fs::exists(m_temp.home() / "x"));
    EXPECT_FALSE(fs::exists(m_temp.home() / "b"));
}

TEST_F(SiteFolders, NamesThatAreNotOneComponentAreRefused) {
    // new_site_folder checks names itself too. Anything but one plain component is refused with
    // the same message as an empty name, before any folder is made, so Documents stays absent.
    for (const std::string name : {"", ".", "..", "../x", "/etc", "a/b"}) {
        auto made = new_site_folder(name);
        ASSERT_FALSE(made.ok()) << name;
        EXPECT_EQ(made.error(), "Give the site a name.");
    }
    EXPECT_FALSE(fs::exists(m_temp.home() / "Documents"));
}

TEST_F(SiteFolders, HomeThatIsNotUtf8IsUsedAsItIs) {
    // The home's bytes are used unchanged on disk. The returned text differs from the disk path in
    // the invalid byte, and no folder with the returned spelling exists.
    fs::path home = m_temp.root() / "caf\xE9";
    m_temp.set("HOME", home);
    EXPECT_EQ(default_sites_folder(), (m_temp.root() / "caf\xEF\xBF\xBD/Documents/Mirefold").string());
    auto made = new_site_folder("S");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value(), (m_temp.root() / "caf\xEF\xBF\xBD/Documents/Mirefold/S").string());
    EXPECT_TRUE(fs::is_directory(home / "Documents/Mirefold/S"));
    EXPECT_FALSE(fs::exists(m_temp.root() / "caf\xEF\xBF\xBD"));
}

struct DraftCase {
    const char* label;
    std::string draft;
    std::string expected;  // "Folder" is the fallback
};

// A failing case is named by its label, not by its bytes.
void PrintTo(const DraftCase& c, std::ostream* os) { *os << c.label; }

// Each draft case gets its own temporary home, holding Folder/draft.json with the case's text.
class DisplayName : public ::testing::TestWithParam<DraftCase> {
protected:
    TempHome m_temp;
};

TEST_P(DisplayName, ComesFromDraftOrFolder) {
    fs::path folder = m_temp.root() / "Folder";
    write_text(folder / "draft.json", GetParam().draft);
    EXPECT_EQ(site_display_name(folder), GetParam().expected);
    // The bounded reader, with every token cut at every place.
    const std::optional<std::string> named =
        GetParam().expected == "Folder" ? std::nullopt : std::optional<std::string>(GetParam().expected);
    // The same draft goes to draft_site_name cut by pieces_of at each size, so a token split
    // across reads must give the same answer. The 'Folder' fallback here becomes an empty
    // optional.
    for (size_t piece : {1, 2, 3, 7}) {
        EXPECT_EQ(draft_site_name(testing::pieces_of(GetParam().draft, piece)), named) << piece;
    }
}

// The name comes only from a string member 'name' of a top-level object member 'site'. The file
// must be exactly one valid UTF-8 JSON value with no leading byte order mark. A repeated key
// counts with its last value, so {"site":5,"site":{"name":"B"}} names B. Kept names are not
// trimmed, but a blank one falls back.
INSTANTIATE_TEST_SUITE_P(
    Drafts, DisplayName,
    ::testing::Values(
        DraftCase{"NameKeptUntrimmed", R"({"site":{"name":" My Site "}})", " My Site "},
        DraftCase{"OtherMembers", " \n{\"pages\":[1],\"site\":{\"theme\":{},\"name\":\"A\"}}\r\n", "A"},
        DraftCase{"Unicode", R"({"site":{"name":"\u00e9t\u00e9"}})", "\xC3\xA9t\xC3\xA9"},
        DraftCase{"BlankName", "{\"site\":{\"name\":\" \\t\xE3\x80\x80\"}}", "Folder"},
        DraftCase{"EmptyName", R"({"site":{"name":""}})", "Folder"},
        DraftCase{"NumberName", R"({"site":{"name":5}})", "Folder"},
        DraftCase{"NoName", R"({"site":{}})", "Folder"},
        DraftCase{"SiteNotObject", R"({"site":"x"})", "Folder"},
        DraftCase{"RootArray", R"([{"site":{"name":"A"}}])", "Folder"},
        DraftCase{"InvalidJson", R"({"site":{"name":"A"})", "Folder"},
        DraftCase{"TextAfterValue", R"({"site":{"name":"A"}} x)", "Folder"},
        DraftCase{"ByteOrderMark", "\xEF\xBB\xBF{\"site\":{\"name\":\"A\"}}", "Folder"},
        DraftCase{"InvalidUtf8", "{\"site\":{\"name\":\"A\"},\"x\":\"\xFF\"}", "Folder"},
        // Bytes after a NUL are still part of the file: it is not one JSON value.
        DraftCase{"NulAfterValue", "{\"site\":{\"name\":\"A\"}}\0"s, "Folder"},
        DraftCase{"NulThenTextAfterValue", "{\"site\":{\"name\":\"A\"}}\0garbage"s, "Folder"},
        DraftCase{"NulInName", "{\"site\":{\"name\":\"A\0B\"}}"s, "Folder"},
        // Numbers of any size are valid JSON wherever they stand.
        DraftCase{"HugeNumbersElsewhere",
                  "{\"pages\":[1e400,-1E+999," + std::string(400, '9') + "],\"site\":{\"w\":1e400,\"name\":\"A\"}}",
                  "A"},
        DraftCase{"HugeNumberAsName", R"({"site":{"name":1e400}})", "Folder"},
        // A repeated member counts with its last value.
        DraftCase{"LastNameCounts", R"({"site":{"name":"A","name":"B"}})", "B"},
        DraftCase{"LastNameNotString", R"({"site":{"name":"A","name":null}})", "Folder"},
        DraftCase{"LastSiteCounts", R"({"site":{"name":"A"},"site":{"x":{"name":"C"}}})", "Folder"},
        DraftCase{"LaterSiteObject", R"({"site":5,"site":{"name":"B"}})", "B"},
        DraftCase{"NameNestedDeeper", R"({"site":{"meta":{"name":"A"},"list":[{"name":"B"}]}})", "Folder"},
        DraftCase{"SiteNestedDeeper", R"({"x":{"site":{"name":"A"}},"y":[{"site":{"name":"B"}}]})", "Folder"},
        DraftCase{"NameInSiteArray", R"({"site":[{"name":"A"}]})", "Folder"},
        DraftCase{"EscapedKeys", R"({"s\u0069te":{"n\u0061me":"\u0041\ud83d\ude00"}})", "A\xF0\x9F\x98\x80"},
        DraftCase{"DeepNesting",
                  "{\"site\":{\"name\":\"A\"},\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "A"},
        DraftCase{"EmptyFile", "", "Folder"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SiteFolders, DisplayNameOfPathForms) {
    fs::path folder = m_temp.root() / "Folder";
    fs::create_directories(folder);
    EXPECT_EQ(site_display_name(folder), "Folder");  // no draft.json
    // With no draft, the name is the last component after trailing slashes and dot components are
    // dropped. '/' and a path ending in '..' come back whole, and the folder need not exist.
    EXPECT_EQ(site_display_name(folder.string() + "/"), "Folder");
    EXPECT_EQ(site_display_name(folder.string() + "//./"), "Folder");
    EXPECT_EQ(site_display_name("/"), "/");
    EXPECT_EQ(site_display_name(folder.string() + "/.."), folder.string() + "/..");
    EXPECT_EQ(site_display_name(""), "");
    EXPECT_EQ(site_display_name("missing/Some Site"), "Some Site");
    // A non-UTF-8 component comes back as text with its invalid byte replaced.
    EXPECT_EQ(site_display_name(m_temp.root() / "caf\xE9"), "caf\xEF\xBF\xBD");
}

TEST_F(SiteFolders, DraftThatIsNotAFileIsIgnored) {
    fs::path folder = m_temp.root() / "Folder";
    fs::create_directories(folder / "draft.json");
    EXPECT_EQ(site_display_name(folder), "Folder");
    fs::remove(folder / "draft.json");
    // A FIFO with no writer would hold a plain open for reading, yet the display name must still
    // fall back at once.
    ASSERT_EQ(::mkfifo((folder / "draft.json").c_str(), 0600), 0);
    EXPECT_EQ(site_display_name(folder), "Folder");  // a FIFO must not block
}

}  // namespace
}  // namespace mirefold_desktop

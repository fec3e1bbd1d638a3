/*
 * Tests the site registry: which JSON texts parse_config accepts or refuses, the exact text
 * render_config produces, and how load_sites, save_sites and update_sites treat the file in a
 * temporary home. The parsing cases are tables fed to RegistryRead. The file cases use the
 * RegistryFile fixture, whose TempHome points the data folder into a temp root. Cases that need a
 * process-wide limit (memory, file size, descriptors, user id) run as child test processes started
 * by run_child. Run directly, those children skip.
 */
#include "sites/registry.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "identity.h"
#include "shell/test_child.h"
#include "test_home.h"
#include "test_files.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using testing::TempHome;
using Sites = std::vector<SiteEntry>;
using namespace std::string_literals;

// The empty registry has no trailing newline: 17 bytes, as EmptyListIsTheThreeLineForm checks.
constexpr const char* empty_form = "{\n  \"sites\": []\n}";

// The folder's files but the registry's lock file, which stays once made.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "sites.json.lock") names.push_back(e.path().filename());
    // The names are sorted, so tests can compare whole vectors and know where each name falls.
    std::sort(names.begin(), names.end());
    return names;
}

struct ReadCase {
    const char* label;
    std::string text;
    std::optional<Sites> expected;  // nothing: the file does not read
};

// A failing case is named by its label, not by its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class RegistryRead : public ::testing::TestWithParam<ReadCase> {};

// An empty expected value means the parse must fail. Otherwise the records must match in order,
// duplicates included.
TEST_P(RegistryRead, AcceptsExactlyTheListedForms) {
    const ReadCase& c = GetParam();
    auto config = parse_config(c.text);
    if (!c.expected) {
        EXPECT_FALSE(config.has_value()) << c.text;
        return;
    }
    ASSERT_TRUE(config.has_value()) << c.text;
    EXPECT_EQ(config->sites, *c.expected);
}

const Sites none;
const Sites one{{"p", "n", 0}};
// A 400-digit integer fits neither a 64-bit integer nor a double. It is used only in members that
// the reader skips.
const std::string digits400(400, '7');

// The accepted forms are an object whose single "sites" member is an array of records, or a root
// array holding exactly one array of records. A record is an object with string path and name and
// an optional opened, or an array of two or three elements. The generator turns each label into
// the test's name.
INSTANTIATE_TEST_SUITE_P(
    Accepted, RegistryRead,
    ::testing::Values(
        ReadCase{"EmptyObject", "{}", none},
        ReadCase{"EmptyArray", "[]", none},
        ReadCase{"EmptySites", R"({"sites":[]})", none},
        ReadCase{"SurroundingWhitespace", " \t\r\n{\"sites\": []} \n\t\r ", none},
        ReadCase{"OtherMembersSkipped", R"({"v":1,"sites":[],"more":{"a":[1,{"sites":null}],"b":[[]]},"v":2})", none},
        ReadCase{"KeyIsCaseSensitive", R"({"Sites":[["p","n"]]})", none},
        ReadCase{"OpenedDefaultsToZero", R"({"sites":[{"path":"p","name":"n"}]})", one},
        ReadCase{"AnyMemberOrderAndExtras",
                 R"({"sites":[{"opened":5,"x":{"path":1},"name":"n","path":"p","y":null}]})", Sites{{"p", "n", 5}}},
        ReadCase{"LargestOpened", R"({"sites":[{"path":"p","name":"n","opened":18446744073709551615}]})",
                 Sites{{"p", "n", UINT64_MAX}}},
        ReadCase{"ArrayRoot", R"([[["p","n"],["q","m",7]]])", Sites{{"p", "n", 0}, {"q", "m", 7}}},
        ReadCase{"ArrayRootObjectRecords", R"([[{"path":"p","name":"n"}]])", one},
        ReadCase{"ArrayRecordsInObject", R"({"sites":[["p","n",0]]})", one},
        ReadCase{"NamesComparedUnescaped", R"({"s\u0069tes":[{"p\u0061th":"p","name":"n"}]})", one},
        ReadCase{"EscapedNameIsAnotherMember", R"({"sites\u0000":[1],"sites":[]})", none},
        ReadCase{"DuplicatePathsKeptInOrder", R"({"sites":[["p","a",2],["p","b",1],["p","a",2]]})",
                 Sites{{"p", "a", 2}, {"p", "b", 1}, {"p", "a", 2}}},
        ReadCase{"EscapesInStrings", R"({"sites":[["a\"b\\c\nd\/e","\u00e9\ud83d\ude00"]]})",
                 Sites{{"a\"b\\c\nd/e", "\xC3\xA9\xF0\x9F\x98\x80", 0}}},
        // A skipped member may hold a number of any size: it is valid JSON.
        ReadCase{"HugeExponentSkipped", R"({"x":1e400,"sites":[["p","n"]],"y":-1E+999})", one},
        ReadCase{"HugeIntegerSkipped", "{\"x\":" + digits400 + ",\"sites\":[[\"p\",\"n\"]]}", one},
        ReadCase{"HugeNumbersInRecordExtras",
                 "{\"sites\":[{\"path\":\"p\",\"x\":[1e400,-" + digits400 + ".5],\"name\":\"n\"}]}", one},
        ReadCase{"TinyNumberSkipped", R"({"x":1e-400,"sites":[]})", none},
        ReadCase{"DeepSkippedMember",
                 "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"sites\":[]}", none},
        ReadCase{"EscapedNulInPath", R"({"sites":[["a\u0000b","n"]]})", Sites{{"a\0b"s, "n", 0}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Around the root, only space, tab, CR and LF may appear. "sites" and a record's keys may not
// repeat, even in escaped spelling. opened must be a plain non-negative integer that fits in 64
// bits: no sign, fraction, exponent or leading zero.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, RegistryRead,
    ::testing::Values(
        ReadCase{"Empty", "", std::nullopt},
        ReadCase{"OnlyWhitespace", "  \n", std::nullopt},
        ReadCase{"Null", "null", std::nullopt},
        ReadCase{"Number", "1", std::nullopt},
        ReadCase{"String", R"("sites")", std::nullopt},
        ReadCase{"TextAfterValue", "{} x", std::nullopt},
        ReadCase{"SecondValue", "{}{}", std::nullopt},
        ReadCase{"FormFeedAfter", "{}\f", std::nullopt},
        ReadCase{"NoBreakSpaceAfter", "{}\xC2\xA0", std::nullopt},
        // A NUL byte is never JSON: not after the value, not before it, not in a string.
        ReadCase{"NulAfterValue", "{\"sites\":[[\"p\",\"n\"]]}\0"s, std::nullopt},
        ReadCase{"NulThenTextAfterValue", "{\"sites\":[[\"p\",\"n\"]]}\0{\"x\":1}"s, std::nullopt},
        ReadCase{"NulInTrailingWhitespace", "{} \0 "s, std::nullopt},
        ReadCase{"NulBeforeValue", "\0{}"s, std::nullopt},
        ReadCase{"NulInString", "{\"sites\":[[\"p\0q\",\"n\"]]}"s, std::nullopt},
        ReadCase{"NulBetweenTokens", "{\"sites\":\0[]}"s, std::nullopt},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{}", std::nullopt},
        ReadCase{"TrailingComma", R"({"sites":[],})", std::nullopt},
        ReadCase{"Comment", "/*x*/{}", std::nullopt},
        ReadCase{"SecondRootElement", "[[],[]]", std::nullopt},
        ReadCase{"RootArrayOfObject", "[{}]", std::nullopt},
        ReadCase{"SitesNull", R"({"sites":null})", std::nullopt},
        ReadCase{"SitesObject", R"({"sites":{}})", std::nullopt},
        ReadCase{"SitesRepeated", R"({"sites":[],"sites":[]})", std::nullopt},
        ReadCase{"SitesRepeatedEscaped", R"({"sites":[],"site\u0073":[]})", std::nullopt},
        ReadCase{"RecordNumber", R"({"sites":[1]})", std::nullopt},
        ReadCase{"RecordString", R"({"sites":["p"]})", std::nullopt},
        ReadCase{"RecordOfOne", R"([[["p"]]])", std::nullopt},
        ReadCase{"RecordOfFour", R"([[["p","n",1,2]]])", std::nullopt},
        ReadCase{"RecordEmptyArray", R"([[[]]])", std::nullopt},
        ReadCase{"OneBadRecordSpoilsAll", R"({"sites":[["p","n"],["q"]]})", std::nullopt},
        ReadCase{"PathMissing", R"({"sites":[{"name":"n"}]})", std::nullopt},
        ReadCase{"NameMissing", R"({"sites":[{"path":"p"}]})", std::nullopt},
        ReadCase{"PathNumber", R"({"sites":[{"path":1,"name":"n"}]})", std::nullopt},
        ReadCase{"NameNull", R"({"sites":[{"path":"p","name":null}]})", std::nullopt},
        ReadCase{"ArrayPathNotString", R"([[[1,"n"]]])", std::nullopt},
        ReadCase{"PathRepeated", R"({"sites":[{"path":"p","path":"q","name":"n"}]})", std::nullopt},
        ReadCase{"PathRepeatedEscaped", R"({"sites":[{"path":"p","p\u0061th":"p","name":"n"}]})", std::nullopt},
        ReadCase{"NameRepeated", R"({"sites":[{"path":"p","name":"n","name":"n"}]})", std::nullopt},
        ReadCase{"OpenedRepeated", R"({"sites":[{"path":"p","name":"n","opened":1,"opened":1}]})", std::nullopt},
        ReadCase{"OpenedNegative", R"({"sites":[["p","n",-1]]})", std::nullopt},
        ReadCase{"OpenedMinusZero", R"({"sites":[["p","n",-0]]})", std::nullopt},
        ReadCase{"OpenedFraction", R"({"sites":[["p","n",1.0]]})", std::nullopt},
        ReadCase{"OpenedExponent", R"({"sites":[["p","n",1e2]]})", std::nullopt},
        ReadCase{"OpenedUpperExponent", R"({"sites":[{"path":"p","name":"n","opened":1E0}]})", std::nullopt},
        ReadCase{"OpenedTooLarge", R"({"sites":[["p","n",18446744073709551616]]})", std::nullopt},
        ReadCase{"OpenedHuge", R"({"sites":[["p","n",1e400]]})", std::nullopt},
        ReadCase{"OpenedPlus", R"({"sites":[["p","n",+1]]})", std::nullopt},
        ReadCase{"OpenedLeadingZero", R"({"sites":[["p","n",01]]})", std::nullopt},
        ReadCase{"OpenedNull", R"({"sites":[{"path":"p","name":"n","opened":null}]})", std::nullopt},
        ReadCase{"OpenedString", R"({"sites":[["p","n","5"]]})", std::nullopt},
        ReadCase{"OpenedBoolean", R"({"sites":[["p","n",true]]})", std::nullopt},
        ReadCase{"InvalidUtf8InPath", "{\"sites\":[[\"\xFF\",\"n\"]]}", std::nullopt},
        ReadCase{"InvalidUtf8InSkippedMember", "{\"x\":\"\xC3\x28\",\"sites\":[]}", std::nullopt},
        ReadCase{"OverlongUtf8", "{\"x\":\"\xC0\xAF\"}", std::nullopt},
        ReadCase{"LoneSurrogateEscape", R"({"sites":[["\ud800","n"]]})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// VmData of this process, in bytes.
size_t data_size() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmData:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    // If no VmData line is found, the result is 0.
    return 0;
}

struct NestingCase {
    const char* label;
    std::string text;
    bool reads;
};

std::vector<NestingCase> nesting_cases() {
    // 10 MiB of nesting in each case. The object case repeats {"a": until it reaches at least that
    // size.
    constexpr size_t size = 10u << 20;
    const std::string many(size, '[');
    std::string objects;
    while (objects.size() < size) objects += "{\"a\":";
    // The verdicts are: arrays never closed fail; arrays closed before the records read one
    // record; objects left open inside a record's extra member fail.
    return {
        {"arrays left open after the root's sites", "{\"sites\":[],\"x\":" + many, false},
        {"arrays closed, then the records", "{\"x\":" + many + std::string(size, ']') + ",\"sites\":[[\"p\",\"n\"]]}", true},
        {"objects in a record's extra member", "{\"sites\":[{\"path\":\"p\",\"name\":\"n\",\"x\":" + objects, false},
    };
}

// Nesting inside a skipped member is counted, not kept: 10 MiB of it reads
// with its verdict unchanged in a process that has room for little more than
// the text.
TEST(RegistryRead, TenMebibytesOfSkippedNestingReadInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own memory leaves no room for a data limit";
#endif
    // The data limit holds for a whole process, so each case runs alone in a child that sets it.
    const size_t count = nesting_cases().size();
    for (size_t i = 0; i < count; ++i) {
        const shell::testing::ChildRun child = shell::testing::run_child("RegistryRead.InLittleMemoryChild", std::to_string(i));
        EXPECT_TRUE(child.passed()) << child.output;
    }
}

// One case of the test above, in a process whose data limit it sets.
TEST(RegistryRead, InLittleMemoryChild) {
    const std::optional<std::string>& which = shell::testing::child_case();
    if (!which) GTEST_SKIP() << "runs inside RegistryRead.TenMebibytesOfSkippedNestingReadInLittleMemory";
    // These cases are built before data_size is measured, so their 10 MiB texts already count as
    // used data.
    const std::vector<NestingCase> cases = nesting_cases();
    const NestingCase& c = cases.at(std::stoul(*which));
    SCOPED_TRACE(c.label);
    // The text is there already; the reading may take a few MiB more. Only the
    // soft limit, so the test's own output finds room again afterwards.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &old), 0);
    // The headroom is 16 MiB above what is in use now. For example, a parser that kept even two
    // bytes for each of 10 MiB of levels would need about 20 MiB, and its allocations would fail.
    const rlim_t room = data_size() + (16u << 20);
    // Only the soft limit is lowered. The hard limit stays, so setrlimit can raise the soft one
    // back afterwards.
    const rlimit limit{room, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &limit), 0);
    auto config = parse_config(c.text);
    ::setrlimit(RLIMIT_DATA, &old);
    ASSERT_EQ(config.has_value(), c.reads);
    if (config) {
        EXPECT_EQ(config->sites, one);
    }
}

TEST(RegistryWrite, EmptyListIsTheThreeLineForm) {
    std::string text = render_config(Config{});
    EXPECT_EQ(text, empty_form);
    EXPECT_EQ(text.size(), 17u);
}

// Each record is written with path, name, opened in that order, indented by two spaces per level,
// and UINT64_MAX is written out in full.
TEST(RegistryWrite, RecordsArePrettyPrintedInKeyOrder) {
    Config config{{{"/a", "A", 0}, {"/b", "B", UINT64_MAX}}};
    EXPECT_EQ(render_config(config),
              "{\n"
              "  \"sites\": [\n"
              "    {\n"
              "      \"path\": \"/a\",\n"
              "      \"name\": \"A\",\n"
              "      \"opened\": 0\n"
              "    },\n"
              "    {\n"
              "      \"path\": \"/b\",\n"
              "      \"name\": \"B\",\n"
              "      \"opened\": 18446744073709551615\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(RegistryWrite, EscapesOnlyWhatJsonRequires) {
    // The path holds every character class that JSON escaping must handle: quote, backslash, each
    // short-escape control, NUL, other controls below 0x20, DEL and '/'.
    std::string path = std::string("q\"b\\n\nt\tb\bf\fr\rz") + '\0' + "\x01\x1f\x7f/";
    std::string name = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8";
    std::string text = render_config(Config{{{path, name, 1}}});
    EXPECT_NE(text.find(R"("path": "q\"b\\n\nt\tb\bf\fr\rz\u0000\u0001\u001f)"
                        "\x7f"
                        R"(/",)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"name\": \"" + name + "\","), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // The escaped text must parse back to the very same bytes.
    auto back = parse_config(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sites, (Sites{{path, name, 1}}));
}

class RegistryFile : public ::testing::Test {
protected:
    TempHome m_temp;
    fs::path folder() const { return m_temp.data_home() / std::string(bundle_identifier); }
    fs::path file() const { return folder() / "sites.json"; }
};

TEST_F(RegistryFile, LivesInTheDataFolder) {
    EXPECT_EQ(sites_file(), file());
    // Without XDG_DATA_HOME the file falls back to .local/share under the home folder.
    m_temp.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(sites_file(), m_temp.home() / ".local/share/com.tallowmarsh.mirefold/sites.json");
}

TEST_F(RegistryFile, FirstSaveCreatesFolderAndEmptyForm) {
    // Loading alone creates nothing: the folder appears only with the first save.
    EXPECT_TRUE(load_sites().empty());
    EXPECT_FALSE(fs::exists(folder()));
    ASSERT_TRUE(save_sites({}).ok());
    EXPECT_EQ(read_text(file()), empty_form);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"sites.json"});
}

TEST_F(RegistryFile, RoundTripKeepsEverything) {
    // Duplicate paths, a zero opened, and a newline and quote in a name must all survive the round
    // trip.
    Sites sites{{"/x/a", "A", 3}, {"/x/a", "Other", 9}, {"/gone", "G\n\"", 0}};
    ASSERT_TRUE(save_sites(sites).ok());
    EXPECT_EQ(load_sites(), sites);
    // Rewriting what was read changes nothing, byte for byte.
    std::string first = read_text(file());
    ASSERT_TRUE(save_sites(load_sites()).ok());
    EXPECT_EQ(read_text(file()), first);
    // The folder holds only the file: the save left no temp or set-aside file.
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"sites.json"});
}

TEST_F(RegistryFile, RecordWithoutOpenedIsWrittenWithZero) {
    write_text(file(), R"({"sites":[{"name":"n","path":"p"}]})");
    // An update whose change does nothing still rewrites the file, and fills in the absent opened
    // as 0.
    ASSERT_TRUE(update_sites([](Sites&) {}).ok());
    EXPECT_NE(read_text(file()).find("\"opened\": 0\n"), std::string::npos);
}

TEST_F(RegistryFile, NewFileHasUmaskedPermissions) {
    // The umask is restored before any assertion, so a failing one cannot leave it set. With umask
    // 027 the file gets 0666 & ~027 = 0640 and the folder gets 0777 & ~027 = 0750.
    mode_t old = ::umask(027);
    auto saved = save_sites({});
    ::umask(old);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0750));
}

// The first broken file has a negative opened, and the second holds an invalid UTF-8 byte. Both
// are refused, so both are set aside.
TEST_F(RegistryFile, UnreadableFileIsSetAsideNotLost) {
    const std::string broken1 = R"({"sites":[{"path":"/keep/me","name":"K","opened":-1}]})";
    const std::string broken2 = "{\"sites\":[[\"/also/me\",\"\xFF\"]]}";
    // Earlier set-aside files around this second must never be overwritten.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::string> earlier;
    // Set-aside names carry the current second and may take a -N suffix. Occupying the names for
    // now-1 to now+2, with and without -1, forces the registry to choose other names.
    for (auto t = now - 1; t <= now + 2; ++t) {
        earlier.push_back("sites.json.unreadable-" + std::to_string(t));
        earlier.push_back(earlier.back() + "-1");
    }
    for (const auto& name : earlier) write_text(folder() / name, "earlier");

    write_text(file(), broken1);
    // Loading does not set the file aside. The update below does, and then starts from an empty
    // list.
    EXPECT_TRUE(load_sites().empty());

    ASSERT_TRUE(update_sites([](Sites& s) { s.push_back({"/new", "N", 1}); }).ok());
    EXPECT_EQ(load_sites(), (Sites{{"/new", "N", 1}}));

    write_text(file(), broken2);
    // A plain save sets a broken file aside as well, before it writes.
    ASSERT_TRUE(save_sites({}).ok());
    EXPECT_EQ(read_text(file()), empty_form);

    // Both broken files are kept, each under its own name, byte for byte.
    std::multiset<std::string> aside;
    for (const auto& name : names_in(folder())) {
        if (name == "sites.json") continue;
        if (std::find(earlier.begin(), earlier.end(), name) != earlier.end()) {
            EXPECT_EQ(read_text(folder() / name), "earlier") << name;
            continue;
        }
        // Every other new file must be a set-aside copy, named with the unreadable- prefix.
        EXPECT_EQ(name.rfind("sites.json.unreadable-", 0), 0u) << name;
        aside.insert(read_text(folder() / name));
    }
    EXPECT_EQ(aside, (std::multiset<std::string>{broken1, broken2}));
}

TEST_F(RegistryFile, FileWithBytesAfterANulReadsEmptyAndIsSetAsideWhole) {
    // The bytes before the NUL are valid JSON, but the NUL makes the whole file unreadable.
    const std::string stored = "{\"sites\":[[\"/a\",\"A\",1]]}\0{\"sites\":[[\"/b\",\"B\",2]]}"s;
    write_text(file(), stored);
    EXPECT_TRUE(load_sites().empty());
    ASSERT_TRUE(update_sites([](Sites& s) { s.push_back({"/new", "N", 3}); }).ok());
    EXPECT_EQ(load_sites(), (Sites{{"/new", "N", 3}}));
    std::vector<std::string> names = names_in(folder());
    // Sorted, "sites.json" comes before any name it is a prefix of, so names[1] is the set-aside
    // copy.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_text(folder() / names[1]), stored);  // sites.json.unreadable-*, every byte
}

TEST_F(RegistryFile, ReadableFileIsNotSetAside) {
    ASSERT_TRUE(save_sites({{"/a", "A", 1}}).ok());
    ASSERT_TRUE(save_sites({}).ok());
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"sites.json"});
}

TEST_F(RegistryFile, OddThingsInPlaceOfTheFileReadEmptyAndAreSetAside) {
    // A directory in place of the file reads as empty, and a save moves it aside, leaving two
    // entries.
    fs::create_directories(file() / "inside");
    EXPECT_TRUE(load_sites().empty());
    ASSERT_TRUE(save_sites({{"/a", "A", 1}}).ok());
    EXPECT_EQ(load_sites(), (Sites{{"/a", "A", 1}}));
    EXPECT_EQ(names_in(folder()).size(), 2u);

    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_TRUE(load_sites().empty());  // a FIFO must not block the read
}

// A plain file stands where a folder on the data path must go, so creating the folder fails with
// ENOTDIR.
TEST_F(RegistryFile, FolderThatCannotBeMadeFailsWithOsText) {
    write_text(m_temp.root() / "plain-file", "x");
    m_temp.set("XDG_DATA_HOME", m_temp.root() / "plain-file" / "share");
    auto saved = save_sites({});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST_F(RegistryFile, FailedWriteKeepsOldFileAndLeavesNoTemp) {
    Sites old{{"/old", "Old", 5}};
    ASSERT_TRUE(save_sites(old).ok());
    std::string before = read_text(file());
    // The child saves under a file size limit. The parent then checks that the old file is intact
    // and that no temp file remains.
    const shell::testing::ChildRun child = shell::testing::run_child("RegistryFileChildren.FileSizeLimitChild");
    EXPECT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"sites.json"});
}

TEST_F(RegistryFile, SaveThatCannotStartTouchesNothing) {
    const std::string broken = "{\"sites\": [oops]}";
    write_text(file(), broken);
    // The old file is broken, yet the child's update cannot open any file. So nothing may happen:
    // no set-aside copy and no write.
    const shell::testing::ChildRun child = shell::testing::run_child("RegistryFileChildren.DescriptorLimitChild");
    EXPECT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(read_text(file()), broken);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"sites.json"});
}

TEST_F(RegistryFile, ConcurrentUpdatesLoseNothing) {
    // 6 threads × 30 records = 180 distinct paths must all remain. Each update is followed by a
    // load, so reads mix with writes.
    constexpr int threads = 6, per_thread = 30;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            for (int i = 0; i < per_thread; ++i) {
                std::string path = "/site/" + std::to_string(t) + "/" + std::to_string(i);
                if (!update_sites([&](Sites& s) { s.insert(s.begin(), {path, "n", 1}); }).ok()) ++failures;
                (void)load_sites();
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<std::string> paths;
    for (const auto& s : load_sites()) paths.insert(s.path);
    EXPECT_EQ(paths.size(), size_t{threads * per_thread});
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"sites.json"});
}

// The access mode of this process's descriptors open on `file` (O_RDONLY,
// O_WRONLY or O_RDWR), from /proc/self/fdinfo.
std::vector<int> open_modes_of(const fs::path& file) {
    std::vector<int> modes;
    for (auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error_code overload is used because a descriptor can close during the listing (the
        // iterator's own among them). That entry then simply does not match.
        if (fs::read_symlink(entry.path(), ec) != file) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line))
            if (line.rfind("flags:", 0) == 0) modes.push_back(static_cast<int>(std::stoul(line.substr(6), nullptr, 8)) & O_ACCMODE);
    }
    return modes;
}

// Linux emulates flock on NFS with byte-range locks, and an exclusive one
// needs a file open for writing; the lock file stays, never followed.
TEST_F(RegistryFile, TheLockFileIsOpenForWritingWhileAChangeRuns) {
    const fs::path lock = folder() / "sites.json.lock";
    std::vector<int> modes;
    // The modes are taken inside the change, while the file lock is held.
    ASSERT_TRUE(update_sites([&](Sites&) { modes = open_modes_of(lock); }).ok());
    EXPECT_EQ(modes, std::vector<int>{O_RDWR});
    EXPECT_TRUE(fs::is_regular_file(lock)) << "the lock file is never deleted";

    // A link in its place is not followed.
    fs::remove(lock);
    // The link points to a path that does not exist. Opening the lock file refuses links with
    // ELOOP, so the save fails and nothing is created there.
    fs::create_symlink(m_temp.root() / "elsewhere", lock);
    auto saved = save_sites({});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(m_temp.root() / "elsewhere"));
}

TEST_F(RegistryFile, WithoutHomeTheFileIsInTheTemporaryFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on a user id without an account";
    fs::path expected = m_temp.tmp() / "mirefold" / "sites.json";
    // The child drops its home and user id. The parent checks that the file ended up under TMPDIR.
    const shell::testing::ChildRun child = testing::run_without_home(m_temp, "RegistryFileChildren.WithoutHomeChild");
    EXPECT_TRUE(child.passed()) << child.output;
    EXPECT_TRUE(fs::exists(expected));
}

// The children of the RegistryFile tests, each in the registry of the test
// that starts it.

// A save that the file size limit stops.
TEST(RegistryFileChildren, FileSizeLimitChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside RegistryFile.FailedWriteKeepsOldFileAndLeavesNoTemp";
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // 20 bytes is shorter than the rendered record, so the write of the new text must fail.
    const rlimit limit{20, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto saved = save_sites({{"/a/rather/long/path/that/does/not/fit", "N", 1}});
    // The test's own output is longer than the limit.
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
}

// A change that cannot open the files it needs.
TEST(RegistryFileChildren, DescriptorLimitChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside RegistryFile.SaveThatCannotStartTouchesNothing";
    // dup returns the lowest free descriptor. A limit equal to it allows no new descriptor. For
    // example, if 0 to 4 are open, lowest is 5, and a limit of 5 admits only 0 to 4.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlimit limit{static_cast<rlim_t>(lowest), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    auto saved = update_sites([](Sites& s) { s.push_back({"/a", "A", 1}); });
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_FALSE(saved.ok());
    // The change fails before it can read, set aside or write anything.
    EXPECT_EQ(saved.error(), "Too many open files (os error 24)");
}

TEST(RegistryFileChildren, WithoutHomeChild) {
    if (!shell::testing::child_case()) GTEST_SKIP() << "runs inside RegistryFile.WithoutHomeTheFileIsInTheTemporaryFolder";
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr) << "the test's fixture sets TMPDIR";
    const fs::path expected = fs::path(tmp) / "mirefold" / "sites.json";
    // Once the home is lost, the registry falls back to TMPDIR/mirefold.
    ASSERT_TRUE(testing::lose_home());
    EXPECT_EQ(sites_file(), expected);
    ASSERT_TRUE(save_sites({{"/a", "A", 1}}).ok());
    EXPECT_EQ(load_sites(), (Sites{{"/a", "A", 1}}));
}

}  // namespace
}  // namespace mirefold_desktop

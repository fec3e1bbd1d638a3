/*
 * Tests the permission model. core_manifests lists each facility's operations and its default set.
 * resolve turns capabilities into a PermissionList of allowed and denied operations plus
 * application command grants. decide chooses run_facility, to_handler or refuse for a command from
 * a given caller. Names of the form "facility:<facility>|<operation>" are checked against
 * operation grants and never reach the handler; any other name goes to the handler only when some
 * grant admits the caller. facility_operation and glob_match are tested on their own.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/facility.h"
#include "shell/panic.h"

namespace shell::acl {
namespace {

// Linear search by facility name, giving nullptr when the name is absent; the ASSERT below then
// fails and names the facility.
const Manifest* find(const std::vector<Manifest>& manifests, const std::string& facility) {
    for (const auto& m : manifests)
        if (m.facility == facility) return &m;
    return nullptr;
}

TEST(CoreManifests, DefaultSetsAndWithheldOperationsHaveTheirSizes) {
    const auto manifests = core_manifests();
    // Each tuple holds the facility, the size of its default set, and the count of its operations
    // outside that set; e.g. window grants 26 of its 76 operations by default.
    const std::vector<std::tuple<std::string, size_t, size_t>> expected = {
        {"app", 7, 7},     {"event", 4, 0}, {"image", 5, 0},    {"menu", 22, 0},    {"path", 8, 0},
        {"resources", 1, 0}, {"tray", 11, 0}, {"webview", 4, 14}, {"window", 26, 50},
    };
    // An equal count plus every expected name found means no facility is missing or extra.
    ASSERT_EQ(manifests.size(), expected.size());
    size_t granted = 0;
    for (const auto& [facility, default_size, withheld] : expected) {
        const Manifest* m = find(manifests, facility);
        ASSERT_NE(m, nullptr) << facility;
        EXPECT_EQ(m->default_set.size(), default_size) << facility;
        EXPECT_EQ(m->operations.size(), default_size + withheld) << facility;
        std::set<std::string> ops(m->operations.begin(), m->operations.end());
        // A set drops duplicates, so a set smaller than the list means some name is listed twice.
        EXPECT_EQ(ops.size(), m->operations.size()) << facility << ": an operation is listed twice";
        // Every default operation must also be one of the facility's operations.
        for (const auto& op : m->default_set) EXPECT_TRUE(ops.contains(op)) << facility << "|" << op;
        granted += m->default_set.size();
    }
    // 88 is the sum of the default sizes above: 7+4+5+22+8+1+11+4+26.
    EXPECT_EQ(granted, 88u);
    const Manifest* window = find(manifests, "window");
    // Operations that read window state are granted by default; those that change it are known but
    // withheld.
    for (const char* op : {"title", "inner_size", "is_maximized", "toggle_maximize", "list"})
        EXPECT_NE(std::find(window->default_set.begin(), window->default_set.end(), op), window->default_set.end()) << op;
    for (const char* op : {"set_title", "close", "hide", "destroy", "create", "set_size", "minimize"}) {
        EXPECT_EQ(std::find(window->default_set.begin(), window->default_set.end(), op), window->default_set.end()) << op;
        EXPECT_NE(std::find(window->operations.begin(), window->operations.end(), op), window->operations.end()) << op;
    }
}

// A list like the program's: one local grant for window "main" with every
// core facility's default set, nothing of the dialog or the opener.
PermissionList program_like_list() {
    auto manifests = core_manifests();
    manifests.push_back(Manifest{"dialog", {"ask", "confirm", "message", "open", "save"},
                                 {"ask", "confirm", "message", "open", "save"}});
    Capability capability;
    capability.identifier = "main";
    capability.grant.context = ExecutionContext::local;
    capability.grant.windows = {"main"};
    // Loops over a fresh core_manifests(), not `manifests`, so the dialog facility is known to
    // resolve but gets no "dialog:default" permission.
    for (const auto& m : core_manifests()) capability.permissions.push_back(m.facility + ":default");
    return resolve(manifests, {capability});
}

TEST(Resolve, GivesEachDefaultOperationOneGrant) {
    auto list = program_like_list();
    // One entry per default operation, matching the 88 above, and each has exactly one grant
    // because only one capability grants it.
    EXPECT_EQ(list.allowed.size(), 88u);
    for (const auto& [op, grants] : list.allowed) EXPECT_EQ(grants.size(), 1u) << op.facility << "|" << op.operation;
    EXPECT_TRUE(list.denied.empty());
    // The single capability also yields exactly one application command grant, for window main.
    ASSERT_EQ(list.app_commands.size(), 1u);
    EXPECT_EQ(list.app_commands[0].windows, std::vector<std::string>{"main"});
}

TEST(Resolve, UnknownPermissionsPanic) {
    auto manifests = core_manifests();
    // Each text must be rejected: an unknown facility, an unknown operation after allow- or deny-,
    // an unknown grant- prefix, a name with no ':' part, and "Default", which shows that set names
    // are case-sensitive.
    for (const char* permission : {"nosuch:default", "window:allow-fly", "window:deny-fly", "window:grant-title",
                                   "window", "window:Default"}) {
        // Capability fields in order: identifier, grant, permissions.
        Capability c{"x", Grant{}, {permission}};
        EXPECT_THROW(resolve(manifests, {c}), Panic) << permission;
    }
}

TEST(Decide, FollowsTheCallerAndTheGrants) {
    const auto list = program_like_list();
    struct Case {
        bool local;
        const char* window;
        const char* command;
        Verdict verdict;
    };
    // Application commands such as list_sites reach the handler only for a local page in window
    // main, and "Main" is refused because the label match is case-sensitive. no_such_command also
    // goes to the handler, since only facility names are checked against operations.
    const Case cases[] = {
        // local page in window main: granted operations and application commands
        {true, "main", "facility:window|title", Verdict::run_facility},
        {true, "main", "facility:window|inner_size", Verdict::run_facility},
        {true, "main", "facility:path|join", Verdict::run_facility},
        {true, "main", "facility:window|set_title", Verdict::refuse},
        {true, "main", "facility:window|close", Verdict::refuse},
        {true, "main", "facility:dialog|message", Verdict::refuse},
        {true, "main", "facility:opener|open_url", Verdict::refuse},
        {true, "main", "list_sites", Verdict::to_handler},
        {true, "main", "no_such_command", Verdict::to_handler},
        // local page in another window
        {true, "other", "facility:window|title", Verdict::refuse},
        {true, "other", "list_sites", Verdict::refuse},
        {true, "Main", "list_sites", Verdict::refuse},
        // remote page in window main: nothing at all
        {false, "main", "facility:window|title", Verdict::refuse},
        {false, "main", "facility:window|set_title", Verdict::refuse},
        {false, "main", "facility:dialog|message", Verdict::refuse},
        {false, "main", "list_sites", Verdict::refuse},
        {false, "other", "facility:window|title", Verdict::refuse},
        {false, "other", "open_site", Verdict::refuse},
        // names under the facility prefix never reach the handler
        {true, "main", "facility:window", Verdict::refuse},
        {true, "main", "facility:", Verdict::refuse},
        {true, "main", "facility:window|", Verdict::refuse},
        {true, "main", "facility:Window|title", Verdict::refuse},
    };
    for (const auto& c : cases) {
        // Caller fields are the window label, webview label, local flag and URL; here the webview
        // label copies the window label, and the URL fits the context.
        Caller caller{c.window, c.window, c.local, c.local ? "app://localhost/index.html" : "http://127.0.0.1:4000/"};
        EXPECT_EQ(decide(list, c.command, caller), c.verdict)
            << (c.local ? "local " : "remote ") << c.window << " " << c.command;
    }
}

TEST(Decide, DenialsWinAndPatternsSelectGrants) {
    auto manifests = core_manifests();
    // Grant fields in order: context, URL patterns, window patterns, webview patterns; local_any
    // admits any window through "*".
    Grant local_any{ExecutionContext::local, {}, {"*"}, {}};
    Grant remote_site{ExecutionContext::remote, {"http://127.0.0.1:*/*"}, {"main"}, {}};
    Grant by_webview{ExecutionContext::local, {}, {}, {"view-?"}};
    auto list = resolve(manifests, {
                                       Capability{"a", local_any, {"window:default", "window:deny-title"}},
                                       Capability{"b", remote_site, {"window:allow-set_title"}},
                                       Capability{"c", by_webview, {"path:allow-join"}},
                                   });
    Caller local_main{"main", "main", true, "app://localhost/index.html"};
    Caller remote_main{"main", "main", false, "http://127.0.0.1:4000/?admin=1"};
    Caller remote_elsewhere{"main", "main", false, "https://example.com/"};
    // title is in window:default, but capability a also denies it, and the denial wins.
    EXPECT_EQ(decide(list, "facility:window|title", local_main), Verdict::refuse);
    EXPECT_EQ(decide(list, "facility:window|inner_size", local_main), Verdict::run_facility);
    // The pattern's second "*" takes the path with its query, so "/?admin=1" still matches, and
    // the first "*" takes the port 4000.
    EXPECT_EQ(decide(list, "facility:window|set_title", remote_main), Verdict::run_facility);
    EXPECT_EQ(decide(list, "facility:window|set_title", remote_elsewhere), Verdict::refuse);
    // set_title is granted only to remote callers from the matching site, so a local caller is
    // refused.
    EXPECT_EQ(decide(list, "facility:window|set_title", local_main), Verdict::refuse);
    EXPECT_EQ(decide(list, "facility:path|join", Caller{"w", "view-1", true, ""}), Verdict::run_facility);
    // "?" matches exactly one byte, so "view-10" is refused.
    EXPECT_EQ(decide(list, "facility:path|join", Caller{"w", "view-10", true, ""}), Verdict::refuse);
    // A capability that admits the caller lets application commands through: b admits remote_main,
    // so "anything" reaches the handler, while no grant admits remote_elsewhere.
    EXPECT_EQ(decide(list, "anything", remote_main), Verdict::to_handler);
    EXPECT_EQ(decide(list, "anything", remote_elsewhere), Verdict::refuse);
    // An empty list refuses everything, even a local caller.
    EXPECT_EQ(decide(PermissionList{}, "anything", local_main), Verdict::refuse);
}

TEST(FacilityOperation, SplitsTheName) {
    EXPECT_EQ(facility_operation("facility:window|title"), (OperationKey{"window", "title"}));
    EXPECT_EQ(facility_operation("facility:opener|open_url"), (OperationKey{"opener", "open_url"}));
    // The name is split at the first "|" only, so the rest, including any further "|", is the
    // operation.
    EXPECT_EQ(facility_operation("facility:window|a|b"), (OperationKey{"window", "a|b"}));
    EXPECT_FALSE(facility_operation("list_sites"));
    // The prefix is case-sensitive and must begin the name.
    EXPECT_FALSE(facility_operation("Facility:window|title"));
    EXPECT_FALSE(facility_operation(" facility:window|title"));
}

TEST(Glob, MatchesWholeLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // Patterns match the whole text: "*" matches any run of bytes, including none, and "?" matches
    // exactly one byte. E.g. "a*b*c" matches "aXbYbZc" when the first "*" takes "X" and the second
    // takes "YbZ".
    const Case cases[] = {
        {"main", "main", true},      {"main", "Main", false},     {"main", "main2", false},
        {"main", "mai", false},      {"main", "", false},         {"", "", true},
        {"*", "", true},             {"*", "anything", true},     {"m*", "main", true},
        {"*n", "main", true},        {"m*n", "main", true},       {"m*x", "main", false},
        {"?ain", "main", true},      {"?ain", "ain", false},      {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},  {"**", "x", true},           {"*.localhost", "ipc.localhost", true},
        // A `*` in the text is a byte like any other, also where the pattern has one.
        {"*", "*x", true},           {"main*", "main*2", true},   {"*a", "*ba", true},
        {"*", "*", true},            {"a*", "a*", true},          {"*b", "**b", true},
        {"*x*", "a*b*x*", true},     {"?", "*", true},            {"*a", "*b", false},
        {"a*", "b*", false},         {"x", "*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace shell::acl

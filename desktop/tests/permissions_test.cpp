/*
 * Checks the permission list the program builds for its pages, first by calling decide directly
 * and then through a mock app. The Row table pairs each command with the verdict the launcher page
 * should get, and callers that vary the window, web view and local flag are checked against it.
 * The resolved list is also compared against fixed per-facility counts, and the operations left
 * out are derived as manifest size minus grants. list() and manifest_of() keep their data in
 * function statics, so every test reads the same tables.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/main_window.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/dialog.h"
#include "shell/mock.h"
#include "shell/opener.h"
#include "shell/testing.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

using shell::acl::Caller;
using shell::acl::Verdict;

// Resolved on the first call only; later calls return a reference to the same static table.
const shell::acl::PermissionList& list() {
    static const shell::acl::PermissionList resolved = permission_tables().resolved;
    return resolved;
}

// Linear search returning the first manifest whose facility matches, or nullptr if none does. The
// pointer points into a static vector, so it stays valid for the whole run.
const shell::acl::Manifest* manifest_of(const std::string& facility) {
    static const std::vector<shell::acl::Manifest> manifests = permission_manifests();
    for (const auto& manifest : manifests)
        if (manifest.facility == facility) return &manifest;
    return nullptr;
}

// Used only to make failure messages readable; "?" is reached only if a value outside the three
// enumerators gets past the switch.
const char* verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::run_facility: return "run";
    case Verdict::to_handler: return "handler";
    case Verdict::refuse: return "refuse";
    }
    return "?";
}

// The local flag picks the URL: local callers get the app asset origin and others get the site
// server's loopback address. Window and web view labels are passed separately so tests can vary
// them independently.
Caller caller(bool local, std::string window, std::string webview) {
    const std::string url = local ? "app://localhost/index.html" : "http://127.0.0.1:48213/?admin=1";
    return Caller{.window = std::move(window), .webview = std::move(webview), .local = local, .url = url};
}

// What the launcher page in window `main` gets; every other caller gets
// nothing at all.
struct Row {
    std::string command;
    // Only used when the caller counts as the launcher; for any other caller the expected verdict
    // is refuse, whatever this field says.
    Verdict launcher;
};

// Three groups: 8 granted facility operations run, 16 ungranted ones are refused, and 9 app
// commands (including an unknown name and the empty string) pass to the handler. The handler then
// decides, so an unknown name still fails, but later and with a different message.
const std::vector<Row> rows = {
    {"facility:window|title", Verdict::run_facility},
    {"facility:window|inner_size", Verdict::run_facility},
    {"facility:window|is_maximized", Verdict::run_facility},
    {"facility:window|toggle_maximize", Verdict::run_facility},
    {"facility:app|version", Verdict::run_facility},
    {"facility:app|name", Verdict::run_facility},
    {"facility:event|emit", Verdict::run_facility},
    {"facility:path|join", Verdict::run_facility},
    {"facility:window|set_title", Verdict::refuse},
    {"facility:window|close", Verdict::refuse},
    {"facility:window|hide", Verdict::refuse},
    {"facility:window|set_size", Verdict::refuse},
    {"facility:window|create", Verdict::refuse},
    {"facility:webview|print", Verdict::refuse},
    {"facility:webview|set_zoom", Verdict::refuse},
    {"facility:app|app_hide", Verdict::refuse},
    {"facility:dialog|message", Verdict::refuse},
    {"facility:dialog|ask", Verdict::refuse},
    {"facility:dialog|confirm", Verdict::refuse},
    {"facility:dialog|open", Verdict::refuse},
    {"facility:dialog|save", Verdict::refuse},
    {"facility:opener|open_url", Verdict::refuse},
    {"facility:opener|open_path", Verdict::refuse},
    {"facility:opener|reveal_item_in_dir", Verdict::refuse},
    {"list_sites", Verdict::to_handler},
    {"open_site", Verdict::to_handler},
    {"create_site", Verdict::to_handler},
    {"forget_site", Verdict::to_handler},
    {"reveal", Verdict::to_handler},
    {"pick_folder", Verdict::to_handler},
    {"sites_folder", Verdict::to_handler},
    {"no_such_command", Verdict::to_handler},
    {"", Verdict::to_handler},
};

// The rows name real operations, so a refusal is the list's doing and not a
// typo's.
TEST(Permissions, TableNamesRealOperations) {
    for (const Row& row : rows) {
        const auto op = shell::acl::facility_operation(row.command);
        // Rows that facility_operation does not split into facility and operation are skipped,
        // because only facility rows can be checked against a manifest.
        if (!op) continue;
        const shell::acl::Manifest* manifest = manifest_of(op->facility);
        // ASSERT rather than EXPECT, because the next line dereferences the manifest.
        ASSERT_NE(manifest, nullptr) << row.command;
        EXPECT_NE(std::find(manifest->operations.begin(), manifest->operations.end(), op->operation),
                  manifest->operations.end())
            << row.command;
    }
}

// Crosses 9 callers with 33 rows, giving 297 decisions, each reported with the caller's name on
// failure.
TEST(Permissions, DecisionByPageWindowAndCommand) {
    struct Who {
        const char* name;
        Caller caller;
        bool is_launcher;
    };
    // "Main" and "main2" are refused, so the window label must equal "main" exactly, with no case
    // folding and no prefix match. A web view labelled main in another window shows that the web
    // view label grants nothing.
    const std::vector<Who> callers = {
        {"launcher in main", caller(true, "main", "main"), true},
        // The window's label decides; a second web view of `main` fits too.
        {"local page, other web view of main", caller(true, "main", "side"), true},
        {"local page in another window", caller(true, "other", "other"), false},
        {"local page in another window, web view labelled main", caller(true, "other", "main"), false},
        {"local page in window Main", caller(true, "Main", "Main"), false},
        {"local page in window main2", caller(true, "main2", "main2"), false},
        {"local page in a window with no label", caller(true, "", ""), false},
        {"editor in main", caller(false, "main", "main"), false},
        {"remote page in another window", caller(false, "other", "other"), false},
    };
    for (const Who& who : callers)
        for (const Row& row : rows) {
            const Verdict expected = who.is_launcher ? row.launcher : Verdict::refuse;
            const Verdict got = shell::acl::decide(list(), row.command, who.caller);
            EXPECT_EQ(got, expected) << who.name << ": " << row.command << " gave " << verdict_name(got)
                                     << ", expected " << verdict_name(expected);
        }
}

// A remote page is refused by its kind, whatever address it has: the site
// server's loopback, a look-alike of the asset origin, anything else.
TEST(Permissions, RemotePagesGetNothing) {
    for (const char* url : {"http://127.0.0.1:48213/?admin=1", "http://localhost/index.html",
                            "app://localhost/index.html", "https://example.com/", ""}) {
        const Caller remote{.window = "main", .webview = "main", .local = false, .url = url};
        for (const char* command : {"facility:window|title", "facility:app|version", "list_sites", "open_site"})
            EXPECT_EQ(shell::acl::decide(list(), command, remote), Verdict::refuse) << url << " " << command;
    }
}

TEST(Permissions, ResolvedCounts) {
    const auto& resolved = list();
    // 88 is the sum of the per-facility counts below: 7+4+5+22+8+1+11+4+26.
    EXPECT_EQ(resolved.allowed.size(), 88u);
    EXPECT_TRUE(resolved.denied.empty());

    auto is_launcher_grant = [](const shell::acl::Grant& grant) {
        // The launcher grant's shape: local context, the window list exactly {"main"}, and no web
        // view or remote URL restriction. Every allowed operation and the app commands must each
        // carry exactly this one grant.
        return grant.context == shell::acl::ExecutionContext::local &&
               grant.windows == std::vector<std::string>{"main"} && grant.webviews.empty() &&
               grant.remote_urls.empty();
    };
    for (const auto& [op, grants] : resolved.allowed) {
        ASSERT_EQ(grants.size(), 1u) << op.facility << "|" << op.operation;
        EXPECT_TRUE(is_launcher_grant(grants[0])) << op.facility << "|" << op.operation;
    }
    ASSERT_EQ(resolved.app_commands.size(), 1u);
    EXPECT_TRUE(is_launcher_grant(resolved.app_commands[0]));

    std::map<std::string, std::size_t> granted;
    for (const auto& entry : resolved.allowed) ++granted[entry.first.facility];
    const std::map<std::string, std::size_t> expected = {
        {"app", 7},  {"event", 4}, {"image", 5},    {"menu", 22},  {"path", 8},
        {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 26},
    };
    EXPECT_EQ(granted, expected);
}

// What the grant leaves out: the rest of application, window and web view,
// and the whole of the folder dialog and the opener.
TEST(Permissions, LeftOutPerFacility) {
    // Left out = manifest size minus granted. For example, window has 26 granted and 50 left out,
    // so its manifest lists 76 operations. Facilities with no grants read 0 from operator[], so
    // dialog and opener count whole.
    std::map<std::string, std::size_t> granted;
    for (const auto& entry : list().allowed) ++granted[entry.first.facility];
    const std::map<std::string, std::size_t> left_out = {
        {"app", 7}, {"window", 50}, {"webview", 14}, {"dialog", 5}, {"opener", 3},
        {"event", 0}, {"image", 0}, {"menu", 0}, {"path", 0}, {"resources", 0}, {"tray", 0},
    };
    for (const auto& [facility, count] : left_out) {
        const shell::acl::Manifest* manifest = manifest_of(facility);
        ASSERT_NE(manifest, nullptr) << facility;
        EXPECT_EQ(manifest->operations.size() - granted[facility], count) << facility;
    }
}

// The whole road on the mock shell with the program's context: key check,
// the list, the refusal texts, and that a refused call reaches nothing.
TEST(Permissions, ThroughTheCommandChannel) {
    using namespace std::chrono_literals;
    testing::TempHome home;
    // Counts handler calls that reach list_sites. It is written inside the handler and read back
    // from the driver callback.
    std::atomic<int> handled{0};
    shell::AppBuilder builder;
    builder.facility(shell::dialog::facility())
        .facility(shell::opener::facility())
        .invoke_handler([&handled](const shell::AppHandle&, shell::CommandCall& call) {
            // Returning false leaves every other command unhandled, which is how no_such_command
            // ends as "not found".
            if (call.name() != "list_sites") return false;
            ++handled;
            call.resolve(shell::Json::array());
            return true;
        })
        .setup(setup_main_window);
    shell::Result<shell::App> app = builder.build(app_context());
    ASSERT_TRUE(app) << app.error();

    // The default origin is used as the launcher. The editor differs from it only in being
    // non-local at the site server's loopback URL.
    const shell::mock::PageOrigin launcher;
    const shell::mock::PageOrigin editor{.window = "main", .webview = "main", .local = false,
                                         .url = "http://127.0.0.1:48213/?admin=1"};
    auto ignore_events = [](const shell::AppHandle&, const shell::RunEvent&) {};
    shell::testing::run_driven(*app, ignore_events, [&](const shell::AppHandle& handle) {
        // Folds success and failure into one string ("value " plus JSON, or the error text), so a
        // single EXPECT_EQ checks both the outcome and its message.
        auto call = [&](const std::string& name, const shell::mock::PageOrigin& origin, shell::Json args = {}) {
            auto answer = shell::mock::invoke_wait(handle, name, std::move(args), origin, 10s);
            return answer ? "value " + answer->dump() : answer.error();
        };
        EXPECT_EQ(call("facility:window|title", launcher), "value \"Mirefold\"");
        EXPECT_TRUE(call("facility:window|inner_size", launcher).starts_with("value "));
        EXPECT_TRUE(call("facility:window|is_maximized", launcher).starts_with("value "));
        EXPECT_EQ(call("list_sites", launcher), "value []");
        // The ACL passes this to the handler, which declines it, so the text is "not found". The
        // editor's call with the same name below is stopped earlier, with "not allowed".
        EXPECT_EQ(call("no_such_command", launcher), "Command no_such_command not found");

        // One argument object carries fields for every refused call, so a refusal cannot be put
        // down to missing arguments.
        const shell::Json args = {{"title", "x"}, {"message", "x"}, {"url", "https://example.com/"}};
        for (const char* name : {"facility:window|set_title", "facility:window|hide", "facility:window|close",
                                 "facility:dialog|message", "facility:opener|open_url"})
            EXPECT_EQ(call(name, launcher, args), std::string("Command ") + name + " not allowed by ACL");
        // The editor gets nothing, granted operations and launcher commands alike.
        for (const char* name : {"facility:window|title", "list_sites", "open_site", "no_such_command"})
            EXPECT_EQ(call(name, editor), std::string("Command ") + name + " not allowed by ACL");

        // Exactly one: the launcher's list_sites. The editor's list_sites was refused before the
        // handler.
        EXPECT_EQ(handled.load(), 1);
        const auto record = shell::mock::window_record(handle, "main");
        ASSERT_TRUE(record);
        // No recorded titles and no opened URLs show that the refused set_title and open_url calls
        // changed nothing.
        EXPECT_TRUE(record->titles.empty());
        EXPECT_TRUE(shell::mock::opened_urls(handle).empty());
    });
}

}  // namespace
}  // namespace mirefold_desktop

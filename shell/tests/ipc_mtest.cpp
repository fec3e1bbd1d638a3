// The page command channel end to end on the mock backend: key, permission
// test, facilities and the program's handler.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <regex>

#include "../src/app_core.h"
#include "mtest_app.h"
#include "shell/command.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using mtest::TempHome;

const mock::PageOrigin launcher{};
const mock::PageOrigin editor{"main", "main", false, "http://127.0.0.1:41000/?admin=1"};
const mock::PageOrigin other_window{"other", "other", true, "app://localhost/index.html"};

struct Recorded {
    std::atomic<int> calls{0};
    std::string last;
};

// The handler answers list_sites and declines everything else.
AppBuilder builder_with_handler(Recorded& seen) {
    AppBuilder builder = mtest::test_builder();
    builder.invoke_handler([&seen](const AppHandle&, CommandCall& call) {
        ++seen.calls;
        seen.last = call.name();
        if (call.name() != "list_sites") return false;
        call.resolve(Json::array({Json{{"path", "/a"}}}));
        return true;
    });
    return builder;
}

std::string error_of(const Result<Json>& r) { return r ? "<resolved " + r->dump() + ">" : r.error(); }

TEST(Channel, LocalPageInMainReachesTheHandler) {
    TempHome home;
    Recorded seen;
    AppBuilder builder = builder_with_handler(seen);
    mtest::drive(builder, [&](const AppHandle& handle) {
        auto answer = mock::invoke_wait(handle, "list_sites", Json::object(), launcher);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json::array({Json{{"path", "/a"}}}));
        EXPECT_EQ(seen.calls, 1);
    });
}

TEST(Channel, OtherPagesAreRefusedBeforeTheHandler) {
    TempHome home;
    Recorded seen;
    AppBuilder builder = builder_with_handler(seen);
    mtest::drive(builder, [&](const AppHandle& handle) {
        for (const auto& origin : {editor, other_window}) {
            for (const char* name : {"list_sites", "open_site", "no_such_thing", "List_Sites"}) {
                EXPECT_EQ(error_of(mock::invoke_wait(handle, name, Json{{"path", "/x"}}, origin)),
                          fmt::format("Command {} not allowed by ACL", name))
                    << origin.url << " " << origin.window;
            }
        }
        EXPECT_EQ(seen.calls, 0);
    });
}

TEST(Channel, ADeclinedCallIsNotFound) {
    TempHome home;
    Recorded seen;
    AppBuilder builder = builder_with_handler(seen);
    mtest::drive(builder, [&](const AppHandle& handle) {
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "list_sitesx", Json::object())), "Command list_sitesx not found");
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "", Json::object())), "Command  not found");
        EXPECT_EQ(seen.calls, 2);
        EXPECT_EQ(seen.last, "");
    });
}

TEST(Channel, WithoutAHandlerEveryCommandIsNotFound) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [&](const AppHandle& handle) {
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "list_sites")), "Command list_sites not found");
    });
}

TEST(Channel, AWrongKeyIsDroppedUnansweredWithOneLine) {
    TempHome home;
    Recorded seen;
    AppBuilder builder = builder_with_handler(seen);
    mtest::drive(builder, [&](const AppHandle& handle) {
        const std::string key = AppCore::of(handle)->invoke_key();
        ::testing::internal::CaptureStderr();
        std::vector<std::future<Result<Json>>> calls;
        std::string upper = key;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& wrong : {std::string(), key.substr(1), key + "0", upper})
            calls.push_back(mock::invoke_with_key(handle, wrong, "list_sites", Json::object(), launcher));
        for (auto& call : calls) EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen.calls, 0);
        // One line per dropped call, none carrying the key or a part of it.
        std::regex line("[^\n]+\n");
        EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator()), 4) << err;
        EXPECT_EQ(err.find(key.substr(1, 16)), std::string::npos) << err;
        EXPECT_EQ(err.find(upper.substr(1, 16)), std::string::npos) << err;
        // The real key still works afterwards.
        EXPECT_TRUE(mock::invoke_wait(handle, "list_sites"));
    });
}

TEST(Channel, TheKeyIsInEveryPageScriptAndDiffersPerRun) {
    TempHome home;
    std::string first_key;
    for (int run = 0; run < 2; ++run) {
        AppBuilder builder = mtest::test_builder();
        App app = mtest::build(builder);
        auto core = AppCore::of(app.handle());
        const std::string key = core->invoke_key();
        EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
        const auto& scripts = core->page_scripts();
        ASSERT_EQ(scripts.size(), 3u);  // core, dialog, opener: each once
        for (const auto& script : scripts) {
            EXPECT_EQ(script.find("__SHELL_INVOKE_KEY__"), std::string::npos);
            EXPECT_NE(script.find("\"" + key + "\""), std::string::npos);
        }
        EXPECT_NE(scripts[0].find("__SHELL__"), std::string::npos);
        EXPECT_NE(scripts[1].find("facility:dialog|message"), std::string::npos);
        EXPECT_NE(scripts[2].find("facility:opener|open_url"), std::string::npos);
        if (run == 0) first_key = key;
        else EXPECT_NE(key, first_key);
    }
}

TEST(Channel, FacilityOperationsFollowTheList) {
    TempHome home;
    App app = [] {
        AppBuilder builder = mtest::test_builder();
        return mtest::build(builder);
    }();
    testing::run_driven(app, mtest::ignore_events, [&](const AppHandle& handle) {
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|title").value(), Json("Testapp"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|inner_size").value(),
                  (Json{{"width", 800.0}, {"height", 600.0}}));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|is_maximized").value(), Json(false));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|toggle_maximize").value(), Json(nullptr));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|is_maximized").value(), Json(true));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|list").value(), Json::array({"main"}));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:app|name").value(), Json("Testapp"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:app|version").value(), Json("1.2.3"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:app|identifier").value(), Json("org.example.testapp"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:webview|list").value(),
                  Json::array({Json{{"label", "main"}, {"window_label", "main"}}}));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|join", Json{{"paths", {"a", "b/", "../c"}}}).value(),
                  Json("a/c"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|basename", Json{{"path", "/x/y.txt"}}).value(), Json("y.txt"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|extname", Json{{"path", "/x/y.txt"}}).value(), Json("txt"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|dirname", Json{{"path", "/x/y.txt"}}).value(), Json("/x"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|is_absolute", Json{{"path", "x"}}).value(), Json(false));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|resolve_directory", Json{{"directory", "app_data"}}).value(),
                  Json((home.home() / ".local/share/org.example.testapp").string()));
        // Granted, but not offered here: a plain text, not a refusal.
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "facility:menu|new")), "menu.new is not available on this platform");

        // Withheld operations are refused and change nothing.
        for (const char* name : {"facility:window|set_title", "facility:window|close", "facility:window|hide",
                                 "facility:webview|set_zoom", "facility:app|app_hide", "facility:dialog|message",
                                 "facility:dialog|confirm", "facility:opener|open_url", "facility:nosuch|thing"})
            EXPECT_EQ(error_of(mock::invoke_wait(handle, name, Json{{"title", "Hacked"}, {"url", "https://x/"}})),
                      fmt::format("Command {} not allowed by ACL", name));
        auto record = mock::window_record(handle, "main");
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->titles.empty());
        EXPECT_TRUE(mock::opened_urls(handle).empty());
        EXPECT_EQ(handle.get_window("main")->title().value(), "Testapp");

        // Granted operations from a remote page or another window: refused.
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "facility:window|title", Json::object(), editor)),
                  "Command facility:window|title not allowed by ACL");
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "facility:window|title", Json::object(), other_window)),
                  "Command facility:window|title not allowed by ACL");
    });
}

TEST(Channel, EventsReachTheListeningPage) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [&](const AppHandle& handle) {
        auto id = mock::invoke_wait(handle, "facility:event|listen", Json{{"event", "site-opened"}, {"handler", 3}});
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "facility:event|listen", Json{{"event", "bad name!"}, {"handler", 1}})),
                  "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        ASSERT_TRUE(mock::invoke_wait(handle, "facility:event|emit", Json{{"event", "site-opened"}, {"payload", {{"n", 1}}}}));
        ASSERT_TRUE(mock::invoke_wait(handle, "facility:event|emit", Json{{"event", "unheard"}, {"payload", 2}}));
        auto record = mock::window_record(handle, "main");
        ASSERT_EQ(record->scripts.size(), 1u);
        EXPECT_NE(record->scripts[0].find(
                      "__deliver(3, {\"event\":\"site-opened\",\"id\":" + id->dump() + ",\"payload\":{\"n\":1}})"),
                  std::string::npos)
            << record->scripts[0];
        ASSERT_TRUE(mock::invoke_wait(handle, "facility:event|unlisten", Json{{"event", "site-opened"}, {"id", *id}}));
        ASSERT_TRUE(mock::invoke_wait(handle, "facility:event|emit_to",
                                      Json{{"target", "main"}, {"event", "site-opened"}, {"payload", nullptr}}));
        EXPECT_EQ(mock::window_record(handle, "main")->scripts.size(), 1u);
    });
}

TEST(Channel, CompiledInPagesCarryThePolicy) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    Context context = mtest::test_context();
    static const std::vector<std::uint8_t> empty_stream = {0x06};  // Brotli: an empty stream
    context.assets = Assets({{"/index.html", empty_stream}, {"/launcher.js", empty_stream}}, {"'sha256-x'"}, {});
    App app = mtest::build(builder, std::move(context));
    auto core = AppCore::of(app.handle());
    auto page = core->serve_asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->csp, "default-src 'self'; script-src 'self' 'sha256-x'");
    auto script = core->serve_asset("/launcher.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(script->csp, std::nullopt);
    EXPECT_FALSE(core->serve_asset("index.html"));
}

}  // namespace
}  // namespace shell

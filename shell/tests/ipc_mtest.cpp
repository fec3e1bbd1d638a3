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

// A default PageOrigin is the origin these tests treat as the compiled-in page in the main window,
// which the channel lets through to the handler.
const mock::PageOrigin launcher{};
// The main window showing a remote http page: every call from it is refused.
const mock::PageOrigin editor{"main", "main", false, "http://127.0.0.1:41000/?admin=1"};
const mock::PageOrigin other_window{"other", "other", true, "app://localhost/index.html"};

// Counts how often the handler runs and keeps the last command name it saw, so a test can tell
// whether a call got past the channel's checks.
struct Recorded {
    std::atomic<int> calls{0};
    std::string last;
};

// The handler answers list_sites and declines everything else.
AppBuilder builder_with_handler(Recorded& seen) {
    AppBuilder builder = mtest::test_builder();
    // Returning false declines the command, which the channel reports as "not found". Returning
    // true after resolve marks the call as handled.
    builder.invoke_handler([&seen](const AppHandle&, CommandCall& call) {
        ++seen.calls;
        seen.last = call.name();
        if (call.name() != "list_sites") return false;
        call.resolve(Json::array({Json{{"path", "/a"}}}));
        return true;
    });
    return builder;
}

// Folds a result into one comparable string: the error's own text, or a marker holding the JSON
// dump, so an unexpected success shows its value in the failure message.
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
        // Refusal depends on the origin alone. Granted, unknown and wrongly cased names all get
        // the same ACL text, and the handler is never reached.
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
        // A declined name is echoed verbatim, so the empty name yields "Command  not found" with
        // two spaces.
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "list_sitesx", Json::object())), "Command list_sitesx not found");
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "", Json::object())), "Command  not found");
        // Both declined calls did reach the handler; the empty name was the last one it saw.
        EXPECT_EQ(seen.calls, 2);
        EXPECT_EQ(seen.last, "");
    });
}

TEST(Channel, WithoutAHandlerEveryCommandIsNotFound) {
    TempHome home;
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [&](const AppHandle& handle) {
        // Without an invoke_handler, no command name resolves, not even one the other tests
        // answer.
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "list_sites")), "Command list_sites not found");
    });
}

// A dropped call is finished at once as a failed load: nothing of the shell
// reaches the page, its body is never read, and nothing is kept.
TEST(Channel, AWrongKeyFailsAtOnceWithOneLine) {
    TempHome home;
    Recorded seen;
    AppBuilder builder = builder_with_handler(seen);
    mtest::drive(builder, [&](const AppHandle& handle) {
        // The real key, from which the wrong variants below are derived.
        const std::string key = AppCore::of(handle)->invoke_key();
        ::testing::internal::CaptureStderr();
        // The key is lower-case hex, so upper-casing it gives a key that differs only in case and
        // must still be dropped.
        std::string upper = key;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::future<mock::ChannelAnswer>> calls;
        // Four wrong keys: empty, missing its first character, one character too long, and
        // upper-cased.
        for (const std::string& wrong : {std::string(), key.substr(1), key + "0", upper})
            calls.push_back(mock::send(handle, mock::invoke_request(wrong, "list_sites", Json::object(), launcher)));
        mock::ChannelRequest keyless = mock::invoke_request(key, "list_sites", Json::object(), launcher);
        // A fifth request has the right key in every other respect but no X-Shell-Key header at
        // all.
        std::erase_if(keyless.headers, [](const auto& h) { return h.first == "X-Shell-Key"; });
        calls.push_back(mock::send(handle, keyless));
        for (auto& call : calls) {
            ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
            const mock::ChannelAnswer answer = call.get();
            // A dropped call fails as a load, with status 0 and no body, headers or type.
            // body_read being nullopt shows the body was never touched.
            EXPECT_TRUE(answer.failed);
            EXPECT_EQ(answer.status, 0u);
            EXPECT_TRUE(answer.body.empty() && answer.headers.empty() && answer.content_type.empty());
            EXPECT_EQ(answer.body_read, std::nullopt);
        }
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen.calls, 0);
        // One line per dropped call, none carrying the key or a part of it.
        std::regex line("[^\n]+\n");
        // One stderr line for each of the five dropped calls.
        EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator()), 5) << err;
        // A 16-character slice from offset 1 of both the real and the upper-cased key must not
        // appear, so the log echoes neither in full nor in part.
        EXPECT_EQ(err.find(key.substr(1, 16)), std::string::npos) << err;
        EXPECT_EQ(err.find(upper.substr(1, 16)), std::string::npos) << err;
        // The page's promise is rejected, not left pending; the real key still works.
        EXPECT_EQ(error_of(mock::invoke_with_key(handle, "wrong", "list_sites").get()), mock::failed_load_text);
        // The real key still works after the drops, so no dropped call left any state behind.
        EXPECT_TRUE(mock::invoke_wait(handle, "list_sites"));
    });
}

// The key, the caller and the permission are decided from the address and
// the headers; only a call that may run has its body read, at most 1 MiB + 1
// bytes of it, and parsed.
TEST(Channel, ItDecidesBeforeItReadsTheBody) {
    TempHome home;
    std::atomic<int> handled{0};
    std::size_t last_size = 0;
    AppBuilder builder = mtest::test_builder();
    builder.invoke_handler([&](const AppHandle&, CommandCall& call) {
        ++handled;
        const Json& args = call.args();
        // Records the length of the pad string, or 0 when the arguments lack it, so the test can
        // see which body became the arguments.
        last_size = args.is_object() && args.contains("pad") ? args["pad"].get<std::string>().size() : 0;
        call.resolve(nullptr);
        return true;
    });
    // A JSON object of exactly `size` bytes.
    auto padded = [](std::size_t size) { return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}"; };
    // A 10 MiB body that is expensive both to read and to parse, used to show that refused calls
    // never touch it.
    const std::string brackets(10 * 1024 * 1024, '[');
    const std::size_t limit = 1024 * 1024;
    mtest::drive(builder, [&](const AppHandle& handle) {
        const std::string key = AppCore::of(handle)->invoke_key();
        struct Case {
            std::string what;
            std::string command;
            mock::PageOrigin origin;
            std::string key;
            std::string body;
            std::string answer;  // "" for a failed load
            bool body_read;
        };
        // An empty URL stands for a call without an Origin. It is refused like a remote page, even
        // in the main window.
        const mock::PageOrigin no_origin{"main", "main", false, ""};
        const std::string too_large = "Command list_sites not run: its arguments are larger than 1 MiB";
        // The first five cases are refused from the address and headers alone, so their 10 MiB
        // bodies stay unread. The last four pass those checks, so their bodies are read, but never
        // beyond limit + 1 bytes, and none reaches the handler.
        const std::vector<Case> cases = {
            {"remote page, 10 MiB", "anything", editor, key, brackets, "Command anything not allowed by ACL", false},
            {"remote page, granted name", "facility:window|title", editor, key, brackets,
             "Command facility:window|title not allowed by ACL", false},
            {"no Origin", "list_sites", no_origin, key, brackets, "Command list_sites not allowed by ACL", false},
            {"local page in another window", "list_sites", other_window, key, brackets,
             "Command list_sites not allowed by ACL", false},
            {"wrong key", "list_sites", launcher, "wrong", brackets, "", false},
            {"local page, 10 MiB", "list_sites", launcher, key, brackets, too_large, true},
            {"local page, 1 MiB and a byte", "list_sites", launcher, key, padded(limit + 1), too_large, true},
            {"local page, facility, 10 MiB", "facility:window|title", launcher, key, brackets,
             "Command facility:window|title not run: its arguments are larger than 1 MiB", true},
            {"local page, not JSON", "list_sites", launcher, key, "{", "invalid JSON body", true},
        };
        for (const Case& c : cases) {
            mock::ChannelRequest request = mock::invoke_request(c.key, c.command, Json::object(), c.origin);
            request.body = c.body;
            auto call = mock::send(handle, request);
            ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << c.what;
            const mock::ChannelAnswer answer = call.get();
            // An empty expected answer marks the wrong-key case, which fails as a load instead of
            // answering 400.
            if (c.answer.empty()) {
                EXPECT_TRUE(answer.failed) << c.what;
            } else {
                EXPECT_EQ(answer.status, 400u) << c.what;
                EXPECT_EQ(answer.body, c.answer) << c.what;
            }
            if (c.body_read) {
                ASSERT_TRUE(answer.body_read) << c.what;
                // Reading limit + 1 bytes is enough to tell a body over the bound from one exactly
                // at it, so even the 10 MiB body is read no further.
                EXPECT_LE(*answer.body_read, limit + 1) << c.what;
            } else {
                EXPECT_EQ(answer.body_read, std::nullopt) << c.what;
            }
        }
        // Bodies that are oversize or not JSON are refused before the handler, so it has not run
        // yet.
        EXPECT_EQ(handled.load(), 0);

        // Up to the bound the body is the arguments; an empty one is an empty object.
        for (const std::string& body : {padded(limit), std::string()}) {
            // padded(limit) is exactly 1 MiB and is accepted. The empty body becomes {}, so pad is
            // absent and last_size is 0.
            mock::ChannelRequest request = mock::invoke_request(key, "list_sites", Json::object(), launcher);
            request.body = body;
            const mock::ChannelAnswer answer = mock::send(handle, request).get();
            EXPECT_EQ(answer.status, 200u) << answer.body;
            // For padded(limit) the pad string is limit - 10 characters long.
            EXPECT_EQ(last_size, body.empty() ? 0 : limit - 10);
        }
        // Only the two accepted bodies in this loop ran the handler.
        EXPECT_EQ(handled.load(), 2);
    });
}

// The wire form of the answers: status, type, the caller's origin allowed to
// read them, never cached; the name decoded from the address's path.
TEST(Channel, AnswersOnTheWire) {
    TempHome home;
    Recorded seen;
    AppBuilder builder = builder_with_handler(seen);
    mtest::drive(builder, [&](const AppHandle& handle) {
        const std::string key = AppCore::of(handle)->invoke_key();
        // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a lambda that
        // returns a value.
        auto send = [&](mock::ChannelRequest request) {
            auto call = mock::send(handle, std::move(request));
            EXPECT_EQ(call.wait_for(10s), std::future_status::ready);
            return call.get();
        };
        using Headers = std::vector<std::pair<std::string, std::string>>;

        mock::ChannelAnswer value = send(mock::invoke_request(key, "list_sites", Json::object(), launcher));
        EXPECT_EQ(value.status, 200u);
        EXPECT_EQ(value.reason, "OK");
        EXPECT_EQ(value.content_type, "application/json");
        EXPECT_EQ(value.body, R"([{"path":"/a"}])");
        // A success carries exactly two headers, in this order: the caller's origin without its
        // path, and no-store.
        EXPECT_EQ(value.headers,
                  (Headers{{"Access-Control-Allow-Origin", "app://localhost"}, {"Cache-Control", "no-store"}}));

        mock::ChannelAnswer refused = send(mock::invoke_request(key, "list_sites", Json::object(), editor));
        EXPECT_EQ(refused.status, 400u);
        EXPECT_EQ(refused.reason, "Bad Request");
        EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(refused.body, "Command list_sites not allowed by ACL");
        // The refusal is readable by the page that called.
        EXPECT_EQ(refused.headers,
                  (Headers{{"Access-Control-Allow-Origin", "http://127.0.0.1:41000"}, {"Cache-Control", "no-store"}}));

        // With no Origin at all, the allow-origin header falls back to "*".
        const mock::PageOrigin no_origin{"main", "main", false, ""};
        EXPECT_EQ(send(mock::invoke_request(key, "list_sites", Json::object(), no_origin)).headers[0],
                  (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));

        // Only the exact origin of the compiled-in pages is local.
        for (const char* origin : {"app://localhost:80", "APP://localhost", "app://localhost.example",
                                   "app://127.0.0.1", "app://localhost/", "http://localhost", "null", ""}) {
            // Each variant replaces only the Origin header. A port, upper-case scheme, longer
            // host, IP host, trailing slash, other scheme, "null" or empty value is not local.
            mock::ChannelRequest request = mock::invoke_request(key, "list_sites", Json::object(), launcher);
            for (auto& [name, v] : request.headers)
                if (name == "Origin") v = origin;
            EXPECT_EQ(send(request).body, "Command list_sites not allowed by ACL") << origin;
        }

        // The name is the path without its slash, escapes decoded; query and
        // fragment are not part of it.
        const std::vector<std::pair<std::string, std::string>> names = {
            {"ipc://localhost/list_sites?x=1#y", "list_sites"},
            {"ipc://localhost/list%5Fsites", "list_sites"},
            {"ipc://localhost/a%20b%2Fc%3Fd", "a b/c?d"},
            {"ipc://localhost/list_sites%00", std::string("list_sites\0", 11)},
            {"ipc://localhost/%zz", "%zz"},
            {"ipc://localhost/", ""},
            {"ipc://localhost", ""},
        };
        for (const auto& [uri, name] : names) {
            // The command name passed in is empty and the uri is then replaced, so the name comes
            // only from the path.
            mock::ChannelRequest request = mock::invoke_request(key, "", Json::object(), launcher);
            request.uri = uri;
            // Only a path decoding exactly to list_sites is answered. Every other name reaches the
            // handler and is declined, including "list_sites" with an embedded NUL and "%zz",
            // which stays literal as an invalid escape.
            const std::string expected = name == "list_sites" ? R"([{"path":"/a"}])" : "Command " + name + " not found";
            EXPECT_EQ(send(request).body, expected) << uri;
        }
    });
}

TEST(Channel, TheKeyIsInEveryPageScriptAndDiffersPerRun) {
    TempHome home;
    std::string first_key;
    // Two separate builds in one test, to show that each run makes a fresh key.
    for (int run = 0; run < 2; ++run) {
        AppBuilder builder = mtest::test_builder();
        App app = mtest::build(builder);
        auto core = AppCore::of(app.handle());
        const std::string key = core->invoke_key();
        // The key is 64 lower-case hex characters.
        EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
        const auto& scripts = core->page_scripts();
        ASSERT_EQ(scripts.size(), 3u);  // core, dialog, opener: each once
        for (const auto& script : scripts) {
            // In each script the placeholder has been replaced by the key as a quoted string.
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
    // The builder is scoped to this lambda; only the built App is kept.
    App app = [] {
        AppBuilder builder = mtest::test_builder();
        return mtest::build(builder);
    }();
    testing::run_driven(app, mtest::ignore_events, [&](const AppHandle& handle) {
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|title").value(), Json("Testapp"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|inner_size").value(),
                  (Json{{"width", 800.0}, {"height", 600.0}}));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|is_maximized").value(), Json(false));
        // toggle_maximize returns null; the calls on either side show it flips is_maximized from
        // false to true.
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|toggle_maximize").value(), Json(nullptr));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|is_maximized").value(), Json(true));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:window|list").value(), Json::array({"main"}));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:app|name").value(), Json("Testapp"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:app|version").value(), Json("1.2.3"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:app|identifier").value(), Json("org.example.testapp"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:webview|list").value(),
                  Json::array({Json{{"label", "main"}, {"window_label", "main"}}}));
        // Joining normalises the result: "a", "b/" and "../c" give a/b/../c, which reduces to a/c.
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|join", Json{{"paths", {"a", "b/", "../c"}}}).value(),
                  Json("a/c"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|basename", Json{{"path", "/x/y.txt"}}).value(), Json("y.txt"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|extname", Json{{"path", "/x/y.txt"}}).value(), Json("txt"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|dirname", Json{{"path", "/x/y.txt"}}).value(), Json("/x"));
        EXPECT_EQ(mock::invoke_wait(handle, "facility:path|is_absolute", Json{{"path", "x"}}).value(), Json(false));
        // app_data resolves under the temporary home as .local/share followed by the app's
        // identifier.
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
        // The withheld calls carried a title and a URL, yet the window recorded no title change,
        // no URL was opened, and the title is still Testapp.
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
        // listen returns an id, which appears in the delivered event and is needed later to
        // unlisten.
        auto id = mock::invoke_wait(handle, "facility:event|listen", Json{{"event", "site-opened"}, {"handler", 3}});
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(error_of(mock::invoke_wait(handle, "facility:event|listen", Json{{"event", "bad name!"}, {"handler", 1}})),
                  "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        ASSERT_TRUE(mock::invoke_wait(handle, "facility:event|emit", Json{{"event", "site-opened"}, {"payload", {{"n", 1}}}}));
        // Emitting an event nobody listens to still succeeds, but it adds no script to the window.
        ASSERT_TRUE(mock::invoke_wait(handle, "facility:event|emit", Json{{"event", "unheard"}, {"payload", 2}}));
        auto record = mock::window_record(handle, "main");
        // Only the site-opened emit produced a script, delivered to handler 3.
        ASSERT_EQ(record->scripts.size(), 1u);
        EXPECT_NE(record->scripts[0].find(
                      "__deliver(3, {\"event\":\"site-opened\",\"id\":" + id->dump() + ",\"payload\":{\"n\":1}})"),
                  std::string::npos)
            << record->scripts[0];
        // After unlisten, even a targeted emit_to main adds no script, so the count stays at one.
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
    // Two compressed assets and one script hash: the hash ends up in the page's policy.
    context.assets = Assets({{"/index.html", empty_stream}, {"/launcher.js", empty_stream}}, {"'sha256-x'"}, {});
    App app = mtest::build(builder, std::move(context));
    auto core = AppCore::of(app.handle());
    auto page = core->serve_asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    // Only the HTML page gets a policy; the hash follows 'self' in script-src, and the script
    // served below has none.
    EXPECT_EQ(page->csp, "default-src 'self'; script-src 'self' 'sha256-x'");
    auto script = core->serve_asset("/launcher.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(script->csp, std::nullopt);
    // Asset paths are matched exactly, so a path without its leading slash is not found.
    EXPECT_FALSE(core->serve_asset("index.html"));
}

}  // namespace
}  // namespace shell

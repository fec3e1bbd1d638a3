// The page command channel in a real web view: local and remote pages, the
// key, the permission list, and the page scripts of the dialog and opener.

#include <fstream>

#include "window_test_app.h"

#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // AddressSanitizer's run time
#endif

namespace xtest {
namespace {

using shell::Json;
using shell::testing::eval_async;

// Calls invoke and gives {"ok": value} or {"error": text}.
std::string invoke_js(const std::string& name, const std::string& args = "{}") {
    return "try { return {ok: await window.__SHELL__.invoke(" + Json(name).dump() + ", " + args +
           ")}; } catch (e) { return {error: e}; }";
}

TEST(CommandChannel, LocalPageReachesTheHandlerAndGetsItsAnswers) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        struct Case {
            std::string name, args;
            Json expected;
        };
        std::vector<Case> cases = {
            {"list_sites", "{a: 1, text: \"\u00e9\u6f22\"}",
             Json{{"ok", {{"args", {{"a", 1}, {"text", "\u00e9\u6f22"}}}}}}},
            {"broken", "{}", Json{{"error", "it broke"}}},
            {"no_such_command", "{}", Json{{"error", "Command no_such_command not found"}}},
            // A name that needs escaping in the address arrives as sent, a NUL too.
            {"a b/c?d", "{}", Json{{"error", "Command a b/c?d not found"}}},
            {std::string("list_sites\0", 11), "{}", Json{{"error", std::string("Command list_sites\0 not found", 29)}}},
            {"%zz", "{}", Json{{"error", "Command %zz not found"}}},
        };
        for (const auto& c : cases) {
            auto answer = eval_async(view, invoke_js(c.name, c.args));
            EXPECT_EQ(text_of(answer), c.expected.dump()) << c.name;
        }
        EXPECT_EQ(rec.copy(rec.commands), (std::vector<std::string>{"list_sites", "broken"}));
    });
}

// A dropped call fails at once, as a fetch to a channel that is not there
// does, and runs nothing.
TEST(CommandChannel, CallWithWrongKeyFailsAtOnceAndRunsNothing) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        // The outcome of a fetch within a bound that no failing load comes near.
        auto outcome = [&](const std::string& address, const std::string& headers) {
            return text_of(eval_async(
                view, "const call = fetch(" + Json(address).dump() + ", {method: 'POST', body: '{}', headers: " +
                          headers + "}).then(r => 'answered ' + r.status, e => 'failed ' + e);\n"
                          "return await Promise.race([call, new Promise(r => setTimeout(() => r('pending'), 5000))]);"));
        };
        const std::string absent = outcome("nosuchscheme://localhost/list_sites", "{}");
        EXPECT_EQ(absent.rfind("\"failed ", 0), 0u) << absent;
        for (const char* headers : {R"({"Content-Type": "application/json", "X-Shell-Key": "wrong"})",
                                    R"({"Content-Type": "application/json"})"})
            EXPECT_EQ(outcome("ipc://localhost/list_sites", headers), absent) << headers;
        EXPECT_TRUE(rec.copy(rec.commands).empty());
    });
}

// What a call's body is decides nothing, and it is read only for a call that
// may run: a remote page's 10 MiB costs no parse, the launcher's own is bounded.
TEST(CommandChannel, OnlyAnAllowedCallHasItsBodyReadUpToABound) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        // The start of the answer: it may hold the whole argument.
        auto call = [&](const std::string& args) {
            return text_of(eval_async(view, invoke_js("list_sites", args))).substr(0, 80);
        };
        EXPECT_EQ(call("{pad: 'x'.repeat(2 * 1024 * 1024)}"),
                  R"({"error":"Command list_sites not run: its arguments are larger than 1 MiB"})");
        EXPECT_EQ(call("{pad: 'x'.repeat(1000 * 1000)}").substr(0, 20), R"({"ok":{"args":{"pad")");
        EXPECT_EQ(rec.copy(rec.commands), std::vector<std::string>{"list_sites"});

        ASSERT_TRUE(load_page(view, server.url("/")));
        const std::string brackets = "'['.repeat(10 * 1024 * 1024)";
        // Without the key: dropped at once, never parsed.
        EXPECT_EQ(text_of(eval_async(view, "return await fetch('ipc://localhost/anything', {method: 'POST', body: " +
                                               brackets + "}).then(r => 'answered ' + r.status, e => 'failed ' + e);",
                                     30s)),
                  "\"failed TypeError: Load failed\"");
        // With it: refused by its caller alone.
        EXPECT_EQ(text_of(eval_async(view, invoke_js("anything", "{pad: " + brackets + "}"), 30s)),
                  R"({"error":"Command anything not allowed by ACL"})");
        EXPECT_EQ(rec.copy(rec.commands), std::vector<std::string>{"list_sites"});
    });
}

// A frame has no key; however often it calls, every call fails at once and
// nothing of it stays behind in the app.
TEST(CommandChannel, KeylessCallsFromAFrameLeaveNothingBehind) {
    TempHome home;
    const std::string framed = "<!doctype html><html><body><iframe src=\"/frame\"></iframe></body></html>";
    HttpServer server({{"/", {"text/html; charset=utf-8", framed, ""}},
                       {"/frame", {"text/html; charset=utf-8", "<!doctype html><p>frame</p>", ""}}});
    Recorder rec;
    // What the app holds. A kept request costs several KiB of resident memory,
    // about 450 bytes of it on the heap: 20,000 of them would be far more than
    // the bound. Under AddressSanitizer the resident size measures its
    // allocator, which keeps freed blocks mapped and in quarantine (tens of
    // MiB here when nothing is kept), so the live heap is measured instead.
#ifdef __SANITIZE_ADDRESS__
    constexpr long bound_kib = 4 * 1024;
    auto held_kib = [] { return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024); };
#else
    constexpr long bound_kib = 32 * 1024;
    auto held_kib = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
#endif
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(load_page(view, server.url("/")));
        ASSERT_TRUE(shell::testing::wait_until([&] {
            return text_of(eval_async(view, "return frames[0].document.readyState;")) == "\"complete\"";
        }));
        // Batches of calls from the frame; each batch settles or is given up after 10 s.
        auto calls = [&](int count) {
            return eval_async(view,
                              "const f = frames[0];\n"
                              "let failed = 0, settled = 0;\n"
                              "for (let done = 0; done < " + std::to_string(count) + "; done += 250) {\n"
                              "  const batch = [];\n"
                              "  for (let i = 0; i < 250; ++i)\n"
                              "    batch.push(f.fetch('ipc://localhost/x', {method: 'POST', body: '{}'})"
                              ".then(() => {}, () => { ++failed; }).finally(() => { ++settled; }));\n"
                              "  const all = Promise.all(batch);\n"
                              "  const late = new Promise(r => setTimeout(() => r(false), 10000));\n"
                              "  if (await Promise.race([all.then(() => true), late]) === false) break;\n"
                              "}\n"
                              "return {failed, settled};",
                              300s);
        };
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(text_of(calls(1000)), R"({"failed":1000,"settled":1000})");
        const long before = held_kib();
        EXPECT_EQ(text_of(calls(20000)), R"({"failed":20000,"settled":20000})");
        const long after = held_kib();
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_LT(after - before, bound_kib) << before << " KiB before, " << after << " KiB after";
        EXPECT_TRUE(rec.copy(rec.commands).empty());
    });
}

// Neither the window nor a frame goes to the channel: the page stays where it
// was, nothing is left loading, and no request reaches the channel.
TEST(CommandChannel, NoFrameNavigatesToTheChannel) {
    TempHome home;
    const std::string framed = "<!doctype html><html><body><a id=\"a\" href=\"ipc://localhost/list_sites\">x</a>"
                               "<iframe src=\"/frame\"></iframe></body></html>";
    HttpServer server({{"/", {"text/html; charset=utf-8", framed, ""}},
                       {"/frame", {"text/html; charset=utf-8", "<!doctype html><p>frame</p>", ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        auto settled = [&] {
            bool loading = true;
            on_main([&] { loading = webkit_web_view_is_loading(main_view()); });
            return !loading;
        };
        // Each request that reaches the channel without the key leaves one line.
        auto dropped_lines = [](const std::string& err) {
            std::size_t n = 0;
            for (std::size_t at = err.find("dropped a page command call"); at != std::string::npos;
                 at = err.find("dropped a page command call", at + 1))
                ++n;
            return n;
        };
        struct Case {
            std::string what, page, script;
        };
        const std::vector<Case> cases = {
            {"the launcher sets its location", local_address, "location = 'ipc://localhost/list_sites';"},
            {"a remote page sets its location", server.url("/"), "location.href = 'ipc://localhost/list_sites';"},
            {"a remote page's link", server.url("/"), "document.getElementById('a').click();"},
            {"a frame's source", server.url("/"),
             "document.querySelector('iframe').src = 'ipc://localhost/list_sites';"},
            {"a frame sets its location", server.url("/"), "frames[0].location = 'ipc://localhost/list_sites';"},
        };
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(load_page(view, server.url("/")));
        // The way of telling: a call without the key does reach it.
        EXPECT_EQ(text_of(eval_async(view, "return await frames[0].fetch('ipc://localhost/x', {method: 'POST'})"
                                           ".then(() => 'answered', () => 'failed');")),
                  "\"failed\"");
        for (const Case& c : cases) {
            ASSERT_TRUE(load_page(view, c.page)) << c.what;
            ASSERT_TRUE(shell::testing::wait_until(settled)) << c.what;
            const std::string mark = "window.marker = 1; if (frames[0]) frames[0].marker = 2; ";
            ASSERT_TRUE(eval_async(view, mark + c.script + " return 1;")) << c.what;
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(url_of(view), c.page) << c.what;
            EXPECT_TRUE(settled()) << c.what;
            EXPECT_EQ(text_of(eval_async(view, "return [window.marker, frames[0] ? frames[0].marker : 2];")), "[1,2]")
                << c.what;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(dropped_lines(err), 1u) << err;
        EXPECT_TRUE(rec.copy(rec.commands).empty());
        EXPECT_EQ(window_count(), 1);
    });
}

TEST(CommandChannel, RemotePageIsRefusedEverything) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(load_page(view, server.url("/")));
        // The shell's global object reaches remote pages too; the list decides.
        EXPECT_EQ(text_of(eval_async(view, "return typeof window.__SHELL__.invoke;")), "\"function\"");
        using namespace std::string_literals;
        for (const std::string& name : {"list_sites"s, "broken"s, "facility:window|title"s, "facility:window|inner_size"s,
                                        "facility:opener|open_url"s, "no_such_command"s, "list_sites\0"s, "\0"s,
                                        "facility:window|title\0x"s, "%00"s}) {
            auto answer = eval_async(view, invoke_js(name, "{url: 'https://example.com/'}"));
            EXPECT_EQ(text_of(answer), Json({{"error", fmt::format("Command {} not allowed by ACL", name)}}).dump());
        }
        EXPECT_TRUE(rec.copy(rec.commands).empty());
    });
}

TEST(CommandChannel, LocalPageReadsTheWindowButCannotChangeIt) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle& handle, const shell::WebView& view) {
        EXPECT_EQ(text_of(eval_async(view, invoke_js("facility:window|title"))), R"({"ok":"Shell Test"})");
        EXPECT_EQ(text_of(eval_async(view, invoke_js("facility:window|inner_size"))),
                  R"({"ok":{"width":800,"height":600}})");
        EXPECT_EQ(text_of(eval_async(view, invoke_js("facility:window|is_maximized"))), R"({"ok":false})");
        EXPECT_EQ(text_of(eval_async(view, "return [innerWidth, innerHeight];")), "[800,600]");
        for (const char* op : {"set_title", "hide", "close", "set_size"}) {
            auto answer = eval_async(view, invoke_js(std::string("facility:window|") + op,
                                                     "{title: 'Hacked', width: 100, height: 100}"));
            EXPECT_EQ(text_of(answer),
                      Json({{"error", fmt::format("Command facility:window|{} not allowed by ACL", op)}}).dump());
        }
        auto window = handle.get_window("main");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->title().value(), "Shell Test");
        EXPECT_EQ(window->inner_size().value(), (shell::LogicalSize{800, 600}));
        bool visible = false;
        on_main([&] { visible = gtk_widget_get_visible(GTK_WIDGET(gtk_application_get_windows(gtk_app())->data)); });
        EXPECT_TRUE(visible);
        EXPECT_EQ(window_count(), 1);
    });
}

TEST(CommandChannel, AlertReturnsAtOnceAndConfirmIsFalseWithoutAnyDialog) {
    TempHome home;
    Recorder rec;
    std::atomic<int> dialogs{0};
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        // Counts what reaches the web view, before the backend answers it.
        on_main([&] {
            g_signal_add_emission_hook(
                g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
                +[](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
                    ++*static_cast<std::atomic<int>*>(count);
                    return TRUE;
                },
                &dialogs, nullptr);
        });
        auto answer = eval_async(view,
                                 "const t0 = performance.now();\n"
                                 "const a = alert('hello');\n"
                                 "const c = confirm('really?');\n"
                                 "return {alert: a === undefined, confirm: c, fast: performance.now() - t0 < 500};");
        EXPECT_EQ(text_of(answer), R"({"alert":true,"confirm":false,"fast":true})");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(dialogs.load(), 0);
        EXPECT_EQ(window_count(), 1);
        EXPECT_TRUE(rec.copy(rec.commands).empty());
    });
}

}  // namespace
}  // namespace xtest

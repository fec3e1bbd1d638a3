// The page command channel in a real web view: local and remote pages, the
// key, the permission list, and the page scripts of the dialog and opener.

#include "window_test_app.h"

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

TEST(CommandChannel, CallWithWrongKeyGetsNoAnswerAndRunsNothing) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        for (const char* key : {"\"wrong\"", "null"}) {
            std::string headers = std::string("{\"Content-Type\": \"application/json\"") +
                                  (std::string(key) == "null" ? "" : std::string(", \"X-Shell-Key\": ") + key) + "}";
            auto answer = eval_async(
                view, "const call = fetch('ipc://localhost/list_sites', {method: 'POST', body: '{}', headers: " +
                          headers +
                          "}).then(r => 'answered ' + r.status, e => 'failed ' + e);\n"
                          "return await Promise.race([call, new Promise(r => setTimeout(() => r('pending'), 1500))]);");
            EXPECT_EQ(text_of(answer), "\"pending\"") << key;
        }
        EXPECT_TRUE(rec.copy(rec.commands).empty());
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

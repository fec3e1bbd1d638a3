// No page raises a native dialog: alert, confirm, prompt and beforeunload
// from the top frame, a same-origin frame and a cross-origin frame, in the
// local page and in a remote one. Each call returns at once with its answer.

#include <fmt/ranges.h>

#include <functional>

#include "window_test_app.h"

namespace xtest {
namespace {

using shell::Json;
using shell::testing::eval_async;

// Asks every dialog in window `w`; defined in the top frame and in the frame page.
const std::string ask_function =
    "function ask(w) {\n"
    "  const t0 = performance.now();\n"
    "  const a = w.alert('hello');\n"
    "  const c = w.confirm('really?');\n"
    "  const p = w.prompt('your password?', 'secret');\n"
    "  return {alert: a === undefined, confirm: c, prompt: p, fast: performance.now() - t0 < 1000};\n"
    "}\n";

// A page meant to be framed from another origin: it answers the parent's
// "ask" with ask(window), and "arm" by asking before it is unloaded.
const std::string frame_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>frame</title><script>\n" + ask_function +
    "addEventListener('message', (e) => {\n"
    "  if (e.data === 'ask') e.source.postMessage({answer: ask(window)}, '*');\n"
    "  if (e.data === 'arm') {\n"
    "    addEventListener('beforeunload', (b) => { b.preventDefault(); b.returnValue = 'stay'; });\n"
    "    e.source.postMessage({armed: true}, '*');\n"
    "  }\n"
    "});\n"
    "</script></head><body>frame</body></html>\n";

const std::string expected_answer = R"({"alert":true,"confirm":false,"prompt":null,"fast":true})";

// Adds a frame at `src` (none: an empty same-origin frame) and waits for it.
std::string add_frame(const std::string& id, const std::optional<std::string>& src) {
    return "const f = document.createElement('iframe'); f.id = " + Json(id).dump() + ";\n" +
           (src ? "f.src = " + Json(*src).dump() + ";\n" : std::string()) +
           "const loaded = new Promise((r) => f.addEventListener('load', r, {once: true}));\n"
           "document.body.appendChild(f);\n" +
           (src ? "await loaded;\n" : std::string()) + "return true;";
}

// Posts `message` to the frame and waits for its reply (at most 5 s).
std::string post_to_frame(const std::string& id, const std::string& message) {
    return "const f = document.getElementById(" + Json(id).dump() + ");\n"
           "const reply = new Promise((r) => addEventListener('message', (e) => r(e.data), {once: true}));\n"
           "f.contentWindow.postMessage(" + Json(message).dump() + ", '*');\n"
           "return await Promise.race([reply, new Promise((r) => setTimeout(() => r('no reply'), 5000))]);";
}

// Every script dialog that reaches the web view, whoever answers it.
struct DialogLog {
    std::mutex mutex;
    std::vector<WebKitScriptDialogType> types;

    static gboolean hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer self) {
        if (count < 2) return TRUE;
        auto* dialog = static_cast<WebKitScriptDialog*>(g_value_get_boxed(&values[1]));
        auto* log = static_cast<DialogLog*>(self);
        std::lock_guard lock(log->mutex);
        log->types.push_back(webkit_script_dialog_get_dialog_type(dialog));
        return TRUE;
    }
    void watch() {
        on_main([&] {
            guint signal = g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW);
            g_signal_add_emission_hook(signal, 0, hook, this, nullptr);
        });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return types.size();
    }
    size_t count(WebKitScriptDialogType type) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(types.begin(), types.end(), type));
    }
};

// What lies over the web view: the types of its child widgets.
std::vector<std::string> view_children() {
    std::vector<std::string> types;
    on_main([&] {
        for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(main_view())); c; c = gtk_widget_get_next_sibling(c))
            types.emplace_back(G_OBJECT_TYPE_NAME(c));
    });
    return types;
}

// Nothing shows: one window, and nothing new laid over the web view.
void expect_no_dialog_shown(const std::vector<std::string>& children_before) {
    EXPECT_EQ(window_count(), 1);
    EXPECT_EQ(view_children(), children_before);
}

struct Pages {
    std::string top, same_origin_frame, cross_origin_frame;
};

void run_dialogs_in(const shell::WebView& view, const Pages& pages, DialogLog& log) {
    const auto children = view_children();
    ASSERT_TRUE(load_page(view, pages.top));

    // The top frame: the page script answers alert and confirm itself.
    const size_t prompts = log.count(WEBKIT_SCRIPT_DIALOG_PROMPT), all = log.count();
    EXPECT_EQ(text_of(eval_async(view, ask_function + "return ask(window);")), expected_answer) << pages.top;
    EXPECT_EQ(log.count(WEBKIT_SCRIPT_DIALOG_PROMPT), prompts + 1);
    EXPECT_EQ(log.count(), all + 1);

    // A same-origin frame, reached through its window as a page would.
    ASSERT_EQ(text_of(eval_async(view, add_frame("same", pages.same_origin_frame.empty()
                                                             ? std::nullopt
                                                             : std::optional(pages.same_origin_frame)))),
              "true");
    EXPECT_EQ(text_of(eval_async(view, ask_function + "return ask(document.getElementById('same').contentWindow);")),
              expected_answer)
        << pages.top;

    // A frame of another origin, asking from its own script.
    if (!pages.cross_origin_frame.empty()) {
        ASSERT_EQ(text_of(eval_async(view, add_frame("cross", pages.cross_origin_frame))), "true");
        EXPECT_EQ(text_of(eval_async(view, post_to_frame("cross", "ask"))), Json({{"answer", Json::parse(expected_answer)}}).dump())
            << pages.top;
    }
    expect_no_dialog_shown(children);
}

// The same path on the server under another origin (localhost, not 127.0.0.1).
std::string other_origin(const HttpServer& server, const std::string& path) {
    return "http://localhost:" + server.url(path).substr(std::string("http://127.0.0.1:").size());
}

// The test app with every script dialog logged; `steps` run once the local page is shown.
void run_watched(DialogLog& log, const std::function<void(const shell::WebView&)>& steps) {
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        log.watch();
        steps(view);
        EXPECT_TRUE(rec.copy(rec.commands).empty());
    });
}

TEST(ScriptDialogs, NoFrameOfTheLocalOrARemotePageRaisesADialog) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}},
                       {"/frame", {"text/html; charset=utf-8", frame_page, ""}}});
    DialogLog log;
    run_watched(log, [&](const shell::WebView& view) {
        // The local page's policy allows frames of its own origin only.
        run_dialogs_in(view, {"app://localhost/index.html", "", ""}, log);
        run_dialogs_in(view, {server.url("/"), server.url("/frame"), other_origin(server, "/frame")}, log);
        // Frames raise alert and confirm through the web view, which answered them.
        EXPECT_GE(log.count(WEBKIT_SCRIPT_DIALOG_ALERT), 3u);
        EXPECT_GE(log.count(WEBKIT_SCRIPT_DIALOG_CONFIRM), 3u);
    });
}

TEST(ScriptDialogs, LeavingAPageIsNeverAsked) {
    TempHome home;
    std::map<std::string, HttpServer::Page> pages = {{"/frame", {"text/html; charset=utf-8", frame_page, ""}}};
    for (const char* path : {"/1", "/2", "/3", "/left1", "/left2", "/left3", "/left4"})
        pages[path] = {"text/html; charset=utf-8", remote_page, ""};
    HttpServer server(pages);
    DialogLog log;
    run_watched(log, [&](const shell::WebView& view) {
        const auto children = view_children();
        struct Case {
            std::string page, frame;  // frame empty: the top frame asks
        };
        const std::vector<Case> cases = {{"app://localhost/index.html", ""},
                                         {server.url("/1"), ""},
                                         {server.url("/2"), server.url("/frame")},
                                         {server.url("/3"), other_origin(server, "/frame")}};
        int n = 0;
        for (const Case& c : cases) {
            ASSERT_TRUE(load_page(view, c.page));
            if (c.frame.empty()) {
                ASSERT_EQ(text_of(eval_async(view, "addEventListener('beforeunload', (b) => { b.preventDefault(); "
                                                   "b.returnValue = 'stay'; }); return true;")),
                          "true");
            } else {
                ASSERT_EQ(text_of(eval_async(view, add_frame("f", c.frame))), "true");
                ASSERT_EQ(text_of(eval_async(view, post_to_frame("f", "arm"))), R"({"armed":true})");
            }
            const std::string next = server.url("/left" + std::to_string(++n));
            ASSERT_TRUE(view.navigate(shell::Url::parse(next).value()).ok());
            EXPECT_TRUE(wait_loaded(view, next)) << c.page << " " << c.frame;
            expect_no_dialog_shown(children);
        }
        // WebKit did ask (it leaves out pages the user never touched), and the answer was to leave.
        EXPECT_GE(log.count(WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM), 1u);
    });
}

}  // namespace
}  // namespace xtest

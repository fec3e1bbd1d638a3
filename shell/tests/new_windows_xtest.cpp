// Requests for new windows: they reach the window's handler with the address,
// or the opener's page script cancels them; no second window ever opens.

#include "window_test_app.h"

namespace xtest {
namespace {

using shell::testing::eval_async;

// Adds a link with target "_blank" and dispatches a cancelable primary-button click; HREF and META
// are placeholders filled in by click().
const char* click_js =
    "const a = document.createElement('a');\n"
    "a.href = HREF; a.target = '_blank'; a.textContent = 'link';\n"
    "document.body.appendChild(a);\n"
    "a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, metaKey: META}));\n"
    "return 1;";

// Only the first occurrence of each placeholder is replaced; href is wrapped in single quotes
// without escaping, so it must contain no quote.
std::string click(const std::string& href, bool meta) {
    std::string js = click_js;
    js.replace(js.find("HREF"), 4, "'" + href + "'");
    js.replace(js.find("META"), 4, meta ? "true" : "false");
    return js;
}

TEST(NewWindows, WindowOpenReachesTheHandlerOnceAndOpensNothing) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        // window.open returning null shows that the page got no window object.
        EXPECT_EQ(text_of(eval_async(view, "return window.open('https://example.com/from-local') === null;")), "true");
        ASSERT_TRUE(load_page(view, server.url("/")));
        (void)eval_async(view, "window.open('mailto:someone@example.com'); return 1;");
        std::vector<std::string> expected{"https://example.com/from-local", "mailto:someone@example.com"};
        EXPECT_TRUE(shell::testing::wait_until([&] { return rec.copy(rec.new_windows).size() >= 2; }));
        // After the expected count is reached, a short pause lets any duplicate request arrive
        // before the exact comparison.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(rec.copy(rec.new_windows), expected);
        // The view stays on the remote page, since nothing navigated it.
        EXPECT_EQ(url_of(view), server.url("/"));
        EXPECT_EQ(window_count(), 1);
    });
}

TEST(NewWindows, PlainClickOnABlankTargetLinkIsCancelledByTheOpenerScript) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        // In the local page and in a remote one alike.
        for (const std::string& page : {local_address, server.url("/")}) {
            // The local address comes first, so the remote page is loaded only on the second pass.
            if (page != local_address) {
                ASSERT_TRUE(load_page(view, page));
            }
            for (const char* href : {"https://example.com/blank", "http://example.com/blank", "mailto:a@example.com"})
                (void)eval_async(view, click(href, false));
            // Nothing is expected to arrive, so there is no condition to wait on; the fixed pause
            // gives a stray request time to show up.
            std::this_thread::sleep_for(700ms);
            EXPECT_TRUE(rec.copy(rec.new_windows).empty()) << page;
            EXPECT_EQ(url_of(view), page);
        }
        EXPECT_EQ(window_count(), 1);
    });
}

TEST(NewWindows, ClickTheOpenerScriptLeavesAloneReachesTheHandler) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        // With the Meta (Command) key, and a scheme the script does not take.
        (void)eval_async(view, click("https://example.com/meta", true));
        (void)eval_async(view, click("ftp://example.com/file", false));
        // The meta-click and the ftp link both reach the handler, in click order.
        EXPECT_TRUE(shell::testing::wait_until([&] { return rec.copy(rec.new_windows).size() >= 2; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(rec.copy(rec.new_windows),
                  (std::vector<std::string>{"https://example.com/meta", "ftp://example.com/file"}));
        EXPECT_EQ(url_of(view), "app://localhost/index.html");
        EXPECT_EQ(window_count(), 1);
    });
}

}  // namespace
}  // namespace xtest

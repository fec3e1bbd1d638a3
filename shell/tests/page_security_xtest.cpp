// The compiled-in pages under their policy, and the app scheme kept away from
// remote pages.

#include "window_test_app.h"

namespace xtest {
namespace {

using shell::testing::eval_async;

// The main resource's answer as the web view got it (main thread).
// (A custom scheme's headers do not reach the UI process's response.)
struct MainResponse {
    // Stays 0 when the view has no main resource or no response yet, so a 0 means nothing has
    // answered rather than any HTTP status.
    guint status = 0;
};

// Reads the status inside on_main because the web view's resource objects are read on the main
// thread. The result is copied out after on_main returns. An early return inside the lambda leaves
// the status at 0.
MainResponse main_response() {
    MainResponse r;
    on_main([&] {
        WebKitWebResource* resource = webkit_web_view_get_main_resource(main_view());
        WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        if (!response) return;
        r.status = webkit_uri_response_get_status_code(response);
    });
    return r;
}

// A loopback server runs alongside the local page so the connect-src check can show that a fetch
// to it is refused, and that the request never reached the server.
TEST(PageSecurity, PolicyOfTheCompiledInPageIsSentAndEnforced) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        EXPECT_EQ(main_response().status, 200u);
        // The policy as the page got it, from the report of one violation.
        auto violation = eval_async(view, "const seen = new Promise(resolve =>\n"
                                          "  document.addEventListener('securitypolicyviolation',\n"
                                          "    e => resolve([e.effectiveDirective, e.originalPolicy]), {once: true}));\n"
                                          "fetch('app://localhost/app.js').catch(() => {});\n"
                                          "return await seen;");
        ASSERT_TRUE(violation.ok()) << violation.error();
        // A single fetch to the page's own origin raises one violation report, and its
        // originalPolicy carries the policy text exactly as the page received it. Because the
        // policy lists connect-src explicitly, that directive is the effective one, not
        // default-src.
        EXPECT_EQ(violation->at(0), "connect-src");
        // The expected text embeds the hash that sha256_source computes from local_script, so any
        // change to that script changes this expected policy too.
        EXPECT_EQ(violation->at(1), "default-src 'self'; script-src 'self' " + sha256_source(local_script) +
                                        "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                        "connect-src ipc: http://ipc.localhost");
        // The script by origin and hash runs; the inline one and the handler attribute do not.
        EXPECT_EQ(text_of(eval_async(view, "return {self: window.selfRan === true, inline: window.inlineRan === true,"
                                           " handler: window.handlerRan === true};")),
                  R"({"self":true,"inline":false,"handler":false})");
        // connect-src: the command channel only, not the page's own origin, not a loopback server.
        auto fetched = eval_async(view, "const out = [];\n"
                                        "for (const url of ['app://localhost/app.js', '" + server.url("/") + "']) {\n"
                                        "  try { await fetch(url); out.push('fetched'); } catch (e) { out.push('blocked'); }\n"
                                        "}\n"
                                        "return out;");
        // The results come back in the order of the URL list: first the page's own app origin,
        // then the loopback server.
        EXPECT_EQ(text_of(fetched), R"(["blocked","blocked"])");
        // An empty request log shows the loopback fetch was stopped inside the page, not sent and
        // then answered with an error.
        EXPECT_TRUE(server.requests().empty());
    });
}

// The cases cover the exact key, a key differing only in letter case, an absent file, another
// host, and a query plus fragment. The last one still gets 200, so only the path is matched.
TEST(PageSecurity, OnlyExactKeysAreServed) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        struct Case {
            std::string url;
            guint status;
        };
        for (const Case& c : std::vector<Case>{{"app://localhost/app.js", 200},
                                               {"app://localhost/Index.html", 404},
                                               {"app://localhost/missing.html", 404},
                                               {"app://otherhost/index.html", 404},
                                               {"app://localhost/index.html?x=1#y", 200}}) {
            ASSERT_TRUE(view.navigate(shell::Url::parse(c.url).value()).ok());
            std::string loaded = c.url.substr(0, c.url.find('#'));
            // The wait checks the URL as well as the status, so a status left over from the
            // previous case cannot pass. For example, the two 404 cases in a row also need the URL
            // to change.
            ASSERT_TRUE(shell::testing::wait_until([&] { return main_response().status == c.status &&
                                                                url_of(view).rfind(loaded, 0) == 0; }))
                << c.url << " gave " << main_response().status;
        }
    });
}

TEST(PageSecurity, RemotePageCannotFrameFetchLoadOrOpenTheAppScheme) {
    TempHome home;
    // The child page posts "framed" to its parent as soon as its script runs, so any message means
    // the frame loaded and executed.
    const std::string child = "<!doctype html><script>parent.postMessage('framed', '*');</script>";
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}},
                       {"/child", {"text/html; charset=utf-8", child, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(load_page(view, server.url("/")));
        const char* frame_js =
            "const got = new Promise(resolve => {\n"
            "  addEventListener('message', e => resolve('framed'));\n"
            "  setTimeout(() => resolve('not framed'), 2000);\n"
            "});\n"
            "const f = document.createElement('iframe');\n"
            "f.src = SRC;\n"
            "document.body.appendChild(f);\n"
            "return await got;";
        auto frame = [&](const std::string& src) {
            std::string js = frame_js;
            // Replaces the single SRC placeholder with the URL in single quotes; the URL is not
            // escaped, so it must contain no single quote.
            js.replace(js.find("SRC"), 3, "'" + src + "'");
            return text_of(eval_async(view, js));
        };
        // The way of telling works for a page that may be framed...
        EXPECT_EQ(frame(server.url("/child")), "\"framed\"");
        // ...and the compiled-in page never loads in a remote page's frame.
        EXPECT_EQ(frame("app://localhost/index.html"), "\"not framed\"");
        // A fetch of the app scheme from a remote page must reject, which the catch turns into
        // "blocked".
        EXPECT_EQ(text_of(eval_async(view, "try { await fetch('app://localhost/index.html'); return 'fetched'; }"
                                           " catch (e) { return 'blocked'; }")),
                  "\"blocked\"");
        // A refused script load fires onerror, not onload, so the promise settles either way
        // instead of hanging.
        EXPECT_EQ(text_of(eval_async(view, "return await new Promise(resolve => {\n"
                                           "  const s = document.createElement('script');\n"
                                           "  s.src = 'app://localhost/app.js';\n"
                                           "  s.onload = () => resolve('loaded');\n"
                                           "  s.onerror = () => resolve('refused');\n"
                                           "  document.head.appendChild(s);\n"
                                           "});")),
                  "\"refused\"");
        // selfRan, which the local page sets, stays unset here, confirming that no app script ran
        // inside the remote page.
        EXPECT_EQ(text_of(eval_async(view, "return window.selfRan === true;")), "false");
        // Page-initiated navigation to the app scheme goes nowhere.
        (void)eval_async(view, "location.href = 'app://localhost/index.html'; return 1;");
        // A navigation that never starts raises no event to wait for, so a fixed pause gives a
        // wrongly allowed one time to commit.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(url_of(view), server.url("/"));
        // A single window shows the app URL was not opened elsewhere instead of in this view.
        EXPECT_EQ(window_count(), 1);
    });
}

TEST(PageSecurity, SessionStorageSurvivesARemotePageAndNativeNavigationReturns) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}}});
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle& handle, const shell::WebView& view) {
        // The first read returns null, showing the local page starts with empty session storage;
        // it then stores "started".
        EXPECT_EQ(text_of(eval_async(view, "const was = sessionStorage.getItem('mark');\n"
                                           "sessionStorage.setItem('mark', 'started');\n"
                                           "return was;")),
                  "null");
        ASSERT_TRUE(load_page(view, server.url("/")));
        // The remote page has another origin, so it sees null instead of the local page's mark.
        EXPECT_EQ(text_of(eval_async(view, "return sessionStorage.getItem('mark');")), "null");
        // Back by the shell's own navigation, with a fragment, under display isolation.
        shell::Url back = handle.app_page_url("index.html").with_fragment("sites");
        // app_page_url builds the app-scheme URL for the named page, and with_fragment appends
        // "#sites".
        EXPECT_EQ(back.str(), "app://localhost/index.html#sites");
        ASSERT_TRUE(view.navigate(back).ok());
        ASSERT_TRUE(wait_loaded(view, "app://localhost/index.html#sites"));
        // "started" coming back shows the local origin's session storage outlived the remote page
        // in between, and selfRan true shows the page's script ran again on return.
        EXPECT_EQ(text_of(eval_async(view, "return [sessionStorage.getItem('mark'), location.hash,"
                                           " window.selfRan === true];")),
                  R"(["started","#sites",true])");
        // And the page there is local again: its calls go through.
        EXPECT_EQ(text_of(eval_async(view, "return await window.__SHELL__.invoke('list_sites', {});")),
                  R"({"args":{}})");
    });
}

}  // namespace
}  // namespace xtest

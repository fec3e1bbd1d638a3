// The shell's navigation always loads the page afresh, also when only the
// fragment differs from the page shown.

#include "window_test_app.h"

namespace xtest {
namespace {

using shell::testing::eval_async;

// Each pass marks window, navigates to the start page with a fragment, then waits until the mark
// is gone and the document is complete. That shows a fresh load rather than a hash change, and the
// repeated "new" shows that even the same address reloads.
TEST(Navigation, AnotherFragmentOfTheShownPageLoadsItAfresh) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle& handle, const shell::WebView& view) {
        EXPECT_EQ(text_of(eval_async(view, "window.fromEarlierLoad = true;\n"
                                           "sessionStorage.setItem('mark', 'kept');\n"
                                           "return 1;")),
                  "1");
        for (const char* fragment : {"sites", "new", "new"}) {
            shell::Url target = handle.app_page_url("index.html").with_fragment(fragment);
            ASSERT_TRUE(view.navigate(target).ok());
            ASSERT_TRUE(shell::testing::wait_until([&] {
                auto r = eval_async(view, "return window.fromEarlierLoad === undefined"
                                          " && document.readyState === 'complete' ? location.hash : '';");
                // The evaluation result is JSON text, so the hash is compared with its quotes, as
                // in "\"#sites\"".
                return r.ok() && text_of(r) == std::string("\"#") + fragment + "\"";
            })) << fragment;
            // sessionStorage survives the reload, and window.selfRan shows that the page's own
            // script ran again.
            EXPECT_EQ(text_of(eval_async(view, "window.fromEarlierLoad = true;\n"
                                               "return [sessionStorage.getItem('mark'), window.selfRan === true];")),
                      R"(["kept",true])")
                << fragment;
        }
    });
}

}  // namespace
}  // namespace xtest

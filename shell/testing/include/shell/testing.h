#pragma once
// Driving a real app from a test: the loop runs on the calling thread, the
// test's steps on a second thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/json.h"

namespace shell::testing {

// Runs `app` until `driver` returns (then the app is asked to exit) or the app
// exits by itself. An exception thrown by the driver is rethrown here after
// the loop ended. Returns the loop's exit code.
int run_driven(App& app, RunEventHandler on_event, std::function<void(const AppHandle&)> driver);

// Runs `body` as the body of an async function in the web view's page and
// gives its JSON result (the value of `return`, which must be JSON-able), or
// the page's error text. Waits at most `timeout`. Call it from the driver.
Result<Json> eval_async(const WebView& view, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// While it lives, every frame of the web view's window holds the main thread
// for `per_frame`, as a slow renderer does. Made and dropped on the driver.
class SlowFrames {
public:
    SlowFrames(const WebView& view, std::chrono::milliseconds per_frame);
    ~SlowFrames();
    SlowFrames(const SlowFrames&) = delete;
    SlowFrames& operator=(const SlowFrames&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_on;
};

// Waits until `condition` holds, polling every 20 ms, at most `timeout`.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The address the view shows, or "" when it cannot tell.
std::string url_of(const WebView& view);

}  // namespace shell::testing

/*
 * Lets tests drive a running App from another thread. run_driven starts the driver when the app
 * reports ready and ends the app when the driver returns. eval_async and SlowFrames post work to
 * the app's main thread through the backend seam. wait_until polls any condition. An exception
 * thrown on the driver thread is carried back and rethrown from run_driven after the app's loop
 * ends.
 */
#include "shell/testing.h"

#include <exception>
#include <future>
#include <thread>

#include "app_core.h"
#include "backend_testing.h"
#include "shell/panic.h"

namespace shell::testing {

std::string url_of(const WebView& view) {
    auto url = view.url();
    // An error while reading the URL comes back as an empty string.
    return url.ok() ? *url : "";
}

int run_driven(App& app, RunEventHandler on_event, std::function<void(const AppHandle&)> driver) {
    std::thread driver_thread;
    std::exception_ptr failure;
    int code = app.run([&](const AppHandle& handle, const RunEvent& event) {
        if (on_event) on_event(handle, event);
        // joinable() guards against a second ready event starting a second driver.
        if (event.kind == RunEventKind::ready && !driver_thread.joinable()) {
            // failure and driver are captured by reference; they outlive the thread because it is
            // joined before run_driven returns.
            driver_thread = std::thread([&failure, handle, &driver] {
                try {
                    driver(handle);
                } catch (...) {
                    failure = std::current_exception();
                }
                // Exit is requested after a throw as well, so app.run returns in both cases.
                handle.exit(0);
            });
        }
    });
    if (driver_thread.joinable()) driver_thread.join();
    if (failure) std::rethrow_exception(failure);
    return code;
}

Result<Json> eval_async(const WebView& view, const std::string& body, std::chrono::milliseconds timeout) {
    auto core = AppCore::of(view);
    auto window = core->window_of(view.label());
    if (!window) return err(std::string(webview_not_found));
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    core->post([core, label = *window, body, promise] {
        detail::run_script(*core->backend, label, body, [promise](Result<Json> result) {
            try {
                promise->set_value(std::move(result));
            } catch (const std::future_error&) {
                // answered twice: keep the first
            }
        });
    });
    // On a timeout the posted job still holds the promise, so a late answer has somewhere to go.
    if (future.wait_for(timeout) != std::future_status::ready)
        return err("the page's script did not finish in time");
    try {
        // A future_error here means the promise was destroyed without an answer (a broken
        // promise).
        return future.get();
    } catch (const std::future_error&) {
        return err("the event loop is not running");
    }
}

SlowFrames::SlowFrames(const WebView& view, std::chrono::milliseconds per_frame)
    : m_on(std::make_shared<std::atomic<bool>>(true)) {
    auto core = AppCore::of(view);
    auto window = core->window_of(view.label());
    if (!window) panic("SlowFrames: no web view " + view.label());
    auto on = m_on;
    auto done = core->on_main<void>([&]() -> Result<void> {
        detail::slow_frames(*core->backend, *window, per_frame, on);
        return {};
    });
    if (!done) panic("SlowFrames: " + done.error());
}

// Only clears the flag. The tick callback removes itself at the next frame, and a sleep already in
// progress still finishes.
SlowFrames::~SlowFrames() { *m_on = false; }

// The condition is checked before the deadline, so one that is already true returns true even with
// a zero timeout; otherwise it is polled every 20 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace shell::testing

#include "shell/mock.h"

#include <stdexcept>

#include "app_core.h"
#include "backend_testing.h"
#include "mock_backend.h"
#include "shell/panic.h"

namespace shell::mock {

namespace {

MockBackend& backend_of(const AppHandle& app) {
    auto core = AppCore::of(app);
    auto* mock = dynamic_cast<MockBackend*>(core->backend.get());
    if (mock == nullptr) panic("the application does not run on the mock backend");
    return *mock;
}

}  // namespace

std::future<Result<Json>> invoke_with_key(const AppHandle& app, const std::string& key, const std::string& command,
                                          Json args, PageOrigin origin) {
    auto core = AppCore::of(app);
    MockBackend& mock = backend_of(app);
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    mock.keep(promise);
    IpcRequest request;
    request.key = key;
    request.command = command;
    request.args = std::move(args);
    request.caller = acl::Caller{origin.window, origin.webview, origin.local, origin.url};
    request.respond = [promise](Result<Json> result) {
        try {
            promise->set_value(std::move(result));
        } catch (const std::future_error&) {
            // a second answer: the page only ever sees the first
        }
    };
    mock.post([core, request]() mutable { core->on_ipc(std::move(request)); });
    return future;
}

std::future<Result<Json>> invoke(const AppHandle& app, const std::string& command, Json args, PageOrigin origin) {
    return invoke_with_key(app, AppCore::of(app)->invoke_key(), command, std::move(args), std::move(origin));
}

Result<Json> invoke_wait(const AppHandle& app, const std::string& command, Json args, PageOrigin origin,
                         std::chrono::milliseconds timeout) {
    auto future = invoke(app, command, std::move(args), std::move(origin));
    if (future.wait_for(timeout) != std::future_status::ready) return err("no answer");
    return future.get();
}

std::optional<WindowRecord> window_record(const AppHandle& app, const std::string& label) {
    return backend_of(app).window_record(label);
}

void add_webview(const AppHandle& app, const std::string& window, const std::string& webview_label) {
    auto core = AppCore::of(app);
    run_on_main(app, [&] { core->add_webview(window, webview_label); });
}

void queue_folder_pick(const AppHandle& app, std::optional<std::filesystem::path> folder) {
    backend_of(app).queue_folder_pick(std::move(folder));
}

std::vector<std::string> picker_titles(const AppHandle& app) { return backend_of(app).picker_titles(); }

std::vector<std::string> opened_urls(const AppHandle& app) { return backend_of(app).opened_urls(); }

std::vector<std::filesystem::path> shown_items(const AppHandle& app) { return backend_of(app).shown_items(); }

void end_page(const AppHandle& app, const std::string& label) { backend_of(app).end_page(label); }

std::optional<MenuBar> menu_bar(const AppHandle& app) { return backend_of(app).menu_bar(); }

void menu_event(const AppHandle& app, const std::string& id) {
    MockBackend& mock = backend_of(app);
    run_on_main(app, [&] { mock.host().on_menu_event(id); });
}

void new_window_request(const AppHandle& app, const std::string& label, const std::string& url) {
    MockBackend& mock = backend_of(app);
    run_on_main(app, [&] {
        auto options = mock.window_options(label);
        if (options && options->on_new_window)
            call_or_end_process([&] { options->on_new_window(NewWindowRequest{url}); });
    });
}

bool download_event(const AppHandle& app, const std::string& label, DownloadEvent& event) {
    MockBackend& mock = backend_of(app);
    bool go_on = true;
    run_on_main(app, [&] { go_on = mock.host().on_download(label, event); });
    return go_on;
}

void run_on_main(const AppHandle& app, std::function<void()> task) {
    MockBackend& mock = backend_of(app);
    if (mock.is_main_thread()) {
        task();
        return;
    }
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    mock.post([promise, task = std::move(task)] {
        try {
            task();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        throw std::runtime_error("the mock's main thread did not run the task within a minute");
    try {
        future.get();
    } catch (const std::future_error&) {
        // the loop ended before it could run the task
    }
}

}  // namespace shell::mock

namespace shell::testing::detail {

// The mock draws no frames.
void slow_frames(Backend&, const std::string&, std::chrono::milliseconds, std::shared_ptr<std::atomic<bool>>) {}

}  // namespace shell::testing::detail

/*
 * Drives an application running on the mock backend from test code on another thread. Page
 * commands are built as a page would send them over the channel, posted to the core's main thread,
 * and their answers come back as futures. Further helpers read what MockBackend recorded (windows,
 * pickers, opened URLs, shown items) or feed it events such as page ends, menu clicks, new-window
 * requests and downloads. Work that must happen on the main thread goes through run_on_main, which
 * runs it inline when already on that thread and otherwise blocks for up to a minute. Every helper
 * built on backend_of requires the app to run on MockBackend.
 */
#include "shell/mock.h"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "app_core.h"
#include "backend_testing.h"
#include "glib_ptr.h"
#include "mock_backend.h"
#include "page_channel.h"
#include "shell/panic.h"

namespace shell::mock {

namespace {

MockBackend& backend_of(const AppHandle& app) {
    auto core = AppCore::of(app);
    // Any other backend is a misuse of these helpers, so it goes to panic instead of returning an
    // error.
    auto* mock = dynamic_cast<MockBackend*>(core->backend.get());
    if (mock == nullptr) panic("the application does not run on the mock backend");
    return *mock;
}

}  // namespace

namespace {

// What the page's fetch sends as its Origin.
std::optional<std::string> origin_header(const PageOrigin& origin) {
    if (origin.local) return std::string(asset_origin);
    auto url = Url::parse(origin.url);
    if (!url) return std::nullopt;
    std::string text = url->scheme() + "://" + url->host();
    if (url->port()) text += ":" + std::to_string(*url->port());
    return text;
}

std::optional<std::string> find_header(const ChannelRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
    return std::nullopt;
}

// The page's side of send.js: a value, the error text, or a failed load.
Result<Json> page_result(const ChannelAnswer& answer) {
    if (answer.failed) return err(std::string(failed_load_text));
    // Any non-200 status turns the body into the error text. A 200 with an empty body means null,
    // and any other 200 body must parse as JSON.
    if (answer.status != 200) return err(answer.body);
    if (answer.body.empty()) return Json(nullptr);
    return Json::parse(answer.body);
}

}  // namespace

ChannelRequest invoke_request(const std::string& key, const std::string& command, const Json& args,
                              const PageOrigin& origin) {
    ChannelRequest request;
    // As encodeURIComponent escapes it.
    request.uri = "ipc://localhost/" + std::string(GText(g_uri_escape_string(command.c_str(), "!*'()", FALSE)).get());
    request.headers = {{"Content-Type", "application/json"}, {std::string(channel::key_header), key}};
    // The Origin header is present only when origin_header yields a value.
    if (auto o = origin_header(origin)) request.headers.emplace_back(channel::origin_header, *o);
    request.body = args.dump();
    request.window = origin.window;
    request.webview = origin.webview;
    request.page_url = origin.url;
    return request;
}

namespace {

// Hands `request` to the core on the main thread as the backend would;
// `answered` gets the shell's answer, at most once.
template <class T>
std::future<T> post_call(const AppHandle& app, ChannelRequest request, std::function<T(ChannelAnswer)> convert) {
    auto core = AppCore::of(app);
    MockBackend& mock = backend_of(app);
    // Shared, because both the finish callback and the backend's keep list hold the promise.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // A call the shell never answers keeps the page's promise pending, not broken.
    mock.keep(promise);
    auto sent = std::make_shared<ChannelRequest>(std::move(request));
    // Records how many body bytes read_body looked at, for the answer. If the core answers without
    // ever reading the body, the answer carries an empty count.
    auto body_read = std::make_shared<std::optional<std::size_t>>();
    IpcRequest ipc;
    ipc.uri = sent->uri;
    ipc.header = [sent](std::string_view name) { return find_header(*sent, name); };
    ipc.read_body = [sent, body_read](std::size_t limit) -> std::optional<std::string> {
        // Reads at most limit + 1 bytes, so an over-long body can be told apart from one exactly
        // at the limit. With limit 4, a 5-byte body gives read 5 and nullopt, while a 4-byte body
        // gives read 4 and the body itself.
        const std::size_t read = std::min(sent->body.size(), limit + 1);
        *body_read = read;
        if (read > limit) return std::nullopt;
        return sent->body;
    };
    ipc.window = sent->window;
    ipc.webview = sent->webview;
    ipc.page_url = sent->page_url;
    ipc.finish = [promise, body_read, convert = std::move(convert)](IpcAnswer a) {
        ChannelAnswer answer{a.failed,         a.status, std::move(a.reason), std::move(a.content_type),
                             std::move(a.body), std::move(a.headers), *body_read};
        try {
            // A second finish makes set_value throw future_error, and convert still runs first
            // each time.
            promise->set_value(convert(std::move(answer)));
        } catch (const std::future_error&) {
            // a second answer: the page only ever sees the first
        }
    };
    // Posting rather than calling on_ipc directly delivers the request on the core's main thread,
    // the same way a backend would.
    core->post([core, ipc = std::move(ipc)]() mutable { core->on_ipc(std::move(ipc)); });
    return future;
}

}  // namespace

std::future<ChannelAnswer> send(const AppHandle& app, ChannelRequest request) {
    // Converts nothing: the future receives the channel answer, status and headers included,
    // exactly as the core gave it.
    return post_call<ChannelAnswer>(app, std::move(request), [](ChannelAnswer answer) { return answer; });
}

std::future<Result<Json>> invoke_with_key(const AppHandle& app, const std::string& key, const std::string& command,
                                          Json args, PageOrigin origin) {
    return post_call<Result<Json>>(app, invoke_request(key, command, args, origin), page_result);
}

std::future<Result<Json>> invoke(const AppHandle& app, const std::string& command, Json args, PageOrigin origin) {
    // Sends the core's current key, whereas invoke_with_key sends whatever key it is given.
    return invoke_with_key(app, AppCore::of(app)->invoke_key(), command, std::move(args), std::move(origin));
}

Result<Json> invoke_wait(const AppHandle& app, const std::string& command, Json args, PageOrigin origin,
                         std::chrono::milliseconds timeout) {
    auto future = invoke(app, command, std::move(args), std::move(origin));
    // On timeout the call stays pending and only this wait gives up. The promise stays alive in
    // the mock.
    if (future.wait_for(timeout) != std::future_status::ready) return err("no answer");
    return future.get();
}

std::optional<WindowRecord> window_record(const AppHandle& app, const std::string& label) {
    return backend_of(app).window_record(label);
}

void add_webview(const AppHandle& app, const std::string& window, const std::string& webview_label) {
    auto core = AppCore::of(app);
    // The reference captures depend on run_on_main blocking until the task has either run or been
    // dropped.
    run_on_main(app, [&] { core->add_webview(window, webview_label); });
}

void queue_folder_pick(const AppHandle& app, std::optional<std::filesystem::path> folder) {
    backend_of(app).queue_folder_pick(std::move(folder));
}

std::vector<std::string> picker_titles(const AppHandle& app) { return backend_of(app).picker_titles(); }

void hold_pickers(const AppHandle& app) { backend_of(app).hold_pickers(); }

std::vector<std::string> open_pickers(const AppHandle& app) { return backend_of(app).open_pickers(); }

bool close_picker(const AppHandle& app, std::optional<std::filesystem::path> folder) {
    return backend_of(app).close_picker(std::move(folder));
}

std::vector<std::string> opened_urls(const AppHandle& app) { return backend_of(app).opened_urls(); }

std::vector<std::filesystem::path> shown_items(const AppHandle& app) { return backend_of(app).shown_items(); }

void end_page(const AppHandle& app, const std::string& label) {
    auto core = AppCore::of(app);
    // Posted and not awaited, so the page end arrives on the main thread after this returns.
    // crash_page differs only in the PageEnd reason.
    core->post([core, label] { core->on_page_ended(label, PageEnd::asked); });
}

void crash_page(const AppHandle& app, const std::string& label) {
    auto core = AppCore::of(app);
    core->post([core, label] { core->on_page_ended(label, PageEnd::crashed); });
}

void refuse_operations(const AppHandle& app, std::optional<std::string> text) {
    backend_of(app).refuse_operations(std::move(text));
}

std::optional<MenuBar> menu_bar(const AppHandle& app) { return backend_of(app).menu_bar(); }

void menu_event(const AppHandle& app, const std::string& id) {
    MockBackend& mock = backend_of(app);
    run_on_main(app, [&] { mock.host().on_menu_event(id); });
}

void new_window_request(const AppHandle& app, const std::string& label, const std::string& url) {
    MockBackend& mock = backend_of(app);
    run_on_main(app, [&] { mock.host().on_new_window(label, NewWindowRequest{url}); });
}

bool download_event(const AppHandle& app, const std::string& label, DownloadEvent& event) {
    MockBackend& mock = backend_of(app);
    bool go_on = true;
    // Carries the host's answer out of the task. It stays true if the loop ended before the task
    // ran.
    run_on_main(app, [&] { go_on = mock.host().on_download(label, event); });
    return go_on;
}

void run_on_main(const AppHandle& app, std::function<void()> task) {
    // Runs inline on the main thread, because waiting there for the main loop to run the task
    // would never finish.
    if (AppCore::of(app)->is_main_thread()) {
        task();
        return;
    }
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    AppCore::of(app)->post([promise = std::move(promise), task = std::move(task)] {
        try {
            task();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // A task still unrun after a minute throws instead of blocking forever.
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        throw std::runtime_error("the mock's main thread did not run the task within a minute");
    try {
        // Rethrows any exception the task threw. A promise destroyed unrun raises broken_promise,
        // which is swallowed, so returning normally does not prove that the task ran.
        future.get();
    } catch (const std::future_error&) {
        // the loop ended before it could run the task
    }
}

}  // namespace shell::mock

namespace shell::testing::detail {

// Answers at once, on the caller's thread, with an error, and never touches the backend.
void run_script(Backend&, const std::string&, const std::string&, std::function<void(Result<Json>)> done) {
    done(err("The mock backend runs no page scripts"));
}

// The mock draws no frames.
void slow_frames(Backend&, const std::string&, std::chrono::milliseconds, std::shared_ptr<std::atomic<bool>>) {}

}  // namespace shell::testing::detail

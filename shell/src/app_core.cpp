/*
 * Runs the application core between a window backend and the program. Backend callbacks (ready,
 * exit, window and page events, page calls, downloads, assets) enter through the on_ methods, each
 * wrapped in call_or_end_process. post queues work for the main thread and wakes the backend, and
 * run_posted runs one queued task. Page calls pass a key check and then the ACL, go to a facility
 * operation or the program's handler, and are answered on the main thread. Windows, state and
 * listeners each have their own mutex.
 */
#include "app_core.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "page_channel.h"
#include "shell/command.h"
#include "shell/log.h"
#include "shell/panic.h"

namespace shell {

namespace {

struct BackendChoice {
    const char* name = nullptr;
    BackendFactory factory = nullptr;
};

// Holds the one backend that a LinkedBackend object registers. As a function-local static it is
// built on first use, even from a static initializer in another file.
BackendChoice& linked_backend() {
    static BackendChoice choice;
    return choice;
}

// The debug trace of a page's call: its name, how it ended and how long the
// answer took (a task's answer too).
CommandCall::Responder traced(const std::string& command, CommandCall::Responder respond) {
    // With debug logging off, the responder is returned unwrapped. Otherwise the wrapper logs the
    // outcome and then passes the result on.
    if (!log::debug_enabled()) return respond;
    const auto start = std::chrono::steady_clock::now();
    return [command, start, respond = std::move(respond)](Result<Json> result) {
        if (result) log::debug("command {} answered after {}", command, log::elapsed_since(start));
        else log::debug("command {} failed after {}: {}", command, log::elapsed_since(start), result.error());
        respond(std::move(result));
    };
}

}  // namespace

LinkedBackend::LinkedBackend(const char* name, BackendFactory factory) {
    BackendChoice& choice = linked_backend();
    // Registering a second backend ends the process with a panic line naming both.
    if (choice.factory != nullptr)
        die_with_panic_line(fmt::format("two window shell backends are linked into this program: {} and {}",
                                        choice.name, name));
    choice = {name, factory};
}

std::unique_ptr<Backend> create_linked_backend() {
    BackendFactory factory = linked_backend().factory;
    if (factory == nullptr) panic("no window shell backend is linked into this program");
    return factory();
}

AppCore::AppCore() : facilities(core_facilities()) {}

// An app whose build failed has a backend still.
AppCore::~AppCore() { end_engine(); }

// Work still queued goes first: nothing it holds may call into a backend that
// is going away. Once the queue is closed no wake is under way (they run
// under its lock), so nothing on another thread reaches the backend.
void AppCore::end_engine() {
    m_posted.close();
    backend.reset();
}

Result<void> AppCore::build(Context ctx) {
    // Building twice panics. m_built is set before anything can fail, so a failed build still
    // counts as built, and request_exit posts from then on.
    if (m_built) panic("the application is already built");
    m_built = true;
    m_main_thread = std::this_thread::get_id();
    context = std::move(ctx);
    log::set_domain(log::domain_of(context.config.identifier));
    m_key = make_invoke_key();
    m_scripts = assemble_page_scripts(context, facilities, m_key);
    backend = create_linked_backend();
    // The wake hook calls into backend, so it can only be set once the backend exists.
    m_posted.set_wake([this] { backend->wake(); });
    SHELL_TRY(backend->init(*this, context));
    AppHandle app = handle();
    // Each facility's build hook runs after the backend is initialised, then the menu, if any. A
    // menu builder error fails the build.
    for (const auto& facility : facilities)
        if (facility.on_build) facility.on_build(app);
    if (menu_builder) {
        SHELL_TRY_LET(bar, menu_builder(app));
        backend->set_menu(bar);
    }
    return {};
}

int AppCore::run(RunEventHandler on_event) {
    if (!backend) panic("App::run called on an application that is not built");
    run_event_handler = std::move(on_event);
    // The main thread is recorded again as the thread that runs the loop, since run_on_main
    // compares against it.
    m_main_thread = std::this_thread::get_id();
    int code = backend->run();
    // Once the loop returns, the queue is closed. The exit event then runs only if
    // on_exit_requested has not already emitted it.
    m_posted.close();
    if (!m_exit_emitted) {
        m_exit_emitted = true;
        call_or_end_process([&] { emit(RunEvent{RunEventKind::exit, {}}); });
    }
    return code;
}

void AppCore::emit(const RunEvent& event) {
    // Facilities see every run event before the program's handler does.
    AppHandle app = handle();
    for (const auto& facility : facilities)
        if (facility.on_run_event) facility.on_run_event(app, event);
    if (run_event_handler) run_event_handler(app, event);
}

void AppCore::request_exit(int code) {
    // The code is kept even before build, for a later exit. The weak reference lets a queued exit
    // do nothing once the core is gone.
    m_exit_code = code;
    if (!m_built) return;
    // Always through the queue, so an exit asked from inside a handler does
    // not run the exit event in the middle of that handler.
    post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->on_exit_requested();
    });
}

void AppCore::post(std::function<void()> task) { m_posted.post(std::move(task)); }

bool AppCore::run_posted() { return m_posted.run_one(); }

void AppCore::on_ready() {
    call_or_end_process([&] {
        if (setup_step) {
            // The setup step gets an App that shares this core and the engine. A failed setup
            // panics with its error, and ready is emitted only after a successful one.
            App app(shared_from_this(), m_engine.lock());
            auto done = setup_step(app);
            if (!done) panic(fmt::format("Failed to setup app: {}", done.error()));
        }
        emit(RunEvent{RunEventKind::ready, {}});
    });
}

// Asked once, from a Quit, a signal, the last window's end or exit(): the
// backend is told first (a new start of the app must not be handed to one
// that ends), and its loop ends once the exit events have run.
void AppCore::on_exit_requested() {
    call_or_end_process([&] {
        // The flag turns later requests into no-ops. It is set before the exit event, so window
        // and page events that arrive while quitting are ignored.
        if (m_exit_emitted) return;
        backend->request_exit(m_exit_code);
        emit(RunEvent{RunEventKind::exit_requested, {}});
        m_exit_emitted = true;
        emit(RunEvent{RunEventKind::exit, {}});
    });
}

// While quitting, windows go unreported; closing the last one quits.
void AppCore::on_window_destroyed(const std::string& label) {
    call_or_end_process([&] {
        if (m_exit_emitted) return;
        // The window's page record, handlers and event listeners are removed before
        // window_destroyed is emitted. The last window's end asks for exit directly, not through
        // the queue.
        remove_window(label);
        {
            std::lock_guard lock(m_events_mutex);
            std::erase_if(m_listeners, [&](const EventListener& l) { return l.window == label; });
        }
        emit(RunEvent{RunEventKind::window_destroyed, label});
        if (window_labels().empty()) on_exit_requested();
    });
}

void AppCore::on_page_ended(const std::string& label, PageEnd end) {
    call_or_end_process([&] {
        auto it = m_pages.find(label);
        if (it == m_pages.end()) return;
        auto shown = backend->url(label);
        // A page end while quitting counts as asked. page_ended is given the shown address and the
        // time and returns the recovery. Nothing is logged or retried when the end was asked or an
        // earlier recovery was still pending.
        const bool asked = end == PageEnd::asked || m_exit_emitted;
        const bool was_pending = it->second.recovery_pending;
        Recovery recovery = page_ended(it->second, asked, shown ? std::optional<std::string>(*shown) : std::nullopt,
                                       PageClock::now());
        if (asked || was_pending) return;
        const char* why = end == PageEnd::out_of_memory ? "it ran out of memory" : "it crashed";
        const std::string what = fmt::format("The web process of window {}", label);
        if (recovery == Recovery::none) {  // the first page itself fails: leave it
            log::failure(what, fmt::format("{} again right after a reload; the page is left as it is", why));
            return;
        }
        log::failure(what, fmt::format("{}; the window loads {} again", why,
                                       recovery == Recovery::load_start ? "its first page" : "its page"));
        // The recovery runs later from the queue, and the weak reference lets it do nothing if the
        // core is gone by then.
        post([weak = weak_from_this(), label, recovery] {
            if (auto core = weak.lock()) core->recover(label, recovery);
        });
    });
}

void AppCore::recover(const std::string& label, Recovery recovery) {
    auto it = m_pages.find(label);
    // The window may be closed, or the app quitting, by the time this runs. Navigate and reload
    // failures are ignored, and an unparsable start address leaves the page as it is.
    if (it == m_pages.end() || m_exit_emitted) return;
    recovery_started(it->second);
    if (recovery == Recovery::reload) {
        (void)backend->reload(label);
        return;
    }
    if (auto start = Url::parse(it->second.start_address)) (void)backend->navigate(label, *start);
}

void AppCore::on_page_committed(const std::string& label) {
    call_or_end_process([&] {
        auto it = m_pages.find(label);
        if (it != m_pages.end()) page_committed(it->second);
    });
}

Result<void> AppCore::navigate(const std::string& label, const Url& url) {
    auto it = m_pages.find(label);
    if (it != m_pages.end()) {
        auto shown = backend->url(label);
        // When reloads_in_place judges the target to match the address shown, the backend reloads
        // at it instead of navigating.
        if (reloads_in_place(it->second, shown ? std::optional<std::string>(*shown) : std::nullopt, url))
            return backend->reload_at(label, url);
    }
    return backend->navigate(label, url);
}

Result<void> AppCore::eval(const std::string& label, const std::string& script) {
    auto it = m_pages.find(label);
    // Only a known page that is not alive fails here; an unknown label goes on to the backend.
    if (it != m_pages.end() && !it->second.alive) return err(no_live_page_text);
    return backend->eval(label, script);
}

void AppCore::on_new_window(const std::string& label, const NewWindowRequest& request) {
    call_or_end_process([&] {
        // The handler is copied under the lock and called after the lock is released, so it may
        // call back into methods such as has_window that take the same lock.
        NewWindowHandler handler;
        {
            std::lock_guard lock(m_windows_mutex);
            auto it = m_new_window_handlers.find(label);
            if (it != m_new_window_handlers.end()) handler = it->second;
        }
        if (handler) handler(WebView(handle(), label), request);
    });
}

void AppCore::on_menu_event(const std::string& id) {
    call_or_end_process([&] {
        AppHandle app = handle();
        for (const auto& listener : menu_listeners) listener(app, MenuEvent{id});
    });
}

void AppCore::run_on_main(std::function<void()> task) {
    // On the main thread the task runs at once, inside the caller; on any other thread it waits in
    // the queue.
    if (is_main_thread()) task();
    else post(std::move(task));
}

void AppCore::answer_on_main(const std::function<void(Result<Json>)>& respond, Result<Json> result) {
    if (!respond) return;
    run_on_main([respond, result = std::move(result)]() mutable { respond(std::move(result)); });
}

// Decides from the address and the headers first: only a call that may run
// has its body read and parsed.
void AppCore::on_ipc(IpcRequest request) {
    call_or_end_process([&] {
        // A call whose key header differs from the key made at build is dropped.
        if (request.header(channel::key_header) != m_key) {
            // Never echo the key or anything else the page chose.
            std::fprintf(stderr, "shell: dropped a page command call with a wrong key\n");
            request.finish(channel::dropped());
            return;
        }
        const std::string command = channel::command_name(request.uri);
        const acl::Caller caller = channel::caller_of(request);
        std::weak_ptr<AppCore> weak = weak_from_this();
        // The finish callback is shared, so every copy of the responder below calls the same one.
        // Each answer carries the origin header the request came with.
        auto finish = std::make_shared<std::function<void(IpcAnswer)>>(std::move(request.finish));
        auto page_respond = [finish, origin = request.header(channel::origin_header)](Result<Json> result) {
            (*finish)(channel::answer(result, origin));
        };
        // Answers go back through the weak core on the main thread, so a result that arrives after
        // the core is gone reaches no page.
        CommandCall::Responder respond = traced(command, [weak, page_respond](Result<Json> result) {
            if (auto core = weak.lock()) core->answer_on_main(page_respond, std::move(result));
        });

        const auto verdict = acl::decide(context.permissions.resolved, command, caller);
        // A refused call gets this text whether or not the command exists.
        if (verdict == acl::Verdict::refuse) {
            respond(err(fmt::format("Command {} not allowed by ACL", command)));
            return;
        }
        auto args = channel::read_args(request, command);
        if (!args) {
            respond(err(args.error()));
            return;
        }
        if (verdict == acl::Verdict::run_facility) {
            auto op = acl::facility_operation(command);
            const Facility* facility = op ? find_facility(op->facility) : nullptr;
            // An allowed operation may still be missing. An unknown facility reports "not found",
            // while a known facility without the operation reports it as unavailable on this
            // platform.
            if (facility == nullptr) {
                respond(err(fmt::format("Command {} not found", command)));
                return;
            }
            auto found = facility->operations.find(op->operation);
            if (found == facility->operations.end()) {
                respond(err(fmt::format("{}.{} is not available on this platform", op->facility, op->operation)));
                return;
            }
            respond(found->second(handle(), *args, caller));
            return;
        }
        CommandCall call(command, std::move(*args), std::move(respond));
        // A handler that returns false without answering gets the "not found" rejection. One that
        // returns true is left to answer on its own.
        bool taken = command_handler && command_handler(handle(), call);
        if (!taken && !call.answered()) call.reject(fmt::format("Command {} not found", call.name()));
    });
}

bool AppCore::on_download(const std::string& label, DownloadEvent& event) {
    return call_or_end_process([&] {
        DownloadHandler handler;
        {
            std::lock_guard lock(m_windows_mutex);
            auto it = m_download_handlers.find(label);
            if (it != m_download_handlers.end()) handler = it->second;
        }
        // Without a handler, every download may go on.
        if (!handler) return true;
        AppHandle app = handle();
        return handler(WebView(app, label), event);
    });
}

std::optional<AssetResponse> AppCore::serve_asset(std::string_view path) {
    return call_or_end_process([&]() -> std::optional<AssetResponse> {
        auto body = context.assets.get(path);
        if (!body) return std::nullopt;
        AssetResponse response;
        response.body = std::move(*body);
        response.content_type = content_type_for(path);
        // Only HTML responses get a CSP, and only when the config sets one; it is combined with
        // the hashes of that page's own scripts.
        if (response.content_type.starts_with("text/html") && !context.config.csp.empty())
            response.csp = page_csp(context.config.csp, context.assets.script_hashes(path));
        return response;
    });
}

void AppCore::add_state(const std::type_info& type, std::shared_ptr<void> value) {
    std::lock_guard lock(m_state_mutex);
    auto [it, inserted] = m_states.emplace(std::type_index(type), std::move(value));
    // Each type may be managed once. A second add panics, and the first value stays.
    if (!inserted) panic("state for type '" + detail::type_name(type) + "' is already being managed");
}

void* AppCore::find_state(const std::type_info& type) {
    std::lock_guard lock(m_state_mutex);
    auto it = m_states.find(std::type_index(type));
    return it == m_states.end() ? nullptr : it->second.get();
}

bool AppCore::has_window(const std::string& label) {
    std::lock_guard lock(m_windows_mutex);
    return m_windows.contains(label);
}

std::vector<std::string> AppCore::window_labels() {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, views] : m_windows) labels.push_back(label);
    return labels;
}

std::map<std::string, std::vector<std::string>> AppCore::windows() {
    std::lock_guard lock(m_windows_mutex);
    // Returns a copy, so callers can read it without holding the lock.
    return m_windows;
}

void AppCore::add_window(const WindowBuilder::Options& options) {
    // A window starts with a page record at its first address and one web view of its own label. A
    // label that is already present is overwritten.
    m_pages[options.label] = PageLife{page_address(options.page)};
    std::lock_guard lock(m_windows_mutex);
    m_windows[options.label] = {options.label};
    m_download_handlers[options.label] = options.on_download;
    m_new_window_handlers[options.label] = options.on_new_window;
}

void AppCore::remove_window(const std::string& label) {
    m_pages.erase(label);
    std::lock_guard lock(m_windows_mutex);
    m_windows.erase(label);
    m_download_handlers.erase(label);
    m_new_window_handlers.erase(label);
}

void AppCore::add_webview(const std::string& window, const std::string& webview) {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(window);
    // A web view for an unknown window is ignored, and a label that is already listed is not added
    // twice.
    if (it == m_windows.end()) return;
    if (std::find(it->second.begin(), it->second.end(), webview) == it->second.end()) it->second.push_back(webview);
}

std::optional<std::string> AppCore::window_of(const std::string& webview) {
    std::lock_guard lock(m_windows_mutex);
    // Returns the first window, in label order, that lists the web view.
    for (const auto& [label, views] : m_windows)
        if (std::find(views.begin(), views.end(), webview) != views.end()) return label;
    return std::nullopt;
}

const Facility* AppCore::find_facility(const std::string& name) const {
    for (const auto& facility : facilities)
        if (facility.name == name) return &facility;
    return nullptr;
}

std::uint64_t AppCore::add_listener(EventListener listener) {
    std::lock_guard lock(m_events_mutex);
    // Ids come from a counter that only grows, so a removed listener's id is not handed out again.
    listener.id = m_next_listener++;
    m_listeners.push_back(std::move(listener));
    return m_listeners.back().id;
}

void AppCore::remove_listener(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(m_events_mutex);
    // Removal needs both the id and the event name to match; an unknown pair is ignored.
    std::erase_if(m_listeners, [&](const EventListener& l) { return l.id == id && l.event == event; });
}

std::vector<EventListener> AppCore::listeners(const std::string& event) {
    std::lock_guard lock(m_events_mutex);
    // Matching listeners are copied out, so they can be called without the lock held.
    std::vector<EventListener> found;
    for (const auto& l : m_listeners)
        if (l.event == event) found.push_back(l);
    return found;
}

}  // namespace shell

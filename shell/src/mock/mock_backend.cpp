/*
 * Implements MockBackend. Its loop sleeps on a condition variable until it is woken or told to
 * stop, and its windows are map entries that record titles, navigations, reloads and scripts.
 * Window calls go through with_window under m_mutex, and an unknown label gives window_not_found.
 * Effects that a real toolkit delivers later (page commits, window destruction, picker answers)
 * are posted to the host, so they arrive after the current call returns. Control methods let test
 * threads queue picker answers, hold pickers open, refuse operations and read back the records.
 */
#include "mock_backend.h"

#include <fmt/format.h>

namespace shell {

namespace mock {

namespace {
// A namespace-scope object, so it is constructed during static initialisation with the name "mock"
// and a factory that makes a fresh MockBackend.
const LinkedBackend linked("mock", []() -> std::unique_ptr<Backend> { return std::make_unique<MockBackend>(); });
}  // namespace

Result<void> MockBackend::init(BackendHost& host, const Context&) {
    // Only stores the host. run, commit_later, close_window and the pickers all dereference
    // m_host, so init must come before any of them.
    m_host = &host;
    return {};
}

void MockBackend::set_menu(const MenuBar& menu) {
    std::lock_guard lock(m_mutex);
    m_menu = menu;
}

int MockBackend::run() {
    {
        std::lock_guard lock(m_loop_mutex);
        m_running = true;
    }
    // on_ready is called after m_running is set and outside the loop lock, so the host may call
    // wake or request_exit from inside it.
    m_host->on_ready();
    for (;;) {
        {
            std::unique_lock lock(m_loop_mutex);
            // Stop is checked before the wake flag, so once exit is requested, pending posted work
            // is no longer run.
            m_loop_ready.wait(lock, [&] { return m_stop || m_woken; });
            if (m_stop) break;
            // The flag is cleared before run_posted, so a wake that arrives while posted work runs
            // causes one more round.
            m_woken = false;
        }
        // A true result from run_posted sets m_woken again, so the next round starts without
        // waiting.
        if (m_host->run_posted()) wake();
    }
    std::lock_guard lock(m_loop_mutex);
    m_running = false;
    // From here on, wake does nothing.
    m_ended = true;
    return m_code;
}

void MockBackend::request_exit(int code) {
    std::lock_guard lock(m_loop_mutex);
    m_stop = true;
    // If exit is requested more than once before the loop checks, the last code given is the one
    // run returns.
    m_code = code;
    m_loop_ready.notify_all();
}

void MockBackend::wake() {
    std::lock_guard lock(m_loop_mutex);
    if (m_ended) return;
    m_woken = true;
    m_loop_ready.notify_all();
}

Result<void> MockBackend::create_window(const WindowBuilder::Options& options) {
    std::lock_guard lock(m_mutex);
    MockWindow window;
    window.record.label = options.label;
    window.record.options = options;
    window.record.current_url = page_address(options.page);
    // emplace leaves an existing window with the same label untouched and still reports success.
    m_windows.emplace(options.label, std::move(window));
    return {};
}

Result<void> MockBackend::set_title(const std::string& label, const std::string& title) {
    // The refusal is checked before the label, so while operations are refused even an unknown
    // window gets the refusal text.
    if (auto refused = refusal()) return err(*refused);
    return with_window<void>(label, [&](MockWindow& w) -> Result<void> {
        w.record.titles.push_back(title);
        return {};
    });
}

Result<std::string> MockBackend::title(const std::string& label) {
    return with_window<std::string>(label, [](MockWindow& w) {
        // Until set_title is called, the title comes from the creation options.
        return w.record.titles.empty() ? w.record.options.title : w.record.titles.back();
    });
}

Result<void> MockBackend::navigate(const std::string& label, const Url& url) {
    if (auto refused = refusal()) return err(*refused);
    // An unknown label returns its error here, before any commit is posted.
    SHELL_TRY(with_window<void>(label, [&](MockWindow& w) -> Result<void> {
        w.record.navigations.push_back(url.str());
        w.record.current_url = url.str();
        return {};
    }));
    commit_later(label);
    return {};
}

// Recorded as a navigation, not a reload, and it commits the page the same way.
Result<void> MockBackend::reload_at(const std::string& label, const Url& url) { return navigate(label, url); }

void MockBackend::commit_later(const std::string& label) {
    // Captures the host pointer rather than this, and the commit runs on the loop after navigate
    // or reload has returned.
    m_host->post([host = m_host, label] { host->on_page_committed(label); });
}

Result<std::string> MockBackend::url(const std::string& label) {
    return with_window<std::string>(label, [](MockWindow& w) { return w.record.current_url; });
}

Result<void> MockBackend::reload(const std::string& label) {
    if (auto refused = refusal()) return err(*refused);
    SHELL_TRY(with_window<void>(label, [](MockWindow& w) -> Result<void> {
        ++w.record.reloads;
        return {};
    }));
    commit_later(label);
    return {};
}

Result<void> MockBackend::eval(const std::string& label, const std::string& script) {
    // Records the script without running it, and ignores any refusal.
    return with_window<void>(label, [&](MockWindow& w) -> Result<void> {
        w.record.scripts.push_back(script);
        return {};
    });
}

// Windows keep the size they were made with.
Result<LogicalSize> MockBackend::inner_size(const std::string& label) {
    return with_window<LogicalSize>(label, [](MockWindow& w) { return w.record.options.inner_size; });
}

Result<LogicalSize> MockBackend::outer_size(const std::string& label) { return inner_size(label); }

Result<void> MockBackend::set_inner_size(const std::string& label, LogicalSize) {
    // Accepts any size but stores none, so inner_size keeps reporting the size the window was
    // created with.
    return with_window<void>(label, [](MockWindow&) -> Result<void> { return {}; });
}

Result<void> MockBackend::set_min_inner_size(const std::string& label, std::optional<LogicalSize>) {
    return with_window<void>(label, [](MockWindow&) -> Result<void> { return {}; });
}

Result<double> MockBackend::scale_factor(const std::string& label) {
    return with_window<double>(label, [](MockWindow&) { return 1.0; });
}

Result<std::string> MockBackend::theme(const std::string& label) {
    return with_window<std::string>(label, [](MockWindow&) { return std::string("light"); });
}

Result<bool> MockBackend::window_flag(const std::string& label, WindowFlag flag) {
    return with_window<bool>(label, [flag](MockWindow& w) {
        switch (flag) {
        case WindowFlag::maximized: return w.maximized;
        case WindowFlag::minimized: return w.minimized;
        case WindowFlag::visible: return w.visible;
        case WindowFlag::fullscreen: return w.fullscreen;
        // Never changes. Any flag not listed in this switch reads as true.
        case WindowFlag::always_on_top: return false;
        default: return true;
        }
    });
}

Result<void> MockBackend::window_action(const std::string& label, WindowAction action) {
    bool closing = false;
    auto done = with_window<void>(label, [&](MockWindow& w) -> Result<void> {
        switch (action) {
        case WindowAction::toggle_maximize: w.maximized = !w.maximized; break;
        case WindowAction::maximize:
        case WindowAction::unmaximize: w.maximized = action == WindowAction::maximize; break;
        case WindowAction::minimize:
        case WindowAction::unminimize: w.minimized = action == WindowAction::minimize; break;
        case WindowAction::show:
        case WindowAction::hide: w.visible = action == WindowAction::show; break;
        // Focus is accepted but changes no state.
        case WindowAction::focus: break;
        case WindowAction::close:
        case WindowAction::destroy: closing = true; break;
        }
        return {};
    });
    // Runs after with_window has released m_mutex, and the posted removal takes that lock itself.
    // An unknown label never sets closing, so nothing is closed.
    if (closing) close_window(label);
    return done;
}

Result<void> MockBackend::set_window_switch(const std::string& label, WindowSwitch property, bool on) {
    return with_window<void>(label, [&](MockWindow& w) -> Result<void> {
        // Only fullscreen is stored. Every other switch is accepted and dropped.
        if (property == WindowSwitch::fullscreen) w.fullscreen = on;
        return {};
    });
}

namespace {

Error no_such(std::string_view operation) {
    return err(fmt::format("The mock backend has no window operation {}", operation));
}

}  // namespace

// The error text uses the page-side operation name, so monitors reports available_monitors and
// focus_webview reports set_focus.
Result<Point> MockBackend::cursor_position(const std::string&) { return no_such("cursor_position"); }
Result<std::vector<Monitor>> MockBackend::monitors(const std::string&) { return no_such("available_monitors"); }
Result<std::optional<Monitor>> MockBackend::current_monitor(const std::string&) { return no_such("current_monitor"); }
Result<std::optional<Monitor>> MockBackend::primary_monitor(const std::string&) { return no_such("primary_monitor"); }
Result<void> MockBackend::toggle_devtools(const std::string&) { return no_such("toggle_devtools"); }
Result<void> MockBackend::set_zoom(const std::string&, double) { return no_such("set_zoom"); }
Result<void> MockBackend::focus_webview(const std::string&) { return no_such("set_focus"); }

void MockBackend::close_window(const std::string& label) {
    // As a real window: it goes away after the current call has returned.
    m_host->post([this, label] {
        {
            std::lock_guard lock(m_mutex);
            // A window already erased, for example one closed twice, is not reported destroyed a
            // second time.
            if (m_windows.erase(label) == 0) return;
        }
        // Called outside m_mutex, so the host can call back into the backend from this callback.
        m_host->on_window_destroyed(label);
    });
}

void MockBackend::pick_folder(const std::string& title, const std::string& parent,
                              std::function<void(std::optional<std::filesystem::path>)> done) {
    std::optional<std::filesystem::path> answer;
    {
        std::unique_lock lock(m_mutex);
        // An unknown parent gets nullopt straight away. The lock is released first, so done may
        // call back into the backend.
        if (m_windows.count(parent) == 0) {
            lock.unlock();
            done(std::nullopt);
            return;
        }
        // The title is recorded whether the picker is held or answered.
        m_picker_titles.push_back(title);
        if (m_hold_pickers) {
            // A held picker consumes no queued answer. It waits until close_picker answers it.
            m_open_pickers.push_back({parent, std::move(done)});
            return;
        }
        if (!m_picks.empty()) {
            // Answers come from the queue in order. An empty queue answers nullopt.
            answer = m_picks.front();
            m_picks.pop_front();
        }
    }
    // The user answers later, from the loop, as with a real dialog.
    m_host->post([done = std::move(done), answer] { done(answer); });
}

void MockBackend::open_url(const std::string& url, std::function<void(Result<void>)> done) {
    Result<void> outcome;
    {
        std::lock_guard lock(m_mutex);
        // A refused URL is not recorded. done may be empty, and when present it is called
        // synchronously, unlike pick_folder.
        if (m_refusal) outcome = err(*m_refusal);
        else m_opened.push_back(url);
    }
    if (done) done(std::move(outcome));
}

Result<void> MockBackend::show_item(const std::filesystem::path& canonical_path) {
    std::lock_guard lock(m_mutex);
    if (m_refusal) return err(*m_refusal);
    m_shown.push_back(canonical_path);
    return {};
}

std::optional<WindowRecord> MockBackend::window_record(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second.record;
}

std::optional<WindowBuilder::Options> MockBackend::window_options(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second.record.options;
}

void MockBackend::queue_folder_pick(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(m_mutex);
    m_picks.push_back(std::move(folder));
}

std::vector<std::string> MockBackend::picker_titles() {
    std::lock_guard lock(m_mutex);
    return m_picker_titles;
}

void MockBackend::hold_pickers() {
    std::lock_guard lock(m_mutex);
    m_hold_pickers = true;
}

std::vector<std::string> MockBackend::open_pickers() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> parents;
    // Parent labels are returned in the order the pickers were opened.
    for (const OpenPicker& picker : m_open_pickers) parents.push_back(picker.parent);
    return parents;
}

bool MockBackend::close_picker(std::optional<std::filesystem::path> folder) {
    std::function<void(std::optional<std::filesystem::path>)> done;
    {
        std::lock_guard lock(m_mutex);
        // Returns false when no picker is held; otherwise the oldest one is answered first.
        if (m_open_pickers.empty()) return false;
        done = std::move(m_open_pickers.front().done);
        m_open_pickers.pop_front();
    }
    // The answer is posted, so done runs on the loop after this call returns.
    m_host->post([done = std::move(done), folder = std::move(folder)] { done(folder); });
    return true;
}

std::vector<std::string> MockBackend::opened_urls() {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

std::vector<std::filesystem::path> MockBackend::shown_items() {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::optional<MenuBar> MockBackend::menu_bar() {
    std::lock_guard lock(m_mutex);
    return m_menu;
}

void MockBackend::refuse_operations(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    // Passing nullopt lifts the refusal.
    m_refusal = std::move(text);
}

std::optional<std::string> MockBackend::refusal() {
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

void MockBackend::keep(std::shared_ptr<void> pending) {
    std::lock_guard lock(m_mutex);
    // Nothing in this file ever releases these, so each kept promise lives as long as the backend.
    m_pending.push_back(std::move(pending));
}

}  // namespace mock
}  // namespace shell

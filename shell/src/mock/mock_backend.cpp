#include "mock_backend.h"

#include <fmt/format.h>

namespace shell {

std::unique_ptr<Backend> create_backend() { return std::make_unique<mock::MockBackend>(); }

namespace mock {

namespace {

std::string page_address(const WindowPage& page) {
    if (const auto* app_page = std::get_if<AppPage>(&page)) {
        std::string path = app_page->path;
        while (!path.empty() && path.front() == '/') path.erase(path.begin());
        return std::string(asset_origin) + "/" + path;
    }
    return std::get<Url>(page).str();
}

}  // namespace

Result<void> MockBackend::init(BackendHost& host, const Context&) {
    m_host = &host;
    m_main = std::this_thread::get_id();
    return {};
}

void MockBackend::set_menu(const MenuBar& menu) {
    std::lock_guard lock(m_mutex);
    m_menu = menu;
}

int MockBackend::run() {
    {
        std::lock_guard lock(m_loop_mutex);
        m_main = std::this_thread::get_id();
        m_running = true;
        m_tasks.push_front([this] { m_host->on_ready(); });
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_loop_mutex);
            m_loop_ready.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
            if (m_stop) break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        guarded([&] { task(); });
    }
    std::deque<std::function<void()>> dropped;
    int code;
    {
        std::lock_guard lock(m_loop_mutex);
        m_running = false;
        m_ended = true;
        dropped.swap(m_tasks);
        code = m_code;
    }
    // Destroyed here, outside the lock: waiters on them see a broken promise.
    dropped.clear();
    return code;
}

void MockBackend::request_exit(int code) {
    std::lock_guard lock(m_loop_mutex);
    m_stop = true;
    m_code = code;
    m_loop_ready.notify_all();
}

void MockBackend::post(std::function<void()> task) {
    std::unique_lock lock(m_loop_mutex);
    if (m_ended) {
        lock.unlock();
        return;  // the loop is over; `task` dies with this call
    }
    m_tasks.push_back(std::move(task));
    m_loop_ready.notify_all();
}

bool MockBackend::is_main_thread() const { return std::this_thread::get_id() == m_main; }

Result<void> MockBackend::create_window(const WindowBuilder::Spec& spec) {
    std::lock_guard lock(m_mutex);
    MockWindow window;
    window.record.label = spec.label;
    window.record.spec = spec;
    window.record.current_url = page_address(spec.page);
    m_windows.emplace(spec.label, std::move(window));
    return {};
}

Result<void> MockBackend::set_title(const std::string& label, const std::string& title) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return err("window not found");
    it->second.record.titles.push_back(title);
    return {};
}

Result<void> MockBackend::navigate(const std::string& label, const Url& url) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return err("window not found");
    it->second.record.navigations.push_back(url.str());
    it->second.record.current_url = url.str();
    return {};
}

Result<void> MockBackend::eval(const std::string& label, const std::string& script) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return err("window not found");
    it->second.record.scripts.push_back(script);
    return {};
}

void MockBackend::eval_async(const std::string&, const std::string&, std::function<void(Result<Json>)> done) {
    done(err("The mock backend runs no page scripts"));
}

Result<Json> MockBackend::window_operation(const std::string& label, std::string_view operation, const Json& args) {
    std::unique_lock lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return err("window not found");
    MockWindow& w = it->second;
    const std::string op(operation);
    const auto& spec = w.record.spec;
    auto size = [&] { return Json{{"width", spec.inner_size.width}, {"height", spec.inner_size.height}}; };
    if (op == "title") return Json(w.record.titles.empty() ? spec.title : w.record.titles.back());
    if (op == "url") return Json(w.record.current_url);
    if (op == "inner_size" || op == "outer_size") return size();
    if (op == "inner_position" || op == "outer_position") return Json{{"x", 0}, {"y", 0}};
    if (op == "scale_factor") return Json(1.0);
    if (op == "theme") return Json("light");
    if (op == "is_maximized") return Json(w.maximized);
    if (op == "is_minimized") return Json(w.minimized);
    if (op == "is_visible") return Json(w.visible);
    if (op == "is_fullscreen") return Json(w.fullscreen);
    if (op == "is_focused" || op == "is_decorated" || op == "is_resizable" || op == "is_maximizable" ||
        op == "is_minimizable" || op == "is_closable" || op == "is_enabled")
        return Json(true);
    if (op == "is_always_on_top") return Json(false);
    if (op == "toggle_maximize") {
        w.maximized = !w.maximized;
        return Json(nullptr);
    }
    if (op == "maximize" || op == "unmaximize") {
        w.maximized = op == "maximize";
        return Json(nullptr);
    }
    if (op == "minimize" || op == "unminimize") {
        w.minimized = op == "minimize";
        return Json(nullptr);
    }
    if (op == "show" || op == "hide") {
        w.visible = op == "show";
        return Json(nullptr);
    }
    if (op == "set_fullscreen") {
        w.fullscreen = args.value("fullscreen", false);
        return Json(nullptr);
    }
    if (op == "set_title") {
        if (!args.contains("title") || !args["title"].is_string()) return err("missing required key title");
        w.record.titles.push_back(args["title"].get<std::string>());
        return Json(nullptr);
    }
    if (op == "close" || op == "destroy") {
        lock.unlock();
        close_window(label);
        return Json(nullptr);
    }
    return err(fmt::format("The mock backend has no window operation {}", op));
}

void MockBackend::close_window(const std::string& label) {
    // As a real window: it goes away after the current call has returned.
    post([this, label] {
        bool last;
        {
            std::lock_guard lock(m_mutex);
            if (m_windows.erase(label) == 0) return;
            last = m_windows.empty();
        }
        m_host->on_window_destroyed(label);
        if (last) m_host->on_exit_requested();
    });
}

void MockBackend::pick_folder(const std::string& title, std::function<void(std::optional<std::filesystem::path>)> done) {
    std::optional<std::filesystem::path> answer;
    {
        std::lock_guard lock(m_mutex);
        m_picker_titles.push_back(title);
        if (!m_picks.empty()) {
            answer = m_picks.front();
            m_picks.pop_front();
        }
    }
    // The user answers later, from the loop, as with a real dialog.
    post([done = std::move(done), answer] { done(answer); });
}

Result<void> MockBackend::open_url(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(url);
    return {};
}

Result<void> MockBackend::show_item(const std::filesystem::path& canonical_path) {
    std::lock_guard lock(m_mutex);
    m_shown.push_back(canonical_path);
    return {};
}

std::optional<WindowRecord> MockBackend::window_record(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second.record;
}

std::optional<WindowBuilder::Spec> MockBackend::window_spec(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second.record.spec;
}

void MockBackend::queue_folder_pick(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(m_mutex);
    m_picks.push_back(std::move(folder));
}

std::vector<std::string> MockBackend::picker_titles() {
    std::lock_guard lock(m_mutex);
    return m_picker_titles;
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

void MockBackend::keep(std::shared_ptr<void> pending) {
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(pending));
}

}  // namespace mock
}  // namespace shell

#pragma once
// The application's shared core: what AppHandle, Window and the facilities
// reach through their shared pointer, and the backend's host.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "backend.h"
#include "page_life.h"
#include "posted_tasks.h"
#include "shell/app.h"
#include "shell/facility.h"

namespace shell {

// A page's subscription to an event of the in-page event bus.
struct EventListener {
    std::uint64_t id = 0;
    std::string event;
    std::string window;
    std::string webview;
    std::uint64_t handler = 0;  // the page's own number for its callback
};

// The engine of a built app: its copies hold it, so the last one ends the
// backend on the main thread, whichever handle goes last.
struct App::Engine {
    explicit Engine(std::shared_ptr<AppCore> core) : core(std::move(core)) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();
    std::shared_ptr<AppCore> core;
};

struct AppCore final : BackendHost, std::enable_shared_from_this<AppCore> {
    AppCore();
    ~AppCore() override;

    static std::shared_ptr<AppCore> of(const AppHandle& handle) { return handle.m_core; }
    static std::shared_ptr<AppCore> of(const WebView& view) { return view.m_core; }
    static std::shared_ptr<AppCore> of(const Window& window) { return window.m_core; }
    static Window make_window(std::shared_ptr<AppCore> core, std::string label) {
        return Window(std::move(core), std::move(label));
    }
    AppHandle handle() { return AppHandle(shared_from_this()); }

    // BackendHost
    void on_ready() override;
    void on_exit_requested() override;
    void on_window_destroyed(const std::string& label) override;
    void post(std::function<void()> task) override;
    bool run_posted() override;
    void on_page_ended(const std::string& label, PageEnd end) override;
    void on_page_committed(const std::string& label) override;
    void on_new_window(const std::string& label, const NewWindowRequest& request) override;
    void on_ipc(IpcRequest request) override;
    void on_menu_event(const std::string& id) override;
    bool on_download(const std::string& label, DownloadEvent& event) override;
    std::optional<AssetResponse> serve_asset(std::string_view path) override;
    const std::vector<std::string>& page_scripts() const override { return m_scripts; }

    Result<void> build(Context context);
    void set_engine(const std::shared_ptr<App::Engine>& engine) { m_engine = engine; }
    int run(RunEventHandler on_event);
    // Main thread, once the App and its copies are gone: work still queued
    // goes, then the backend. From then on the core's calls fail.
    void end_engine();
    // The thread that builds and runs the app.
    bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread.load(); }
    void request_exit(int code);
    void emit(const RunEvent& event);
    // Runs `task` at once on the main thread, else as posted work; nothing waits for it.
    void run_on_main(std::function<void()> task);

    // Runs `f` on the main thread (at once when already there) and gives its
    // result; an error when the loop has ended and cannot take it.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> f) {
        if (!m_built) return err("The application is not built");
        if (is_main_thread()) {
            if (!backend) return err(std::string(app_ended_text));
            return f();
        }
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        // Only the task holds the promise: dropped unrun, it breaks it.
        post([promise = std::move(promise), f = std::move(f)] { promise->set_value(f()); });
        try {
            return future.get();
        } catch (const std::future_error&) {
            return err("The event loop is not running");
        }
    }

    // State registry.
    void add_state(const std::type_info& type, std::shared_ptr<void> value);
    void* find_state(const std::type_info& type);

    // Windows by label with the labels of their web views.
    bool has_window(const std::string& label);
    std::vector<std::string> window_labels();
    std::map<std::string, std::vector<std::string>> windows();
    void add_window(const WindowBuilder::Options& options);
    void remove_window(const std::string& label);
    void add_webview(const std::string& window, const std::string& webview);
    // The window that holds a web view.
    std::optional<std::string> window_of(const std::string& webview);
    // Main thread, for a window the core knows: a navigation of ours always
    // loads afresh; a script needs a live page.
    Result<void> navigate(const std::string& label, const Url& url);
    Result<void> eval(const std::string& label, const std::string& script);

    const std::string& invoke_key() const { return m_key; }
    const Facility* find_facility(const std::string& name) const;

    // Event bus of the event facility.
    std::uint64_t add_listener(EventListener listener);
    void remove_listener(const std::string& event, std::uint64_t id);
    std::vector<EventListener> listeners(const std::string& event);

    // Main thread only; none once the engine has ended.
    std::unique_ptr<Backend> backend;
    Context context;
    std::vector<Facility> facilities;
    CommandHandler command_handler;
    MenuBuilder menu_builder;
    std::vector<MenuEventListener> menu_listeners;
    SetupStep setup_step;
    RunEventHandler run_event_handler;

private:
    void answer_on_main(const std::function<void(Result<Json>)>& respond, Result<Json> result);
    // Once the backend is done with the ended process: the recovery runs as
    // posted work, by label, so it never outlives the core or the window.
    void recover(const std::string& label, Recovery recovery);

    std::string m_key;
    std::vector<std::string> m_scripts;
    std::atomic<bool> m_built{false};
    std::atomic<std::thread::id> m_main_thread{std::this_thread::get_id()};
    std::weak_ptr<App::Engine> m_engine;
    bool m_exit_emitted = false;
    std::atomic<int> m_exit_code{0};
    PostedTasks m_posted;
    std::map<std::string, PageLife> m_pages;  // main thread

    std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;

    std::mutex m_windows_mutex;
    std::map<std::string, std::vector<std::string>> m_windows;
    // The handlers of each window: here only, never in the backend.
    std::map<std::string, DownloadHandler> m_download_handlers;
    std::map<std::string, NewWindowHandler> m_new_window_handlers;

    std::mutex m_events_mutex;
    std::vector<EventListener> m_listeners;
    std::uint64_t m_next_listener = 1;
};

// The shell's own facilities, always present (application, events, images,
// menus, paths, resources, tray, web view, window).
std::vector<Facility> core_facilities();

// A fresh random key for this run's page command channel (hex).
std::string make_invoke_key();

// The page scripts with the key filled in: the configured global scripts, the
// core script first when the global object is on and it is missing, and each
// facility's script not already among them.
std::vector<std::string> assemble_page_scripts(const Context& context, const std::vector<Facility>& facilities,
                                               const std::string& key);

inline constexpr std::string_view shell_version = "0.1.0";

}  // namespace shell

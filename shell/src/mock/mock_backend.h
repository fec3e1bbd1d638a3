/*
 * Declares MockBackend and MockWindow, the map entry that stands in for a window. Two locks split
 * the state. m_loop_mutex and m_loop_ready guard only the flags shared by run, wake and
 * request_exit. m_mutex guards the windows, menu, picker queues and records, which test threads
 * read through the control methods while the loop thread changes them. Backend calls identify a
 * window by its label, which is the key into m_windows.
 */
#pragma once
// The headless backend: a queue and a condition variable stand in for the
// event loop; windows only record what was done to them.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "backend.h"
#include "shell/mock.h"

namespace shell::mock {

// The window's creation options and what was done to it, plus the state flags that window_action,
// set_window_switch and window_flag read and write. A new window starts visible and in every other
// state off.
struct MockWindow {
    WindowRecord record;
    bool maximized = false;
    bool minimized = false;
    bool visible = true;
    bool fullscreen = false;
};

class MockBackend final : public Backend {
public:
    Result<void> init(BackendHost& host, const Context& context) override;
    void set_menu(const MenuBar& menu) override;
    int run() override;
    void request_exit(int code) override;
    void wake() override;

    Result<void> create_window(const WindowBuilder::Options& options) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> title(const std::string& label) override;
    Result<void> navigate(const std::string& label, const Url& url) override;
    Result<void> reload_at(const std::string& label, const Url& url) override;
    Result<std::string> url(const std::string& label) override;
    Result<void> eval(const std::string& label, const std::string& script) override;
    Result<void> reload(const std::string& label) override;
    Result<LogicalSize> inner_size(const std::string& label) override;
    Result<LogicalSize> outer_size(const std::string& label) override;
    Result<void> set_inner_size(const std::string& label, LogicalSize size) override;
    Result<void> set_min_inner_size(const std::string& label, std::optional<LogicalSize> size) override;
    Result<double> scale_factor(const std::string& label) override;
    Result<std::string> theme(const std::string& label) override;
    Result<bool> window_flag(const std::string& label, WindowFlag flag) override;
    Result<void> window_action(const std::string& label, WindowAction action) override;
    Result<void> set_window_switch(const std::string& label, WindowSwitch property, bool on) override;
    Result<Point> cursor_position(const std::string& label) override;
    Result<std::vector<Monitor>> monitors(const std::string& label) override;
    Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
    Result<std::optional<Monitor>> primary_monitor(const std::string& label) override;
    Result<void> toggle_devtools(const std::string& label) override;
    Result<void> set_zoom(const std::string& label, double zoom) override;
    Result<void> focus_webview(const std::string& label) override;

    void pick_folder(const std::string& title, const std::string& parent,
                     std::function<void(std::optional<std::filesystem::path>)> done) override;
    void open_url(const std::string& url, std::function<void(Result<void>)> done) override;
    Result<void> show_item(const std::filesystem::path& canonical_path) override;

    // Valid only after init, because m_host is null until then.
    BackendHost& host() { return *m_host; }

    // Control, from any thread.
    std::optional<WindowRecord> window_record(const std::string& label);
    std::optional<WindowBuilder::Options> window_options(const std::string& label);
    void add_webview(const std::string& window, const std::string& webview);
    void queue_folder_pick(std::optional<std::filesystem::path> folder);
    std::vector<std::string> picker_titles();
    void hold_pickers();
    std::vector<std::string> open_pickers();
    // Answers the oldest held picker with folder, or returns false when none is held.
    bool close_picker(std::optional<std::filesystem::path> folder);
    std::vector<std::string> opened_urls();
    std::vector<std::filesystem::path> shown_items();
    std::optional<MenuBar> menu_bar();
    void refuse_operations(std::optional<std::string> text);
    // Keeps an unanswered call's promise alive, so its future stays pending.
    void keep(std::shared_ptr<void> pending);

private:
    void close_window(const std::string& label);
    std::optional<std::string> refusal();
    // As a real view: its new page commits after the call that loaded it.
    void commit_later(const std::string& label);
    // Runs `f` with the window under the lock, or gives window_not_found.
    template <class T, class F>
    Result<T> with_window(const std::string& label, F f) {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(label);
        // An unknown label gives the same window_not_found error from every operation that uses
        // this helper.
        if (it == m_windows.end()) return err(std::string(window_not_found));
        // f runs with m_mutex held and std::mutex is not recursive, so f must not call anything
        // that locks m_mutex again.
        return f(it->second);
    }

    BackendHost* m_host = nullptr;

    std::mutex m_loop_mutex;
    std::condition_variable m_loop_ready;
    bool m_woken = false;  // the core's posted work waits
    bool m_running = false;
    // Set when run returns, after which wake does nothing.
    bool m_ended = false;
    // Set by request_exit and checked before m_woken, so exit wins over any pending wake.
    bool m_stop = false;
    // The code from the latest request_exit, which run returns.
    int m_code = 0;

    std::mutex m_mutex;  // everything below
    std::map<std::string, MockWindow> m_windows;
    std::optional<MenuBar> m_menu;
    // Answers for pickers that are not held, consumed from the front. A nullopt entry gives that
    // answer.
    std::deque<std::optional<std::filesystem::path>> m_picks;
    std::vector<std::string> m_picker_titles;
    struct OpenPicker {
        std::string parent;
        std::function<void(std::optional<std::filesystem::path>)> done;
    };
    // While set, every new picker joins m_open_pickers instead of being answered.
    bool m_hold_pickers = false;
    std::deque<OpenPicker> m_open_pickers;
    std::vector<std::string> m_opened;
    std::vector<std::filesystem::path> m_shown;
    std::vector<std::shared_ptr<void>> m_pending;
    // While set, the operations that check it fail with this text, and open_url and show_item
    // record nothing.
    std::optional<std::string> m_refusal;
};

}  // namespace shell::mock

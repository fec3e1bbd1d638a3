#pragma once
// Control of the headless mock backend, for the program's tests. Link
// shell_mock instead of the platform backend. The mock's main thread is the
// thread that runs App::run (see shell::testing::run_driven); these functions
// are called from the driver thread and wait for the main thread.

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"

namespace shell::mock {

struct PageOrigin {
    std::string window = "main";
    std::string webview = "main";
    bool local = true;  // a compiled-in page
    std::string url = "app://localhost/index.html";
};

// A page's invoke(name, args), with the shell's real key, through the real
// key check and permission test. The future is ready when the call is answered.
std::future<Result<Json>> invoke(const AppHandle& app, const std::string& command, Json args = Json::object(),
                                 PageOrigin origin = {});
// The same with a key of the caller's choosing (a page that does not know the
// real key); a call with a wrong key is dropped and its future stays pending.
std::future<Result<Json>> invoke_with_key(const AppHandle& app, const std::string& key, const std::string& command,
                                          Json args = Json::object(), PageOrigin origin = {});
// The same as invoke, waiting at most `timeout`; an unanswered call gives the
// error "no answer".
Result<Json> invoke_wait(const AppHandle& app, const std::string& command, Json args = Json::object(),
                         PageOrigin origin = {}, std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct WindowRecord {
    std::string label;
    WindowBuilder::Options options;  // as built
    std::vector<std::string> titles;       // every set_title, in order
    std::vector<std::string> navigations;  // every navigate, in order
    std::vector<std::string> scripts;      // every eval, in order
    int reloads = 0;                       // native reloads
    std::string current_url;
};
std::optional<WindowRecord> window_record(const AppHandle& app, const std::string& label);
// Adds a second web view with another label to a window (to build odd windows).
void add_webview(const AppHandle& app, const std::string& window, const std::string& webview_label);

// The folder picker answers these in order (nothing = cancelled); with none
// queued it answers cancelled.
void queue_folder_pick(const AppHandle& app, std::optional<std::filesystem::path> folder);
std::vector<std::string> picker_titles(const AppHandle& app);

std::vector<std::string> opened_urls(const AppHandle& app);
std::vector<std::filesystem::path> shown_items(const AppHandle& app);
// The page in the window's web view ends as a dead web process would: scripts
// fail until the next navigation or reload.
void end_page(const AppHandle& app, const std::string& label);

std::optional<MenuBar> menu_bar(const AppHandle& app);
void menu_event(const AppHandle& app, const std::string& id);
void new_window_request(const AppHandle& app, const std::string& label, const std::string& url);
bool download_event(const AppHandle& app, const std::string& label, DownloadEvent& event);

// Runs `task` on the main thread and waits for it (at most a minute); an
// exception from `task` is rethrown here. Nothing runs once the loop has ended.
void run_on_main(const AppHandle& app, std::function<void()> task);

}  // namespace shell::mock

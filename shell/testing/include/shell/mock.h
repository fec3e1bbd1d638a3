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
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"

namespace shell::mock {

struct PageOrigin {
    std::string window = "main";
    std::string webview = "main";
    // A compiled-in page, whose calls carry the compiled-in pages' origin;
    // any other page's calls carry the origin of its `url` (none for "").
    bool local = true;
    std::string url = "app://localhost/index.html";
};

// One request of the page command channel as a page's fetch makes it.
struct ChannelRequest {
    std::string uri;  // ipc://localhost/{name, escaped}
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string window = "main";  // the labels of the calling web view and its window
    std::string webview = "main";
    std::string page_url = "app://localhost/index.html";  // what the calling web view shows
};

// What the shell answered.
struct ChannelAnswer {
    bool failed = false;  // finished as a failed load, with nothing else
    unsigned status = 0;
    std::string reason;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
    // How many bytes of the body the shell read; none when it never asked.
    std::optional<std::size_t> body_read;
};

// The request that a page's invoke(name, args) makes: the escaped name, the
// key and Origin headers, the arguments as JSON.
ChannelRequest invoke_request(const std::string& key, const std::string& command, const Json& args,
                              const PageOrigin& origin = {});
// Hands a request to the shell as the backend would; the future is ready
// when the shell has answered it.
std::future<ChannelAnswer> send(const AppHandle& app, ChannelRequest request);

// What a page's promise gets when its call fails to load (a dropped call).
inline constexpr std::string_view failed_load_text = "the call failed to load";

// A page's invoke(name, args), with the shell's real key, through the real
// decoding, key check and permission test. The future is ready when the call
// is answered: with the value, the error text, or failed_load_text.
std::future<Result<Json>> invoke(const AppHandle& app, const std::string& command, Json args = Json::object(),
                                 PageOrigin origin = {});
// The same with a key of the caller's choosing (a page that does not know the
// real key).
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
// queued it answers cancelled. A picker for a window that is gone answers
// cancelled at once and is not shown.
void queue_folder_pick(const AppHandle& app, std::optional<std::filesystem::path> folder);
// The titles of the pickers shown, in order.
std::vector<std::string> picker_titles(const AppHandle& app);
// From now on pickers stay open until close_picker answers them.
void hold_pickers(const AppHandle& app);
// The windows that the open pickers are modal to, oldest first.
std::vector<std::string> open_pickers(const AppHandle& app);
// Closes the oldest open picker with this answer, given on the main thread;
// false when none is open.
bool close_picker(const AppHandle& app, std::optional<std::filesystem::path> folder);

std::vector<std::string> opened_urls(const AppHandle& app);
std::vector<std::filesystem::path> shown_items(const AppHandle& app);
// The page in the window's web view ends as when its web process is ended on
// request: scripts fail until the next navigation or reload.
void end_page(const AppHandle& app, const std::string& label);
// The web process of the window's view dies by itself (a crash): the core's
// recovery decides.
void crash_page(const AppHandle& app, const std::string& label);

// While a text is set, the platform refuses with it what it is asked to do
// to windows (title, navigation, reload) and the opener's operations, as a
// system without a handler or a window that went away would.
void refuse_operations(const AppHandle& app, std::optional<std::string> text);

std::optional<MenuBar> menu_bar(const AppHandle& app);
void menu_event(const AppHandle& app, const std::string& id);
void new_window_request(const AppHandle& app, const std::string& label, const std::string& url);
bool download_event(const AppHandle& app, const std::string& label, DownloadEvent& event);

// Runs `task` on the main thread and waits for it (at most a minute); an
// exception from `task` is rethrown here. Nothing runs once the loop has ended.
void run_on_main(const AppHandle& app, std::function<void()> task);

}  // namespace shell::mock

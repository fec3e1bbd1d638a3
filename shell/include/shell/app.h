#pragma once
// The application: a builder that collects facilities, managed state and the
// program's handlers, the built app and its event loop, and a copyable handle
// usable from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "shell/context.h"
#include "shell/facility.h"
#include "shell/menu.h"
#include "shell/result.h"
#include "shell/url.h"
#include "shell/window.h"

namespace shell {

struct AppCore;
class App;
class AppHandle;
class CommandCall;

// The program's command handler. It returns whether it took the call; a call
// it takes it must answer (or move into a task that answers it). A declined
// call is rejected by the shell with "Command {} not found".
using CommandHandler = std::function<bool(const AppHandle&, CommandCall&)>;

enum class RunEventKind {
    ready,           // the loop runs; the setup step has created its windows
    exit_requested,  // the last window closed or Quit was chosen
    exit,            // the loop's last event: after it the process ends
    window_destroyed,
};

struct RunEvent {
    RunEventKind kind;
    std::string window;  // for window events
};

using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SetupStep = std::function<Result<void>(App&)>;

namespace detail {
// "mirefold_desktop::AppState" for mirefold_desktop::AppState.
std::string type_name(const std::type_info& type);
}  // namespace detail

class AppHandle {
public:
    // Panics with "state() called before manage() for {type}" when T was
    // never registered.
    template <class T>
    T& state() const {
        return *static_cast<T*>(state_ptr(typeid(T)));
    }
    template <class T>
    T* try_state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }
    // Panics when T is already registered.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        add_state(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }

    std::optional<WebView> get_webview(const std::string& label) const;
    std::optional<Window> get_window(const std::string& label) const;
    const AppConfig& config() const;
    // The address under which the shell serves a compiled-in page ("index.html").
    Url app_page_url(const std::string& page) const;
    // Asks the loop to end (from any thread); the exit event still runs.
    void exit(int code = 0) const;

private:
    friend class App;
    friend class AppBuilder;
    friend class WebView;
    friend class Window;
    friend class WindowBuilder;
    friend struct AppCore;
    explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
    void* state_ptr(const std::type_info& type) const;
    void* find_state(const std::type_info& type) const;
    void add_state(const std::type_info& type, std::shared_ptr<void> value) const;

    std::shared_ptr<AppCore> m_core;
};

// The built app, owned by the main thread. When it and its copies are gone,
// the engine goes with them, on the main thread: its windows, views and loop.
// A handle outlives it safely (a task may still hold one): its calls then
// fail, and the core goes with the last handle.
class App {
public:
    AppHandle handle() const { return AppHandle(m_core); }
    // Runs the event loop on this (the main) thread until the app exits; every
    // run event goes to the facilities, then to `on_event`, the exit last.
    // Returns the exit code.
    int run(RunEventHandler on_event);

private:
    friend class AppBuilder;
    friend struct AppCore;
    struct Engine;
    App(std::shared_ptr<AppCore> core, std::shared_ptr<Engine> engine)
        : m_core(std::move(core)), m_engine(std::move(engine)) {}
    std::shared_ptr<AppCore> m_core;
    std::shared_ptr<Engine> m_engine;  // shared by the copies, never by handles
};

class AppBuilder {
public:
    AppBuilder();
    AppBuilder& facility(Facility facility);
    // Panics when T is already registered.
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        add_state(typeid(T), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& menu(MenuBuilder builder);
    AppBuilder& on_menu_event(MenuEventListener listener);
    // Runs once when the loop is ready, before any page loads; an error ends
    // the program with "Failed to setup app: {}".
    AppBuilder& setup(SetupStep step);

    // Creates the loop and the menu bar (calling the menu builder). Fails with
    // the menu builder's error or the backend's.
    Result<App> build(Context context);

private:
    void add_state(const std::type_info& type, std::shared_ptr<void> value);
    std::shared_ptr<AppCore> m_core;
};

}  // namespace shell

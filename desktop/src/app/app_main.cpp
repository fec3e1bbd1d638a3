/*
 * Assembles, builds and runs the application. app_builder registers everything the shell needs.
 * build_app makes the compiled-in context on a separate thread with its own stack size, then
 * builds from it. A failure in either step becomes a panic on the calling thread. app_main runs
 * the event loop with on_run_event, which stops the site servers at exit, and then leaves through
 * _Exit once the streams are flushed.
 */
#include "app/app_main.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "app/menu.h"
#include "shell/dialog.h"
#include "shell/json.h"
#include "shell/opener.h"
#include "shell/panic.h"
#include "server/site_server.h"

namespace mirefold_desktop {

namespace {

// Lives on the caller's stack and is read only after the join, so the two threads need no lock. A
// run that returns sets context, and a throwing one sets panic_message.
struct ContextJob {
    const std::function<shell::Context()>* make = nullptr;
    std::optional<shell::Context> context;
    std::optional<std::string> panic_message;  // set when `make` threw
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    ::pthread_setname_np(::pthread_self(), context_thread_name);
    try {
        job->context.emplace((*job->make)());
    } catch (const std::exception& e) {
        job->panic_message = e.what();
    } catch (...) {
        // An exception that is not a std::exception leaves an empty message, which is reported
        // without a ": " suffix.
        job->panic_message = "";
    }
    return nullptr;
}

// The debug form of the shell's error text: its type and the text, quoted.
std::string error_debug(const std::string& text) { return fmt::format("Error {{ text: {} }}", shell::Json(text).dump()); }

}  // namespace

// Both glibc functions return null for a number they do not know, hence the fallbacks. The
// description is quoted as a JSON string.
std::string os_error_debug(int errno_value) {
    const char* name = ::strerrorname_np(errno_value);
    const char* desc = ::strerrordesc_np(errno_value);
    return fmt::format("Os {{ code: {}, name: {}, message: {} }}", errno_value, name ? name : "unknown",
                       shell::Json(desc ? desc : "Unknown error").dump());
}

shell::Context make_context_on_thread(const std::function<shell::Context()>& make, std::size_t stack_size) {
    ContextJob job;
    job.make = &make;

    pthread_attr_t attr;
    // Each step runs only when the one before returned 0, so rc ends as the first failing code.
    // pthread calls return their error number rather than setting errno.
    int rc = ::pthread_attr_init(&attr);
    if (rc == 0) {
        rc = ::pthread_attr_setstacksize(&attr, stack_size);
        pthread_t thread{};
        if (rc == 0) rc = ::pthread_create(&thread, &attr, run_context_job, &job);
        ::pthread_attr_destroy(&attr);
        // The job sits on this stack and must outlive the thread, so it is read only after the
        // join.
        if (rc == 0) ::pthread_join(thread, nullptr);
    }
    if (rc != 0) shell::panic("unable to create thread with 8MiB stack: " + os_error_debug(rc));

    if (job.panic_message) {
        std::string line = "generated context panicked during creation";
        if (!job.panic_message->empty()) line += ": " + *job.panic_message;
        shell::die_with_panic_line(line);
    }
    // Reached only when make returned normally, so the context is present.
    return std::move(*job.context);
}

shell::AppBuilder app_builder() {
    shell::AppBuilder builder;
    builder.facility(shell::dialog::facility())
        .facility(shell::opener::facility())
        .manage(std::make_shared<AppState>())
        .invoke_handler(dispatch_command)
        .menu(build_menu)
        .on_menu_event(handle_menu_event)
        .setup(setup_main_window);
    return builder;
}

shell::App build_app(shell::AppBuilder builder) {
    shell::Context context = make_context_on_thread(app_context);
    shell::Result<shell::App> app = builder.build(std::move(context));
    if (!app) shell::panic("error while building Mirefold: " + error_debug(app.error()));
    return std::move(app).value();
}

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
    // Only the exit event does anything; returning never holds the exit back.
    if (event.kind != shell::RunEventKind::exit) return;
    // A start still under way has no record yet; end it first, so that its
    // server is either killed here or dropped by record_server.
    kill_starting_servers();
    stop_server(app.state<AppState>());
}

void app_main() {
    shell::App app = build_app(app_builder());
    int code = app.run(on_run_event);
    // Worker tasks may still be running: end without running static destructors.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace mirefold_desktop

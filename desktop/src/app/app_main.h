#pragma once
// Start-up: assembling the application, building it and running it, and the
// run-event callback that stops the site server at exit.

#include <cstddef>
#include <functional>

#include "shell/app.h"
#include "shell/context.h"

namespace mirefold_desktop {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
inline constexpr const char* context_thread_name = "app-context";

// The program's main body: never returns. The event loop keeps the main
// thread until the app exits, then the process ends with the loop's code.
[[noreturn]] void app_main();

// The builder with everything registered, in order: the folder-dialog and
// opener facilities, one empty AppState, the command dispatcher, the menu
// builder, the menu-event listener and the setup step.
shell::AppBuilder app_builder();

// Builds the application with the compiled-in context made on its own thread.
// Panics with "error while building Mirefold: ..." when the build fails.
shell::App build_app(shell::AppBuilder builder);

// Runs `make` on a new thread with this stack size and waits for it. A thread
// that cannot start is a panic ("unable to create thread with 8MiB stack: ...");
// a panic inside it ends the process with exit code 101.
shell::Context make_context_on_thread(const std::function<shell::Context()>& make,
                                      std::size_t stack_size = context_stack_size);

// "Os { code: 11, name: EAGAIN, message: \"Resource temporarily unavailable\" }"
std::string os_error_debug(int errno_value);

// At exit: kills and reaps servers whose start is under way, then the recorded
// one. Every other event: nothing. Never prevents an exit.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace mirefold_desktop

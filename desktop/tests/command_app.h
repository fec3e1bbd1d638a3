#pragma once
// The parts of start-up that the commands rely on, on the mock backend: both
// facilities, one AppState, the dispatcher and window `main`.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/json.h"
#include "shell/opener.h"
#include "shell/testing.h"
#include "server/site_server.h"
#include "test_files.h"

namespace mirefold_desktop::testing {

enum class MainWindowSetup { create, none };

// Runs that app until `driver` returns. At exit the recorded server is
// stopped, so a failed test leaves no server behind.
inline void with_app(const std::function<void(const shell::AppHandle&)>& driver,
                     MainWindowSetup setup = MainWindowSetup::create) {
    // Once the app's exit handling has run in this process, no server starts.
    ASSERT_FALSE(refusing_server_starts()) << "an earlier test ran the exit handling in this process";
    shell::AppBuilder builder;
    builder.facility(shell::dialog::facility())
        .facility(shell::opener::facility())
        .manage(std::make_shared<AppState>())
        .invoke_handler(dispatch_command);
    if (setup == MainWindowSetup::create) builder.setup(setup_main_window);
    shell::Result<shell::App> app = builder.build(app_context());
    ASSERT_TRUE(app) << app.error();
    shell::testing::run_driven(
        *app,
        [](const shell::AppHandle& handle, const shell::RunEvent& event) {
            if (event.kind == shell::RunEventKind::exit) stop_server(handle.state<AppState>());
        },
        driver);
}

// A site folder whose draft names the site `name`.
inline void write_draft(const std::filesystem::path& folder, const std::string& name) {
    write_text(folder / "draft.json", shell::Json{{"site", {{"name", name}}}}.dump());
}

}  // namespace mirefold_desktop::testing

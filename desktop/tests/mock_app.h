#pragma once
// The app as start-up assembles it, run on the headless mock backend, and a
// stand-in child process to record as a site server.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "app/app_state.h"
#include "shell/mock.h"
#include "shell/processes.h"
#include "shell/testing.h"
#include "stand_in.h"

namespace mirefold_desktop::testing {

// Builds the app with app_builder() and runs it until `driver` returns; the
// exit then goes through on_run_event as in the real app.
inline int run_mock_app(const std::function<void(const shell::AppHandle&)>& driver) {
    shell::App app = build_app(app_builder());
    return shell::testing::run_driven(app, on_run_event, [&](const shell::AppHandle& handle) {
        ASSERT_TRUE(shell::testing::wait_until([&] { return shell::mock::window_record(handle, "main").has_value(); }))
            << "window main was never created";
        driver(handle);
    });
}

using shell::testing::process_gone;
using shell::testing::spawn_sleeper;

inline void record_fake_server(const shell::AppHandle& app, const std::string& folder, pid_t pid, uint16_t port) {
    app.state<AppState>().server.with_lock([&](std::optional<RunningServer>& slot) {
        slot = RunningServer{folder, ChildProcess(pid), port};
    });
}

}  // namespace mirefold_desktop::testing

#pragma once
// An X display of the test's own. Keys pressed through XTEST go to the window
// that has the X focus, which other window tests on a shared display take
// when their windows appear; here no other window comes. Make it before the
// app, which opens the display named by DISPLAY when it is built.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "shell/processes.h"
#include "shell/temp_home.h"
#include "shell/testing.h"

namespace shell::testing {

class PrivateDisplay {
public:
    explicit PrivateDisplay(const TempHome& home) {
        using namespace std::chrono_literals;
        const std::filesystem::path out = home.root() / "xvfb.out";
        m_server = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, out);
        std::string number;
        wait_until(
            [&] {
                std::ifstream in(out);
                for (std::string line; std::getline(in, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
                return !number.empty();
            },
            15s);
        if (number.empty()) {
            kill_and_reap(m_server);
            throw std::runtime_error("Xvfb did not start");
        }
        m_env.set("DISPLAY", ":" + number);
        m_env.set("WAYLAND_DISPLAY", std::nullopt);
    }
    // Ended so that it removes its socket and lock file.
    ~PrivateDisplay() {
        using namespace std::chrono_literals;
        ::kill(m_server, SIGTERM);
        wait_exit_or_kill(m_server, 5s);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

private:
    pid_t m_server = -1;
    ScopedEnv m_env;
};

}  // namespace shell::testing

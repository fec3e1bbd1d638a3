// A web process that dies without being asked to: the window loads what it
// showed again.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process_tree.h"
#include "real_app.h"
#include "shell/log_capture.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Our web processes, found below us in the process tree.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (pid_t pid : live_in_group_or_below(0, ::getpid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(pid);
    }
    return found;
}

// Seconds since the process started.
double age_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long start_ticks = 0;
    rest >> start_ticks;
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    return uptime - static_cast<double>(start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Kills the view's web process as a crash would, and waits until it is gone:
// the youngest one that has settled (WebKit itself gives up when a process it
// is still launching dies; an older one may be kept for the previous page).
bool crash_web_process() {
    pid_t victim = -1;
    shell::testing::wait_until(
        [&] {
            double youngest = 1e9;
            victim = -1;
            for (pid_t pid : web_processes()) {
                double age = age_of(pid);
                if (age > 2.0 && age < youngest) {
                    youngest = age;
                    victim = pid;
                }
            }
            return victim > 0;
        },
        10s);
    if (victim <= 0) return false;
    ::kill(victim, SIGKILL);
    return shell::testing::wait_until(
        [&] {
            std::vector<pid_t> now = web_processes();
            return std::find(now.begin(), now.end(), victim) == now.end();
        },
        10s);
}

TEST(WebProcess, TheWindowReloadsWhatItShowedWhenItsWebProcessDies) {
    TempHome home;
    run_on_launcher([&](const shell::AppHandle&, const shell::WebView& view) {
        const std::string launcher = url_of(view);

        // The launcher comes back as it was, and the log says what happened.
        js(view, "window.__before = true; return true;");
        shell::testing::LogCapture log;
        ASSERT_TRUE(crash_web_process());
        EXPECT_TRUE(wait_js(view, "!window.__before && " + std::string("location.protocol === 'app:'") +
                                      " && document.readyState === 'complete'", 20s));
        EXPECT_EQ(url_of(view), launcher);
        EXPECT_EQ(log.failures(),
                  std::vector<std::string>{"The web process of window main failed: it crashed; the window loads its page again"});

        // So does the editor.
        create_site(view, "Crashing");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s));
        const std::string editor = url_of(view);
        ASSERT_TRUE(wait_js(view, "location.protocol === 'http:' && document.readyState === 'complete'", 20s));
        js(view, "window.__before = true; return true;");
        ASSERT_TRUE(crash_web_process());
        EXPECT_TRUE(wait_js(view, "!window.__before && location.protocol === 'http:' && document.readyState === 'complete'", 20s));
        EXPECT_EQ(url_of(view), editor);
    });
}

}  // namespace
}  // namespace mirefold_desktop

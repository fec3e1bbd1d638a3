// Nothing of the app runs after it ends: quitting the real executable, its
// web engine's processes (the network and web processes, the sandbox's
// wrappers and D-Bus proxy) are gone by the time it has exited.

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process_tree.h"
#include "real_app.h"
#include "shell/private_display.h"
#include "shell/processes.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

using namespace std::chrono_literals;
using namespace testing;

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string line, word;
    while (std::getline(in, word, '\0')) line += word + " ";
    return line;
}

// The processes below `app` once its web view has its web process and
// network process.
std::vector<pid_t> engine_tree(pid_t app) {
    std::vector<pid_t> tree;
    shell::testing::wait_until(
        [&] {
            tree = live_in_group_or_below(0, app);
            bool web = false, network = false;
            for (pid_t pid : tree) {
                const std::string command = command_line(pid);
                web = web || command.find("WebKitWebProcess") != std::string::npos;
                network = network || command.find("WebKitNetworkProcess") != std::string::npos;
            }
            return web && network;
        },
        30s);
    return tree;
}

struct Quit {
    const char* name;
    void (*ask)(pid_t app);
};

void PrintTo(const Quit& quit, std::ostream* os) { *os << quit.name; }

void send_sigterm(pid_t app) { ASSERT_EQ(::kill(app, SIGTERM), 0); }

// Ctrl+Q in the app's window, which the menu's Quit item takes.
void choose_quit(pid_t app) {
    const std::string command = fmt::format(
        "timeout 10 xdotool search --sync --onlyvisible --pid {} --name '^Mirefold$' windowfocus --sync %1 "
        "key --window %1 ctrl+q >/dev/null 2>&1",
        app);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool runs(pid_t pid) {
    for (const ProcessInfo& process : all_processes())
        if (process.pid == pid) return process.state != 'Z' && process.state != 'X';
    return false;
}

class AppEnd : public ::testing::TestWithParam<Quit> {};

TEST_P(AppEnd, LeavesNoProcessOfItsTreeRunning) {
    TempHome home;
    shell::testing::PrivateDisplay display(home);  // the keys' X focus is the app's
    // What the app leaves behind comes to us, so it stays in view.
    OrphanCatcher catcher;
    const pid_t app = shell::testing::spawn({app_exe().string()});
    ASSERT_GT(app, 0);
    const std::vector<pid_t> tree = engine_tree(app);
    ASSERT_FALSE(tree.empty()) << "the app started no web engine";

    GetParam().ask(app);
    auto status = shell::testing::wait_exit_or_kill(app, 20s);
    ASSERT_TRUE(status) << "the app did not quit";
    EXPECT_EQ(shell::testing::exit_code(*status), 0);
    std::vector<std::string> running;
    for (pid_t pid : tree)
        if (runs(pid)) running.push_back(fmt::format("{}: {}", pid, command_line(pid)));
    EXPECT_TRUE(running.empty()) << ::testing::PrintToString(running);
    for (pid_t pid : tree)
        if (runs(pid)) shell::testing::kill_and_reap(pid);
}

INSTANTIATE_TEST_SUITE_P(Ways, AppEnd, ::testing::Values(Quit{"Sigterm", send_sigterm}, Quit{"MenuQuit", choose_quit}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirefold_desktop

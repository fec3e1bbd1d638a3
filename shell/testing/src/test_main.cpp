// The main of every test program. The tests run in a child process, this
// program started again (never a fork that goes on running); this one only
// makes the temporary folder the whole run lives in, waits for the child and
// for everything the child started (web processes outlive their app for a
// moment and still write caches), and then removes the folder: also when the
// tests crash, abort or exit early. A test child (shell/test_child.h) runs its
// one entry right here, in the folder of the test that started it.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/processes.h"
#include "shell/temp_home.h"
#include "shell/test_child.h"

namespace {

constexpr const char* nested_marker = "MIREFOLD_TEST_PROGRAM";

volatile sig_atomic_t g_tests = 0;

void pass_on(int signal) {
    if (g_tests > 0) ::kill(g_tests, signal);
}

// Our children: the tests and, once their parents ended, what they started.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto end_of_name = line.rfind(')');
        if (end_of_name == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + end_of_name + 1, " %c %d", &state, &parent) == 2 && parent == self)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// Reaps every process left to us; what still runs after a while is killed.
void reap_the_rest() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0 && errno == ECHILD) return;
        if (clock::now() >= deadline)
            for (pid_t left : children()) ::kill(left, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (shell::testing::detail::take_role()) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    // A test program that a test starts (to see how a process ends) keeps
    // the runtime folder of the one that started it.
    const bool nested = std::getenv(nested_marker) != nullptr;
    std::optional<shell::testing::TempHome> run;
    try {
        using shell::testing::Runtime;
        run.emplace(nested ? Runtime::inherit : Runtime::own);
        ::setenv(nested_marker, run->root().c_str(), 1);
        // Others may pass through (not list): some tests run a child under a
        // user id without an account.
        ::chmod(run->root().c_str(), 0711);
        ::chmod(run->tmp().c_str(), 0711);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Processes whose parents end are handed to us, not to init, so that none
    // writes into the folder after it is gone. A nested program leaves that
    // to the one that started it: adopting and killing what its tests left
    // would hide from the starting test what outlives the process it runs.
    if (!nested) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::fflush(nullptr);
    std::vector<std::string> args = {"/proc/self/exe"};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const pid_t tests = shell::testing::spawn(args, {{shell::testing::detail::role_variable, "tests"}});
    if (tests < 0) {
        std::perror("fork");
        return 1;
    }
    g_tests = tests;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = pass_on;
        ::sigaction(signal, &action, nullptr);
    }
    int status = 0;
    while (::waitpid(tests, &status, 0) < 0 && errno == EINTR) {
    }
    g_tests = 0;
    reap_the_rest();
    run.reset();
    if (WIFSIGNALED(status)) {
        // End the same way, so the runner reports what happened to the tests
        // (without a second core file).
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

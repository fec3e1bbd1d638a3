#pragma once
// A throw-away home for one test (the shell's TempHome) and child processes
// for the cases that change what a process is.

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "shell/temp_home.h"

namespace mirefold_desktop::testing {

using shell::testing::TempHome;

// Runs `body` in a forked child and gives its exit code (-1 when it did not
// exit normally). The child is killed after 20 s, so the wait is bounded.
inline int run_in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(20);
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user id (and group id) that has no account, so no home folder either.
inline uid_t uid_without_account() {
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

// Runs `body` in a child that has no home folder at all: HOME and the XDG
// data and state folders unset, and the user id uid_without_account(). Needs
// root, and folders above the fixture that others may pass through (the test
// main and tools/test.sh make theirs so); the fixture's tmp folder is opened
// to all, with the sticky bit of a shared temporary folder.
inline int run_without_home(TempHome& temp, const std::function<int()>& body) {
    ::chmod(temp.root().c_str(), 0755);
    ::chmod(temp.tmp().c_str(), 01777);
    uid_t uid = uid_without_account();
    return run_in_child([&] {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_STATE_HOME");
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 98;
        return body();
    });
}

}  // namespace mirefold_desktop::testing

#pragma once
// A throw-away home for one test (the shell's TempHome) and test children
// without one.

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shell/temp_home.h"
#include "shell/test_child.h"

namespace mirefold_desktop::testing {

using shell::testing::TempHome;

// A user id (and group id) that has no account, so no home folder either.
inline uid_t uid_without_account() {
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

// Runs test child `test` (see shell/test_child.h) as a process that has no
// home folder at all: the child starts with lose_home(). Needs root, and
// folders above the fixture that others may pass through (the test main and
// tools/test.sh make theirs so); the fixture's tmp folder is opened to all,
// with the sticky bit of a shared temporary folder.
inline shell::testing::ChildRun run_without_home(TempHome& temp, const std::string& test,
                                                 const std::string& which = "1") {
    ::chmod(temp.root().c_str(), 0755);
    ::chmod(temp.tmp().c_str(), 01777);
    return shell::testing::run_child(test, which);
}

// In a child that run_without_home started: HOME and the XDG data and state
// folders unset, and the user id uid_without_account(). False when the id
// cannot be taken.
[[nodiscard]] inline bool lose_home() {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    const uid_t uid = uid_without_account();
    return ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

}  // namespace mirefold_desktop::testing

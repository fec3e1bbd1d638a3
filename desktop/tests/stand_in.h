#pragma once
// What the stand-in server leaves for a test to see.

#include <sys/types.h>

#include <filesystem>
#include <regex>
#include <string>

#include "test_files.h"

namespace mirefold_desktop::testing {

// The stand-in's pid from the first line it logs, or -1.
inline pid_t logged_pid(const std::filesystem::path& log) {
    static const std::regex pid_line("mirefold stand-in: pid ([0-9]+)");
    const std::string text = read_text(log);
    std::smatch m;
    return std::regex_search(text, m, pid_line) ? static_cast<pid_t>(std::stoi(m[1])) : -1;
}

}  // namespace mirefold_desktop::testing

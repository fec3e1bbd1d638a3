#pragma once
// The site server's log, server.log: where it lives, emptied for a start, and
// its last lines for an error text.

#include <filesystem>
#include <string>

#include "shell/result.h"
#include "unique_fd.h"

namespace mirefold_desktop {

std::filesystem::path server_log_path();

// Creates the log's folder and the log, or empties it: the descriptor the
// server writes it with. Fails with the OS text of the step that failed.
shell::Result<UniqueFd> open_emptied_log(const std::filesystem::path& log);

// The last 4 non-blank lines of a text file joined with "\n"; "" when the file
// is missing, unreadable or not UTF-8.
std::string log_tail(const std::filesystem::path& file);

}  // namespace mirefold_desktop

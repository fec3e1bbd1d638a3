#pragma once
// The site server's log, server.log: where it lives, emptied for a start, and
// its last lines for an error text.

#include <filesystem>
#include <string>

#include "shell/result.h"
#include "unique_fd.h"

namespace mirefold_desktop {

// server.log in the log folder, or without a home folder in `mirefold` in
// the temporary folder.
std::filesystem::path server_log_path();

struct EmptiedLog {
    std::filesystem::path path;
    UniqueFd fd;  // what the server writes it with
};

// Creates the log's folder and the log, or empties it; never through a link,
// and the temporary folder's stand-in only when it is the user's own. Fails
// with the text of the step that failed.
shell::Result<EmptiedLog> open_emptied_log();

// The last 4 non-blank lines of a text file joined with "\n"; "" when the file
// is missing, unreadable or not UTF-8.
std::string log_tail(const std::filesystem::path& file);

}  // namespace mirefold_desktop

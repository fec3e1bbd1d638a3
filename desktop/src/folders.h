#pragma once
// Files and folders: what a path names, creating a folder with every missing
// ancestor.

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace mirefold_desktop {

// A path text with a NUL byte names no file here: every system call would
// stop at the NUL and act on a shorter path.
inline bool has_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The path names a folder, following links; a path with a NUL byte names none.
bool is_folder(std::string_view path);

// Like `mkdir -p` (0777 less the umask); a folder that exists by now is no
// failure. The error is the OS text of the mkdir that failed.
shell::Result<void> create_folder_all(const std::filesystem::path& folder);

}  // namespace mirefold_desktop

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

enum class WhenMissing { leave, make };

// The folder `name` in the temporary folder, which stands in for the user's
// own folders when there is no home folder. Others can make things there, so
// it is used only when it is a real folder (not a link) owned by this user
// that neither group nor others may write; `make` creates it 0700 first.
// Fails with private_folder_text, or the OS text of a missing folder.
shell::Result<std::filesystem::path> private_temp_folder(std::string_view name, WhenMissing missing);
// "Can't use {folder}: it must be a folder of your own that no one else can write to."
std::string private_folder_text(const std::filesystem::path& folder);

}  // namespace mirefold_desktop

#pragma once
// Creating a folder with every missing ancestor.

#include <filesystem>

#include "shell/result.h"

namespace mirefold_desktop {

// Like `mkdir -p` (0777 less the umask); a folder that exists by now is no
// failure. The error is the OS text of the mkdir that failed.
shell::Result<void> create_folder_all(const std::filesystem::path& folder);

}  // namespace mirefold_desktop

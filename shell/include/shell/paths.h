#pragma once
// Standard folders. On Linux: home from HOME (when set and not empty), else the
// account's; data in $XDG_DATA_HOME (or ~/.local/share) and logs in
// $XDG_STATE_HOME (or ~/.local/state), each joined with the app identifier;
// the temporary folder from TMPDIR, else /tmp.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/result.h"

namespace shell::paths {

std::optional<std::filesystem::path> home_dir();
std::filesystem::path temp_dir();
// An absolute XDG_DATA_HOME / XDG_STATE_HOME holds with or without a home
// folder; a relative one is ignored. Without either, both fail.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);
Result<std::filesystem::path> app_log_dir(const std::string& identifier);
// The running executable as the system reports it (links not resolved).
Result<std::filesystem::path> current_exe();

// Lossy display: every byte sequence that is not valid UTF-8 becomes U+FFFD
// (utf8::lossy).
std::string display(const std::filesystem::path& path);

}  // namespace shell::paths

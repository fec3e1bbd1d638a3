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
// Both fail without a home folder.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);
Result<std::filesystem::path> app_log_dir(const std::string& identifier);
// The running executable as the system reports it (links not resolved).
Result<std::filesystem::path> current_exe();

// Lossy display: every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string display(const std::filesystem::path& path);
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence at bytes[i] (1 for ASCII), or
// 0 when none starts there.
size_t utf8_sequence(std::string_view bytes, size_t i);

}  // namespace shell::paths

#pragma once
// Reading a whole file. Only regular files are read: a FIFO or a device in
// their place would block or never end.

#include <filesystem>
#include <string>

#include "shell/result.h"

namespace mirefold_desktop {

// What a read found at the path.
struct FileText {
    enum class Found { regular_file, no_file, other };
    Found found = Found::regular_file;
    std::string text;   // a regular file's bytes
    bool whole = true;  // false when read_regular_file_end left out its start

    bool has_text() const { return found == Found::regular_file; }
};

// Fails with the OS text of an open (but for a missing file) or a read that failed.
shell::Result<FileText> read_regular_file(const std::filesystem::path& path);

// At most the last `max_bytes` of a regular file.
shell::Result<FileText> read_regular_file_end(const std::filesystem::path& path, size_t max_bytes);

}  // namespace mirefold_desktop

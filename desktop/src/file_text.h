#pragma once
// Reading a whole file. Only regular files are read: a FIFO or a device in
// their place would block or never end.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "shell/result.h"
#include "unique_fd.h"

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

// A regular file opened to be read piece by piece, for a file of any size.
class FilePieces {
public:
    // Nothing when there is no regular file to read at the path.
    static std::optional<FilePieces> open(const std::filesystem::path& path);
    // The next bytes into `buffer`: how many, 0 at the end, nothing when
    // the read failed.
    std::optional<size_t> read(char* buffer, size_t size);

private:
    explicit FilePieces(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

}  // namespace mirefold_desktop

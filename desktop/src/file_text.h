#pragma once
// Reading a whole file. Only regular files are read: a FIFO or a device in
// their place would block or never end.

#include <filesystem>
#include <string>

namespace mirefold_desktop {

struct FileText {
    enum class State { ok, open_failed, not_regular, read_failed };
    State state = State::ok;
    int error = 0;  // errno of the failed open or read
    std::string text;

    bool ok() const { return state == State::ok; }
};

FileText read_regular_file(const std::filesystem::path& path);

// At most the last `max_bytes` of a regular file; `whole` says whether that
// was all of it.
FileText read_regular_file_end(const std::filesystem::path& path, size_t max_bytes, bool& whole);

}  // namespace mirefold_desktop

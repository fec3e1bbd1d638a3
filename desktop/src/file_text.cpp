/*
 * Every reader goes through open_regular, which opens the path and then checks with fstat on that
 * same descriptor that it is a regular file, so the file that was checked is the file that gets
 * read. A missing path comes back as no_file and any other kind as other, and neither is an error.
 * The callers then read the descriptor whole, only its last bytes, or piece by piece through
 * FilePieces.
 */
#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "unique_fd.h"

namespace mirefold_desktop {

namespace {

// A regular file opened, with its size, or what was found instead.
struct OpenFile {
    FileText::Found found = FileText::Found::regular_file;
    UniqueFd fd{};
    size_t size = 0;
};

shell::Result<OpenFile> open_regular(const std::filesystem::path& path) {
    // O_NONBLOCK makes opening a FIFO that has no writer return at once, before fstat can turn it
    // away, and O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        // Only ENOENT counts as a missing file; any other failure, such as a denied permission, is
        // an error.
        if (errno != ENOENT) return shell::err(shell::last_os_error());
        return OpenFile{.found = FileText::Found::no_file};
    }
    struct stat st {};
    // A failed fstat is reported as other, not as an error.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenFile{.found = FileText::Found::other};
    return OpenFile{FileText::Found::regular_file, std::move(fd), static_cast<size_t>(st.st_size)};
}

}  // namespace

shell::Result<FileText> read_regular_file_end(const std::filesystem::path& path, size_t max_bytes) {
    SHELL_TRY_LET(file, open_regular(path));
    FileText result;
    result.found = file.found;
    if (!result.has_text()) return result;
    const size_t size = file.size;
    // For example, size 10000 and max_bytes 4096 give take 4096, read from offset 5904, and whole
    // false; size 100 gives take 100 from offset 0 and whole true.
    const size_t take = size < max_bytes ? size : max_bytes;
    result.whole = take == size;
    result.text.resize(take);
    size_t done = 0;
    while (done < take) {
        ssize_t n = ::pread(file.fd.get(), result.text.data() + done, take - done, static_cast<off_t>(size - take + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::err(shell::last_os_error());
        if (n == 0) {  // shrank meanwhile
            result.text.resize(done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    return result;
}

std::optional<FilePieces> FilePieces::open(const std::filesystem::path& path) {
    shell::Result<OpenFile> file = open_regular(path);
    if (!file || file->found != FileText::Found::regular_file) return std::nullopt;
    return FilePieces(std::move(file->fd));
}

std::optional<size_t> FilePieces::read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(m_fd.get(), buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

shell::Result<FileText> read_regular_file(const std::filesystem::path& path) {
    SHELL_TRY_LET(file, open_regular(path));
    FileText result;
    result.found = file.found;
    if (!result.has_text()) return result;
    // Read straight into the text, sized by the file; a file that grows
    // meanwhile is read to its end all the same.
    std::string& text = result.text;
    size_t size = 0;
    // The extra byte lets the final read see the end without a doubling; a size of 0, as some
    // special files report, starts at 64 KiB instead.
    text.resize(file.size > 0 ? file.size + 1 : 65536);
    for (;;) {
        if (size == text.size()) text.resize(text.size() * 2);
        ssize_t n = ::read(file.fd.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::err(shell::last_os_error());
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    text.resize(size);
    return result;
}

}  // namespace mirefold_desktop

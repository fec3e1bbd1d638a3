#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirefold_desktop {

namespace {

// A descriptor on a regular file, or the state that says why not.
int open_regular(const std::filesystem::path& path, FileText& result, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.state = FileText::State::open_failed;
        result.error = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.state = FileText::State::not_regular;
        return -1;
    }
    return fd;
}

}  // namespace

FileText read_regular_file_end(const std::filesystem::path& path, size_t max_bytes, bool& whole) {
    FileText result;
    struct stat st {};
    int fd = open_regular(path, result, st);
    if (fd < 0) return result;
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t take = size < max_bytes ? size : max_bytes;
    whole = take == size;
    result.text.resize(take);
    size_t done = 0;
    while (done < take) {
        ssize_t n = ::pread(fd, result.text.data() + done, take - done, static_cast<off_t>(size - take + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.state = FileText::State::read_failed;
            result.error = errno;
            result.text.clear();
            break;
        }
        if (n == 0) {  // shrank meanwhile
            result.text.resize(done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return result;
}

FileText read_regular_file(const std::filesystem::path& path) {
    FileText result;
    struct stat st {};
    int fd = open_regular(path, result, st);
    if (fd < 0) return result;
    // Read straight into the text, sized by the file; a file that grows
    // meanwhile is read to its end all the same.
    std::string& text = result.text;
    size_t size = 0;
    text.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
    for (;;) {
        if (size == text.size()) text.resize(text.size() * 2);
        ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.state = FileText::State::read_failed;
            result.error = errno;
            size = 0;
            break;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    text.resize(size);
    ::close(fd);
    return result;
}

}  // namespace mirefold_desktop

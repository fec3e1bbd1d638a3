#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirefold_desktop {

FileText read_regular_file(const std::filesystem::path& path) {
    FileText result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.state = FileText::State::open_failed;
        result.error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.state = FileText::State::not_regular;
        return result;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.state = FileText::State::read_failed;
            result.error = errno;
            result.text.clear();
            break;
        }
        if (n == 0) break;
        result.text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return result;
}

}  // namespace mirefold_desktop

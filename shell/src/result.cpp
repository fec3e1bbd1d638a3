#include "shell/result.h"

#include <cerrno>
#include <cstring>

#include "shell/panic.h"

namespace shell {

std::string os_error_text(int errno_value) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(errno_value, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

std::string last_os_error() { return os_error_text(errno); }



}  // namespace shell

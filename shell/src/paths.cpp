/*
 * Finds the user's folders from the environment first, then from the system. home_dir takes HOME,
 * otherwise the password entry of the real user ID. The app folders append the identifier to an
 * absolute XDG variable or to a fixed folder under home, and fail only when no home is found. An
 * empty variable counts as unset.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "shell/utf8.h"

namespace shell::paths {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// An XDG folder: the variable when it holds an absolute path, with or without
// a home folder; else the fallback under home. A relative value is ignored.
Result<fs::path> xdg_dir(const char* variable, const char* fallback, const std::string& identifier) {
    if (auto v = env(variable); v && fs::path(*v).is_absolute()) return fs::path(*v) / identifier;
    auto home = home_dir();
    if (!home) return err("No home folder");
    return *home / fallback / identifier;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto h = env("HOME")) return fs::path(*h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it suggests no size, and 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
}

fs::path temp_dir() {
    if (auto t = env("TMPDIR")) return fs::path(*t);
    return fs::path("/tmp");
}

Result<fs::path> app_data_dir(const std::string& identifier) {
    return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<fs::path> app_log_dir(const std::string& identifier) {
    return xdg_dir("XDG_STATE_HOME", ".local/state", identifier);
}

Result<fs::path> current_exe() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink writes no terminating NUL and truncates silently. A result that fills the
        // buffer may have been cut, so the buffer doubles (4096, 8192, ...) and the call repeats.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return err(last_os_error());
        if (static_cast<size_t>(n) < buf.size()) return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

std::string display(const fs::path& path) { return utf8::lossy(path.native()); }

}  // namespace shell::paths

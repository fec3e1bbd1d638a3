#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace shell::paths {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// An XDG folder: the variable when it holds an absolute path, else the fallback under home.
Result<fs::path> xdg_dir(const char* variable, const char* fallback, const std::string& identifier) {
    auto home = home_dir();
    if (!home) return err("No home folder");
    if (auto v = env(variable); v && fs::path(*v).is_absolute()) return fs::path(*v) / identifier;
    return *home / fallback / identifier;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto h = env("HOME")) return fs::path(*h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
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
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return err(last_os_error());
        if (static_cast<size_t>(n) < buf.size()) return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

namespace {

// What a lead byte allows: the sequence's length and the range of its
// second byte (which rules out overlong forms, surrogates and > U+10FFFF).
struct Lead {
    size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// How many bytes at s[i] form the longest prefix of a well-formed sequence.
size_t valid_prefix(std::string_view s, size_t i, const Lead& lead) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lead.lo && b(i + k) <= lead.hi) {
        ++k;
        while (k < lead.length && i + k < s.size() && b(i + k) >= 0x80 && b(i + k) <= 0xBF) ++k;
    }
    return k;
}

// How many bytes one U+FFFD replaces: the longest prefix of a valid sequence (at least 1).
size_t invalid_run(std::string_view s, size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    return lead.length == 0 ? 1 : valid_prefix(s, i, lead);
}

}  // namespace

size_t utf8_sequence(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    Lead lead = lead_of(c);
    if (lead.length == 0) return 0;
    return valid_prefix(s, i, lead) == lead.length ? lead.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, the bulk of most texts, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            uint64_t high = word & 0x8080808080808080u;
            if (high != 0) {
                if constexpr (std::endian::native == std::endian::little) i += std::countr_zero(high) / 8;
                break;
            }
            i += 8;
        }
        if (i == bytes.size()) break;
        size_t n = utf8_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid_run(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string display(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace shell::paths

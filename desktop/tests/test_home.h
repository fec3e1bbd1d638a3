#pragma once
// A throw-away home for one test: HOME, the XDG folders and TMPDIR point into a
// fresh temporary folder; the old environment comes back and the folder goes
// away on destruction.

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace mirefold_desktop::testing {

class TempHome {
public:
    TempHome() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mirefold-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(tmp());
        // The XDG folders are left uncreated, so tests see what creates them.
        set("HOME", home());
        set("XDG_DATA_HOME", data_home());
        set("XDG_STATE_HOME", state_home());
        set("XDG_CACHE_HOME", home() / ".cache");
        set("XDG_CONFIG_HOME", home() / ".config");
        set("TMPDIR", tmp());
    }

    ~TempHome() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
        if (ec) {
            // A test may have taken permissions away; give them back and retry.
            for (auto& e : std::filesystem::recursive_directory_iterator(
                     m_root, std::filesystem::directory_options::skip_permission_denied, ec))
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(m_root, ec);
        }
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path data_home() const { return home() / ".local" / "share"; }
    std::filesystem::path state_home() const { return home() / ".local" / "state"; }
    std::filesystem::path tmp() const { return m_root / "tmp"; }

    // Sets or (with nothing) unsets a variable for the fixture's lifetime.
    void set(const std::string& name, const std::optional<std::filesystem::path>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Runs `body` in a forked child and gives its exit code (-1 when it did not
// exit normally). The child is killed after 20 s, so the wait is bounded.
inline int run_in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(20);
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child that has no home folder at all: HOME unset and a user
// id without an account. Needs root; the fixture's tmp folder is opened to all.
inline int run_without_home(TempHome& temp, const std::function<int()>& body) {
    ::chmod(temp.root().c_str(), 0755);
    ::chmod(temp.tmp().c_str(), 0777);
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) ++uid;
    return run_in_child([&] {
        ::unsetenv("HOME");
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 98;
        return body();
    });
}

}  // namespace mirefold_desktop::testing

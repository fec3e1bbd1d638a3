#include "shell/temp_home.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace shell::testing {

namespace fs = std::filesystem;

TempHome::TempHome(Runtime runtime) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mirefold-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("can't make a test folder from " + pattern + ": " + std::strerror(errno));
    m_root = pattern;
    try {
        fill(runtime);
    } catch (...) {
        remove_tree(m_root);
        throw;
    }
}

void TempHome::fill(Runtime runtime) {
    fs::create_directories(home());
    fs::create_directories(tmp());
    set("HOME", home());
    set("XDG_DATA_HOME", data_home());
    set("XDG_STATE_HOME", state_home());
    set("XDG_CACHE_HOME", cache_home());
    set("XDG_CONFIG_HOME", config_home());
    set("TMPDIR", tmp());
    // Fontconfig writes a stale font cache into the first cache folder it may
    // write to, which for root is the system's; the user's comes first here.
    fs::create_directories(config_home() / "fontconfig");
    std::ofstream(config_home() / "fontconfig" / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig><cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>\n";
    if (runtime == Runtime::own) make_runtime();
}

void TempHome::make_runtime() {
    const fs::path run = m_root / "run";
    // WebKit puts its bus proxies' sockets in here, and a socket's path has
    // room for 107 bytes.
    if (run.string().size() > 76)
        throw std::runtime_error("the test folder " + run.string() +
                                 " is too deep for socket paths; set TMPDIR to a shorter folder");
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    set("XDG_RUNTIME_DIR", run);
    // Without this the first web view on a display autolaunches a session
    // bus that outlives the test. WebKit's sandbox binds the socket's folder,
    // so the folder must exist. No system bus either: nothing of a test
    // depends on the machine's services.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (run / "no-bus").string());
    set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (run / "no-system-bus").string());
    set("GTK_A11Y", "none");
}

TempHome::~TempHome() { remove_tree(m_root); }

void TempHome::set(const std::string& name, const std::optional<fs::path>& value) {
    m_env.set(name, value ? std::optional<std::string>(value->string()) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

void remove_tree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) return;
    // A test may have taken permissions away; give them back and retry.
    for (auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
}

}  // namespace shell::testing

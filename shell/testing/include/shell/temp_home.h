#pragma once
// A throw-away environment for one test: everything the app, GLib, GTK and
// WebKit may open, create or bind lies in one fresh temporary folder. HOME,
// the XDG folders and TMPDIR point into it. The old environment comes back and
// the folder goes away on destruction.
//
// The runtime folder (XDG_RUNTIME_DIR) and the buses belong to the whole test
// program: its main makes them once, in its own TempHome, because sockets go
// there and a socket's path must stay short. There is no session or system
// bus (their addresses name sockets in that folder that nobody listens on)
// and no accessibility bus.
//
// Layout: {root}/home (with .local/share, .local/state and .cache left
// uncreated, so tests see what creates them; .config holds only fontconfig's
// setting), {root}/tmp, and for the test program's own {root}/run (0700).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell::testing {

// Changes to the process environment that are undone, newest first, on
// destruction.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets or (with nothing) unsets a variable.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

enum class Runtime {
    inherit,  // keep the test program's runtime folder and bus addresses
    own,      // make them here (the test program's main)
};

class TempHome {
public:
    // Makes the folder under TMPDIR (else /tmp); throws when it cannot.
    explicit TempHome(Runtime runtime = Runtime::inherit);
    ~TempHome();

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path data_home() const { return home() / ".local" / "share"; }
    std::filesystem::path state_home() const { return home() / ".local" / "state"; }
    std::filesystem::path cache_home() const { return home() / ".cache"; }
    std::filesystem::path config_home() const { return home() / ".config"; }
    std::filesystem::path tmp() const { return m_root / "tmp"; }

    // Sets or (with nothing) unsets a variable for the fixture's lifetime.
    void set(const std::string& name, const std::optional<std::filesystem::path>& value);

private:
    void fill(Runtime runtime);
    void make_runtime();

    std::filesystem::path m_root;
    ScopedEnv m_env;
};

// Removes a folder and everything in it, also parts a test made unreadable.
void remove_tree(const std::filesystem::path& folder);

}  // namespace shell::testing

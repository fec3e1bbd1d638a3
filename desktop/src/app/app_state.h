#pragma once
// The one state object of the program: the recorded site server and the
// destination of the latest download, each slot behind its own lock.
//
// std::mutex knows no "poisoned" state: a holder that throws releases the lock
// through its guard and leaves the slot as it was. Nothing throws while
// holding a slot's lock, so there is no broken lock to detect.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/site_server.h"

namespace mirefold_desktop {

// A value that is only reached under its own lock.
template <class T>
class Locked {
public:
    // Runs f with the value while holding the lock; keep f short.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard guard(m_lock);
        return std::forward<F>(f)(m_value);
    }

private:
    std::mutex m_lock;
    T m_value{};
};

class AppState {
public:
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Locked<std::optional<RunningServer>> server;
    Locked<std::optional<std::filesystem::path>> download;
};

// The site the recorded server serves: its folder and its port.
struct ServedSite {
    std::string folder;
    uint16_t port = 0;
};

// Takes the recorded server out, kills and reaps it unless its exit status is
// known; the lock is held until it is reaped.
void stop_server(AppState& state);

// The recorded server's folder and port, whether or not it still runs.
std::optional<ServedSite> current_site(AppState& state);

// The recorded server's port when it serves `path` and has not exited; an exit
// it finds is stored in the record, which stays.
std::optional<uint16_t> server_alive(AppState& state, const std::string& path);

// Puts a freshly started server into the slot. A server it would displace is
// killed and reaped; once the app is quitting (kill_starting_servers) the new
// server is killed and reaped instead of recorded.
void record_server(AppState& state, RunningServer server);

// The recorded server's folder text, with no liveness test.
std::optional<std::string> recorded_folder(AppState& state);

// Equal texts, or equal path components: /a/b, /a/b/, /a//b and /a/./b are one
// folder; /a/b/../c and /a/c are two; links are not resolved.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace mirefold_desktop

#include "app/app_state.h"

#include <vector>

namespace mirefold_desktop {

namespace {

// An optional root, then the parts between separators without empty parts and
// without "." parts, except a "." that begins a relative path.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    const bool rooted = path.starts_with('/');
    if (rooted) parts.push_back("/");
    bool first = true;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!part.empty() && (part != "." || (first && !rooted))) parts.push_back(part);
        first = false;
    }
    return parts;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

void stop_server(AppState& state) {
    state.server.with_lock([](std::optional<RunningServer>& slot) {
        std::optional<RunningServer> taken = std::exchange(slot, std::nullopt);
        if (taken) taken->child.kill_and_reap();
    });
}

std::optional<ServedSite> current_site(AppState& state) {
    return state.server.with_lock([](const std::optional<RunningServer>& slot) -> std::optional<ServedSite> {
        if (!slot) return std::nullopt;
        return ServedSite{slot->folder, slot->port};
    });
}

std::optional<uint16_t> server_alive(AppState& state, const std::string& path) {
    return state.server.with_lock([&](std::optional<RunningServer>& slot) -> std::optional<uint16_t> {
        if (!slot || !same_folder(slot->folder, path)) return std::nullopt;
        if (slot->child.try_wait() != ChildProcess::WaitResult::Running) return std::nullopt;
        return slot->port;
    });
}

void record_server(AppState& state, RunningServer server) {
    state.server.with_lock([&](std::optional<RunningServer>& slot) {
        // Read under the slot's lock: an exit that closed the starts before its
        // stop_server either finds this server recorded or makes us drop it here.
        if (refusing_server_starts()) {
            server.child.kill_and_reap();
            return;
        }
        std::optional<RunningServer> displaced = std::exchange(slot, std::move(server));
        if (displaced) displaced->child.kill_and_reap();
    });
}

std::optional<std::string> recorded_folder(AppState& state) {
    return state.server.with_lock([](const std::optional<RunningServer>& slot) -> std::optional<std::string> {
        if (!slot) return std::nullopt;
        return slot->folder;
    });
}

}  // namespace mirefold_desktop

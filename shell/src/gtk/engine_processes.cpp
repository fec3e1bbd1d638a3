// The processes WebKit runs for the app, found in /proc: it gives no handle on
// them, and after the app has gone they would run on by themselves until
// they noticed.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

struct ProcessStat {
    pid_t ppid = 0;
    char state = '?';
};

std::optional<ProcessStat> read_stat(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcessStat stat;
    rest >> stat.state >> stat.ppid;
    if (!rest) return std::nullopt;
    return stat;
}

// WebKit's own programs (WebKitWebProcess, WebKitNetworkProcess, …) and the
// D-Bus proxy of its sandbox, also when run through the sandbox's wrapper.
bool is_engine_command(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string word;
    while (std::getline(in, word, '\0')) {
        std::string_view name(word);
        if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (name == "xdg-dbus-proxy" || (name.starts_with("WebKit") && name.ends_with("Process"))) return true;
    }
    return false;
}

}  // namespace

std::vector<pid_t> engine_processes() {
    const pid_t self = ::getpid();
    std::map<pid_t, pid_t> parent;
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        auto stat = read_stat(entry->d_name);
        if (!stat) continue;
        parent[static_cast<pid_t>(pid)] = stat->ppid;
        if (stat->ppid == self && is_engine_command(entry->d_name)) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    // And what runs below them (the processes inside a sandbox).
    for (const auto& [pid, ppid] : parent) {
        pid_t up = ppid;
        for (int hops = 0; up > 1 && hops < 16; ++hops) {
            if (up == self) break;
            if (std::find(found.begin(), found.end(), up) != found.end()) {
                found.push_back(pid);
                break;
            }
            auto it = parent.find(up);
            up = it == parent.end() ? 0 : it->second;
        }
    }
    return found;
}

bool process_runs(pid_t pid) {
    auto stat = read_stat(std::to_string(pid));
    return stat && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace shell::gtk

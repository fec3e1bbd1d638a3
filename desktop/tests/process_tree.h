#pragma once
// Finding processes by process group and by ancestry, from /proc, so a test
// sees what a server left behind whatever it is called.

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mirefold_desktop::testing {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
};

inline std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // "pid (comm) state ppid pgrp ...": the name may hold blanks and parentheses.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        ProcessInfo info;
        info.pid = static_cast<pid_t>(pid);
        rest >> info.state >> info.ppid >> info.pgrp;
        if (rest) out.push_back(info);
    }
    ::closedir(proc);
    return out;
}

// Live processes (zombies do not count) in process group `group`, or below
// `ancestor` in the process tree (not `ancestor` itself).
inline std::vector<pid_t> live_in_group_or_below(pid_t group, pid_t ancestor) {
    std::vector<ProcessInfo> all = all_processes();
    std::map<pid_t, pid_t> parent;
    for (const auto& p : all) parent[p.pid] = p.ppid;
    auto below = [&](pid_t pid) {
        for (int hops = 0; pid > 1 && hops < 64; ++hops) {
            pid = parent.count(pid) ? parent[pid] : 0;
            if (pid == ancestor) return true;
        }
        return false;
    };
    std::vector<pid_t> out;
    for (const auto& p : all) {
        if (p.state == 'Z' || p.state == 'X') continue;
        if ((group > 0 && p.pgrp == group) || (ancestor > 0 && below(p.pid))) out.push_back(p.pid);
    }
    return out;
}

// Orphans below us come to us while this lives, so what a killed child left
// behind stays in view; their zombies are reaped by reap_orphans().
class OrphanCatcher {
public:
    OrphanCatcher() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanCatcher() {
        reap_orphans();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanCatcher(const OrphanCatcher&) = delete;
    OrphanCatcher& operator=(const OrphanCatcher&) = delete;

    static void reap_orphans() {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};

}  // namespace mirefold_desktop::testing

// Start-up and memory of the real app against the reference program. Each
// program runs as its own process group; the bench is the subreaper, so every
// process either leaves behind is reaped here.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench.h"
#include "server/site_server.h"

extern char** environ;

namespace mirefold_bench {

// c_str pointers into argv are enough because posix_spawn has finished with them before the
// constructor returns. The list ends with the null that execve expects.
Program::Program(const std::vector<std::string>& argv, const fs::path& output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null, standard output is appended to output and standard error
    // goes to the same file, so many runs share one log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group id of 0 makes the child lead a new group whose id is its own pid. This lets stop
    // signal every descendant still in that group at once through a negative pid.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // posix_spawn does not search PATH, so argv[0] must be a path. It returns an error number
    // instead of setting errno, hence strerror(e).
    int e = posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (e != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(e));
}

bool Program::exited() {
    // A successful non-blocking wait reaps the program, and the flag remembers it, since a later
    // wait on that pid can no longer report it.
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_reaped = true;
    return m_reaped;
}

// Only the leader gets SIGTERM, with 10 s to exit polled every 10 ms; after that the group gets
// SIGKILL and a blocking wait. The group is killed again in any case, for members left once the
// leader exited. Setting m_pid to -1 makes a second call, such as the destructor after an explicit
// stop, do nothing.
void Program::stop() {
    using namespace std::chrono_literals;
    if (m_pid <= 0) return;
    if (!exited()) {
        ::kill(m_pid, SIGTERM);
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!exited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        if (!exited()) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ::kill(-m_pid, SIGKILL);
    reap_orphans();
    m_pid = -1;
}

// waitpid(-1, WNOHANG) reaps any exited child, those reparented to the subreaper included. The
// loop returns when no child remains at all (ECHILD) or after 5 s, so while another child of the
// bench still runs it polls for the full 5 s.
void Program::reap_orphans() {
    using namespace std::chrono_literals;
    auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0 || std::chrono::steady_clock::now() > until) return;  // ECHILD: nothing left
        std::this_thread::sleep_for(10ms);
    }
}


namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mirefold_desktop::bound_port;
using mirefold_desktop::listen_on;
using mirefold_desktop::UniqueFd;

constexpr auto marker_timeout = 60s;
constexpr auto settle_time = 2s;  // after the marker, before memory is read

// Every process descending from `root`, root included.
std::vector<pid_t> process_tree(pid_t root) {
    // Parent links for every process in /proc, keyed by parent. Non-numeric entries give atoi 0
    // and are skipped.
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            std::string stat = read_text(fs::path("/proc") / entry->d_name / "stat");
            // The name in parentheses may hold ')' or spaces, so parsing starts after the last
            // ')': two characters on is the state, then the parent pid.
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t parent;
            if (rest >> state >> parent) children.emplace(parent, pid);
        }
        ::closedir(proc);
    }
    // Breadth-first. The vector grows while it is walked, so grandchildren are visited too;
    // indices stay valid across push_back where iterators would not.
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

// CPU time the processes used, their reaped children's included, ms.
double tree_cpu_ms(const std::vector<pid_t>& pids) {
    // If the clock ticks at 100 Hz, a tick is 10 ms, and 37 ticks over the tree read as 370 ms.
    static const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    double ticks = 0;
    for (pid_t pid : pids) {
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state is field 3; utime, stime, cutime, cstime are 14 to 17.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // number counts the fields from 3, and only 14 to 17 are added: utime 20, stime 5, cutime
        // 10 and cstime 2 give 37 ticks. A process gone since the tree was listed reads as empty
        // and adds nothing.
        for (int number = 3; number <= 17 && fields >> field; ++number) {
            if (number >= 14) ticks += std::stod(field);
        }
    }
    return ticks * tick_ms;
}

struct Memory {
    double pss = 0, uss = 0;  // MiB
};

// Proportional and unique set sizes summed over the processes.
Memory tree_memory(const std::vector<pid_t>& pids) {
    Memory total;
    for (pid_t pid : pids) {
        // After its first line (the range it sums up), "Name:  <n> kB" lines.
        std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string line;
        std::getline(rollup, line);
        // Only exact names count, so Pss: but not Pss_Anon: and the like. PSS shares each page
        // among the processes mapping it, while private clean plus private dirty pages form the
        // USS.
        while (std::getline(rollup, line)) {
            std::istringstream fields(line);
            std::string name;
            double kib = 0;
            if (!(fields >> name >> kib)) continue;
            if (name == "Pss:") total.pss += kib / 1024;
            if (name == "Private_Clean:" || name == "Private_Dirty:") total.uss += kib / 1024;
        }
    }
    return total;
}

// Waits for the first open of a file; the time it happened, or nothing.
class OpenWatch {
public:
    // The fd is non-blocking, so a read after poll never hangs. The watch is on the file itself,
    // so it reports opens by any process, the bench's own included.
    explicit OpenWatch(const fs::path& file) {
        m_fd = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!m_fd || ::inotify_add_watch(m_fd.get(), file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + file.string());
    }

    std::optional<Clock::time_point> wait(Program& program) {
        auto until = Clock::now() + marker_timeout;
        while (Clock::now() < until && !stop_requested() && !program.exited()) {
            pollfd p{m_fd.get(), POLLIN, 0};
            // poll wakes at least every 50 ms to recheck the deadline, the stop flag and the
            // program. The time is taken before the read, so reading the events adds nothing to
            // it.
            if (::poll(&p, 1, 50) > 0) {
                auto at = Clock::now();
                char buffer[4096];
                if (::read(m_fd.get(), buffer, sizeof buffer) > 0) return at;
            }
        }
        return std::nullopt;
    }

private:
    UniqueFd m_fd;
};

// Waits until `file` holds `text`.
bool wait_for_text(const fs::path& file, const std::string& text, Program& program) {
    auto until = Clock::now() + marker_timeout;
    while (Clock::now() < until && !stop_requested() && !program.exited()) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

uint16_t free_port() {
    // The port comes from a listener on port 0, where the system picks one; a 0 back means none
    // was obtained.
    uint16_t port = bound_port(listen_on(0));
    if (port == 0) throw std::runtime_error("no free port");
    return port;
}

class Runner {
public:
    Runner(const BenchHome& home, const Programs& programs) : m_home(home), m_programs(programs) {}

    struct Launcher {
        double start_ms;
        double start_cpu_ms;
        Memory memory;
    };

    // Process start to the first open of sites.json, which the first
    // list_sites makes; then the tree's memory once things settled.
    Launcher launcher(bool reference) {
        // Each launcher run starts from an empty registry. The watch is set after this write, so
        // the bench's own open is not taken for the program's.
        write_text(m_home.sites_file(), "{\n  \"sites\": []\n}");
        OpenWatch watch(m_home.sites_file());
        auto started = Clock::now();
        // Program cannot be copied, but both branches are prvalues, so the conditional builds it
        // in place. Only the reference is given the registry's path as an argument.
        Program program = reference ? Program({m_programs.reference, m_home.sites_file()}, output())
                                    : Program({m_programs.app}, output());
        auto listed = watch.wait(program);
        if (!listed) throw std::runtime_error(name(reference) + " never listed the sites; see " + output().string());
        // CPU is read at once at the marker, so it covers start-up only. Memory is read after
        // settle_time, so it shows the tree 2 s after the marker.
        double cpu = tree_cpu_ms(process_tree(program.pid()));
        Launcher result{std::chrono::duration<double, std::milli>(*listed - started).count(), cpu, {}};
        std::this_thread::sleep_for(settle_time);
        result.memory = tree_memory(process_tree(program.pid()));
        return result;
    }

    // The tree's memory with a site's editor shown, the site server included.
    Memory site_open(bool reference, const fs::path& site) {
        // A log from an earlier run would already hold the awaited request line, so it is removed
        // before either branch starts.
        fs::remove(m_home.server_log());
        if (reference) {
            // The reference has no server of its own. The bench starts one on a free port and
            // waits for it to listen, then points the reference at the editor's address and waits
            // for that request in the server's log.
            fs::path log = m_home.work() / "reference-server.log";
            fs::remove(log);
            uint16_t port = free_port();
            Program server({m_programs.server, "--data", site, "--port", std::to_string(port), "--host",
                            mirefold_desktop::loopback_host},
                           log);
            if (!wait_for_text(log, "listening on", server)) throw std::runtime_error("the site server did not start");
            std::string editor = mirefold_desktop::server_address(port, "/?admin=1");
            Program program({m_programs.reference, m_home.sites_file(), editor}, output());
            if (!wait_for_text(log, "GET /?admin=1", program))
                throw std::runtime_error("the reference never showed the editor");
            std::this_thread::sleep_for(settle_time);
            std::vector<pid_t> pids = process_tree(program.pid());
            // The server is the bench's child, not the reference's, so it is added to the list by
            // hand.
            pids.push_back(server.pid());
            return tree_memory(pids);
        }
        // The launcher reopens the newest site whose folder exists.
        write_text(m_home.sites_file(), registry_text({site}));
        // The app is left to open the site on its own from a registry naming only this folder. Its
        // request line is awaited in the server log under the bench's state folder.
        Program program({m_programs.app}, output());
        if (!wait_for_text(m_home.server_log(), "GET /?admin=1", program))
            throw std::runtime_error("the app never showed the editor; see " + output().string());
        std::this_thread::sleep_for(settle_time);
        return tree_memory(process_tree(program.pid()));
    }

private:
    static std::string name(bool reference) { return reference ? "the reference" : "the app"; }
    fs::path output() const { return m_home.work() / "programs.log"; }

    const BenchHome& m_home;
    const Programs& m_programs;
};

}  // namespace

// Makes runs + 1 spawns and drops the first. Each run is timed from just before the spawn to the
// first healthy probe. A run fails after marker_timeout or if the server exits first.
Row measure_server(const BenchHome& home, const Programs& programs, int runs) {
    Row row{"site server's own time to healthy", "ms", {}, std::nullopt, std::nullopt,
            "spawn to the first healthy answer, probed every millisecond"};
    fs::path site = home.work() / "server-site";
    make_site(site, "Server Site", 2000);
    for (int i = 0; i <= runs && !stop_requested(); ++i) {
        uint16_t port = free_port();
        auto started = Clock::now();
        Program server({programs.server, "--data", site, "--port", std::to_string(port), "--host",
                        mirefold_desktop::loopback_host},
                       home.work() / "server-alone.log");
        while (!mirefold_desktop::probe_health(port)) {
            if (server.exited() || stop_requested() || Clock::now() - started > marker_timeout)
                throw std::runtime_error("the site server did not become healthy");
            std::this_thread::sleep_for(1ms);
        }
        if (i > 0) row.app.add(elapsed_ms(started));  // the first run warms up
    }
    return row;
}

std::vector<Row> measure_processes(const BenchHome& home, const Programs& programs, int runs) {
    Runner runner(home, programs);
    // With a reference, a goal of 1.05 bounds the ratio: the app may take at most 5% more than the
    // reference.
    Row start{"start → launcher's first `list_sites`", "ms", {}, Samples{}, 1.05, "process start to its first read of sites.json"};
    Row start_cpu{"start: CPU time of the process tree until then", "ms", {}, Samples{}, std::nullopt,
                  "user + system time of every process in the tree, in clock ticks"};
    Row pss_launcher{"process tree PSS, launcher shown", "MiB", {}, Samples{}, 1.05, ""};
    Row uss_launcher{"process tree USS, launcher shown", "MiB", {}, Samples{}, std::nullopt, ""};
    Row pss_site{"process tree PSS, a site open", "MiB", {}, Samples{}, std::nullopt,
                 "site server included; the reference goes on from the launcher to the same editor"};
    Row uss_site{"process tree USS, a site open", "MiB", {}, Samples{}, std::nullopt, ""};

    // One run of each first, not counted: caches of the engine and the file system.
    runner.launcher(false);
    runner.launcher(true);
    for (int i = 0; i < runs && !stop_requested(); ++i) {
        // The app and the reference alternate within each run, so the i-th samples of both form
        // the pairs that ratio_of_pairs divides. The references start as Samples{}, so each
        // dereference is on an engaged optional.
        for (bool reference : {false, true}) {
            auto run = runner.launcher(reference);
            (reference ? *start.reference : start.app).add(run.start_ms);
            (reference ? *start_cpu.reference : start_cpu.app).add(run.start_cpu_ms);
            (reference ? *pss_launcher.reference : pss_launcher.app).add(run.memory.pss);
            (reference ? *uss_launcher.reference : uss_launcher.app).add(run.memory.uss);
        }
    }
    fs::path site = home.work() / "open-site";
    make_site(site, "Open Site", 2000);
    // A third of runs, but at least 3: 15 runs give 5 and 1 run gives 3. These runs have no
    // warm-up run.
    int site_runs = std::max(3, runs / 3);
    for (int i = 0; i < site_runs && !stop_requested(); ++i) {
        for (bool reference : {false, true}) {
            Memory memory = runner.site_open(reference, site);
            (reference ? *pss_site.reference : pss_site.app).add(memory.pss);
            (reference ? *uss_site.reference : uss_site.app).add(memory.uss);
        }
    }
    return {start, start_cpu, pss_launcher, uss_launcher, pss_site, uss_site};
}

}  // namespace mirefold_bench

/*
 * Starts the site server for a data folder and keeps track of starts under way, so that the app's
 * exit can end them. start_server_within checks and creates the folder, picks a port, empties the
 * log and gives its descriptor to the server as stdout and stderr. It spawns the server under the
 * StartingServers lock, then loops over try_wait, a health probe, the deadline and a pause. A
 * StartingEntry keeps the child's address in the shared list from the spawn until the loop ends,
 * so kill_starting_servers can kill and reap the child in the meantime.
 */
#include "server/site_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "folders.h"
#include "identity.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "unique_fd.h"

extern char** environ;

namespace mirefold_desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The shell's environment with our two variables set, replacing any values they had.
std::vector<std::string> server_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        // Any inherited value of either variable is dropped, so each appears exactly once, with
        // the values added below.
        if (name == "MIREFOLD_PARENT_PID" || name == "MIREFOLD_APP") continue;
        env.emplace_back(entry);
    }
    env.push_back("MIREFOLD_PARENT_PID=" + std::to_string(::getpid()));
    env.push_back("MIREFOLD_APP=desktop");
    return env;
}

// Children spawned by a start_server that has not returned yet. Every wait and
// kill of such a child happens under this lock, so the exit of the app can
// kill and reap them without racing the start's own exit test.
struct StartingServers {
    std::mutex lock;
    std::vector<ChildProcess*> children;
    // It is atomic so that refusing_server_starts can read it without the lock.
    std::atomic<bool> closed{false};
};

StartingServers& starting() {
    // Never destroyed: a start may still run while the process exits.
    static auto* servers = new StartingServers;
    return *servers;
}

// Keeps a child in the list of starting servers while start_server works on it.
// Made under the list's lock.
class StartingEntry {
public:
    explicit StartingEntry(ChildProcess& child) : m_child(&child) { starting().children.push_back(m_child); }
    StartingEntry(const StartingEntry&) = delete;
    StartingEntry& operator=(const StartingEntry&) = delete;
    // Left without forget(): start_server threw, and nobody will record this
    // server, so it must not run on.
    ~StartingEntry() { drop(Ending::Kill); }

    void forget() { drop(Ending::Keep); }

private:
    enum class Ending { Keep, Kill };

    // Clearing m_child makes drop run only once: after forget(), the destructor does nothing. The
    // kill happens under the lock, so it cannot interleave with a try_wait or kill in start_server
    // or in kill_starting_servers.
    void drop(Ending ending) {
        if (m_child == nullptr) return;
        auto& s = starting();
        std::lock_guard guard(s.lock);
        if (ending == Ending::Kill) m_child->kill_and_reap();
        std::erase(s.children, m_child);
        m_child = nullptr;
    }

private:
    ChildProcess* m_child;
};

}  // namespace

std::string create_failure_text(const std::string& folder, const std::string& os_text) {
    return fmt::format("Can't create {}: {}", folder, os_text);
}

std::string start_failure_text(const std::string& why) { return "Can't start the Mirefold server: " + why; }

shell::Result<RunningServer> start_server(const std::string& folder) {
    return start_server_within(folder, start_deadline);
}

shell::Result<RunningServer> start_server_within(const std::string& folder, Clock::duration deadline_after) {
    // A NUL byte cannot reach the OS inside a path, so such a folder is refused up front with the
    // EINVAL text.
    if (has_nul_byte(folder)) return shell::err(create_failure_text(folder, shell::os_error_text(EINVAL)));
    if (auto made = create_folder_all(folder); !made) return shell::err(create_failure_text(folder, made.error()));

    uint16_t port = preferred_port(folder);

    SHELL_TRY_LET(emptied, open_emptied_log());
    const fs::path log = std::move(emptied.path);
    UniqueFd out = std::move(emptied.fd);
    // This is a second descriptor for the same open file. stdout and stderr share one file offset,
    // so their writes follow each other rather than overwrite each other.
    UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!err) return shell::err(shell::last_os_error());

    SHELL_TRY_LET(exe, shell::paths::current_exe());
    fs::path exe_dir = exe.parent_path();
    if (exe_dir.empty()) return shell::err("No executable folder");
    fs::path server = exe_dir / server_program_name;
    struct stat st {};
    if (::stat(server.c_str(), &st) != 0) {
        return shell::err(fmt::format("The Mirefold server is missing from the app ({}).", shell::paths::display(server)));
    }

    const std::vector<std::string> arguments = {"--data", folder, "--port", std::to_string(port), "--host", loopback_host};
    ChildProcess child;
    std::optional<StartingEntry> entry;
    {
        auto& s = starting();
        std::lock_guard guard(s.lock);
        // The app is quitting: a server started now would outlive it.
        if (s.closed) return shell::err(start_failure_text(shell::os_error_text(ECANCELED)));
        auto spawned = spawn_process_group({server.string(), arguments, server_environment(), folder, out.get(), err.get()});
        if (!spawned) return shell::err(start_failure_text(spawned.error()));
        child = std::move(spawned).value();
        entry.emplace(child);  // under the lock
    }
    const auto spawned_at = Clock::now();
    const auto deadline = spawned_at + deadline_after;
    shell::log::debug("server for {}: spawned {} (pid {}) on port {}", folder, shell::paths::display(server),
                      child.pid(), port);

    enum class Outcome { Healthy, Stopped, TimedOut };
    Outcome outcome;
    for (;;) {
        bool ended;
        {
            // A Failed wait counts as not ended, and the loop goes on to the probe and the
            // deadline.
            std::lock_guard guard(starting().lock);
            ended = child.try_wait() == ChildProcess::WaitResult::Ended;
        }
        if (ended) {
            outcome = Outcome::Stopped;
            break;
        }
        // The probe runs without the lock, since it can take up to 300 ms to connect plus 2 s to
        // read.
        auto probe = check_health(port);
        shell::log::debug("server for {}: probe after {}: {}", folder, shell::log::elapsed_since(spawned_at),
                          probe ? "healthy" : probe.error());
        if (probe) {
            outcome = Outcome::Healthy;
            break;
        }
        // The deadline is tested only after a failed probe, so a start can run past it by up to
        // one pause and one probe.
        if (Clock::now() > deadline) {
            std::lock_guard guard(starting().lock);
            child.kill_and_reap();
            outcome = Outcome::TimedOut;
            break;
        }
        std::this_thread::sleep_for(start_pause);
    }
    entry->forget();  // before the child moves out
    shell::log::debug("server for {}: {} after {}", folder,
                      outcome == Outcome::Healthy   ? "healthy"
                      : outcome == Outcome::Stopped ? "stopped (" + exit_status_text(*child.exit_status()) + ")"
                                                    : std::string("not healthy in time, killed"),
                      shell::log::elapsed_since(spawned_at));

    switch (outcome) {
        case Outcome::Healthy:
            return RunningServer{folder, std::move(child), port};
        case Outcome::Stopped:
            return shell::err(fmt::format("The Mirefold server stopped ({}).\n{}", exit_status_text(*child.exit_status()),
                                          log_tail(log)));
        case Outcome::TimedOut:
            break;
    }
    return shell::err(fmt::format("The Mirefold server did not start in time.\n{}", log_tail(log)));
}

// Each listed child is killed and reaped under the lock. Its entry stays in the list until its own
// start_server drops it.
void kill_starting_servers() {
    auto& s = starting();
    std::lock_guard guard(s.lock);
    s.closed = true;
    for (ChildProcess* child : s.children) child->kill_and_reap();
}

bool refusing_server_starts() { return starting().closed; }

}  // namespace mirefold_desktop

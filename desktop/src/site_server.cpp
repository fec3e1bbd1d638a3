/*
 * Starts the site server for a data folder and keeps track of starts under way; the port choice,
 * health probe and log reading it needs are in the same unit. start_server_within creates the
 * folder, picks a port from the folder's hash, empties server.log and hands its descriptor to the
 * server as stdout and stderr. It then spawns the server under the StartingServers lock. It loops
 * over try_wait, probe_health, the deadline and a pause until the server is healthy, has stopped
 * or is killed. Failures carry the log's last lines from log_tail. StartingEntry keeps the child
 * listed so that kill_starting_servers can end it meanwhile.
 */
#include "site_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "file_text.h"
#include "folders.h"
#include "identity.h"
#include "shell/paths.h"
#include "shell/utf8.h"
#include "text.h"
#include "unique_fd.h"

extern char** environ;

namespace mirefold_desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// These feed candidate_port: a 32-bit FNV-1a hash of the folder, mapped into ports 41000 to 48999.
constexpr uint32_t fnv_offset_basis = 2166136261u;
constexpr uint32_t fnv_prime = 16777619u;
constexpr uint16_t port_base = 41000;
constexpr uint32_t port_span = 8000;
// The connect and the whole reply are bounded separately: a probe waits at most 300 ms to connect
// and 2 s for the reply.
constexpr auto connect_timeout = 300ms;
constexpr auto receive_timeout = 2s;
// The request uses HTTP/1.0 without keep-alive. A server that follows it closes the connection
// after the reply, which ends the receive loop when recv returns 0.
constexpr std::string_view health_request = "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view healthy_status = "HTTP/1.1 200";
constexpr std::string_view healthy_marker = "\"server\":true";
// The tail window starts at 64 KiB and doubles up to 4 MiB (64K, 128K, 256K, 512K, 1M, 2M, 4M), so
// the log's end is read at most seven times.
constexpr size_t tail_lines = 4;
constexpr size_t tail_window_start = 64 * 1024;
constexpr size_t tail_window_cap = 4 * 1024 * 1024;
// A health reply is a few hundred bytes; what comes after this is not read.
constexpr size_t reply_cap = 1024 * 1024;
constexpr const char* loopback = "127.0.0.1";

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A listening socket on 127.0.0.1:port, or none.
UniqueFd listen_on(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
    if (::listen(fd.get(), 128) != 0) return UniqueFd();
    return fd;
}

// A non-blocking connect normally fails with EINPROGRESS, and an EINTR is treated the same way
// since the connect goes on in the background. poll waits for writability until the limit, and
// SO_ERROR gives the outcome, as a refused connect also makes the socket writable. Any failure, a
// time-out included, is just false.
bool connect_within(int fd, uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in addr = loopback_address(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    auto until = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms) return false;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
        return error == 0;
    }
}

// The shell's environment with our two variables set, replacing any values they had.
std::vector<std::string> server_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        // Inherited values of either variable are dropped, so each appears exactly once, with the
        // values added below.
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
    // kill runs under the lock, so it cannot interleave with the start loop's try_wait or with
    // kill_starting_servers.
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

uint16_t candidate_port(std::string_view folder) {
    uint32_t hash = fnv_offset_basis;
    for (unsigned char byte : folder) {
        hash ^= byte;
        hash *= fnv_prime;
    }
    // hash % 8000 is 0 to 7999; a remainder of 7999 gives port 48999.
    return static_cast<uint16_t>(port_base + hash % port_span);
}

uint16_t preferred_port(std::string_view folder) {
    uint16_t candidate = candidate_port(folder);
    // The test socket is a temporary that closes at the end of this statement, leaving the port
    // free for the server.
    if (listen_on(candidate)) return candidate;
    UniqueFd any = listen_on(0);
    if (!any) return candidate;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(any.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return candidate;
    return ntohs(addr.sin_port);
}

bool probe_health(uint16_t port) {
    // The socket is non-blocking only so that connect_within can bound the connect. The flag is
    // cleared next, so send and recv block, and recv is bounded by SO_RCVTIMEO.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (!connect_within(fd.get(), port, connect_timeout)) return false;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;

    std::string_view rest = health_request;
    while (!rest.empty()) {
        // MSG_NOSIGNAL: a send to a closed peer fails with EPIPE instead of raising SIGPIPE in the
        // app.
        ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }

    // The receive time-out bounds the whole reply, not each wait for data, so
    // a server that trickles bytes cannot hold the start past its deadline.
    const auto receive_until = Clock::now() + receive_timeout;
    std::string reply;
    char buf[4096];
    // The cap is tested before each read, so the reply can end up to one 4096-byte buffer past it.
    while (reply.size() < reply_cap) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(receive_until - Clock::now());
        if (left <= 0us) break;
        // Each recv waits only for what is left of the deadline; for example, 1,500,000 us left
        // gives 1 s and 500,000 us.
        timeval wait{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed, timed out or failed: keep what came
        reply.append(buf, static_cast<size_t>(n));
    }
    // An empty reply passes the UTF-8 test but fails starts_with, so it counts as unhealthy. The
    // marker is matched anywhere in the reply, byte for byte.
    if (!shell::utf8::is_valid(reply)) return false;
    return reply.starts_with(healthy_status) && reply.find(healthy_marker) != std::string::npos;
}

fs::path server_log_path() {
    if (auto dir = shell::paths::app_log_dir(std::string(bundle_identifier))) return *dir / "server.log";
    // Without an app log folder, the log goes to a fixed mirefold folder under the temporary
    // folder.
    return shell::paths::temp_dir() / "mirefold" / "server.log";
}

namespace {

// The non-blank lines of `text`, untrimmed, without their line endings.
std::vector<std::string_view> kept_lines(std::string_view text) {
    std::vector<std::string_view> kept;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // Only a line ended by \n loses a trailing \r, so CRLF endings are stripped.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!is_blank(line)) kept.push_back(line);
    }
    return kept;
}

}  // namespace

// Reads only the end of the log, however large the server made it: a window
// that doubles until it holds enough lines, up to a cap. A line that begins
// before the window is left out.
std::string log_tail(const fs::path& file) {
    for (size_t window = tail_window_start;; window *= 2) {
        shell::Result<FileText> log = read_regular_file_end(file, window);
        if (!log || !log->has_text()) return "";
        std::string_view text = log->text;
        const bool whole = log->whole;
        if (!whole) {
            // A window that does not hold the whole file likely starts mid-line, so everything up
            // to the first \n is dropped; with no \n at all, nothing remains.
            size_t lf = text.find('\n');
            text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        }
        if (!shell::utf8::is_valid(text)) return "";
        std::vector<std::string_view> kept = kept_lines(text);
        // With too few lines in a partial window, the loop retries with twice the window. For
        // example, 2 lines found in 64 KiB lead to a 128 KiB read; at 4 MiB, the lines found so
        // far are used.
        if (kept.size() < tail_lines && !whole && window < tail_window_cap) continue;
        size_t from = kept.size() > tail_lines ? kept.size() - tail_lines : 0;
        std::string out;
        for (size_t i = from; i < kept.size(); ++i) {
            if (i > from) out += '\n';
            out += kept[i];
        }
        return out;
    }
}

std::string create_failure_text(const std::string& folder, const std::string& os_text) {
    return fmt::format("Can't create {}: {}", folder, os_text);
}

std::string start_failure_text(const std::string& why) { return "Can't start the Mirefold server: " + why; }

shell::Result<RunningServer> start_server(const std::string& folder) {
    return start_server_within(folder, start_deadline);
}

shell::Result<RunningServer> start_server_within(const std::string& folder, Clock::duration deadline_after) {
    // A folder for which names_no_file is true fails with the EINVAL text before anything is
    // created.
    if (names_no_file(folder)) return shell::err(create_failure_text(folder, shell::os_error_text(EINVAL)));
    if (auto made = create_folder_all(folder); !made) return shell::err(create_failure_text(folder, made.error()));

    uint16_t port = preferred_port(folder);

    fs::path log = server_log_path();
    SHELL_TRY(create_folder_all(log.parent_path()));
    // O_TRUNC empties what the previous start wrote, so log_tail shows only this run.
    UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return shell::err(shell::last_os_error());
    // This is a second descriptor for the same open file. stdout and stderr share one offset, so
    // their writes follow each other instead of overwriting each other.
    UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!err) return shell::err(shell::last_os_error());

    auto exe = shell::paths::current_exe();
    if (!exe) return shell::err(exe.error());
    fs::path exe_dir = exe->parent_path();
    if (exe_dir.empty()) return shell::err("No executable folder");
    fs::path server = exe_dir / "mirefold";
    struct stat st {};
    if (::stat(server.c_str(), &st) != 0) {
        return shell::err(fmt::format("The Mirefold server is missing from the app ({}).", shell::paths::display(server)));
    }

    const std::vector<std::string> arguments = {"--data", folder, "--port", std::to_string(port), "--host", loopback};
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
    // The deadline counts from the spawn, so folder creation, port choice and log opening are not
    // part of it.
    const auto deadline = Clock::now() + deadline_after;

    enum class Outcome { Healthy, Stopped, TimedOut };
    Outcome outcome;
    for (;;) {
        bool ended;
        {
            std::lock_guard guard(starting().lock);
            // A Failed wait counts as not ended, and the loop goes on to the probe.
            ended = child.try_wait() == ChildProcess::WaitResult::Ended;
        }
        if (ended) {
            outcome = Outcome::Stopped;
            break;
        }
        // The probe runs without the lock, as one probe can take about 2.3 s.
        if (probe_health(port)) {
            outcome = Outcome::Healthy;
            break;
        }
        // The deadline is tested only after a failed probe, so a start can overrun it by up to one
        // pause and one probe.
        if (Clock::now() > deadline) {
            std::lock_guard guard(starting().lock);
            child.kill_and_reap();
            outcome = Outcome::TimedOut;
            break;
        }
        std::this_thread::sleep_for(start_pause);
    }
    entry->forget();  // before the child moves out

    switch (outcome) {
        case Outcome::Healthy:
            return RunningServer{folder, std::move(child), port};
        case Outcome::Stopped:
            // Stopped comes only from try_wait returning Ended, which keeps the status, so the
            // status is set here.
            return shell::err(fmt::format("The Mirefold server stopped ({}).\n{}", exit_status_text(*child.exit_status()),
                                          log_tail(log)));
        case Outcome::TimedOut:
            break;
    }
    return shell::err(fmt::format("The Mirefold server did not start in time.\n{}", log_tail(log)));
}

void kill_starting_servers() {
    auto& s = starting();
    std::lock_guard guard(s.lock);
    s.closed = true;
    // Entries stay listed; each start_server removes its own when its loop ends or its entry is
    // destroyed.
    for (ChildProcess* child : s.children) child->kill_and_reap();
}

bool server_starts_closed() { return starting().closed; }

}  // namespace mirefold_desktop

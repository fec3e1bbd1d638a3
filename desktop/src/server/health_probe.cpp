/*
 * Checks whether a server on a loopback port answers its health request, and says why not when it
 * does not. A non-blocking socket lets connect_within bound the connect with poll. The socket is
 * then made blocking for the send and receive loops, and the receive is bounded by one overall
 * deadline and a size cap. The gathered reply is tested in turn for being non-empty, valid UTF-8,
 * starting with the expected status line and holding the marker, and the first test that fails
 * names the error. probe_health reduces that result to a bool.
 */
#include "server/health_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "server/health_path.h"
#include "server/server_port.h"
#include "shell/utf8.h"
#include "unique_fd.h"

namespace mirefold_desktop {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto connect_timeout = 300ms;
constexpr auto receive_timeout = 2s;
constexpr std::string_view healthy_status = "HTTP/1.1 200";
constexpr std::string_view healthy_marker = "\"server\":true";
// A health reply is a few hundred bytes; what comes after this is not read.
constexpr size_t reply_cap = 1024 * 1024;

// A non-blocking connect normally fails with EINPROGRESS. An EINTR is handled the same way, since
// the connect goes on in the background. poll then waits for writability until the limit, and the
// connect's own outcome is read from SO_ERROR, because a refused connect also makes the socket
// writable.
shell::Result<void> connect_within(int fd, uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in addr = loopback_address(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return {};
    if (errno != EINPROGRESS && errno != EINTR) return shell::err(shell::last_os_error());
    auto until = Clock::now() + limit;
    for (;;) {
        // The time left is cut to whole milliseconds, so less than 1 ms left counts as none: 0.8
        // ms becomes 0 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms) return shell::err("no connection in time");
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return shell::err(shell::last_os_error());
        if (r == 0) return shell::err("no connection in time");
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return shell::err(shell::last_os_error());
        if (error != 0) return shell::err(shell::os_error_text(error));
        return {};
    }
}

}  // namespace

bool probe_health(uint16_t port) { return check_health(port).ok(); }

shell::Result<void> check_health(uint16_t port) {
    // The socket is non-blocking only so that the connect can be bounded. The flag is cleared once
    // connected, so send and recv block, and recv is bounded by SO_RCVTIMEO instead.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return shell::err(shell::last_os_error());
    SHELL_TRY(connect_within(fd.get(), port, connect_timeout));
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return shell::err(shell::last_os_error());

    const std::string request = fmt::format("GET {} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", health_path);
    std::string_view rest = request;
    while (!rest.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE rather than raise SIGPIPE in
        // the app.
        ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return shell::err(n < 0 ? shell::last_os_error() : std::string("the request was not sent"));
        rest.remove_prefix(static_cast<size_t>(n));
    }

    // The receive time-out bounds the whole reply, not each wait for data, so
    // a server that trickles bytes cannot hold the start past its deadline.
    const auto receive_until = Clock::now() + receive_timeout;
    std::string reply;
    char buf[4096];
    while (reply.size() < reply_cap) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(receive_until - Clock::now());
        if (left <= 0us) break;
        // Each recv may wait only for what is left of the deadline; for example, 1,500,000 us left
        // gives a timeval of 1 s and 500,000 us.
        timeval wait{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed, timed out or failed: keep what came
        reply.append(buf, static_cast<size_t>(n));
    }
    if (reply.empty()) return shell::err("no reply");
    if (!shell::utf8::is_valid(reply)) return shell::err("the reply is not UTF-8");
    if (!reply.starts_with(healthy_status))
        return shell::err(fmt::format("the reply is not {}", healthy_status));
    if (reply.find(healthy_marker) == std::string::npos)
        return shell::err(fmt::format("the reply does not say {}", healthy_marker));
    return {};
}

}  // namespace mirefold_desktop

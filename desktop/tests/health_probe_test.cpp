/*
 * Tests probe_health against CannedServer, a one-connection server on an ephemeral loopback port
 * that replies with fixed bytes. The tests check which replies count as healthy, the exact request
 * the probe sends, and how long it takes when nothing listens or the peer keeps the connection
 * open. Each CannedServer binds in its constructor and serves on its own thread. request() and the
 * destructor join that thread, so the recorded request is complete and the socket is closed before
 * the next case starts.
 */
#include "server/health_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/health_path.h"
#include "server/server_port.h"
#include "unique_fd.h"

namespace mirefold_desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// A one-connection TCP server on 127.0.0.1 that answers with canned bytes and
// may keep the connection open afterwards. Every wait in it is bounded.
class CannedServer {
public:
    // Port 0 lets the system pick a free port, and bound_port reads it back. A result of 0 throws
    // before any thread exists. hold is how long the connection stays open after the reply.
    explicit CannedServer(std::string reply, std::chrono::milliseconds hold = 0ms)
        : m_reply(std::move(reply)), m_hold(hold) {
        m_listener = listen_on(0);
        m_port = bound_port(m_listener);
        if (m_port == 0) throw std::runtime_error("canned server can't listen");
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t port() const { return m_port; }
    // What the client sent; valid once the exchange is over.
    std::string request() {
        if (m_thread.joinable()) m_thread.join();
        return m_request;
    }

private:
    // Waits up to 5 s for one client. It then reads in 100 ms polls until the blank line that ends
    // the headers, until the client closes, or until 3 s pass. The reply is sent in every one of
    // these cases.
    void serve() {
        pollfd p{m_listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return;
        UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) return;
        auto until = Clock::now() + 3s;
        char buf[256];
        while (m_request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
            pollfd q{fd.get(), POLLIN, 0};
            if (::poll(&q, 1, 100) != 1) continue;
            ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            m_request.append(buf, static_cast<size_t>(n));
        }
        ::send(fd.get(), m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        // The accepted socket stays open for m_hold and is closed when fd leaves scope.
        std::this_thread::sleep_for(m_hold);
    }

    std::string m_reply;
    std::chrono::milliseconds m_hold;
    UniqueFd m_listener;
    uint16_t m_port = 0;
    std::string m_request;
    std::thread m_thread;
};

TEST(ProbeHealth, JudgesTheReply) {
    struct Case {
        const char* what;
        std::string reply;
        bool healthy;
    };
    const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    // The cases show that the probe accepts only an "HTTP/1.1 200" status line. The reply must
    // also be valid UTF-8 and hold the exact bytes "server":true anywhere, even in a header. With
    // a blank after the colon, the reply is judged unhealthy.
    const Case cases[] = {
        {"healthy", ok_head + R"({"server":true,"version":"1"})", true},
        {"marker in a header", "HTTP/1.1 200 OK\r\nX-Status: \"server\":true\r\n\r\n", true},
        {"blank after the colon", ok_head + R"({"server": true})", false},
        {"HTTP/1.0 status line", "HTTP/1.0 200 OK\r\n\r\n" R"({"server":true})", false},
        {"other status", "HTTP/1.1 503 Service Unavailable\r\n\r\n" R"({"server":true})", false},
        {"not UTF-8", ok_head + R"({"server":true})" + "\xFF", false},
        {"shorter than a status line", "HTTP/1.1 20", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        CannedServer server(c.reply);
        EXPECT_EQ(probe_health(server.port()), c.healthy) << c.what;
        // Every case must receive exactly one HTTP/1.0 GET of health_path with a Host header, even
        // when the reply is judged unhealthy.
        EXPECT_EQ(server.request(), fmt::format("GET {} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", health_path)) << c.what;
    }
}

TEST(ProbeHealth, NothingListeningIsNotHealthy) {
    UniqueFd once = listen_on(0);
    const uint16_t port = bound_port(once);
    ASSERT_NE(port, 0);
    once.close();  // bound once, so nobody else is on it now
    auto start = Clock::now();
    EXPECT_FALSE(probe_health(port));
    // A refused connection must fail at once instead of waiting for a time-out.
    EXPECT_LT(Clock::now() - start, 300ms);
}

// The probe reads until the peer closes or its receive time-out ends. With the connection held for
// 2.5 s, a healthy answer therefore arrives no sooner than 1.9 s and before 3 s.
TEST(ProbeHealth, AConnectionHeldOpenEndsAfterTheReceiveTimeOut) {
    const std::string healthy = "HTTP/1.1 200 OK\r\n\r\n" R"({"server":true})";
    {
        CannedServer server(healthy, 2500ms);
        auto start = Clock::now();
        EXPECT_TRUE(probe_health(server.port()));
        auto took = Clock::now() - start;
        EXPECT_GE(took, 1900ms);
        EXPECT_LT(took, 3000ms);
    }
    {
        // With no reply and the same hold, the result is false, still within 3 s.
        CannedServer silent("", 2500ms);
        auto start = Clock::now();
        EXPECT_FALSE(probe_health(silent.port()));
        EXPECT_LT(Clock::now() - start, 3000ms);
    }
}

}  // namespace
}  // namespace mirefold_desktop

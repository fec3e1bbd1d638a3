#include "server_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace mirefold_desktop {
namespace {

TEST(PreferredPort, HashesTheFolderTextExactlyAsGiven) {
    struct Case {
        std::string folder;
        uint16_t port;
    };
    for (const Case& c : {Case{"", 41261}, Case{"abc", 41331}, Case{"/a/b", 45364}, Case{"/a/b/", 46529}}) {
        EXPECT_EQ(candidate_port(c.folder), c.port) << '"' << c.folder << '"';
    }
    EXPECT_EQ(preferred_port("abc"), 41331);
}

TEST(PreferredPort, AHeldPortGivesOneTheSystemPicks) {
    const std::string folder = "/held/port/folder";
    uint16_t candidate = candidate_port(folder);
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(candidate);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    uint16_t port = preferred_port(folder);
    EXPECT_NE(port, candidate);
    EXPECT_NE(port, 0);
    ::close(holder);
}

}  // namespace
}  // namespace mirefold_desktop

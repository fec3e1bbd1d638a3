/*
 * Picks the loopback port the site server listens on and builds its address. candidate_port hashes
 * the folder text with 32-bit FNV-1a, so a folder gets the same port on every start unless that
 * port is taken. preferred_port tests the port by listening on it briefly, and otherwise takes one
 * the system assigns.
 */
#include "server/server_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <fmt/format.h>

namespace mirefold_desktop {

namespace {

constexpr uint32_t fnv_offset_basis = 2166136261u;
constexpr uint32_t fnv_prime = 16777619u;
constexpr uint16_t port_base = 41000;
constexpr uint32_t port_span = 8000;

}  // namespace

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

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

uint16_t bound_port(const UniqueFd& socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

uint16_t candidate_port(std::string_view folder) {
    uint32_t hash = fnv_offset_basis;
    for (unsigned char byte : folder) {
        hash ^= byte;
        hash *= fnv_prime;
    }
    // The remainder is 0 to 7999, so the port lies between 41000 and 48999; a remainder of 7999
    // gives 48999.
    return static_cast<uint16_t>(port_base + hash % port_span);
}

uint16_t preferred_port(std::string_view folder) {
    uint16_t candidate = candidate_port(folder);
    // The test socket is a temporary that closes at the end of this statement, so the port is free
    // again for the server.
    if (listen_on(candidate)) return candidate;
    UniqueFd any = listen_on(0);
    uint16_t picked = any ? bound_port(any) : 0;
    return picked != 0 ? picked : candidate;
}

std::string server_address(uint16_t port, std::string_view path) {
    return fmt::format("http://{}:{}{}", loopback_host, port, path);
}

}  // namespace mirefold_desktop

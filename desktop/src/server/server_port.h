#pragma once
// Where the site server listens: a port on 127.0.0.1 chosen from its folder.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace mirefold_desktop {

// The server listens on this address only.
inline constexpr const char* loopback_host = "127.0.0.1";

// 41000 + the folder text's 32-bit FNV-1a hash mod 8000.
uint16_t candidate_port(std::string_view folder);
// The candidate when it is free on 127.0.0.1, else one the system picks.
uint16_t preferred_port(std::string_view folder);

// "http://127.0.0.1:{port}{path}": a page of the server on `port`.
std::string server_address(uint16_t port, std::string_view path);

// 127.0.0.1:port as a socket address.
sockaddr_in loopback_address(uint16_t port);

// A socket listening on 127.0.0.1:port (0: one the system picks), or none
// when the port is taken.
UniqueFd listen_on(uint16_t port);
// The port `socket` is bound to; 0 when it cannot be read.
uint16_t bound_port(const UniqueFd& socket);

}  // namespace mirefold_desktop

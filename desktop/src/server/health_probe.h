#pragma once
// Asking the site server whether it is up.

#include <cstdint>

#include "shell/result.h"

namespace mirefold_desktop {

// One GET of health_path on 127.0.0.1:port: healthy when the reply is UTF-8,
// starts with "HTTP/1.1 200" and holds "server":true. Bounded to a connect
// within 300 ms and a reply within 2 s.
bool probe_health(uint16_t port);

// The same probe; an error says why the server is not healthy (for the trace).
shell::Result<void> check_health(uint16_t port);

}  // namespace mirefold_desktop

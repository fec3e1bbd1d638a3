#pragma once
// The site server `mirefold`: starting it next to our own executable, and
// the starts under way when the app quits. Its port, health probe and log
// have headers of their own, included here for users of the whole server.

#include <chrono>
#include <cstdint>
#include <string>

#include "server/child_process.h"
#include "server/health_probe.h"
#include "server/server_log.h"
#include "server/server_port.h"
#include "shell/result.h"

namespace mirefold_desktop {

struct RunningServer {
    std::string folder;  // exactly as start_server received it
    ChildProcess child;
    uint16_t port = 0;
};

inline constexpr std::chrono::seconds start_deadline{30};
inline constexpr std::chrono::milliseconds start_pause{120};

// Creates the folder, empties server.log, spawns the server next to our own
// executable and waits until it answers healthy, exits, or the deadline passes.
// Blocks for up to 30 s plus one probe.
shell::Result<RunningServer> start_server(const std::string& folder);
// The same with another deadline; for tests only.
shell::Result<RunningServer> start_server_within(const std::string& folder, std::chrono::steady_clock::duration deadline);
// "Can't create {folder}: {OS text}": the failure of the start's first step.
std::string create_failure_text(const std::string& folder, const std::string& os_text);
// "Can't start the Mirefold server: {why}".
std::string start_failure_text(const std::string& why);

// Kills and reaps every server whose start_server has not returned yet, and
// makes later starts fail before they spawn. For the exit of the app.
void kill_starting_servers();
// True once kill_starting_servers has run.
bool refusing_server_starts();

}  // namespace mirefold_desktop

#pragma once
// The site server `mirefold`: choosing its port, starting it with its log,
// probing its health.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "child_process.h"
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
bool server_starts_closed();

// 41000 + the folder text's 32-bit FNV-1a hash mod 8000.
uint16_t candidate_port(std::string_view folder);
// The candidate when it is free on 127.0.0.1, else one the system picks.
uint16_t preferred_port(std::string_view folder);

// One GET /api/health on 127.0.0.1:port.
bool probe_health(uint16_t port);

std::filesystem::path server_log_path();

// The last 4 non-blank lines of a text file joined with "\n"; "" when the file
// is missing, unreadable or not UTF-8.
std::string log_tail(const std::filesystem::path& file);

}  // namespace mirefold_desktop

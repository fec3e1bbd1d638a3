#pragma once
// The benchmark suite's shared pieces: samples, table rows and the bench's
// own throw-away home.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirefold_bench {

namespace fs = std::filesystem;

struct Samples {
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    bool empty() const { return values.empty(); }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    double median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

// One line of the table. The goal, when there is one, is an upper bound on
// the app's median, or on the ratio app / reference when a reference exists.
struct Row {
    std::string measure;
    std::string unit;  // "ms" or "MiB"
    Samples app;
    std::optional<Samples> reference;
    std::optional<double> goal;
    std::string note;
    Samples cpu;  // for what runs in the bench's own process: its CPU time, ms
};

// Folders the bench's programs take as home, data, state and temporary
// folders; all of it under one temporary folder, removed at the end.
struct BenchHome {
    fs::path root;
    fs::path home() const { return root / "home"; }
    fs::path data_home() const { return root / "data"; }
    fs::path state_home() const { return root / "state"; }
    fs::path runtime() const { return root / "run"; }
    fs::path work() const { return root / "work"; }
    fs::path sites_file() const { return data_home() / "com.tallowmarsh.mirefold" / "sites.json"; }
    fs::path server_log() const { return state_home() / "com.tallowmarsh.mirefold" / "server.log"; }
};

// Where the programs under test are (the bench's own folder: build/bin).
struct Programs {
    fs::path app;        // mirefold-desktop
    fs::path reference;  // bench_reference
    fs::path server;     // mirefold, the site server next to the app
};

// A program started by the bench, in a process group of its own; stopped
// (and its group killed) when it goes out of scope. argv[0] is its path.
class Program {
public:
    Program(const std::vector<std::string>& argv, const fs::path& output);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    pid_t pid() const { return m_pid; }
    bool exited();
    // SIGTERM and the program's own exit, then SIGKILL to whatever is left of its group.
    void stop();
    // Children of ended programs come to the bench (the subreaper).
    static void reap_orphans();

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Set by SIGINT or SIGTERM: every wait gives up, and the bench cleans up.
bool stop_requested();

double elapsed_ms(std::chrono::steady_clock::time_point since);
// CPU time of the whole bench process so far, ms.
double process_cpu_ms();

void write_text(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);

// A folder holding a draft.json of about `size` bytes whose site is `name`.
void make_site(const fs::path& folder, const std::string& name, size_t size);
// sites.json text listing these folders, newest first.
std::string registry_text(const std::vector<fs::path>& folders);

// Start-up and memory of the real app against the reference program, runs interleaved.
std::vector<Row> measure_processes(const BenchHome& home, const Programs& programs, int runs);
// The site server alone: spawn to healthy.
Row measure_server(const BenchHome& home, const Programs& programs, int runs);
// The launcher's commands, the registry and the opening of a site, in this process.
std::vector<Row> measure_commands(const BenchHome& home, int runs);

}  // namespace mirefold_bench

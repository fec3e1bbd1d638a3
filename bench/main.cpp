// The benchmark suite: measures the app against a bare WebKitGTK program and
// on its own, prints a Markdown table and writes it to a file.
//
//   mirefold-bench [--runs N] [--only processes|commands] [--out FILE]
//
// Everything it creates lies in one temporary folder, removed at the end.

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "bench.h"
#include "shell/paths.h"

namespace mirefold_bench {

namespace {

// Written by the signal handler and read through stop_requested. The measuring loops check it
// between runs and the waits give up on it, so an interrupt ends the measures early and main
// reports "interrupted" without writing a table.
std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

// The bench's temporary folder and the environment that points into it.
class TempRoot {
public:
    // mkdtemp replaces the six X's in place and makes the folder with mode 0700, which is why the
    // pattern lives in a writable std::string. On failure it returns null and nothing has been
    // created yet.
    TempRoot() {
        std::string pattern = (shell::paths::temp_dir() / "mirefold-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        m_home.root = pattern;
        for (const fs::path& folder : {m_home.home(), m_home.data_home(), m_home.state_home(), m_home.work()})
            fs::create_directories(folder);
        // The runtime folder is made apart so it can be narrowed to owner-only access, the mode
        // the XDG Base Directory rules ask of XDG_RUNTIME_DIR.
        fs::create_directories(m_home.runtime());
        fs::permissions(m_home.runtime(), fs::perms::owner_all);
        // Made now because TMPDIR points at it below. The variables are set in the bench's own
        // environment, so the in-process measures see them and every Program inherits them through
        // environ.
        fs::create_directories(m_home.root / "tmp");
        set("HOME", m_home.home());
        set("XDG_DATA_HOME", m_home.data_home());
        set("XDG_STATE_HOME", m_home.state_home());
        set("XDG_CACHE_HOME", m_home.root / "cache");
        set("XDG_CONFIG_HOME", m_home.root / "config");
        set("XDG_RUNTIME_DIR", m_home.runtime());
        set("TMPDIR", m_home.root / "tmp");
        // No session bus (one would be started and outlive the bench) and no
        // accessibility bus: the same for the app and the reference.
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_home.runtime() / "no-bus").string());
        set("GTK_A11Y", "none");
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. Since main
    // builds the root inside its try, the folder goes both on success and when a measure throws.
    ~TempRoot() {
        std::error_code ignored;
        fs::remove_all(m_home.root, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const BenchHome& home() const { return m_home; }

private:
    static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }
    BenchHome m_home;
};

// Only '"' and '\\' get a backslash before them, so a"b becomes a\"b. Control characters and
// non-ASCII bytes pass through unchanged.
std::string escape_json(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Three precisions by size: 123.456 ms prints 123.5, 4.5678 prints 4.57 and 0.1234 prints 0.123.
// MiB values always keep one decimal, whatever their size.
std::string number(double value, const std::string& unit) {
    if (unit == "MiB" || value >= 100) return fmt::format("{:.1f}", value);
    if (value >= 1) return fmt::format("{:.2f}", value);
    return fmt::format("{:.3f}", value);
}

// The empty check comes first because min and max dereference the first element.
std::string spread(const Samples& samples, const std::string& unit) {
    if (samples.empty()) return "–";
    return fmt::format("{} / **{}** / {} {}", number(samples.min(), unit), number(samples.median(), unit),
                       number(samples.max(), unit), unit);
}

// Runs alternate, so the i-th runs of both make a pair: the median of the
// pairs' ratios holds when the machine's speed drifts during the bench.
double ratio_of_pairs(const Samples& app, const Samples& reference) {
    // With unequal counts it falls back to the ratio of medians. Example: app {10, 12} and
    // reference {8, 10} give pair ratios 1.25 and 1.2, so the result is their median, 1.225.
    if (app.values.size() != reference.values.size()) return app.median() / reference.median();
    Samples ratios;
    for (size_t i = 0; i < app.values.size(); ++i) ratios.add(app.values[i] / reference.values[i]);
    return ratios.median();
}

std::string table(const std::vector<Row>& rows, int runs) {
    std::ostringstream out;
    char date[64];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    // Stays 0 if getloadavg fails, since its result is not checked.
    double load[1] = {0};
    ::getloadavg(load, 1);
    out << "# Mirefold desktop benchmarks\n\n"
        << fmt::format("{}, {} processors, load average {:.1f} at the end; {} runs a measure "
                       "(app and reference interleaved), after one run not counted.\n\n",
                       date, ::sysconf(_SC_NPROCESSORS_ONLN), load[0], runs)
        << "| measure | app: min / **median** / max | CPU time, median | reference: min / **median** / max | ratio | "
           "goal | note |\n"
        << "| --- | --- | --- | --- | --- | --- | --- |\n";
    for (const Row& row : rows) {
        std::string ratio = "", goal = "";
        // A ratio needs both sides measured. A reference that is present but empty counts as none
        // for the ratio and the goal, while its column still shows a dash.
        bool has_reference = row.reference && !row.reference->empty() && !row.app.empty();
        double value = 0;
        if (has_reference) {
            value = ratio_of_pairs(row.app, *row.reference);
            ratio = fmt::format("{:.3f}", value);
        } else if (!row.app.empty()) {
            value = row.app.median();
        }
        // The goal is compared with the ratio when there is one, else with the app's median in the
        // row's unit. Goal 1.05 against a ratio of 1.032 reads met; goal 30 against a median of
        // 34.2 ms reads not met.
        if (row.goal && !row.app.empty()) {
            bool met = value <= *row.goal;
            goal = has_reference ? fmt::format("≤ {:.2f} × reference: {}", *row.goal, met ? "met" : "**not met**")
                                 : fmt::format("≤ {} {}: {}", *row.goal, row.unit, met ? "met" : "**not met**");
        }
        // Seven cells to match the header. The CPU cell is blank for rows without CPU samples, and
        // the reference cell is blank only when the row has no reference at all.
        out << "| " << row.measure << " | " << spread(row.app, row.unit) << " | "
            << (row.cpu.empty() ? "" : number(row.cpu.median(), "ms") + " ms") << " | "
            << (row.reference ? spread(*row.reference, row.unit) : "") << " | " << ratio << " | " << goal << " | "
            << row.note << " |\n";
    }
    return out.str();
}

}  // namespace

bool stop_requested() { return stopping; }

// CLOCK_PROCESS_CPUTIME_ID sums every thread of the bench, so the in-process measures include the
// app's main thread and any workers.
double process_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The stream is a temporary, flushed and closed at the end of the statement, so the file is
// complete when write_text returns. A failure to open or write is not reported.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing or unreadable file gives an empty string rather than an error, which the polling waits
// and the /proc readers rely on once a process has gone.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A draft as a site builder keeps one: the site's settings, then pages of
// blocks whose text has quotes, escapes and some non-ASCII letters.
void make_site(const fs::path& folder, const std::string& name, size_t size) {
    std::string draft = "{\"version\":3,\"site\":{\"name\":\"" + escape_json(name) +
                        "\",\"tagline\":\"A site made with Mirefold\",\"theme\":{\"accent\":\"#3b5bdb\","
                        "\"font\":\"Inter\",\"scale\":1.125}},\"pages\":[";
    // Written as it grows: a draft of hundreds of MiB is never held whole.
    fs::create_directories(folder);
    std::ofstream out(folder / "draft.json", std::ios::binary | std::ios::trunc);
    size_t written = 0;
    // Whole pages are added while the flushed bytes plus the pending text stay under size, so the
    // file ends at the first page boundary past size. One page of 20 blocks already passes 2000
    // bytes, so the small sites hold a single page.
    for (int page = 0; written + draft.size() < size; ++page) {
        // Pending text over 1 MiB goes to the file first and written counts it, so memory stays
        // near 1 MiB plus one page even for the 512 MiB draft.
        if (draft.size() > (1u << 20)) {
            out << draft;
            written += draft.size();
            draft.clear();
        }
        if (page > 0) draft += ',';
        draft += fmt::format("{{\"id\":\"page-{0}\",\"title\":\"Page {0}\",\"slug\":\"page-{0}\",\"blocks\":[", page);
        for (int block = 0; block < 20; ++block) {
            if (block > 0) draft += ',';
            draft += fmt::format(
                "{{\"type\":\"core/paragraph\",\"id\":\"b-{0}-{1}\",\"attrs\":{{\"align\":\"left\",\"fontSize\":16,"
                "\"width\":0.75,\"hidden\":false,\"anchor\":null}},\"html\":\"<p>Paragraph {1}: Lorem ipsum dolor "
                "sit amet, \\\"consectetur\\\" adipiscing elit \xE2\x80\x94 caf\xC3\xA9, na\xC3\xAFve, "
                "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x9C\x93. Sed do eiusmod tempor incididunt ut labore et "
                "dolore magna aliqua.\\n</p>\"}}",
                page, block);
        }
        draft += "]}";
    }
    // Closes the page list and the root object; the last pending text is then written, and the
    // stream closes on return.
    draft += "]}";
    out << draft;
}

// Entries are named "Stored i" and carry an opened time that falls by one per entry, so the first
// folder given is the newest. Paths are escaped as JSON strings.
std::string registry_text(const std::vector<fs::path>& folders) {
    std::string text = "{\"sites\":[";
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) text += ',';
        text += fmt::format("{{\"path\":\"{}\",\"name\":\"Stored {}\",\"opened\":{}}}", escape_json(folders[i]),
                            i, 1765800000 - i);
    }
    return text + "]}";
}

}  // namespace mirefold_bench

int main(int argc, char** argv) {
    using namespace mirefold_bench;
    int runs = 15;
    fs::path out;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            // A value atoi cannot read gives 0 and, like any negative, is raised to 1 run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "--only" && i + 1 < argc && (std::string_view(argv[i + 1]) == "processes" ||
                                                        std::string_view(argv[i + 1]) == "commands")) {
            only = argv[++i];
        } else {
            // An unknown option, a missing value or an --only value other than the two names ends
            // here with status 2.
            std::cerr << "usage: mirefold-bench [--runs N] [--only processes|commands] [--out FILE]\n";
            return 2;
        }
    }
    // The programs and the default output are found from the bench's own executable: with it in
    // build/bin, results go to build/bench/results.md.
    fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    if (out.empty()) out = bin.parent_path() / "bench" / "results.md";
    Programs programs{bin / "mirefold-desktop", bin / "bench_reference", bin / "mirefold"};
    for (const fs::path& program : {programs.app, programs.reference, programs.server}) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::cerr << "mirefold-bench: " << program << " is missing; build it first (tools/bench.sh does)\n";
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Whatever the programs leave behind is reparented to the bench and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    try {
        TempRoot root;
        std::vector<Row> rows;
        // --only commands skips this block and --only processes skips the commands block. The
        // server row is measured in every mode because the shell's part of an opening is derived
        // from it.
        if (only != "commands") {
            std::cerr << "mirefold-bench: start-up and memory, app and reference in turn…\n";
            rows = measure_processes(root.home(), programs, runs);
        }
        std::cerr << "mirefold-bench: the site server alone…\n";
        Row server = measure_server(root.home(), programs, runs);
        std::vector<Row> commands;
        if (only != "processes") {
            std::cerr << "mirefold-bench: commands, registry, opening a site…\n";
            commands = measure_commands(root.home(), runs);
        }
        // An interrupted run ends here, before anything is written, so a partial table never
        // replaces the results file.
        if (stop_requested()) throw std::runtime_error("interrupted");
        rows.insert(rows.end(), commands.begin(), commands.end());
        // The shell's part of an opening: the opening less the server's own time.
        for (size_t i = 0; i < rows.size(); ++i) {
            // rfind at position 0 is a prefix test. Example: opening samples of 300 and 310 ms
            // with a server median of 180 ms give shell parts of 120 and 130 ms.
            if (rows[i].measure.rfind("open a site", 0) != 0) continue;
            Row shell_part{"open a site: the shell's part", "ms", {}, std::nullopt, std::nullopt,
                      fmt::format("the opening less the server's median {} ms; the shell waits {} ms between "
                                  "health probes",
                                  number(server.app.median(), "ms"), 120)};
            for (double value : rows[i].app.values) shell_part.app.add(value - server.app.median());
            // Inserts the server row, then the derived row, just after the opening. The loop
            // breaks at once because the insert shifts every later index.
            rows.insert(rows.begin() + static_cast<long>(i) + 1, {server, shell_part});
            break;
        }
        std::string text = table(rows, runs);
        write_text(out, text);
        std::cout << text << "\nWritten to " << out.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mirefold-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

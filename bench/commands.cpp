// The launcher's commands, the registry and the opening of a site, measured
// in this process: the app as start-up builds it, on the headless backend,
// called through the command channel as the launcher page calls it.

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <stdexcept>

#include "app/app_main.h"
#include "bench.h"
#include "app/main_window.h"
#include "sites/registry.h"
#include "shell/mock.h"
#include "shell/testing.h"
#include "unique_fd.h"

namespace mirefold_bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mirefold_desktop::SiteEntry;
using mirefold_desktop::UniqueFd;

shell::Json call(const shell::AppHandle& app, const std::string& command, shell::Json args = shell::Json::object()) {
    auto answer = shell::mock::invoke_wait(app, command, std::move(args), {}, 60s);
    if (!answer) throw std::runtime_error(command + " failed: " + answer.error());
    return *answer;
}

SiteEntry record(int i) {
    std::string name = "Site number " + std::to_string(i);
    return {"/home/someone/Documents/Mirefold/" + name, name, 1765800000u + static_cast<uint64_t>(i)};
}

std::vector<SiteEntry> records(int count) {
    std::vector<SiteEntry> sites;
    for (int i = 0; i < count; ++i) sites.push_back(record(i));
    return sites;
}

// As many records as make a sites.json of `bytes`.
std::vector<SiteEntry> records_of_size(size_t bytes) {
    size_t each = mirefold_desktop::render_config({records(1000)}).size() / 1000;
    return records(static_cast<int>(bytes / each + 1));
}

struct Timed {
    Samples wall, cpu;
};

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
    std::string status = read_text("/proc/self/status");
    size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) throw std::runtime_error("no " + field + " in /proc/self/status");
    return std::stod(status.substr(at + field.size() + 2)) / 1024.0;
}

// How far the process's resident memory rises above where it was while
// `body` runs: the peak is set back to the present size first.
template <class Body>
double peak_growth_mib(Body body) {
    ::malloc_trim(0);  // what earlier runs freed must not hide the growth
    write_text("/proc/self/clear_refs", "5");
    double before = status_mib("VmRSS");
    body();
    return status_mib("VmHWM") - before;
}

// The command runs on the app's main thread while this one waits, so the
// process's CPU time is the command's own: on a busy machine the wall time
// grows, this one hardly.
template <class Body>
Timed time_runs(int runs, Body body) {
    Timed timed;
    body();  // a first run warms up and is not counted
    for (int i = 0; i < runs && !stop_requested(); ++i) {
        double cpu = process_cpu_ms();
        auto started = Clock::now();
        body();
        timed.wall.add(elapsed_ms(started));
        timed.cpu.add(process_cpu_ms() - cpu);
    }
    return timed;
}

}  // namespace

std::vector<Row> measure_commands(const BenchHome& home, int runs) {
    fs::path sites = home.work() / "sites";
    std::vector<fs::path> small, large;
    for (int i = 0; i < 30; ++i) {
        small.push_back(sites / ("small-" + std::to_string(i)));
        large.push_back(sites / ("large-" + std::to_string(i)));
        make_site(small.back(), "Small " + std::to_string(i), 2000);
        make_site(large.back(), "Large " + std::to_string(i), 1 << 20);
    }
    const fs::path first = sites / "open-a", second = sites / "open-b";
    make_site(first, "Open A", 2000);
    make_site(second, "Open B", 2000);

    std::vector<Row> rows;
    shell::App app = mirefold_desktop::build_app(mirefold_desktop::app_builder());
    shell::testing::run_driven(app, mirefold_desktop::on_run_event, [&](const shell::AppHandle& handle) {
        if (!shell::testing::wait_until([&] { return shell::mock::window_record(handle, mirefold_desktop::main_window_label).has_value(); }))
            throw std::runtime_error("window main was never created");

        auto list = [&](const std::string& measure, const std::vector<fs::path>& folders, std::optional<double> goal) {
            write_text(home.sites_file(), registry_text(folders));
            Timed timed = time_runs(runs, [&] {
                shell::Json answer = call(handle, "list_sites");
                if (answer.size() != folders.size()) throw std::runtime_error(measure + ": wrong answer");
            });
            rows.push_back({measure, "ms", timed.wall, std::nullopt, goal, "", timed.cpu});
        };
        list("`list_sites`, 0 sites", {}, std::nullopt);
        list("`list_sites`, 30 sites, small `draft.json`", small, std::nullopt);
        list("`list_sites`, 30 sites, 1 MiB `draft.json` each", large, 30.0);

        auto registry = [&](const std::string& size, const std::vector<SiteEntry>& records) {
            if (!mirefold_desktop::save_sites(records).ok()) throw std::runtime_error("save_sites failed");
            Timed loads = time_runs(runs, [&] {
                if (mirefold_desktop::load_sites().size() != records.size()) throw std::runtime_error("load_sites");
            });
            Timed saves = time_runs(runs, [&] {
                if (!mirefold_desktop::save_sites(records).ok()) throw std::runtime_error("save_sites failed");
            });
            rows.push_back({"`load_sites`, " + size, "ms", loads.wall, std::nullopt, std::nullopt, "", loads.cpu});
            rows.push_back({"`save_sites`, " + size, "ms", saves.wall, std::nullopt, std::nullopt,
                            "written to a new file, flushed to disk, renamed over", saves.cpu});
        };
        registry("30 records", records(30));
        const std::vector<SiteEntry> large_registry = records_of_size(10u << 20);
        registry("10 MiB file", large_registry);

        // A file that reads as empty after 10 MiB of nesting in a skipped
        // member, against the normal 10 MiB registry, interleaved.
        const std::string normal_text = mirefold_desktop::render_config({large_registry});
        const std::string nested_text = "{\"sites\":[],\"x\":" + std::string(normal_text.size(), '[');
        Samples nested_ms, normal_ms, nested_mib, normal_mib;
        auto load_of = [&](const std::string& text, size_t expected, Samples& ms, Samples& mib) {
            write_text(home.sites_file(), text);
            auto load = [&] {
                if (mirefold_desktop::load_sites().size() != expected) throw std::runtime_error("load_sites");
            };
            // Timed on its own: giving memory back for the peak's sake makes the next load slower.
            auto started = Clock::now();
            load();
            ms.add(elapsed_ms(started));
            mib.add(peak_growth_mib(load));
        };
        load_of(nested_text, 0, nested_ms, nested_mib);  // warm-up, not counted
        nested_ms = {}, nested_mib = {};
        for (int i = 0; i < runs && !stop_requested(); ++i) {
            load_of(normal_text, large_registry.size(), normal_ms, normal_mib);
            load_of(nested_text, 0, nested_ms, nested_mib);
        }
        rows.push_back({"`load_sites`, 10 MiB of `[` in a skipped member", "ms", nested_ms, normal_ms, std::nullopt,
                        "reference: the 10 MiB registry"});
        rows.push_back({"peak memory growth, `load_sites`, 10 MiB of `[` in a skipped member", "MiB", nested_mib,
                        normal_mib, std::nullopt, "reference: the 10 MiB registry; the file's text itself is 10 MiB"});

        // Opening switches between two sites, so each opening starts a server.
        int turn = 0;
        Timed opens = time_runs(runs, [&] {
            call(handle, "open_site", {{"path", (turn++ % 2 ? second : first).string()}});
        });
        rows.push_back({"open a site: `open_site` call to the editor's load asked", "ms", opens.wall, std::nullopt,
                        std::nullopt, "stops the other site's server, starts this one's"});
        fs::path running = turn % 2 ? first : second;  // the one opened last
        Timed reopens = time_runs(runs, [&] { call(handle, "open_site", {{"path", running.string()}}); });
        rows.push_back({"reopen a running site", "ms", reopens.wall, std::nullopt, std::nullopt,
                        "its server is reused"});

        // Another process holds the registry's file lock for 3 s; an opening's
        // registry step waits for it, and the launcher lists the sites. The
        // main thread's longest stall: the slowest answer to a call it answers
        // at once (sites_folder), asked again and again meanwhile.
        const fs::path lock_file = mirefold_desktop::sites_lock_file();
        auto lock_is_held = [&] {
            UniqueFd probe(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            return probe && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0;
        };
        Samples stalls;
        for (int i = 0; i <= runs && !stop_requested(); ++i) {
            Program holder({"/usr/bin/flock", "-x", lock_file.string(), "sleep", "3"}, home.work() / "flock.log");
            auto until = Clock::now() + 5s;
            while (!lock_is_held() && Clock::now() < until) std::this_thread::sleep_for(5ms);
            auto opening = shell::mock::invoke(handle, "open_site", {{"path", running.string()}});
            std::this_thread::sleep_for(100ms);  // the opening reaches the lock
            auto listing = shell::mock::invoke(handle, "list_sites");
            double longest = 0;
            while (listing.wait_for(0s) != std::future_status::ready ||
                   opening.wait_for(0s) != std::future_status::ready) {
                auto asked = Clock::now();
                call(handle, "sites_folder");
                longest = std::max(longest, elapsed_ms(asked));
            }
            if (i > 0) stalls.add(longest);  // the first is not counted
        }
        rows.push_back({"main thread's longest stall: registry locked 3 s by another process, `list_sites` called",
                        "ms", stalls, std::nullopt, 50.0, "an opening's registry step waits for the lock meanwhile"});

        // One draft of 512 MiB among 30 sites.
        const fs::path huge = sites / "huge";
        make_site(huge, "Huge", 512u << 20);
        std::vector<fs::path> with_huge(small.begin(), small.begin() + 29);
        with_huge.insert(with_huge.begin() + 10, huge);
        write_text(home.sites_file(), registry_text(with_huge));
        Samples growth;
        call(handle, "list_sites");  // warm-up, not counted
        for (int i = 0; i < runs && !stop_requested(); ++i)
            growth.add(peak_growth_mib([&] { call(handle, "list_sites"); }));
        rows.push_back({"peak memory growth, `list_sites`, one 512 MiB `draft.json` among 30", "MiB", growth,
                        std::nullopt, 16.0, ""});
        fs::remove_all(huge);
    });
    return rows;
}

}  // namespace mirefold_bench

// Opening a site with the real stand-in server, through the command channel
// of the mock shell.

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/app_main.h"
#include "app/app_state.h"
#include "command_app.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "sites/registry.h"
#include "registry_lock_holder.h"
#include "shell/runtime.h"
#include "shell/app.h"
#include "shell/mock.h"
#include "shell/processes.h"
#include "shell/testing.h"
#include "server/site_server.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing::MainWindowSetup;
using testing::TempHome;
using testing::with_app;
using testing::write_draft;

// Invokes open_site and waits up to 40 seconds, enough for the slow server starts that some tests
// set up.
shell::Result<Json> open(const shell::AppHandle& app, const std::string& path) {
    return shell::mock::invoke_wait(app, "open_site", {{"path", path}}, {}, 40s);
}

// Turns a result into one comparable text: the JSON dump on success, which is "null" for
// open_site, or "error: " followed by the message.
std::string answer_text(const shell::Result<Json>& answer) {
    return answer ? answer->dump() : "error: " + answer.error();
}

// A copy of the server slot. Tests can keep it and compare it after the lock is released.
struct Recorded {
    std::string folder;
    pid_t pid = 0;
    uint16_t port = 0;
};

std::optional<Recorded> recorded(const shell::AppHandle& app) {
    // Copies the slot inside with_lock, so the read never sees a slot that another thread is
    // halfway through changing.
    return app.state<AppState>().server.with_lock([](std::optional<RunningServer>& slot) -> std::optional<Recorded> {
        if (!slot) return std::nullopt;
        return Recorded{slot->folder, slot->child.pid(), slot->port};
    });
}

using shell::testing::process_gone;

// Live stand-in servers started for exactly this folder text (a zombie has
// no command line, so it is not counted).
std::vector<pid_t> live_servers_for(const std::string& folder) {
    // Scans /proc for numeric entries and splits each cmdline on NUL bytes. An entry matches when
    // its first argument has the expected executable name, followed by --data and exactly this
    // folder text. A zombie, or a process that ends mid-scan, reads as empty and is skipped.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        if (args.size() >= 3 && args[0].ends_with("/mirefold") && args[1] == "--data" && args[2] == folder)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

std::string editor_address(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/?admin=1"; }

// An empty record when there is no main window, so callers can compare sizes without checking
// first.
shell::mock::WindowRecord main_record(const shell::AppHandle& app) {
    auto record = shell::mock::window_record(app, "main");
    return record ? *record : shell::mock::WindowRecord{};
}

uint64_t unix_now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Ends the test's server and checks that it is gone.
void stop_and_check(const shell::AppHandle& app) {
    // Reads the slot before stopping, so the pid is still known for the check that the process is
    // gone.
    auto server = recorded(app);
    stop_server(app.state<AppState>());
    EXPECT_FALSE(recorded(app));
    if (server) {
        EXPECT_TRUE(process_gone(server->pid));
    }
}

TEST(OpenSite, ReopeningTheRunningSiteReusesItsServer) {
    TempHome home;
    const fs::path site = home.root() / "site";
    write_draft(site, "First name");
    // Another site already in the registry lets the test check the order after each opening.
    ASSERT_TRUE(save_sites({{"/other", "Other", 7}}));

    with_app([&](const shell::AppHandle& app) {
        ASSERT_EQ(answer_text(open(app, site.string())), "null");
        auto first = recorded(app);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->folder, site.string());
        auto window = main_record(app);
        ASSERT_FALSE(window.navigations.empty());
        EXPECT_EQ(window.navigations.back(), editor_address(first->port));
        ASSERT_FALSE(window.titles.empty());
        EXPECT_EQ(window.titles.back(), "First name \u2014 Mirefold");

        // Another name in draft.json now, an older record of the site (twice)
        // behind another one.
        write_draft(site, "Second name");
        // Places the site behind /other, twice and with old opened times. Reopening must fold both
        // copies into one entry at the front.
        ASSERT_TRUE(save_sites({{"/other", "Other", 7}, {site.string(), "First name", 1}, {site.string(), "Dup", 2}}));
        const uint64_t before = unix_now();

        ASSERT_EQ(answer_text(open(app, site.string())), "null");
        auto second = recorded(app);
        ASSERT_TRUE(second);
        // Same pid and same port: the running server was reused, and no second server started.
        EXPECT_EQ(second->pid, first->pid);
        EXPECT_EQ(second->port, first->port);
        EXPECT_EQ(live_servers_for(site.string()).size(), 1u);

        auto again = main_record(app);
        // Reuse still navigates and retitles exactly once each. The new title takes the name now
        // in draft.json.
        EXPECT_EQ(again.navigations.size(), window.navigations.size() + 1);
        EXPECT_EQ(again.navigations.back(), editor_address(first->port));
        EXPECT_EQ(again.titles.size(), window.titles.size() + 1);
        EXPECT_EQ(again.titles.back(), "Second name \u2014 Mirefold");

        // Two entries remain: the site, moved to the front with its new name and a fresh opened
        // time, and then /other unchanged.
        auto sites = load_sites();
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites[0].path, site.string());
        EXPECT_EQ(sites[0].name, "Second name");
        EXPECT_GE(sites[0].opened, before);
        EXPECT_LE(sites[0].opened, unix_now());
        EXPECT_EQ(sites[1], (SiteEntry{"/other", "Other", 7}));

        stop_and_check(app);
    });
}

TEST(OpenSite, TheSameFolderWrittenOtherwiseReusesButIsRecordedSeparately) {
    TempHome home;
    const std::string bare = (home.root() / "site").string();
    with_app([&](const shell::AppHandle& app) {
        ASSERT_EQ(answer_text(open(app, bare)), "null");
        auto first = recorded(app);
        ASSERT_TRUE(first);

        // The same folder with a trailing slash. The server is reused, but the text differs.
        ASSERT_EQ(answer_text(open(app, bare + "/")), "null");
        auto second = recorded(app);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->pid, first->pid);
        EXPECT_EQ(second->folder, bare) << "the reused record keeps its own text";
        EXPECT_EQ(main_record(app).navigations.back(), editor_address(first->port));
        EXPECT_EQ(main_record(app).titles.back(), "site \u2014 Mirefold");

        // The registry keeps the two texts as separate entries, newest first.
        auto sites = load_sites();
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites[0].path, bare + "/");
        EXPECT_EQ(sites[1].path, bare);

        stop_and_check(app);
    });
}

TEST(OpenSite, ARecordedServerThatEndedIsReplacedByANewStart) {
    TempHome home;
    const std::string site = (home.root() / "site").string();
    with_app([&](const shell::AppHandle& app) {
        ASSERT_EQ(answer_text(open(app, site)), "null");
        auto first = recorded(app);
        ASSERT_TRUE(first);
        // The server dies on its own; it stays recorded until the next opening.
        ASSERT_EQ(::kill(first->pid, SIGKILL), 0);
        // Waits until the killed server is gone. Its record still stays in the slot until the next
        // opening.
        ASSERT_TRUE(shell::testing::wait_until([&] { return process_gone(first->pid); }, 5s));

        ASSERT_EQ(answer_text(open(app, site)), "null");
        auto second = recorded(app);
        ASSERT_TRUE(second);
        // A new pid shows that the dead server was replaced, not reused.
        EXPECT_NE(second->pid, first->pid);
        EXPECT_TRUE(process_gone(first->pid)) << "the ended server is reaped";
        EXPECT_EQ(::kill(second->pid, 0), 0);
        EXPECT_EQ(main_record(app).navigations.back(), editor_address(second->port));
        // Still one registry entry, because the path text has not changed.
        EXPECT_EQ(load_sites().size(), 1u);

        stop_and_check(app);
    });
}

// The stand-in's pid from the log, once it has written the marker.
std::optional<pid_t> pid_in_log(const std::string& marker) {
    std::ifstream in(server_log_path());
    std::optional<pid_t> pid;
    bool seen = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("mirefold stand-in: pid ")) pid = std::stoi(line.substr(23));
        if (line.find(marker) != std::string::npos) seen = true;
    }
    return seen ? pid : std::nullopt;
}

TEST(OpenSite, AnotherSiteStopsTheRecordedServerBeforeItsStart) {
    TempHome home;
    const std::string first_site = (home.root() / "first").string();
    const std::string second_site = (home.root() / "second").string();
    with_app([&](const shell::AppHandle& app) {
        ASSERT_EQ(answer_text(open(app, first_site)), "null");
        auto first = recorded(app);
        ASSERT_TRUE(first);

        // A slow second start, so the moment of its spawn can be looked at.
        home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", fs::path("700"));
        // invoke returns a future right away, so the test can inspect the state while the opening
        // is still running.
        auto pending = shell::mock::invoke(app, "open_site", {{"path", second_site}});
        std::optional<pid_t> starting;
        // Polls the log until the new server has written its pid and the "waiting" marker. At that
        // point it has been spawned but is not yet listening.
        EXPECT_TRUE(shell::testing::wait_until([&] { return (starting = pid_in_log("waiting")).has_value(); }));
        EXPECT_TRUE(process_gone(first->pid)) << "killed and reaped before the new server was spawned";
        EXPECT_FALSE(recorded(app)) << "the slot is empty while the new server starts";

        ASSERT_EQ(pending.wait_for(40s), std::future_status::ready);
        EXPECT_EQ(answer_text(pending.get()), "null");
        auto second = recorded(app);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->folder, second_site);
        // The recorded pid must be the one seen in the log, so no other server was started in
        // between.
        EXPECT_EQ(std::optional<pid_t>(second->pid), starting);
        EXPECT_EQ(main_record(app).navigations.back(), editor_address(second->port));

        auto sites = load_sites();
        ASSERT_EQ(sites.size(), 2u);
        // The newly opened site is first, ahead of the earlier one.
        EXPECT_EQ(sites[0].path, second_site);
        EXPECT_EQ(sites[1].path, first_site);

        stop_and_check(app);
    });
}

TEST(OpenSite, AFailedStartAnswersItsTextAndRecordsNothing) {
    TempHome home;
    const std::string good = (home.root() / "good").string();
    const std::string bad = (home.root() / "bad").string();
    with_app([&](const shell::AppHandle& app) {
        ASSERT_EQ(answer_text(open(app, good)), "null");
        auto first = recorded(app);
        ASSERT_TRUE(first);
        const auto window = main_record(app);
        const auto sites = load_sites();

        home.set("MIREFOLD_STAND_IN_EXIT_CODE", fs::path("3"));
        // The error gives the exit status, then four lines in order.
        EXPECT_EQ(answer_text(open(app, bad)),
                  "error: The Mirefold server stopped (exit status: 3).\n"
                  "error line 1\nerror line 2\nerror line 3\nerror line 4");
        EXPECT_FALSE(recorded(app));
        EXPECT_TRUE(process_gone(first->pid)) << "the old site's server was stopped and is not restarted";
        EXPECT_TRUE(live_servers_for(good).empty());
        // A failed start changes neither the registry nor the window's navigations and titles.
        EXPECT_EQ(load_sites(), sites);
        EXPECT_EQ(main_record(app).navigations, window.navigations);
        EXPECT_EQ(main_record(app).titles, window.titles);

        // Nothing needs cleaning up before the next try.
        home.set("MIREFOLD_STAND_IN_EXIT_CODE", std::nullopt);
        // Clearing the variable lets the same folder open with no cleanup in between.
        EXPECT_EQ(answer_text(open(app, bad)), "null");
        EXPECT_EQ(recorded(app)->folder, bad);

        stop_and_check(app);
    });
}

TEST(OpenSite, TheRegistryKeepsAtMostThirtyRecords) {
    TempHome home;
    std::vector<SiteEntry> thirty;
    // Thirty entries with opened times 0 to 29, which fills the registry to its limit.
    for (int i = 0; i < 30; ++i)
        thirty.push_back({(home.root() / ("listed-" + std::to_string(i))).string(), "Listed", uint64_t(i)});
    ASSERT_TRUE(save_sites(thirty));
    const std::string unlisted = (home.root() / "unlisted").string();

    with_app([&](const shell::AppHandle& app) {
        // The unlisted site goes to the front, and the last of the seed, listed-29, drops off.
        ASSERT_EQ(answer_text(open(app, unlisted)), "null");
        auto sites = load_sites();
        ASSERT_EQ(sites.size(), 30u);
        EXPECT_EQ(sites[0].path, unlisted);
        EXPECT_EQ(std::vector<SiteEntry>(sites.begin() + 1, sites.end()),
                  std::vector<SiteEntry>(thirty.begin(), thirty.end() - 1));

        // Reopening listed-10 moves it to the front. Its name becomes the folder name, because
        // that folder has no draft.
        ASSERT_EQ(answer_text(open(app, thirty[10].path)), "null");
        sites = load_sites();
        ASSERT_EQ(sites.size(), 30u);
        EXPECT_EQ(sites[0].path, thirty[10].path);
        EXPECT_EQ(sites[0].name, "listed-10");
        EXPECT_EQ(sites[1].path, unlisted);
        // The expected tail is the first 29 seed entries without listed-10: 28 entries after the
        // two at the front.
        std::vector<SiteEntry> rest(thirty.begin(), thirty.end() - 1);
        rest.erase(rest.begin() + 10);
        EXPECT_EQ(std::vector<SiteEntry>(sites.begin() + 2, sites.end()), rest);

        stop_and_check(app);
    });
}

TEST(OpenSite, WithoutWindowMainNothingIsStartedOrStopped) {
    TempHome home;
    const std::string running = (home.root() / "running").string();
    const std::string other = (home.root() / "other").string();
    with_app(
        [&](const shell::AppHandle& app) {
            // Starts and records a server directly, without open_site, because this app has no
            // main window.
            auto started = start_server(running);
            ASSERT_TRUE(started) << started.error();
            const pid_t pid = started->child.pid();
            record_server(app.state<AppState>(), std::move(started).value());

            // Both a new folder and the running one are refused with "No window" before any other
            // step.
            EXPECT_EQ(answer_text(open(app, other)), "error: No window");
            EXPECT_EQ(answer_text(open(app, running)), "error: No window");
            // The running server is neither stopped nor replaced.
            EXPECT_EQ(recorded(app)->pid, pid);
            EXPECT_EQ(::kill(pid, 0), 0);
            EXPECT_FALSE(fs::exists(other)) << "no start: it would have created the folder";
            EXPECT_FALSE(fs::exists(sites_file()));

            stop_and_check(app);
        },
        MainWindowSetup::none);
}

TEST(OpenSite, ARegistryThatCannotBeSavedLeavesTheServerRecorded) {
    TempHome home;
    const std::string site = (home.root() / "site").string();
    // A file where the data folder should be: root ignores permission bits.
    const fs::path data_folder = home.data_home() / "com.tallowmarsh.mirefold";
    fs::create_directories(home.data_home());
    // A regular file at the data folder's path makes the registry save fail with "File exists".
    std::ofstream(data_folder) << "";

    with_app([&](const shell::AppHandle& app) {
        const auto window = main_record(app);
        // The server is started and recorded, but the failed registry step leaves the window
        // untouched, so navigation comes after the save.
        EXPECT_EQ(answer_text(open(app, site)), "error: File exists (os error 17)");
        auto first = recorded(app);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->folder, site);
        EXPECT_EQ(::kill(first->pid, 0), 0);
        EXPECT_EQ(main_record(app).navigations, window.navigations);
        EXPECT_EQ(main_record(app).titles, window.titles);

        // A second try reuses the recorded server and fails at the same step.
        EXPECT_EQ(answer_text(open(app, site)), "error: File exists (os error 17)");
        EXPECT_EQ(recorded(app)->pid, first->pid);

        fs::remove(data_folder);
        // Once the file is gone, the same server is reused, and the window navigates to it.
        EXPECT_EQ(answer_text(open(app, site)), "null");
        EXPECT_EQ(recorded(app)->pid, first->pid);
        EXPECT_EQ(main_record(app).navigations.back(), editor_address(first->port));
        EXPECT_EQ(load_sites().size(), 1u);

        stop_and_check(app);
    });
}

// Watches, until destroyed, the most stand-in servers alive at once for
// these folders.
class ServerCountWatch {
public:
    // The thread starts in the initializer list. This works because m_thread is the last member
    // declared, so every field it uses already exists when it starts.
    explicit ServerCountWatch(std::vector<std::string> folders)
        : m_folders(std::move(folders)), m_thread([this] { watch(); }) {}
    ~ServerCountWatch() { stop(); }
    // Joins at most once, so calling it again, and then the destructor, is harmless. m_most is
    // read after the join, when the watcher has stopped writing it.
    size_t stop() {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
        return m_most;
    }

private:
    // Polls every 10 ms and keeps the highest total count of matching live servers across all the
    // watched folders.
    void watch() {
        while (!m_done) {
            size_t now = 0;
            for (const auto& folder : m_folders) now += live_servers_for(folder).size();
            m_most = std::max(m_most, now);
            std::this_thread::sleep_for(10ms);
        }
    }
    std::vector<std::string> m_folders;
    std::atomic<bool> m_done{false};
    // Written only by the watcher thread, and read by stop only after the join.
    size_t m_most = 0;
    std::thread m_thread;
};

TEST(OpenSite, OverlappingOpeningsRunOneAfterTheOther) {
    TempHome home;
    const std::string a = (home.root() / "a").string();
    const std::string b = (home.root() / "b").string();
    // Slow starts, so that the calls surely overlap.
    home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", fs::path("300"));
    with_app([&](const shell::AppHandle& app) {
        const size_t before = main_record(app).navigations.size();
        {
            // The same folder twice at once: the second waits and reuses.
            ServerCountWatch watch({a});
            auto one = shell::mock::invoke(app, "open_site", {{"path", a}});
            // The second call starts while the first is still in its slow start, so it must wait
            // for the first and then reuse its server.
            auto two = shell::mock::invoke(app, "open_site", {{"path", a}});
            ASSERT_EQ(one.wait_for(40s), std::future_status::ready);
            ASSERT_EQ(two.wait_for(40s), std::future_status::ready);
            EXPECT_EQ(answer_text(one.get()), "null");
            EXPECT_EQ(answer_text(two.get()), "null");
            EXPECT_EQ(watch.stop(), 1u) << "one server started";
            auto navigations = main_record(app).navigations;
            ASSERT_EQ(navigations.size(), before + 2);
            // Both openings navigate, and both go to the same editor address.
            EXPECT_EQ(navigations[before], navigations[before + 1]);
            EXPECT_EQ(live_servers_for(a), std::vector<pid_t>{recorded(app)->pid});
        }
        {
            // Two folders at once: whichever opens last is recorded; the
            // other's server is gone before the next one starts.
            ServerCountWatch watch({a, b});
            auto three = shell::mock::invoke(app, "open_site", {{"path", a}});
            auto four = shell::mock::invoke(app, "open_site", {{"path", b}});
            ASSERT_EQ(three.wait_for(40s), std::future_status::ready);
            ASSERT_EQ(four.wait_for(40s), std::future_status::ready);
            EXPECT_EQ(answer_text(three.get()), "null");
            EXPECT_EQ(answer_text(four.get()), "null");
            // Even while switching between two folders, no poll saw two servers alive at once.
            EXPECT_EQ(watch.stop(), 1u) << "never two servers at once";
            auto last = recorded(app);
            ASSERT_TRUE(last);
            EXPECT_EQ(live_servers_for(a).size() + live_servers_for(b).size(), 1u);
            // Only the server of the recorded folder is alive, and it is the recorded pid.
            EXPECT_EQ(live_servers_for(last->folder), std::vector<pid_t>{last->pid});
            EXPECT_EQ(main_record(app).navigations.back(), editor_address(last->port));
        }
        stop_and_check(app);
    });
}

// The first opening waits in its registry step for the file lock that another
// instance holds; the openings behind it wait their turn without holding a
// worker each, so other work of the run time still runs meanwhile.
TEST(OpenSite, QueuedOpeningsHoldNoWorker) {
    TempHome home;
    const std::string site = (home.root() / "site").string();
    with_app([&](const shell::AppHandle& app) {
        std::vector<std::future<shell::Result<Json>>> openings;
        {
            // Holds the registry's file lock as another instance would. The first opening blocks
            // in its registry step until release.
            testing::RegistryFileLock held;
            openings.push_back(shell::mock::invoke(app, "open_site", {{"path", site}}));
            // Recorded: the opening goes on to the registry, and waits there.
            ASSERT_TRUE(shell::testing::wait_until([&] { return recorded(app).has_value(); }, 40s));
            // Six more openings of the same site queue behind the first.
            for (int i = 0; i < 6; ++i) openings.push_back(shell::mock::invoke(app, "open_site", {{"path", site}}));
            // Answered on the main thread after it dispatched the six.
            ASSERT_TRUE(shell::mock::invoke_wait(app, "sites_folder"));
            auto ran = std::make_shared<std::promise<void>>();
            // A task spawned on the runtime must run within 5 seconds. It could not if the queued
            // openings had taken every worker.
            shell::runtime::spawn([ran] { ran->set_value(); });
            EXPECT_EQ(ran->get_future().wait_for(5s), std::future_status::ready)
                << "the queued openings held every worker";
            // Releasing the lock lets the first opening finish, and the six then run after it.
            held.release();
        }
        for (auto& opening : openings) {
            ASSERT_EQ(opening.wait_for(40s), std::future_status::ready);
            EXPECT_EQ(answer_text(opening.get()), "null");
        }
        // One server for the site, reused by all seven openings.
        EXPECT_EQ(live_servers_for(site).size(), 1u) << "one server, reused by the openings behind the first";
        stop_and_check(app);
    });
}

// In a process of its own: the exit closes server starts for good.
void exit_while_a_server_starts() {
    TempHome home;
    std::vector<std::string> failures;
    // Failures are collected and printed to stderr. This function runs in the death-test child,
    // and its result reaches the parent through the exit code checked in EXPECT_EXIT.
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    const std::string site = (home.root() / "slow").string();
    const std::string late = (home.root() / "late").string();
    const std::string after = (home.root() / "after").string();
    with_app([&](const shell::AppHandle& app) {
        // A start that finished but is not recorded yet when the app exits.
        auto finished = start_server(late);
        check(finished.ok(), "a start before the exit works");
        if (!finished) return;
        const pid_t late_pid = finished->child.pid();

        // A 5-second listen delay keeps the start under way when the exit arrives.
        home.set("MIREFOLD_STAND_IN_LISTEN_DELAY_MS", fs::path("5000"));
        auto pending = shell::mock::invoke(app, "open_site", {{"path", site}});
        std::optional<pid_t> pid;
        shell::testing::wait_until([&] { return (pid = pid_in_log("waiting")).has_value(); });
        check(pid.has_value(), "the slow server started");

        // Sends the exit run event on the main thread, which is where the shell delivers it.
        shell::mock::run_on_main(app, [&] { on_run_event(app, shell::RunEvent{shell::RunEventKind::exit, ""}); });
        check(refusing_server_starts(), "the exit closed the starts");

        check(pending.wait_for(10s) == std::future_status::ready, "the opening ends at once");
        auto answer = pending.get();
        // The pending opening ends with the SIGKILL text for its killed server.
        check(!answer && answer.error().starts_with("The Mirefold server stopped (signal: 9 (SIGKILL)).\n"),
              "the opening answers the killed start: " + answer_text(answer));
        if (pid) check(process_gone(*pid), "the starting server is killed and reaped");
        check(!recorded(app), "nothing recorded");
        check(!fs::exists(sites_file()), "registry untouched");

        // Recording a start that finished before the exit must not keep its server. The server is
        // killed and reaped instead.
        record_server(app.state<AppState>(), std::move(finished).value());
        check(!recorded(app), "a start finishing after the exit is not recorded");
        check(process_gone(late_pid), "and its server is killed and reaped");

        // After the exit, every new start is refused with "Operation canceled".
        check(answer_text(open(app, after)) ==
                  "error: Can't start the Mirefold server: Operation canceled (os error 125)",
              "no start after the exit");
        check(live_servers_for(after).empty() && !recorded(app), "no server after the exit");
    });
    for (const auto& f : failures) std::fprintf(stderr, "FAILED: %s\n", f.c_str());
    std::fflush(stderr);
    // _Exit ends the child at once, with a code that carries only the result of the checks.
    std::_Exit(failures.empty() ? 0 : 1);
}

TEST(OpenSiteDeathTest, TheExitKillsAStartUnderWayAndLaterStarts) {
    // The threadsafe style re-runs the test binary for the child, so the app's threads from
    // earlier tests play no part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_server_starts(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirefold_desktop

namespace mirefold_desktop {
namespace {

// A path text with a NUL byte names no folder: refused before anything is
// stopped, created, spawned or recorded, with the folder step's text.
TEST(OpenSite, APathWithANulByteIsRefusedBeforeAnythingHappens) {
    TempHome home;
    const std::string good = (home.root() / "good").string();
    with_app([&](const shell::AppHandle& app) {
        ASSERT_EQ(answer_text(open(app, good)), "null");
        auto running = recorded(app);
        ASSERT_TRUE(running);
        const auto titles = main_record(app).titles.size();
        // The log's write time before the NUL cases. It must not change, which shows that no
        // server was started.
        const auto log_before = fs::last_write_time(server_log_path());

        // Three texts: a NUL with a tail after it, a valid folder followed by a NUL, and a lone
        // NUL byte.
        for (const std::string& nul : {(home.root() / "nul").string() + std::string("\0tail", 5),
                                       good + std::string("\0", 1), std::string("\0", 1)}) {
            // The JSON dump escapes the NUL, so the trace stays readable.
            SCOPED_TRACE(Json(nul).dump());
            // The refusal quotes the whole text, NUL included, with EINVAL from the folder step.
            EXPECT_EQ(answer_text(open(app, nul)), "error: Can't create " + nul + ": Invalid argument (os error 22)");
        }
        EXPECT_FALSE(fs::exists(home.root() / "nul"));
        auto still = recorded(app);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->pid, running->pid) << "the running server was not stopped for it";
        EXPECT_FALSE(process_gone(running->pid));
        EXPECT_EQ(fs::last_write_time(server_log_path()), log_before) << "no server was started";
        EXPECT_EQ(load_sites().size(), 1u);
        EXPECT_EQ(main_record(app).titles.size(), titles);
        // start_server refuses it by itself too.
        auto started = start_server((home.root() / "nul").string() + std::string("\0tail", 5));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "Can't create " + (home.root() / "nul").string() + std::string("\0tail", 5) +
                                       ": Invalid argument (os error 22)");
        EXPECT_FALSE(fs::exists(home.root() / "nul"));
        stop_and_check(app);
    });
}

}  // namespace
}  // namespace mirefold_desktop

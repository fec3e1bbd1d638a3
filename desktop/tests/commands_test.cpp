// The launcher commands through the real command channel of the mock shell.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/app_state.h"
#include "command_app.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "sites/registry.h"
#include "registry_lock_holder.h"
#include "sites/site_folders.h"
#include "server/site_server.h"
#include "shell/app.h"
#include "shell/mock.h"
#include "shell/processes.h"
#include "shell/testing.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing::TempHome;
using testing::with_app;
using testing::write_draft;
using testing::write_text;

// Invokes a command through the mock command channel and waits up to 20 s for its answer.
shell::Result<Json> call(const shell::AppHandle& app, const std::string& name, Json args = Json::object()) {
    return shell::mock::invoke_wait(app, name, std::move(args), {}, 20s);
}

// Gives the error text. An unexpected success gives a text starting with answered, so an
// expectation on errors shows what came back instead.
std::string error_of(const shell::Result<Json>& answer) {
    return answer ? "answered " + answer->dump() : answer.error();
}

// The mirror for successes: the value as compact JSON, or the error prefixed with error:, so one
// string comparison covers both outcomes.
std::string value_of(const shell::Result<Json>& answer) { return answer ? answer->dump() : "error: " + answer.error(); }

using shell::testing::process_gone;

// A child of ours that has already exited (not yet reaped): a recorded
// server that died.
pid_t exited_child() {
    // Spawns true and waits with WNOWAIT until it has exited, leaving a zombie. The pid still
    // names a child of the test, and a later wait reaps it.
    const pid_t pid = shell::testing::spawn({"true"});
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return pid;
}

// Reads the pid in the app's server slot under its lock, and gives 0 when the slot is empty.
pid_t recorded_pid(const shell::AppHandle& app) {
    return app.state<AppState>().server.with_lock(
        [](std::optional<RunningServer>& slot) { return slot ? slot->child.pid() : pid_t(0); });
}

// Each name misses a real command by case, length or a leading space, or is empty. Every one
// answers Command <name> not found.
TEST(Dispatch, NamesMatchWholeAndCaseSensitively) {
    TempHome home;
    with_app([](const shell::AppHandle& app) {
        for (std::string name : {"List_sites", "list_site", "list_sitesx", "open_sit", "OPEN_SITE", " reveal", ""}) {
            EXPECT_EQ(error_of(call(app, name)), "Command " + name + " not found");
        }
        // The registry file stays absent, which shows that no command body ran.
        EXPECT_FALSE(fs::exists(sites_file())) << "an unknown name must run nothing";
    });
}

TEST(Dispatch, ArgumentDecoding) {
    TempHome home;
    with_app([](const shell::AppHandle& app) {
        struct Case {
            std::string command;
            Json args;
            std::string error;
        };
        // A bad argument answers a text that names the argument and the command. It ends with
        // either missing required key or the JSON type found where a string was expected.
        const std::vector<Case> cases = {
            {"create_site", Json::object(),
             "invalid args `name` for command `create_site`: command create_site missing required key name"},
            {"create_site", {{"path", "Blog"}},
             "invalid args `name` for command `create_site`: command create_site missing required key name"},
            {"create_site", {{"name", 5}},
             "invalid args `name` for command `create_site`: type must be string, but is number"},
            {"forget_site", {{"path", nullptr}},
             "invalid args `path` for command `forget_site`: type must be string, but is null"},
            {"reveal", {{"path", Json::object()}},
             "invalid args `path` for command `reveal`: type must be string, but is object"},
            // Decoded inside its task, with the same texts.
            {"open_site", Json::object(),
             "invalid args `path` for command `open_site`: command open_site missing required key path"},
            {"open_site", {{"path", true}},
             "invalid args `path` for command `open_site`: type must be string, but is boolean"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(error_of(call(app, c.command, c.args)), c.error) << c.command << " " << c.args.dump();
        }
        // Nothing ran: no folder, no registry, no server.
        EXPECT_FALSE(fs::exists(default_sites_folder()));
        EXPECT_FALSE(fs::exists(sites_file()));
        EXPECT_EQ(recorded_pid(app), 0);

        // Extra members are ignored.
        auto made = call(app, "create_site", {{"name", "Blog"}, {"path", 7}, {"extra", {1, 2}}});
        EXPECT_EQ(value_of(made), Json(default_sites_folder() + "/Blog").dump());
        EXPECT_EQ(value_of(call(app, "sites_folder", {{"anything", 1}})), Json(default_sites_folder()).dump());
    });
}

// Another instance holds the registry's file lock and a change in this one
// waits for it. The registry's commands wait as well, in tasks: meanwhile the
// main thread answers (sites_folder is answered there), and once the lock is
// free they answer what they always did.
TEST(Dispatch, RegistryCommandsAnswerFromTasksWhileTheRegistryIsLocked) {
    TempHome home;
    const fs::path root = home.root() / "sites";
    // Only a has a draft. list_sites takes a's name from its draft and marks it as existing, while
    // b keeps its stored name and is marked as missing.
    write_draft(root / "a", "Site A");
    const std::string a = (root / "a").string(), b = (root / "b").string();
    const std::vector<SiteEntry> both = {{a, "stored A", 1}, {b, "stored B", 2}};
    ASSERT_TRUE(save_sites(both));
    struct Case {
        std::string command;
        Json args;
        std::string answer;
        std::vector<SiteEntry> after;
    };
    // Each case runs while another holder keeps the registry's file lock. Afterwards the registry
    // must hold the listed entries.
    const std::vector<Case> cases = {
        {"list_sites", Json::object(),
         Json::array({site_info_json({a, "Site A", 1, true, false}), site_info_json({b, "stored B", 2, false, false})})
             .dump(),
         both},
        {"forget_site", {{"path", 5}},
         "error: invalid args `path` for command `forget_site`: type must be string, but is number", both},
        {"forget_site", {{"path", b}}, "null", {both[0]}},
        {"list_sites", {{"extra", 1}}, Json::array({site_info_json({a, "Site A", 1, true, false})}).dump(), {both[0]}},
    };
    with_app([&](const shell::AppHandle& app) {
        for (const Case& c : cases) {
            {
                testing::RegistryFileLock held;
                held.start_waiting_change();
                // Started but not awaited; it waits for the lock inside its task.
                auto pending = shell::mock::invoke(app, c.command, c.args);
                // sites_folder must answer within 3 s while the other command waits, which shows
                // that the wait happens off the main thread.
                EXPECT_EQ(value_of(shell::mock::invoke_wait(app, "sites_folder", {}, {}, 3s)),
                          Json(default_sites_folder()).dump())
                    << c.command << " kept the main thread waiting";
                // Once the lock is released, the pending command must finish within 20 s with its
                // usual answer.
                held.release();
                ASSERT_EQ(pending.wait_for(20s), std::future_status::ready) << c.command;
                EXPECT_EQ(value_of(pending.get()), c.answer) << c.command << " " << c.args.dump();
            }
            EXPECT_EQ(load_sites(), c.after) << c.command << " " << c.args.dump();
        }
    });
}

// With no registry, list_sites answers [] and does not create the file.
TEST(ListSites, EmptyRegistryAnswersAnEmptyArrayAndWritesNothing) {
    TempHome home;
    with_app([](const shell::AppHandle& app) {
        EXPECT_EQ(value_of(call(app, "list_sites")), "[]");
        EXPECT_FALSE(fs::exists(sites_file()));
    });
}

// Each stored name and existence is replaced by what the folder shows now. A draft read through a
// symlink gives its name, and a path that is a file or is missing keeps its stored name and counts
// as not existing. A folder with no draft, or with a blank draft name, is named after its last
// component, even when the stored path ends in a slash.
TEST(ListSites, ExistsAndNameFollowTheFolderNow) {
    TempHome home;
    const fs::path root = home.root() / "sites";
    write_draft(root / "real", "Through the link");
    fs::create_symlink(root / "real", root / "linked");
    fs::create_directories(root / "plain");
    write_text(root / "a-file", "not a folder");
    fs::create_directories(root / "locked");
    write_draft(root / "blank-name", " \t ");

    const std::vector<SiteEntry> stored = {
        {(root / "linked").string(), "stale", 1},
        {(root / "a-file").string(), "Stored file name", 2},
        {(root / "missing").string(), "Stored missing name", 3},
        {(root / "plain").string() + "/", "stale", 4},
        {(root / "blank-name").string(), "stale", 5},
    };
    ASSERT_TRUE(save_sites(stored));

    with_app([&](const shell::AppHandle& app) {
        auto answer = call(app, "list_sites");
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_EQ(answer->size(), stored.size());
        struct Want {
            std::string name;
            bool exists;
        };
        const std::vector<Want> want = {
            {"Through the link", true},
            {"Stored file name", false},
            {"Stored missing name", false},
            {"plain", true},
            {"blank-name", true},
        };
        // path and opened are copied from the stored entry, and running is false because no server
        // is recorded.
        for (size_t i = 0; i < want.size(); ++i) {
            const Json& info = (*answer)[i];
            EXPECT_EQ(info["path"], stored[i].path);
            EXPECT_EQ(info["name"], want[i].name) << stored[i].path;
            EXPECT_EQ(info["opened"], stored[i].opened);
            EXPECT_EQ(info["exists"], want[i].exists) << stored[i].path;
            EXPECT_EQ(info["running"], false);
        }
    });
    // Listing never writes the registry.
    EXPECT_EQ(load_sites(), stored);
}

TEST(ListSites, AnswerIsCompactJsonWithMinimalEscapesInKeyOrder) {
    TempHome home;
    const std::string path = "/nowhere/<b>\"q\"\\back\nline\x01\x1f\x7f/\xC3\xA9";
    const std::string name = "Name\t<i>&amp;</i> \xE2\x80\xA8 \xF0\x9F\x8C\xBF /";
    // opened holds 2^64 - 1, the largest 64-bit unsigned value, which must come out as an exact
    // integer.
    ASSERT_TRUE(save_sites({{path, name, 18446744073709551615ull}, {"/nowhere/plain", "Plain", 0}}));
    with_app([](const shell::AppHandle& app) {
        auto answer = call(app, "list_sites");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(),
                  "[{\"path\":\"/nowhere/<b>\\\"q\\\"\\\\back\\nline\\u0001\\u001f\x7f/\xC3\xA9\","
                  "\"name\":\"Name\\t<i>&amp;</i> \xE2\x80\xA8 \xF0\x9F\x8C\xBF /\","
                  "\"opened\":18446744073709551615,\"exists\":false,\"running\":false},"
                  "{\"path\":\"/nowhere/plain\",\"name\":\"Plain\",\"opened\":0,\"exists\":false,\"running\":false}]");
    });
}

TEST(ListSites, RunningComparesTheRecordedFolderTextByteForByte) {
    TempHome home;
    const fs::path site = home.root() / "site";
    fs::create_directories(site);
    const std::string bare = site.string();
    // Three spellings of one folder are stored, and the server is recorded under bare + /. running
    // is true only for the entry whose text equals that exactly, so the bare form and the
    // doubled-slash form stay false.
    ASSERT_TRUE(save_sites({{bare, "a", 1}, {bare + "/", "b", 2}, {home.root().string() + "//site/", "c", 3}}));

    with_app([&](const shell::AppHandle& app) {
        // A recorded server whose process has already ended still counts.
        pid_t dead = exited_child();
        // The recorded process has already exited, yet running still counts it because it is
        // recorded.
        record_server(app.state<AppState>(), RunningServer{bare + "/", ChildProcess(dead), 45000});
        auto answer = call(app, "list_sites");
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_EQ(answer->size(), 3u);
        EXPECT_EQ((*answer)[0]["running"], false);
        EXPECT_EQ((*answer)[1]["running"], true);
        EXPECT_EQ((*answer)[2]["running"], false);
        // The stop reaps the zombie, so its pid is gone afterwards.
        stop_server(app.state<AppState>());
        EXPECT_TRUE(process_gone(dead));
    });
}

TEST(CreateSite, MakesTheFolderAndLeavesTheRegistryAlone) {
    TempHome home;
    with_app([&](const shell::AppHandle& app) {
        const std::string sites = default_sites_folder();
        // create_site makes folders under home/Documents/Mirefold and never touches the registry.
        EXPECT_EQ(sites, (home.home() / "Documents" / "Mirefold").string());
        EXPECT_EQ(value_of(call(app, "sites_folder")), Json(sites).dump());
        EXPECT_FALSE(fs::exists(sites)) << "sites_folder creates nothing";

        // The outer spaces are trimmed, and / and ? each become -, so '  My / Site?  ' becomes 'My
        // - Site-'.
        EXPECT_EQ(value_of(call(app, "create_site", {{"name", "  My / Site?  "}})), Json(sites + "/My - Site-").dump());
        EXPECT_TRUE(fs::is_directory(sites + "/My - Site-"));

        // An existing empty folder is taken as it is.
        fs::create_directories(sites + "/Empty");
        EXPECT_EQ(value_of(call(app, "create_site", {{"name", "Empty"}})), Json(sites + "/Empty").dump());

        // Once the folder holds a file, the same name is refused with a message naming the full
        // path.
        write_text(sites + "/Empty/index.html", "");
        EXPECT_EQ(error_of(call(app, "create_site", {{"name", "Empty"}})),
                  sites + "/Empty already exists. Open it, or pick another name.");
        // A name that trims to a lone dot is refused as having no name.
        EXPECT_EQ(error_of(call(app, "create_site", {{"name", " . "}})), "Give the site a name.");
        // A NUL in a name is a control character like any other: it becomes a dash.
        EXPECT_EQ(value_of(call(app, "create_site", {{"name", std::string("nul\0tail", 8)}})), Json(sites + "/nul-tail").dump());
        // The NUL did not cut the name short, so no folder named nul appears.
        EXPECT_FALSE(fs::exists(sites + "/nul"));

        EXPECT_FALSE(fs::exists(sites_file()));
    });
}

// forget_site saves even when nothing matches. It removes every entry whose path is byte-equal to
// the argument, keeping /s/a/ because of its slash and keeping the order of the rest.
TEST(ForgetSite, RemovesEveryByteEqualRecordAndAlwaysSaves) {
    TempHome home;
    with_app([](const shell::AppHandle& app) {
        // Not listed, no registry yet: answers null and creates the file.
        EXPECT_EQ(value_of(call(app, "forget_site", {{"path", "/not/listed"}})), "null");
        std::ifstream in(sites_file(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The saved file is pretty-printed with a two-space indent and no trailing newline.
        EXPECT_EQ(text, "{\n  \"sites\": []\n}");

        ASSERT_TRUE(save_sites({{"/s/a", "A", 1}, {"/s/b", "B", 2}, {"/s/a/", "A/", 3}, {"/s/a", "A again", 4}}));
        EXPECT_EQ(value_of(call(app, "forget_site", {{"path", "/s/a"}})), "null");
        EXPECT_EQ(load_sites(), (std::vector<SiteEntry>{{"/s/b", "B", 2}, {"/s/a/", "A/", 3}}));
    });
}

TEST(ForgetSite, SaveFailureIsAnswered) {
    TempHome home;
    // A file where the data folder should be; root ignores permission bits.
    fs::create_directories(home.data_home());
    // A plain file sits where the app's data folder would be created, so the save fails with
    // EEXIST and the command answers with the OS error text.
    write_text(home.data_home() / "com.tallowmarsh.mirefold", "");
    with_app([](const shell::AppHandle& app) {
        EXPECT_EQ(error_of(call(app, "forget_site", {{"path", "/s/a"}})), "File exists (os error 17)");
    });
}

// Forgetting the open site removes it from the registry but leaves the recorded server running and
// the folder in place.
TEST(ForgetSite, TheOpenSiteKeepsItsServer) {
    TempHome home;
    const std::string site = (home.root() / "open-site").string();
    with_app([&](const shell::AppHandle& app) {
        // open_site on a path that does not exist yet answers null, records a server, and leaves
        // the folder existing.
        ASSERT_EQ(value_of(call(app, "open_site", {{"path", site}})), "null");
        pid_t pid = recorded_pid(app);
        ASSERT_NE(pid, 0);

        EXPECT_EQ(value_of(call(app, "forget_site", {{"path", site}})), "null");
        EXPECT_EQ(value_of(call(app, "list_sites")), "[]");
        EXPECT_EQ(recorded_pid(app), pid);
        EXPECT_EQ(::kill(pid, 0), 0);
        EXPECT_TRUE(fs::is_directory(site));

        stop_server(app.state<AppState>());
        EXPECT_TRUE(process_gone(pid));
    });
}

// reveal resolves the path first and answers the OS error when that fails. Only successful calls
// reach the mock's list of shown items.
TEST(Reveal, ShowsTheCanonicalItemOrAnswersTheOsError) {
    TempHome home;
    const fs::path folder = home.root() / "site";
    write_draft(folder, "Site");
    fs::create_symlink(folder / "draft.json", home.root() / "link-to-draft");
    with_app([&](const shell::AppHandle& app) {
        EXPECT_EQ(error_of(call(app, "reveal", {{"path", (home.root() / "nothing").string()}})),
                  "No such file or directory (os error 2)");
        // An empty path fails the same way as a missing one, with ENOENT.
        EXPECT_EQ(error_of(call(app, "reveal", {{"path", ""}})), "No such file or directory (os error 2)");
        // A NUL byte: not the path before it.
        for (const std::string& nul : {std::string("/tmp\0/nothing", 13), folder.string() + std::string("\0", 1)})
            EXPECT_EQ(error_of(call(app, "reveal", {{"path", nul}})), "Invalid argument (os error 22)") << Json(nul).dump();
        EXPECT_TRUE(shell::mock::shown_items(app).empty());

        // A file is shown itself, not its folder; links and dots resolved.
        EXPECT_EQ(value_of(call(app, "reveal", {{"path", (folder / "." / "draft.json").string()}})), "null");
        EXPECT_EQ(value_of(call(app, "reveal", {{"path", (home.root() / "link-to-draft").string()}})), "null");
        // The dotted path and the symlink resolve to the same canonical draft file, and the file
        // itself is shown each time.
        const fs::path draft = fs::canonical(folder / "draft.json");
        EXPECT_EQ(shell::mock::shown_items(app), (std::vector<fs::path>{draft, draft}));
        EXPECT_FALSE(fs::exists(sites_file()));
    });
}

// Each queued pick answers one call: nullopt gives null and a path gives its text. Every picker
// uses the same 63-character title.
TEST(PickFolder, AnswersThePickedPathOrNull) {
    TempHome home;
    with_app([](const shell::AppHandle& app) {
        shell::mock::queue_folder_pick(app, std::nullopt);
        EXPECT_EQ(value_of(call(app, "pick_folder")), "null");

        shell::mock::queue_folder_pick(app, fs::path("/some/where/Site one"));
        EXPECT_EQ(value_of(call(app, "pick_folder", {{"ignored", true}})), "\"/some/where/Site one\"");

        // A name that is not UTF-8 is shown with U+FFFD.
        shell::mock::queue_folder_pick(app, fs::path("/some/bad\xFF" "name"));
        // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD.
        EXPECT_EQ(value_of(call(app, "pick_folder")), "\"/some/bad\xEF\xBF\xBDname\"");

        const std::string title = "Open a Mirefold site folder (or an empty folder for a new site)";
        EXPECT_EQ(title.size(), 63u);
        EXPECT_EQ(shell::mock::picker_titles(app), (std::vector<std::string>{title, title, title}));
        EXPECT_FALSE(fs::exists("/some/where"));
    });
    // Without window main there is nothing to be modal to: null, no picker.
    with_app(
        [](const shell::AppHandle& app) {
            // Without the main window, the command answers null and opens no picker.
            EXPECT_EQ(value_of(call(app, "pick_folder")), "null");
            EXPECT_TRUE(shell::mock::picker_titles(app).empty());
        },
        testing::MainWindowSetup::none);
}

// More pickers open than the run time has workers: other commands, an
// opening among them, still answer, and each picker answers its own call
// when it closes.
TEST(PickFolder, OpenPickersHoldNoWorker) {
    TempHome home;
    const std::string site = (home.root() / "while-picking").string();
    with_app([&](const shell::AppHandle& app) {
        // hold_pickers keeps every picker open until close_picker closes it.
        shell::mock::hold_pickers(app);
        std::vector<std::future<shell::Result<Json>>> picks;
        for (int i = 0; i < 6; ++i) picks.push_back(shell::mock::invoke(app, "pick_folder", Json::object()));
        // All six pickers are open at once, each one modal to main_window_label.
        ASSERT_TRUE(shell::testing::wait_until([&] { return shell::mock::open_pickers(app).size() == 6; }, 10s));
        EXPECT_EQ(shell::mock::open_pickers(app), std::vector<std::string>(6, main_window_label));

        // With six pickers open, open_site and list_sites still answer and every pick is still
        // pending, so open pickers hold no worker.
        EXPECT_EQ(value_of(call(app, "open_site", {{"path", site}})), "null");
        EXPECT_NE(value_of(call(app, "list_sites")).find("while-picking"), std::string::npos);
        for (auto& pick : picks) EXPECT_EQ(pick.wait_for(0s), std::future_status::timeout);

        // Each loop closes one picker, and picks[i] must get that result. Even values of i pick a
        // folder and odd values cancel.
        for (int i = 0; i < 6; ++i) {
            std::optional<fs::path> folder;
            if (i % 2 == 0) folder = home.root() / ("picked " + std::to_string(i));
            ASSERT_TRUE(shell::mock::close_picker(app, folder));
            ASSERT_EQ(picks[i].wait_for(10s), std::future_status::ready) << i;
            EXPECT_EQ(value_of(picks[i].get()), folder ? Json(folder->string()).dump() : "null") << i;
        }
        // Stops the server that open_site started before the driver returns.
        stop_server(app.state<AppState>());
    });
}

}  // namespace
}  // namespace mirefold_desktop

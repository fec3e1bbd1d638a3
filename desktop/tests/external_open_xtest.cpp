// What a page can hand to the system's default handler: only web and mail
// addresses, whatever the editor page asks for. The default handler of every
// scheme here is a recorder of the test's own.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "real_app.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

const std::vector<std::string> handled_schemes = {"http", "https", "mailto", "tel", "file", "app",
                                                  "ipc",  "data",  "javascript", "mirefold-test"};

// A desktop entry that records every address it is started with, made the
// default for each scheme above and for plain text files.
fs::path install_recorder(const TempHome& home) {
    const fs::path log = home.tmp() / "opened.txt";
    const fs::path script = home.tmp() / "record-opened";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path applications = home.data_home() / "applications";
    fs::create_directories(applications);
    std::string types;
    for (const auto& scheme : handled_schemes) types += "x-scheme-handler/" + scheme + ";";
    types += "text/plain;";
    std::ofstream(applications / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string() << " %u\nMimeType=" << types
        << "\n";
    std::ofstream list(applications / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const auto& scheme : handled_schemes) list << "x-scheme-handler/" << scheme << "=recorder.desktop\n";
    list << "text/plain=recorder.desktop\n";
    return log;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ExternalOpen, OnlyWebAndMailAddressesOfAPageReachTheDefaultHandler) {
    TempHome home;
    const fs::path opened = install_recorder(home);
    const fs::path local_file = home.tmp() / "notes.txt";
    std::ofstream(local_file) << "a local file\n";
    const std::string file_url = "file://" + local_file.string();
    const std::vector<std::string> external = {"https://example.com/a", "http://example.com/b?x=1",
                                               "mailto:someone@example.com", "tel:+15550100"};
    const std::vector<std::string> refused = {file_url, "app://localhost/index.html", "ipc://localhost/list_sites",
                                              "data:text/plain,hello", "mirefold-test:thing"};
    run_on_launcher([&](const shell::AppHandle&, const shell::WebView& view) {
        create_site(view, "Opener");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s)) << url_of(view);
        const std::string editor = url_of(view);
        ASSERT_TRUE(wait_js(view, "location.protocol === 'http:' && document.readyState === 'complete'"));

        // Blank-target clicks: the opener's script cancels those of the four
        // schemes (its command is not granted), the rest ask for a new window.
        std::vector<std::string> all = refused;
        all.insert(all.end(), external.begin(), external.end());
        for (const auto& url : all)
            js(view, fmt::format("const a = document.createElement('a'); a.href = {}; a.target = '_blank';"
                                 "document.body.appendChild(a); a.click(); return true;",
                                 shell::Json(url).dump()));
        // window.open with every scheme.
        for (const auto& url : all) js(view, fmt::format("window.open({}); return true;", shell::Json(url).dump()));
        js(view, "window.open('javascript:void(0)'); return true;");

        ASSERT_TRUE(shell::testing::wait_until([&] { return lines_of(opened).size() >= external.size(); }, 15s))
            << lines_of(opened).size();
        std::this_thread::sleep_for(1500ms);  // anything else that was going to arrive
        const auto got = lines_of(opened);
        EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
                  std::multiset<std::string>(external.begin(), external.end()));
        EXPECT_EQ(url_of(view), editor);
    });
}

// The user's own list of default handlers is a FIFO that nobody writes, so a
// lookup of the default handler waits on it, as on a stuck network home. The
// preview's handler is looked up off the main thread: the window goes on
// answering meanwhile, and once the list gives way the address is opened.
TEST(ExternalOpen, PreviewDoesNotWaitForTheDefaultHandler) {
    TempHome home;
    const fs::path opened = install_recorder(home);
    const fs::path stuck = home.config_home() / "mimeapps.list";
    fs::create_directories(home.config_home());
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
    run_on_launcher([&](const shell::AppHandle& app, const shell::WebView& view) {
        // A reader waiting on the FIFO goes on (and finds no regular file)
        // once a writer opens it; also when the test fails, so the app quits.
        struct GiveWay {
            fs::path fifo;
            bool operator()() const {
                int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
                return fd >= 0;
            }
            ~GiveWay() { (*this)(); }
        } give_way{stuck};

        create_site(view, "Preview");
        ASSERT_TRUE(shell::testing::wait_until([&] { return editor_port(url_of(view)) != 0; }, 40s)) << url_of(view);
        const uint16_t port = editor_port(url_of(view));
        ASSERT_TRUE(wait_js(view, "location.protocol === 'http:' && document.readyState === 'complete'"));
        ASSERT_TRUE(press_keys(app, "ctrl+shift+p"));
        std::this_thread::sleep_for(1500ms);  // the lookup reaches the FIFO
        EXPECT_TRUE(wait_js(view, "true", 5s)) << "the main thread waits for the default handler";
        ASSERT_TRUE(shell::testing::wait_until(give_way, 10s)) << "nothing looked the handler up";
        const std::string preview = fmt::format("http://127.0.0.1:{}/", port);
        EXPECT_TRUE(shell::testing::wait_until([&] { return lines_of(opened) == std::vector<std::string>{preview}; }, 15s))
            << lines_of(opened).size();
    });
}

}  // namespace
}  // namespace mirefold_desktop

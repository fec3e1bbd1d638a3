// Downloads: a free name in the Downloads folder is proposed, the handler may
// move or refuse it, and each download is reported finished once.

#include <fstream>
#include <sstream>

#include "window_test_app.h"

namespace xtest {
namespace {

using shell::testing::eval_async;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts a download by clicking a temporary anchor that has the download attribute. The script's
// result is discarded, so completion is detected through the recorder instead.
void start_download(const shell::WebView& view, const std::string& path) {
    (void)eval_async(view, "const a = document.createElement('a'); a.href = '" + path +
                               "'; a.download = ''; document.body.appendChild(a); a.click(); return 1;");
}

// Counts only the DownloadFinished entries, from a copy of the recorded download events taken
// through the recorder.
size_t finished_count(Recorder& rec) {
    size_t n = 0;
    for (auto& e : rec.copy(rec.downloads)) n += std::holds_alternative<shell::DownloadFinished>(e);
    return n;
}

TEST(Downloads, FreeNamesInTheDownloadsFolderAndOneReportEach) {
    TempHome home;
    HttpServer server({{"/", {"text/html; charset=utf-8", remote_page, ""}},
                       {"/file", {"text/plain", "hello file", "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"}},
                       {"/moved", {"text/plain", "moved file", "Content-Disposition: attachment; filename=\"a.txt\"\r\n"}},
                       {"/refused", {"text/plain", "no", "Content-Disposition: attachment; filename=\"b.txt\"\r\n"}}});
    Recorder rec;
    const fs::path moved = home.root() / "elsewhere.txt";
    // /moved is given a destination outside Downloads, and /refused is declined by returning
    // false. Every other request keeps the proposed free name.
    rec.on_download_requested = [&](shell::DownloadRequested& r) {
        if (r.url.ends_with("/moved")) r.destination = moved;
        return !r.url.ends_with("/refused");
    };
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView& view) {
        ASSERT_TRUE(load_page(view, server.url("/")));
        // One after the other, so the order of the reports is fixed.
        size_t expected_finished = 0;
        // /file is fetched twice, so the second download must get a free name: "notes.txt" is
        // taken, so it becomes "notes (1).txt".
        for (const char* path : {"/file", "/file", "/moved", "/refused"}) {
            start_download(view, path);
            ++expected_finished;
            // Each download, refused or not, must produce one finish before the next starts;
            // waiting for the count keeps the event order deterministic.
            ASSERT_TRUE(shell::testing::wait_until([&] { return finished_count(rec) >= expected_finished; }))
                << path;
        }
        const fs::path downloads = home.home() / "Downloads";
        auto events = rec.copy(rec.downloads);
        // Four downloads, each recorded as a requested event and then a finished event, make 8
        // entries.
        ASSERT_EQ(events.size(), 8u);
        struct Expect {
            std::string path;
            fs::path destination;
            bool success;
        };
        std::vector<Expect> expected = {{"/file", downloads / "notes.txt", true},
                                        {"/file", downloads / "notes (1).txt", true},
                                        {"/moved", moved, true},
                                        {"/refused", downloads / "b.txt", false}};
        for (size_t i = 0; i < expected.size(); ++i) {
            // Requested and finished events alternate, so download i sits at indices 2i and 2i+1;
            // for example, /moved is at 4 and 5.
            auto& requested = std::get<shell::DownloadRequested>(events[2 * i]);
            auto& finished = std::get<shell::DownloadFinished>(events[2 * i + 1]);
            EXPECT_EQ(requested.url, server.url(expected[i].path));
            // The refused download still shows the proposed "b.txt" here; the check below confirms
            // no such file was written.
            EXPECT_EQ(requested.destination, expected[i].destination);
            EXPECT_EQ(finished.url, server.url(expected[i].path));
            // Each finish names its own file; a refused download never had one.
            if (expected[i].success) EXPECT_EQ(finished.path, expected[i].destination) << expected[i].path;
            else EXPECT_FALSE(finished.path.has_value()) << expected[i].path;
            EXPECT_EQ(finished.success, expected[i].success) << expected[i].path;
        }
        EXPECT_EQ(read_file(downloads / "notes.txt"), "hello file");
        EXPECT_EQ(read_file(downloads / "notes (1).txt"), "hello file");
        EXPECT_EQ(read_file(moved), "moved file");
        EXPECT_FALSE(fs::exists(downloads / "b.txt"));
        // Downloading must not navigate the page away from the one that started it.
        EXPECT_EQ(url_of(view), server.url("/"));
    });
}

}  // namespace
}  // namespace xtest

// Downloads of the web views: a free name in the user's Downloads folder is
// proposed, the window's handler may change it or refuse, and each download
// is reported finished once.

#include <system_error>

#include <fmt/format.h>

#include "gtk/gtk_backend.h"
#include "shell/log.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// Keys for data attached to each WebKitDownload. The label is set when the download starts. The
// refused flag is set when the window's handler declines and is read by on_failed. The failed flag
// is set by on_failed and read by on_finished.
constexpr const char* label_key = "shell-window-label";
constexpr const char* failed_key = "shell-download-failed";
constexpr const char* refused_key = "shell-download-refused";

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// This is empty when the download came from no known web view.
std::string window_label(WebKitDownload* download) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(download), label_key));
    return label ? label : "";
}

// The last path component only: a suggested name never leaves the folder.
std::string clean_name(const std::string& suggested) {
    // For example, "../../x.zip" gives "x.zip", while "dir/" and ".." give an empty name or "..",
    // which fall back to "download".
    std::string name = fs::path(suggested).filename().string();
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    return call_or_end_process([&] {
        fs::path folder = downloads_folder();
        std::error_code ec;
        // A failure to create the folder is ignored here. The path is proposed inside it all the
        // same.
        fs::create_directories(folder, ec);
        DownloadEvent event = DownloadRequested{download_url(download),
                                                free_download_path(folder, suggested ? suggested : "")};
        // The handler gets the event by reference and may change the destination. It is read back
        // below, so the handler must leave it a DownloadRequested for std::get to work.
        bool go_on = backend->host().on_download(window_label(download), event);
        if (!go_on) {
            // The flag is set before cancelling, so that on_failed, which the cancellation leads
            // to, knows this was a refusal and logs nothing.
            g_object_set_data(G_OBJECT(download), refused_key, GINT_TO_POINTER(1));
            webkit_download_cancel(download);
            return TRUE;
        }
        const fs::path& destination = std::get<DownloadRequested>(event).destination;
        webkit_download_set_destination(download, destination.c_str());
        return TRUE;
    });
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    // This flag is set even for a refused download, so its finished report says it did not
    // succeed.
    g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
    // A download its window's handler refused has not failed.
    if (g_object_get_data(G_OBJECT(download), refused_key) == nullptr)
        log::failure(fmt::format("Downloading {}", log::address(download_url(download))),
                     error && error->message ? error->message : "unknown error");
}

// "failed" is always followed by "finished": one report per download.
void on_finished(WebKitDownload* download, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    bool failed = g_object_get_data(G_OBJECT(download), failed_key) != nullptr;
    call_or_end_process([&] {
        // Its own file: downloads that overlap each report theirs.
        std::optional<fs::path> path;
        // A refused download may never have had a destination set, in which case it is reported
        // with no path.
        if (const char* destination = webkit_download_get_destination(download); destination && *destination)
            path = fs::path(destination);
        DownloadEvent event = DownloadFinished{download_url(download), std::move(path), !failed};
        (void)backend->host().on_download(window_label(download), event);
    });
    // All three handlers were connected with the backend as their data, so this removes all of
    // them. The download is then dropped from the backend's list.
    g_signal_handlers_disconnect_by_data(download, backend);
    backend->remove_download(download);
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebWindow* w = view ? backend->find(view) : nullptr;
    // The label is copied and freed with the download, so it outlives a window that closes first.
    g_object_set_data_full(G_OBJECT(download), label_key, g_strdup(w ? w->label.c_str() : ""), g_free);
    backend->add_download(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), backend);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), backend);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), backend);
}

}  // namespace

fs::path downloads_folder() {
    // This uses the user's configured Downloads directory when there is one, and otherwise the
    // Downloads folder in the home directory.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

// "name.ext", then "name (1).ext", "name (2).ext", ...
fs::path free_download_path(const fs::path& folder, const std::string& suggested) {
    // For example, "report.tar.gz" has the stem "report.tar" and the extension ".gz", so the
    // second try is "report.tar (1).gz".
    fs::path name = clean_name(suggested);
    std::string stem = name.stem().string(), ext = name.extension().string();
    fs::path candidate = folder / name;
    std::error_code ec;
    // symlink_status counts a dangling symlink as taken, and a status error is not not_found, so
    // that name is skipped as well. After "name (9999).ext" the loop stops and returns that name
    // without checking it.
    for (int n = 1; n < 10000 && fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++n)
        candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
    return candidate;
}

void watch_downloads(GtkBackend& backend) {
    // This connects once, on the backend's network session, so every web view on that session
    // reports its downloads here.
    g_signal_connect(backend.network_session(), "download-started", G_CALLBACK(on_download_started), &backend);
}

}  // namespace shell::gtk

#include "app/main_window.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "app/app_state.h"
#include "shell/log.h"
#include "shell/opener.h"

namespace mirefold_desktop {

namespace {

// Nobody is there to see the opener's failures but the log.
void show_item(const shell::AppHandle& app, const std::filesystem::path& path) {
    if (auto shown = app.state<shell::opener::Opener>().reveal_item(path); !shown)
        shell::log::failure(fmt::format("Showing the download {}", path.string()), shown.error());
}

}  // namespace

// The handlers reach the app through the view they are given: one that kept
// a handle would keep the app alive.
shell::Result<void> setup_main_window(shell::App& app) {
    SHELL_TRY(shell::WindowBuilder(app.handle(), main_window_label, shell::AppPage{"index.html"})
                  .title("Mirefold")
                  .inner_size(1440.0, 900.0)
                  .min_inner_size(960.0, 600.0)
                  .drag_drop_enabled(false)
                  .on_new_window([](const shell::WebView& view, const shell::NewWindowRequest& request) {
                      open_externally(view.app(), request);
                  })
                  .on_download([](const shell::WebView& view, shell::DownloadEvent& event) {
                      return handle_download(view.app(), event);
                  })
                  .build());
    return {};
}

std::optional<MainWindow> main_window(const shell::AppHandle& app) {
    std::optional<shell::WebView> webview = app.get_webview(main_window_label);
    if (!webview) return std::nullopt;
    std::optional<shell::Window> window = webview->window();
    if (!window) return std::nullopt;
    for (const shell::WebView& each : window->webviews())
        if (each.label() != window->label()) return std::nullopt;
    return MainWindow{std::move(*window), std::move(*webview)};
}

void open_externally(const shell::AppHandle& app, const shell::NewWindowRequest& request) {
    // The opener hands on web and mail addresses only: a page must not be
    // able to start a local file or another program's scheme.
    const std::string what = fmt::format("Opening {} outside the app", shell::log::address(request.url));
    auto opened = app.state<shell::opener::Opener>().open_url(request.url, [what](shell::Result<void> launched) {
        if (!launched) shell::log::failure(what, launched.error());
    });
    if (!opened) shell::log::failure(what, opened.error());
}

bool handle_download(const shell::AppHandle& app, shell::DownloadEvent& event) {
    AppState& state = app.state<AppState>();
    if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
        std::filesystem::path destination = requested->destination;  // copied outside the lock
        state.download.with_lock(
            [&](std::optional<std::filesystem::path>& slot) { slot = std::move(destination); });
        return true;
    }
    auto& finished = std::get<shell::DownloadFinished>(event);
    std::optional<std::filesystem::path> file = finished.path;
    // A finish that names its file shows that file, so overlapping downloads
    // each show their own; the slot lets go of it once it is done. Only a
    // finish without a path falls back to the latest request's destination.
    if (file)
        state.download.with_lock([&](std::optional<std::filesystem::path>& slot) {
            if (slot == file) slot.reset();
        });
    else
        file = state.download.with_lock(
            [](std::optional<std::filesystem::path>& slot) { return std::exchange(slot, std::nullopt); });
    if (finished.success && file) show_item(app, *file);
    return true;
}

}  // namespace mirefold_desktop

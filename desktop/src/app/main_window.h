#pragma once
// The app's one window, `main`, and its web-view handlers.

#include <optional>

#include "shell/app.h"
#include "shell/window.h"

namespace mirefold_desktop {

inline constexpr const char* main_window_label = "main";

struct MainWindow {
    shell::Window window;
    shell::WebView webview;
};

// The setup step: creates window `main` showing the launcher page.
shell::Result<void> setup_main_window(shell::App& app);

// Window `main` with its web view, or nothing when there is none or when that
// window holds a web view of another label.
std::optional<MainWindow> main_window(const shell::AppHandle& app);

// New-window handler: the address goes to the default handler; no window opens.
void open_externally(const shell::AppHandle& app, const shell::NewWindowRequest& request);

// Download handler: keeps the proposed destination, shows a finished download.
bool handle_download(const shell::AppHandle& app, shell::DownloadEvent& event);

}  // namespace mirefold_desktop

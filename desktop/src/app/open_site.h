#pragma once
// Opening a site from end to end: reuse or start its server, record it, put
// the site first in the registry, title the window and show the editor.

#include <string>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"

namespace mirefold_desktop {

// Reuses the folder's recorded server while it runs, else stops the recorded
// one and starts a server for `path`; then remembers the site, titles window
// `main` and sends it to the editor. Answers null, or the first failure's text.
// Openings run one at a time, so every started server gets recorded.
// Blocks (up to a server start); call it from a task, never the main thread.
shell::Result<shell::Json> open_site(const shell::AppHandle& app, const std::string& path);

// Moves `folder` (exact text) to the front of the registry with its display
// name and the time now, keeping at most 30 records. The save's error text.
shell::Result<void> remember_site(const std::string& folder);

}  // namespace mirefold_desktop

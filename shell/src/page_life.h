#pragma once
// What the core knows of the page a window's web view shows, from the
// backend's events, and the decisions taken from it: whether a navigation
// reloads the shown document in place, and how a web process that died by
// itself is recovered. Main thread; no clock of its own, so tests give the time.

#include <chrono>
#include <optional>
#include <string>

#include "shell/url.h"

namespace shell {

using PageClock = std::chrono::steady_clock;

struct PageLife {
    std::string start_address;  // the page the window was built with
    bool alive = true;          // false from a web process's end to the next commit
    std::optional<PageClock::time_point> last_recovery{};  // when a dead page was last reloaded
    bool recovery_pending = false;                          // a reload of ours is about to start
    bool recovery_committed = false;                        // that reload's page has committed
};

// A second end this soon after a reload of ours: the page itself brings its
// web process down.
inline constexpr std::chrono::seconds crash_again_window{10};

enum class Recovery {
    none,        // leave the window as it is
    reload,      // load what it showed again
    load_start,  // go back to the page the window started with
};

// The view's web process ended; `asked`: by request (the app's own, or while
// quitting), not by itself. `shown` is the address the view shows. Marks the
// page dead; on `reload` or `load_start` a recovery is pending until
// recovery_started.
Recovery page_ended(PageLife& life, bool asked, const std::optional<std::string>& shown, PageClock::time_point now);
void recovery_started(PageLife& life);
// A page has committed in the view.
void page_committed(PageLife& life);

// A navigation to `target` from `shown` only changes the fragment of a live
// page: the web view would just scroll, so the core reloads the document at
// the new address instead (a navigation of ours always loads afresh).
bool reloads_in_place(const PageLife& life, const std::optional<std::string>& shown, const Url& target);

}  // namespace shell

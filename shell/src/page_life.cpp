#include "page_life.h"

#include <string_view>

namespace shell {

namespace {

std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

}  // namespace

Recovery page_ended(PageLife& life, bool asked, const std::optional<std::string>& shown, PageClock::time_point now) {
    life.alive = false;
    if (asked) return Recovery::none;
    // More processes of the view ending together (a cached one too): one recovery.
    if (life.recovery_pending) return Recovery::none;
    const bool again = life.last_recovery && now - *life.last_recovery < crash_again_window;
    const bool at_start = shown && *shown == life.start_address;
    if (again && at_start) return Recovery::none;  // the first page itself fails: leave it
    life.last_recovery = now;
    life.recovery_pending = true;
    life.recovery_committed = false;
    return again ? Recovery::load_start : Recovery::reload;
}

void recovery_started(PageLife& life) { life.recovery_pending = false; }

void page_committed(PageLife& life) {
    life.alive = true;
    // The first commit after a recovery is its own load; a later one is
    // another page, whose end would not be the same failure again.
    if (life.recovery_committed) life.last_recovery.reset();
    life.recovery_committed = life.last_recovery.has_value();
}

bool reloads_in_place(const PageLife& life, const std::optional<std::string>& shown, const Url& target) {
    return life.alive && shown && target.fragment() && without_fragment(*shown) == without_fragment(target.str());
}

}  // namespace shell

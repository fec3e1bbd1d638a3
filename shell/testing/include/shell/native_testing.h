#pragma once
// What the platform's toolkit itself shows of the app's window, for window
// tests: where the keyboard is and the accessible names of the native parts.
// Call from a test's driver thread while the app runs; each call waits at
// most a few seconds for the main thread.

#include <optional>
#include <string>

namespace shell::testing {

// The widget that has the keyboard in the app's first window: "web view",
// "menu bar" (or inside it), "nothing", or, for anything else, the toolkit's
// name of its type and of its parent's.
std::string keyboard_focus();

enum class NativePart { web_view, menu_bar };

// The accessible label that the toolkit holds for the part of the app's first
// window; nothing when the part is missing or has no label. Needs the
// toolkit's test accessibility backend (GTK_A11Y=test, set before the app starts).
std::optional<std::string> accessible_label(NativePart part);

}  // namespace shell::testing

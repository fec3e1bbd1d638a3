#pragma once
// The app's menu bar and the actions of its custom items.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/menu.h"
#include "shell/result.h"

namespace mirefold_desktop {

inline constexpr std::string_view about_comments =
    "Build websites with the WordPress block editor. Publish them anywhere.";
inline constexpr std::string_view menu_version = "0.6.0";

// The whole menu bar, built from constants; the first item that fails stops it.
shell::Result<shell::MenuBar> build_menu(const shell::AppHandle& app);

// An enabled custom item; an accelerator text that does not parse leaves the
// item without a shortcut.
shell::Result<shell::CustomItem> new_menu_item(const shell::AppHandle& app, std::string id, std::string label,
                                               std::optional<std::string_view> accelerator);

// Acts on the chosen custom item's id; unknown ids do nothing. Failures are
// dropped silently.
void handle_menu_event(const shell::AppHandle& app, shell::MenuEvent event);

}  // namespace mirefold_desktop

#pragma once
// The app's menu bar and the actions of its custom items.

#include <optional>
#include <string>
#include <string_view>

#include "identity.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "shell/result.h"

namespace mirefold_desktop {

inline constexpr std::string_view about_comments =
    "Build websites with the WordPress block editor. Publish them anywhere.";
// The About item's version: a constant of the menu, never read from the
// configuration, from the same build value as the rest.
inline constexpr std::string_view menu_version = app_version;

// The whole menu bar, built from constants. The menu facility of this shell
// reports no errors, so it always succeeds.
shell::Result<shell::MenuBar> build_menu(const shell::AppHandle& app);

// An enabled custom item; an accelerator text that does not parse leaves the
// item without a shortcut.
shell::CustomItem new_menu_item(const shell::AppHandle& app, std::string id, std::string label,
                                std::optional<std::string_view> accelerator);

// Acts on the chosen custom item's id; unknown ids do nothing. A failure is
// written as one line to the log.
void handle_menu_event(const shell::AppHandle& app, shell::MenuEvent event);

}  // namespace mirefold_desktop

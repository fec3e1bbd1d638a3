#pragma once
// The menu bar as a model; the backend renders it. Items that a platform has
// no equivalent for (macOS Services, Hide, Hide Others, Show All) stay in the
// model and the backend leaves them out.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace shell {

// An accelerator such as "CmdOrCtrl+Shift+N": modifiers and one key.
struct Accelerator {
    bool primary = false;  // CmdOrCtrl, Cmd, Ctrl, Control, CommandOrControl
    bool shift = false;
    bool alt = false;      // Alt, Option
    std::string key;       // lower-case letter, digit, "F1" to "F24", or a named key such as "Comma"

    // None when the text does not parse.
    static std::optional<Accelerator> parse(std::string_view text);
    bool operator==(const Accelerator&) const = default;
};

struct AboutMetadata {
    std::optional<std::string> name, version, comments;
};

enum class PredefinedRole {
    about, separator, services, hide, hide_others, show_all, quit, close_window,
    cut, copy, paste, select_all, fullscreen, minimize, maximize,
};

struct PredefinedItem {
    PredefinedRole role;
    std::optional<std::string> label;  // the platform's own when none
    std::optional<AboutMetadata> about;
};

struct CustomItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<Accelerator> accelerator;
};

using MenuItem = std::variant<CustomItem, PredefinedItem>;

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct MenuBar {
    std::vector<Submenu> submenus;
};

class AppHandle;

struct MenuEvent {
    std::string id;
};

using MenuBuilder = std::function<Result<MenuBar>(const AppHandle&)>;
using MenuEventListener = std::function<void(const AppHandle&, MenuEvent)>;

}  // namespace shell

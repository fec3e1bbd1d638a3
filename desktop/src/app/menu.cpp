/*
 * Builds the menu bar from constants and runs its custom items. Each custom item is a row of
 * menu_actions, found by id both when build_menu places it and when handle_menu_event gets a click
 * back, so one id ties the label, the shortcut and the action together. The actions work on window
 * `main` or the currently served site, and do nothing when either is absent. Their failures go
 * only to the log.
 */
#include "app/menu.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/main_window.h"
#include "server/server_port.h"
#include "shell/log.h"
#include "shell/opener.h"
#include "shell/panic.h"

namespace mirefold_desktop {

namespace {

using shell::MenuItem;
using shell::PredefinedItem;
using shell::PredefinedRole;

// Both empty fields are the label and the metadata that about_item fills in for its own item.
MenuItem predefined(PredefinedRole role) { return PredefinedItem{role, std::nullopt, std::nullopt}; }

MenuItem about_item() {
    shell::AboutMetadata about;
    about.name = "Mirefold";
    about.version = std::string(menu_version);
    about.comments = std::string(about_comments);
    return PredefinedItem{PredefinedRole::about, "About Mirefold", std::move(about)};
}

// The launcher page with one of the menu's fragments; the window loads it afresh.
void show_launcher(const shell::AppHandle& app, std::string_view fragment) {
    // No window `main`, or one whose window holds a web view of another label, means the click
    // does nothing.
    std::optional<MainWindow> main = main_window(app);
    if (!main) return;
    // Puts back the plain title, replacing the site title that open_site sets.
    if (auto titled = main->window.set_title("Mirefold"); !titled) shell::log::failure("Setting the window title", titled.error());
    // For example, the app page URL of index.html with "#sites" appended. The fragments are the
    // fixed ids of the table below, so a parse failure points at the app page URL itself and
    // panics.
    auto url = shell::Url::parse(fmt::format("{}#{}", app.app_page_url("index.html").str(), fragment));
    if (!url) shell::panic("launcher url");
    if (auto shown = main->webview.navigate(*url); !shown) shell::log::failure("Showing the launcher", shown.error());
}

void reload(const shell::AppHandle& app) {
    std::optional<MainWindow> main = main_window(app);
    if (!main) return;
    // With no live page to run the script (its web process ended), natively.
    if (main->webview.eval("location.reload()")) return;
    if (auto reloaded = main->webview.reload(); !reloaded) shell::log::failure("Reload", reloaded.error());
}

void reveal_site(const shell::AppHandle& app) {
    std::optional<ServedSite> site = current_site(app.state<AppState>());
    if (!site) return;
    // The site's draft.json is revealed, so the location shown is inside the site folder.
    const std::filesystem::path draft = std::filesystem::path(site->folder) / "draft.json";
    if (auto shown = app.state<shell::opener::Opener>().reveal_item(draft); !shown)
        shell::log::failure(fmt::format("Show Site Folder ({})", draft.string()), shown.error());
}

void open_preview(const shell::AppHandle& app) {
    std::optional<ServedSite> site = current_site(app.state<AppState>());
    if (!site) return;
    const std::string address = server_address(site->port, "/");
    // Captured by value, because the callback may run after this function has returned.
    const std::string what = fmt::format("Open Preview in Browser ({})", address);
    // Not waited for: the default handler's failure comes later.
    auto opened = app.state<shell::opener::Opener>().open_url(address, [what](shell::Result<void> launched) {
        if (!launched) shell::log::failure(what, launched.error());
    });
    if (!opened) shell::log::failure(what, opened.error());
}

// The menu's own items: each one's id, label, shortcut and action. A new item
// is a row here and its place in build_menu.
struct MenuAction {
    // The text that handle_menu_event receives back and matches exactly.
    std::string_view id;
    std::string_view label;
    // No value gives the item no shortcut, as for "reveal".
    std::optional<std::string_view> accelerator;
    // A plain function pointer keeps the table constexpr, so every lambda in it must capture
    // nothing.
    void (*run)(const shell::AppHandle&);
};

// Row order does not affect the menu; the placement is written out in build_menu.
constexpr MenuAction menu_actions[] = {
    {"sites", "Sites\u2026", "CmdOrCtrl+Shift+O", [](const shell::AppHandle& app) { show_launcher(app, "sites"); }},
    {"new", "New Site\u2026", "CmdOrCtrl+Shift+N", [](const shell::AppHandle& app) { show_launcher(app, "new"); }},
    {"open", "Open Site Folder\u2026", "CmdOrCtrl+O", [](const shell::AppHandle& app) { show_launcher(app, "open"); }},
    {"reveal", "Show Site Folder", std::nullopt, reveal_site},
    {"preview", "Open Preview in Browser", "CmdOrCtrl+Shift+P", open_preview},
    {"reload", "Reload", "CmdOrCtrl+R", reload},
};

// Exact ids only: "Reload" or "reload " match nothing.
const MenuAction* find_action(std::string_view id) {
    // A linear scan over six rows; the first row with the id wins.
    for (const MenuAction& action : menu_actions)
        if (action.id == id) return &action;
    return nullptr;
}

}  // namespace

shell::CustomItem new_menu_item(const shell::AppHandle&, std::string id, std::string label,
                                std::optional<std::string_view> accelerator) {
    shell::CustomItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = true;
    if (accelerator) item.accelerator = shell::Accelerator::parse(*accelerator);
    return item;
}

shell::Result<shell::MenuBar> build_menu(const shell::AppHandle& app) {
    // Builds a custom item from the table row for `id`.
    auto item = [&](std::string_view id) -> MenuItem {
        const MenuAction* action = find_action(id);
        // Fires while the bar is being built if the layout names an id that has no row. Any id
        // added to the layout needs its row first.
        if (!action) shell::panic("menu item without an action");
        return new_menu_item(app, std::string(action->id), std::string(action->label), action->accelerator);
    };
    // One separator value, copied into each place it appears.
    const MenuItem separator = predefined(PredefinedRole::separator);

    shell::MenuBar bar;
    // The application submenu holds only predefined roles; About carries its own label and
    // metadata.
    bar.submenus.push_back({"Mirefold", true,
                            {about_item(), separator, predefined(PredefinedRole::services), separator,
                             predefined(PredefinedRole::hide), predefined(PredefinedRole::hide_others),
                             predefined(PredefinedRole::show_all), separator, predefined(PredefinedRole::quit)}});

    bar.submenus.push_back({"File", true,
                            {item("sites"),
                             item("new"),
                             item("open"), separator,
                             item("reveal"),
                             item("preview"), separator,
                             predefined(PredefinedRole::close_window)}});

    bar.submenus.push_back({"Edit", true,
                            {predefined(PredefinedRole::cut), predefined(PredefinedRole::copy),
                             predefined(PredefinedRole::paste), predefined(PredefinedRole::select_all)}});

    bar.submenus.push_back({"View", true, {item("reload"), predefined(PredefinedRole::fullscreen)}});

    bar.submenus.push_back({"Window", true, {predefined(PredefinedRole::minimize), predefined(PredefinedRole::maximize)}});
    return bar;
}

void handle_menu_event(const shell::AppHandle& app, shell::MenuEvent event) {
    // Ids that have no row are ignored, including those of any item not built from menu_actions.
    if (const MenuAction* action = find_action(event.id)) action->run(app);
}

}  // namespace mirefold_desktop

// The menu bar model as a GMenu with actions on the application. Custom items
// become "app.menu.{index}"; the predefined roles have fixed actions. Roles
// without a Linux equivalent are left out, and so are the separators that
// would then stand twice (a separator starts a new section; empty sections
// are dropped).

#include <fmt/format.h>

#include "accelerator_keys.h"
#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

// Labels are mnemonic texts: a literal underscore is doubled.
std::string literal(const std::string& text) {
    // Each underscore is written twice, so "Save_As" becomes "Save__As" and shows a plain
    // underscore rather than marking the next letter as the mnemonic.
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// What a predefined role turns into: its action name on the application (used as "app.{action}"),
// its default label with a mnemonic, and its accelerator or nullptr.
struct Role {
    const char* action;  // on the application; nullptr: left out
    const char* label;
    const char* accel;
};

// The separator and the roles with no counterpart here map to all nulls, which render_menu skips.
// The return after the switch covers a value outside the listed enumerators.
Role role_info(PredefinedRole role) {
    switch (role) {
    case PredefinedRole::about: return {"about", "_About", nullptr};
    case PredefinedRole::quit: return {"quit", "_Quit", "<Control>q"};
    case PredefinedRole::close_window: return {"close-window", "_Close Window", "<Control>w"};
    case PredefinedRole::cut: return {"cut", "Cu_t", "<Control>x"};
    case PredefinedRole::copy: return {"copy", "_Copy", "<Control>c"};
    case PredefinedRole::paste: return {"paste", "_Paste", "<Control>v"};
    case PredefinedRole::select_all: return {"select-all", "Select _All", "<Control>a"};
    case PredefinedRole::fullscreen: return {"fullscreen", "_Full Screen", "F11"};
    case PredefinedRole::minimize: return {"minimize", "Mi_nimize", nullptr};
    case PredefinedRole::maximize: return {"maximize", "_Maximize", nullptr};
    case PredefinedRole::separator:
    case PredefinedRole::services:
    case PredefinedRole::hide:
    case PredefinedRole::hide_others:
    case PredefinedRole::show_all: return {nullptr, nullptr, nullptr};
    }
    return {nullptr, nullptr, nullptr};
}

// The data for one custom item's activate handler. The signal connection owns it, and free_custom
// deletes it when that handler is let go.
struct MenuAction {
    GtkBackend* backend;
    std::string id;
};

// Reports the item's id to the host, going through call_or_end_process like the other callbacks in
// this folder.
void activate_custom(GSimpleAction*, GVariant*, gpointer data) {
    auto* action = static_cast<MenuAction*>(data);
    call_or_end_process([&] { action->backend->host().on_menu_event(action->id); });
}

void free_custom(gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }

}  // namespace

// The modifiers always come in the order Control, Shift, Alt. For example, primary and shift with
// a key that named_key returns nullptr for, such as "K", give "<Control><Shift>K".
std::string accelerator_text(const Accelerator& a) {
    // Letters, digits and F1-F24 are their own names; the rest GDK spells its way.
    const NamedKey* named = named_key(a.key);
    const std::string_view key = named ? named->keysym : std::string_view(a.key);
    return fmt::format("{}{}{}{}", a.primary ? "<Control>" : "", a.shift ? "<Shift>" : "", a.alt ? "<Alt>" : "", key);
}

GObjectPtr<GMenu> render_menu(GtkBackend& backend, const MenuBar& menu) {
    GtkApplication* app = backend.application();
    // Actions of an earlier model go first.
    for (int i = 0; g_action_map_lookup_action(G_ACTION_MAP(app), fmt::format("menu.{}", i).c_str()); ++i)
        g_action_map_remove_action(G_ACTION_MAP(app), fmt::format("menu.{}", i).c_str());

    auto bar = adopt(g_menu_new());
    // The index counts across the whole bar, not per submenu. The removal loop above relies on
    // this: it stops at the first missing "menu.{i}", so the numbers must have no gaps.
    int index = 0;
    for (const Submenu& submenu : menu.submenus) {
        auto items = adopt(g_menu_new());
        auto section = adopt(g_menu_new());
        // Adds the section only when it holds items, then starts a new one. Two separators in a
        // row, or a separator next to items that were all left out, therefore add no empty
        // section.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
            section = adopt(g_menu_new());
        };
        for (const MenuItem& item : submenu.items) {
            if (auto* custom = std::get_if<CustomItem>(&item)) {
                std::string name = fmt::format("menu.{}", index++);
                auto action = adopt(g_simple_action_new(name.c_str(), nullptr));
                g_signal_connect_data(action.get(), "activate", G_CALLBACK(activate_custom),
                                      new MenuAction{&backend, custom->id}, free_custom, GConnectFlags{});
                // A disabled submenu disables every custom item in it.
                g_simple_action_set_enabled(action.get(), custom->enabled && submenu.enabled);
                g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
                std::string detailed = "app." + name;
                g_menu_append(section.get(), literal(custom->label).c_str(), detailed.c_str());
                // An empty list clears any accelerator that an earlier model gave to the same
                // "app.menu.{index}" name.
                const char* none[] = {nullptr};
                if (custom->accelerator) {
                    std::string accel = accelerator_text(*custom->accelerator);
                    const char* accels[] = {accel.c_str(), nullptr};
                    gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
                } else {
                    gtk_application_set_accels_for_action(app, detailed.c_str(), none);
                }
                continue;
            }
            // Any item that is not a CustomItem must be a PredefinedItem; otherwise std::get
            // throws std::bad_variant_access.
            const auto& predefined = std::get<PredefinedItem>(item);
            if (predefined.role == PredefinedRole::separator) {
                close_section();
                continue;
            }
            Role role = role_info(predefined.role);
            if (!role.action) continue;
            // A label given by the model is escaped, while the role's default keeps its mnemonic
            // underscore.
            std::string label = predefined.label ? literal(*predefined.label) : role.label;
            std::string detailed = fmt::format("app.{}", role.action);
            g_menu_append(section.get(), label.c_str(), detailed.c_str());
            if (role.accel) {
                const char* accels[] = {role.accel, nullptr};
                gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
            }
            // Only the about role carries metadata, and it is kept on the backend.
            if (predefined.role == PredefinedRole::about && predefined.about)
                backend.set_about(*predefined.about);
        }
        // Adds the submenu's last section; if a trailing separator left it empty, it is dropped.
        close_section();
        g_menu_append_submenu(bar.get(), literal(submenu.title).c_str(), G_MENU_MODEL(items.get()));
    }
    return bar;
}

}  // namespace shell::gtk

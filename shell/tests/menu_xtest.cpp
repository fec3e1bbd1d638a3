// The menu bar as GTK renders it, and its actions.

#include "window_test_app.h"

namespace xtest {
namespace {

// A submenu as sections of "label -> action" texts.
using Sections = std::vector<std::vector<std::string>>;

// Returns an empty string when the item lacks the attribute or it is not of type "s"; the getter
// hands over a copy, which is freed with g_free.
std::string attribute(GMenuModel* model, int item, const char* name) {
    char* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, item, name, "s", &value)) return "";
    std::string text = value;
    g_free(value);
    return text;
}

// Walks the application's menubar on the main thread into pairs of top label and sections. Each
// top item links a submenu, each submenu item links a section, and each section item becomes
// "label -> action". With no menubar the result is empty.
std::vector<std::pair<std::string, Sections>> rendered_menu() {
    std::vector<std::pair<std::string, Sections>> out;
    on_main([&] {
        GMenuModel* bar = gtk_application_get_menubar(gtk_app());
        if (!bar) return;
        for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
            // The link getters return new references, which are released once their items have
            // been read.
            GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
            Sections sections;
            for (int s = 0; submenu && s < g_menu_model_get_n_items(submenu); ++s) {
                GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
                std::vector<std::string> items;
                for (int k = 0; section && k < g_menu_model_get_n_items(section); ++k)
                    items.push_back(attribute(section, k, G_MENU_ATTRIBUTE_LABEL) + " -> " +
                                    attribute(section, k, G_MENU_ATTRIBUTE_ACTION));
                // A submenu entry without a section link still adds an empty section, so its
                // position stays visible in the comparison.
                if (section) g_object_unref(section);
                sections.push_back(items);
            }
            if (submenu) g_object_unref(submenu);
            out.emplace_back(attribute(bar, i, G_MENU_ATTRIBUTE_LABEL), sections);
        }
    });
    return out;
}

// Lists the accelerators GTK holds for a detailed action name such as "app.quit"; the returned
// string array belongs to the caller and is freed with g_strfreev.
std::vector<std::string> accels(const char* action) {
    std::vector<std::string> out;
    on_main([&] {
        char** list = gtk_application_get_accels_for_action(gtk_app(), action);
        for (char** a = list; a && *a; ++a) out.emplace_back(*a);
        g_strfreev(list);
    });
    return out;
}

// Activates the action within the application's action group, so names are given without the
// "app." prefix; no parameter is passed.
void activate(const char* action) {
    on_main([&] { g_action_group_activate_action(G_ACTION_GROUP(gtk_app()), action, nullptr); });
}

TEST(Menu, ModelRendersWithoutTheRolesLinuxLacks) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView&) {
        // Labels keep GTK's mnemonic underscores, and "__" stands for a literal underscore. Custom
        // items are expected to get actions numbered "menu.N" in order of appearance across the
        // bar, while built-in roles map to named actions.
        std::vector<std::pair<std::string, Sections>> expected = {
            {"Shell Test", {{"About Shell Test -> app.about"}, {"_Quit -> app.quit"}}},
            {"File",
             {{"Sites\u2026 -> app.menu.0", "Show__Folder -> app.menu.1"}, {"_Close Window -> app.close-window"}}},
            {"Edit", {{"Cu_t -> app.cut", "_Copy -> app.copy", "_Paste -> app.paste", "Select _All -> app.select-all"}}},
            {"View", {{"Reload -> app.menu.2", "_Full Screen -> app.fullscreen"}}},
            {"Window", {{"Mi_nimize -> app.minimize", "_Maximize -> app.maximize"}}},
        };
        EXPECT_EQ(rendered_menu(), expected);
        EXPECT_EQ(accels("app.menu.0"), (std::vector<std::string>{"<Shift><Control>o"}));
        // An item with no shortcut gets an empty list.
        EXPECT_EQ(accels("app.menu.1"), (std::vector<std::string>{}));
        EXPECT_EQ(accels("app.menu.2"), (std::vector<std::string>{"<Control>r"}));
        EXPECT_EQ(accels("app.quit"), (std::vector<std::string>{"<Control>q"}));
        bool shown = false;
        // The window list is read on the main thread, and its first entry must exist because the
        // local page is already shown.
        on_main([&] {
            shown = gtk_application_window_get_show_menubar(
                GTK_APPLICATION_WINDOW(gtk_application_get_windows(gtk_app())->data));
        });
        EXPECT_TRUE(shown);
    });
}

TEST(Menu, CustomItemsDeliverTheirIds) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView&) {
        activate("menu.2");
        activate("menu.0");
        activate("menu.1");
        // Activations arrive asynchronously, so the check waits for all three; the recorded ids
        // follow activation order, not menu order.
        EXPECT_TRUE(shell::testing::wait_until([&] { return rec.copy(rec.menu_ids).size() >= 3; }));
        EXPECT_EQ(rec.copy(rec.menu_ids), (std::vector<std::string>{"reload", "sites", "reveal"}));
    });
}

TEST(Menu, AboutShowsTheMetadata) {
    TempHome home;
    Recorder rec;
    run_on_local_page(rec, [&](const shell::AppHandle&, const shell::WebView&) {
        activate("about");
        std::vector<std::string> fields;
        // The dialog appears later, so each poll scans the toplevels for a visible about dialog;
        // g_list_model_get_item returns a new reference that is released per item.
        EXPECT_TRUE(shell::testing::wait_until([&] {
            on_main([&] {
                GListModel* toplevels = gtk_window_get_toplevels();
                for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                    auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
                    if (GTK_IS_ABOUT_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
                        auto* about = GTK_ABOUT_DIALOG(window);
                        fields = {gtk_about_dialog_get_program_name(about), gtk_about_dialog_get_version(about),
                                  gtk_about_dialog_get_comments(about)};
                    }
                    g_object_unref(window);
                }
            });
            return !fields.empty();
        }));
        EXPECT_EQ(fields, (std::vector<std::string>{"Shell Test", "1.2.3", "A test app."}));
        hold_for_screenshot();
        // The built-in about item delivers no menu id to the app.
        EXPECT_TRUE(rec.copy(rec.menu_ids).empty());
    });
}

TEST(Menu, QuitEndsTheAppThroughTheExitEvent) {
    TempHome home;
    Recorder rec;
    int code = run_on_local_page(rec, record_events(rec), [&](const shell::AppHandle&, const shell::WebView&) {
        activate("quit");
        EXPECT_TRUE(shell::testing::wait_until([&] { return exited(rec); }));
    });
    // Quitting goes through the normal exit path: ready first, an exit request somewhere in
    // between, exit last, and code 0.
    EXPECT_EQ(code, 0);
    auto events = rec.copy(rec.run_events);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), shell::RunEventKind::ready);
    EXPECT_NE(std::find(events.begin(), events.end(), shell::RunEventKind::exit_requested), events.end());
    EXPECT_EQ(events.back(), shell::RunEventKind::exit);
}

}  // namespace
}  // namespace xtest

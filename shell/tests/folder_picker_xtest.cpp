// The folder picker as GTK shows it (its in-process dialog: the tests have no
// portal): the accepted folder comes back, Cancel and closing give nothing.

#include <future>

#include "shell/dialog.h"
#include "window_test_app.h"

namespace xtest {
namespace {

// The picker's dialog while it is shown.
GtkFileChooser* shown_picker() {
    GtkFileChooser* found = nullptr;
    on_main([&] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
            if (GTK_IS_FILE_CHOOSER_DIALOG(window)) found = GTK_FILE_CHOOSER(window);
            g_object_unref(window);
        }
    });
    return found;
}

std::optional<std::filesystem::path> selected(GtkFileChooser* picker) {
    std::optional<std::filesystem::path> path;
    on_main([&] {
        GFile* file = gtk_file_chooser_get_file(picker);
        if (!file) return;
        if (char* text = g_file_get_path(file)) {
            path = text;
            g_free(text);
        }
        g_object_unref(file);
    });
    return path;
}

TEST(FolderPicker, TheAcceptedFolderComesBackAndCancelOrClosingGiveNothing) {
    TempHome home;
    Recorder rec;
    const std::filesystem::path folder = home.root() / "Picked Site";
    std::filesystem::create_directories(folder);
    const struct {
        int response;
        std::optional<std::filesystem::path> picked;
    } cases[] = {
        {GTK_RESPONSE_ACCEPT, folder},
        {GTK_RESPONSE_CANCEL, std::nullopt},
        {GTK_RESPONSE_DELETE_EVENT, std::nullopt},
    };
    run_on_local_page(rec, [&](const shell::AppHandle& app, const shell::WebView&) {
        for (const auto& c : cases) {
            auto picked = std::async(std::launch::async,
                                     [&] { return app.state<shell::dialog::Dialog>().pick_folder("Pick a folder"); });
            GtkFileChooser* picker = nullptr;
            ASSERT_TRUE(shell::testing::wait_until([&] { return (picker = shown_picker()) != nullptr; }));
            std::string title;
            on_main([&] {
                title = gtk_window_get_title(GTK_WINDOW(picker));
                GFile* file = g_file_new_for_path(folder.c_str());
                gtk_file_chooser_set_file(picker, file, nullptr);
                g_object_unref(file);
            });
            EXPECT_EQ(title, "Pick a folder");
            // The dialog reads the folder's parent before it selects it.
            ASSERT_TRUE(shell::testing::wait_until([&] { return selected(picker) == folder; }));
            on_main([&] { gtk_dialog_response(GTK_DIALOG(picker), c.response); });
            EXPECT_EQ(picked.get(), c.picked) << "response " << c.response;
            EXPECT_TRUE(shell::testing::wait_until([] { return shown_picker() == nullptr; }));
        }
    });
}

}  // namespace
}  // namespace xtest

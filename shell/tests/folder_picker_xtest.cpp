// The folder picker as GTK shows it (its in-process dialog: the tests have no
// portal): transient for and modal to its window, the accepted folder comes
// back from its callback, Cancel, closing and Escape give nothing, and the
// main loop stays free while it is open.

#include <unistd.h>

#include <cstdlib>
#include <future>

#include "shell/dialog.h"
#include "shell/private_display.h"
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

// Presses Escape in the X window of that title, as a user would, until
// `closed`. The window takes the X focus first, so that the key goes through
// the X server's test extension; xdotool fails when the window has gone by
// the key's release.
bool press_escape(const std::string& title, const std::function<bool()>& closed) {
    const std::string command = fmt::format(
        "timeout 10 xdotool search --sync --onlyvisible --name '^{}$' windowfocus --sync %1 key --window %1 Escape "
        ">/dev/null 2>&1",
        title);
    for (int attempt = 0; attempt < 3; ++attempt) {
        (void)std::system(command.c_str());
        if (shell::testing::wait_until(closed, 3s)) return true;
    }
    return false;
}

enum class Close { accept, cancel, delete_event, escape };

TEST(FolderPicker, ModalToItsWindowAndAnsweredFromItsCallback) {
    TempHome home;
    shell::testing::PrivateDisplay display(home);  // for Escape's X focus
    Recorder rec;
    const std::filesystem::path folder = home.root() / "Picked Site";
    std::filesystem::create_directories(folder);
    const struct {
        Close close;
        std::optional<std::filesystem::path> picked;
    } cases[] = {
        {Close::accept, folder},
        {Close::cancel, std::nullopt},
        {Close::delete_event, std::nullopt},
        {Close::escape, std::nullopt},
    };
    run_on_local_page(rec, [&](const shell::AppHandle& app, const shell::WebView& view) {
        const shell::Window main = app.get_window("main").value();
        GtkWindow* main_window = nullptr;
        on_main([&] { main_window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(main_view()))); });
        int n = 0;
        for (const auto& c : cases) {
            const std::string title = fmt::format("Pick a folder {}-{}", ::getpid(), ++n);
            auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
            auto picked = answer->get_future();
            app.state<shell::dialog::Dialog>().pick_folder(
                title, main, [answer](std::optional<std::filesystem::path> folder) { answer->set_value(folder); });
            GtkFileChooser* picker = nullptr;
            ASSERT_TRUE(shell::testing::wait_until([&] { return (picker = shown_picker()) != nullptr; }));
            std::string shown_title;
            GtkWindow* parent = nullptr;
            bool modal = false;
            on_main([&] {
                shown_title = gtk_window_get_title(GTK_WINDOW(picker));
                parent = gtk_window_get_transient_for(GTK_WINDOW(picker));
                modal = gtk_window_get_modal(GTK_WINDOW(picker));
            });
            EXPECT_EQ(shown_title, title);
            EXPECT_EQ(parent, main_window);
            EXPECT_TRUE(modal);
            // Nothing waits for the picker: the loop still runs the page's scripts.
            EXPECT_EQ(shell::testing::eval_async(view, "return 6 * 7;", 5s).value(), 42);
            EXPECT_EQ(picked.wait_for(0s), std::future_status::timeout);

            if (c.close == Close::escape) {
                ASSERT_TRUE(press_escape(title, [&] { return picked.wait_for(0s) == std::future_status::ready; }));
            } else {
                on_main([&] {
                    GFile* file = g_file_new_for_path(folder.c_str());
                    gtk_file_chooser_set_file(picker, file, nullptr);
                    g_object_unref(file);
                });
                // The dialog reads the folder's parent before it selects it.
                ASSERT_TRUE(shell::testing::wait_until([&] { return selected(picker) == folder; }));
                const int response = c.close == Close::accept   ? GTK_RESPONSE_ACCEPT
                                     : c.close == Close::cancel ? GTK_RESPONSE_CANCEL
                                                                : GTK_RESPONSE_DELETE_EVENT;
                on_main([&] { gtk_dialog_response(GTK_DIALOG(picker), response); });
            }
            ASSERT_EQ(picked.wait_for(10s), std::future_status::ready) << title;
            EXPECT_EQ(picked.get(), c.picked) << title;
            EXPECT_TRUE(shell::testing::wait_until([] { return shown_picker() == nullptr; }));
        }
    });
}

// The app ends while a picker is open: the picker goes with it, unanswered.
TEST(FolderPicker, AnOpenPickerGoesWithTheApp) {
    TempHome home;
    Recorder rec;
    std::atomic<bool> answered = false;
    run_on_local_page(rec, [&](const shell::AppHandle& app, const shell::WebView&) {
        app.state<shell::dialog::Dialog>().pick_folder("Open as the app ends", app.get_window("main").value(),
                                                       [&](std::optional<std::filesystem::path>) { answered = true; });
        ASSERT_TRUE(shell::testing::wait_until([] { return shown_picker() != nullptr; }));
    });
    // The loop has ended: look at GTK's windows from this thread.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        EXPECT_FALSE(GTK_IS_FILE_CHOOSER_DIALOG(window)) << gtk_window_get_title(GTK_WINDOW(window));
        g_object_unref(window);
    }
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace xtest

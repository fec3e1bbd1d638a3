// The folder picker: GtkFileChooserNative (a portal when there is one, else
// an in-process dialog), attached to no window.

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    auto owned = adopt(dialog);  // the reference pick_folder created
    std::optional<std::filesystem::path> folder;
    // Only an accepted dialog has a file; Cancel and Escape (DELETE_EVENT) give nothing.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)))) {
            if (GText path{g_file_get_path(file.get())}) folder = std::filesystem::path(path.get());
        }
    }
    gtk_native_dialog_destroy(dialog);
    owned.reset();
    call_or_end_process([&] { (*done)(std::move(folder)); });
}

}  // namespace

void GtkBackend::pick_folder(const std::string& title, Done done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell::gtk

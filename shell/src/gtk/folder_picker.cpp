// The folder picker: GtkFileChooserNative (a portal when there is one, else
// an in-process dialog), transient for and modal to its window. Nothing waits
// for it: its response callback answers.

#include <algorithm>

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

struct Picker {
    GtkBackend* backend;
    Done done;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    Done done = std::move(picker->done);
    std::optional<std::filesystem::path> folder;
    // Only an accepted dialog has a file; Cancel and Escape (DELETE_EVENT) give nothing.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)))) {
            if (GText path{g_file_get_path(file.get())}) folder = std::filesystem::path(path.get());
        }
    }
    picker->backend->close_picker(dialog);  // frees `picker`
    call_or_end_process([&] { done(std::move(folder)); });
}

}  // namespace

void GtkBackend::pick_folder(const std::string& title, const std::string& parent, Done done) {
    WebWindow* w = find(parent);
    if (w == nullptr) {
        call_or_end_process([&] { done(std::nullopt); });
        return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), w->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new Picker{this, std::move(done)},
        [](gpointer data, GClosure*) { delete static_cast<Picker*>(data); }, GConnectFlags(0));
    add_picker(GTK_NATIVE_DIALOG(dialog));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkBackend::add_picker(GtkNativeDialog* picker) { m_pickers.push_back(picker); }

// Without an answer: its handler goes first.
void GtkBackend::close_picker(GtkNativeDialog* picker) {
    auto it = std::find(m_pickers.begin(), m_pickers.end(), picker);
    if (it == m_pickers.end()) return;
    m_pickers.erase(it);
    g_signal_handlers_disconnect_matched(picker, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_response), nullptr);
    gtk_native_dialog_destroy(picker);
    g_object_unref(picker);
}

}  // namespace shell::gtk

// Opening addresses with the default handler, and showing a file in the file
// manager over D-Bus (org.freedesktop.FileManager1).

#include "gtk/gtk_backend.h"

namespace shell::gtk {

Result<void> GtkBackend::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return err(take_error_text(error, "unknown error"));
    return {};
}

namespace {

void shown(GObject* bus, GAsyncResult* result, gpointer) {
    // Nothing to report: the file manager may be missing or refuse.
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) g_variant_unref(reply);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    char* uri = static_cast<char*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri);
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, shown, nullptr);
        g_object_unref(bus);
    }
    g_free(uri);
}

}  // namespace

// Asked for and not waited on: the main thread never blocks on the bus or
// on a file manager that is slow to answer.
Result<void> GtkBackend::show_item(const std::filesystem::path& canonical_path) {
    GFile* file = g_file_new_for_path(canonical_path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, uri);
    return {};
}

}  // namespace shell::gtk

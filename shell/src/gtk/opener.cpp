// Opening addresses with the default handler, and showing a file in the file
// manager over D-Bus (org.freedesktop.FileManager1).

#include "gtk/gtk_backend.h"

namespace shell::gtk {

namespace {

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

Result<void> GtkBackend::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return err(take_error(error));
    return {};
}

Result<void> GtkBackend::show_item(const std::filesystem::path& canonical_path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return err(take_error(error));
    GFile* file = g_file_new_for_path(canonical_path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        if (error) g_dbus_error_strip_remote_error(error);
        return err(take_error(error));
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace shell::gtk

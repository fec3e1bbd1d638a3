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
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    GText uri(static_cast<char*>(data));
    auto bus = adopt(g_bus_get_finish(result, nullptr));
    if (!bus) return;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, shown, nullptr);
}

}  // namespace

// Asked for and not waited on: the main thread never blocks on the bus or
// on a file manager that is slow to answer.
Result<void> GtkBackend::show_item(const std::filesystem::path& canonical_path) {
    auto file = adopt(g_file_new_for_path(canonical_path.c_str()));
    GText uri(g_file_get_uri(file.get()));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, uri.release());  // bus_ready frees it
    return {};
}

}  // namespace shell::gtk

// Opening addresses with the default handler, and showing a file in the file
// manager over D-Bus (org.freedesktop.FileManager1).

#include "gtk/gtk_backend.h"

#include <functional>
#include <memory>

namespace shell::gtk {

namespace {

using Launched = std::function<void(Result<void>)>;

void launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Launched> done(static_cast<Launched*>(data));
    GError* error = nullptr;
    Result<void> outcome;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) outcome = err(take_error_text(error, "unknown error"));
    if (*done) call_or_end_process([&] { (*done)(std::move(outcome)); });
}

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

// The handler is looked up and started off the main thread: the lookup reads
// the user's handler lists, and starting a handler may wait for the bus.
void GtkBackend::open_url(const std::string& url, std::function<void(Result<void>)> done) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, new Launched(std::move(done)));
}

// Asked for and not waited on: the main thread never blocks on the bus or
// on a file manager that is slow to answer.
Result<void> GtkBackend::show_item(const std::filesystem::path& canonical_path) {
    auto file = adopt(g_file_new_for_path(canonical_path.c_str()));
    GText uri(g_file_get_uri(file.get()));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, uri.release());  // bus_ready frees it
    return {};
}

}  // namespace shell::gtk

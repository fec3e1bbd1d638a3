/*
 * Implements the GTK side of the test seam: run_script and slow_frames look a window up by label
 * on the GtkBackend, then hand the work to WebKit or to the widget's frame clock. run_script wraps
 * the test's body so the page returns JSON text, and script_done parses that text and reports a
 * value or an error through the caller's callback. slow_frames installs a tick callback that
 * sleeps in every frame until the shared flag turns false. If the backend is not a GtkBackend,
 * gtk_backend panics.
 */
#include <memory>
#include <thread>

#include "backend_testing.h"
#include "gtk/gtk_backend.h"
#include "shell/panic.h"

namespace shell::testing::detail {

namespace {

gtk::GtkBackend& gtk_backend(Backend& backend) {
    auto* gtk = dynamic_cast<gtk::GtkBackend*>(&backend);
    if (gtk == nullptr) panic("the application does not run on the GTK backend");
    return *gtk;
}

// Owned by the tick callback: the destroy notify passed to gtk_widget_add_tick_callback deletes it
// once brake_frame returns G_SOURCE_REMOVE or the widget goes away.
struct Brake {
    std::chrono::milliseconds per_frame;
    std::shared_ptr<std::atomic<bool>> on;
};

// A tick callback keeps the frame clock running: each frame comes late.
gboolean brake_frame(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* brake = static_cast<Brake*>(data);
    // The flag is read at every frame, so clearing it from another thread stops the sleeps at the
    // next frame.
    if (!*brake->on) return G_SOURCE_REMOVE;
    std::this_thread::sleep_for(brake->per_frame);
    return G_SOURCE_CONTINUE;
}

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the callback allocated in run_script, so it is freed on every return
    // path below.
    std::unique_ptr<std::function<void(Result<Json>)>> done(static_cast<std::function<void(Result<Json>)>*>(data));
    GError* error = nullptr;
    auto value = adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
    if (!value) {
        std::string text = take_error_text(error, "script failed");
        call_or_end_process([&] { (*done)(err(std::move(text))); });
        return;
    }
    // The page's own JSON text: a value handed across processes loses its key order.
    Json json;  // undefined answers null
    // A result that is not a string leaves json null. Parsing with exceptions off turns malformed
    // text into a discarded value, caught on the next line, instead of throwing out of a GLib
    // callback.
    if (jsc_value_is_string(value.get())) json = Json::parse(take_text(jsc_value_to_string(value.get())), nullptr, false);
    if (json.is_discarded()) {
        call_or_end_process([&] { (*done)(err("the script's result is not JSON")); });
        return;
    }
    call_or_end_process([&] { (*done)(std::move(json)); });
}

}  // namespace

void run_script(Backend& backend, const std::string& label, const std::string& body,
                std::function<void(Result<Json>)> done) {
    gtk::WebWindow* w = gtk_backend(backend).find(label);
    if (!w) {
        done(err(std::string(window_not_found)));
        return;
    }
    // The body runs inside an async arrow function, so it can use await and return. JSON.stringify
    // on the awaited value makes the page hand back text; e.g. the body `return {a: 1}` comes back
    // as the string {"a":1}.
    std::string wrapped = "return JSON.stringify(await (async () => {\n" + body + "\n})());";
    // Ownership of the heap callback passes to script_done, which frees it.
    webkit_web_view_call_async_javascript_function(w->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr,
                                                   nullptr, nullptr, nullptr, script_done,
                                                   new std::function<void(Result<Json>)>(std::move(done)));
}

void slow_frames(Backend& backend, const std::string& label, std::chrono::milliseconds per_frame,
                 std::shared_ptr<std::atomic<bool>> on) {
    gtk::WebWindow* w = gtk_backend(backend).find(label);
    if (w == nullptr) panic("slow_frames: no window " + label);
    // Each call adds its own callback with its own Brake, so two calls on one window make every
    // frame sleep twice.
    gtk_widget_add_tick_callback(GTK_WIDGET(w->window), brake_frame, new Brake{per_frame, std::move(on)},
                                 [](gpointer data) { delete static_cast<Brake*>(data); });
}

}  // namespace shell::testing::detail

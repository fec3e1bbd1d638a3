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

struct Brake {
    std::chrono::milliseconds per_frame;
    std::shared_ptr<std::atomic<bool>> on;
};

// A tick callback keeps the frame clock running: each frame comes late.
gboolean brake_frame(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* brake = static_cast<Brake*>(data);
    if (!*brake->on) return G_SOURCE_REMOVE;
    std::this_thread::sleep_for(brake->per_frame);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void slow_frames(Backend& backend, const std::string& label, std::chrono::milliseconds per_frame,
                 std::shared_ptr<std::atomic<bool>> on) {
    gtk::WebWindow* w = gtk_backend(backend).find(label);
    if (w == nullptr) panic("slow_frames: no window " + label);
    gtk_widget_add_tick_callback(GTK_WIDGET(w->window), brake_frame, new Brake{per_frame, std::move(on)},
                                 [](gpointer data) { delete static_cast<Brake*>(data); });
}

}  // namespace shell::testing::detail

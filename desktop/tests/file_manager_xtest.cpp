// Showing an item in the file manager never makes the main thread wait: a
// file manager on the test's own session bus that never answers.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "private_bus.h"
#include "real_app.h"
#include "test_home.h"

namespace mirefold_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Describes one method, ShowItems, taking a string array and a string. on_call unpacks that shape
// as "(as&s)".
constexpr const char* introspection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Takes org.freedesktop.FileManager1 on the session bus and keeps every
// ShowItems call unanswered, on a thread and main context of its own.
class SilentFileManager {
public:
    // Waits up to 10 s for serve() to take the name. It does not fail here; callers check ready().
    SilentFileManager() {
        m_thread = std::thread([this] { serve(); });
        shell::testing::wait_until([&] { return m_ready.load(); }, 10s);
    }
    // m_stop alone would not end serve(), because g_main_context_iteration blocks. The wakeup
    // makes it return and see the flag.
    ~SilentFileManager() {
        m_stop = true;
        if (m_context) g_main_context_wakeup(m_context);
        m_thread.join();
    }
    bool ready() const { return m_ready; }
    // Returns a copy under the lock, because on_call appends on the serving thread.
    std::vector<std::string> asked() {
        std::lock_guard lock(m_lock);
        return m_uris;
    }

private:
    // Runs on the serving thread, because the object was registered while that thread's context
    // was the thread default. Each URI is recorded, and the invocation is kept with no reply, so
    // the caller waits until its own time-out.
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* fm = static_cast<SilentFileManager*>(self);
        GVariantIter* uris = nullptr;
        const char* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const char* uri = nullptr;
        std::lock_guard lock(fm->m_lock);
        while (g_variant_iter_loop(uris, "&s", &uri)) fm->m_uris.emplace_back(uri);
        g_variant_iter_free(uris);
        fm->m_held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));  // never answered
    }

    // Pushing its own context first keeps D-Bus dispatch for this object off any other thread's
    // context.
    void serve() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // If the bus or the node info is missing, m_ready stays false, and the loop below still
        // runs until the destructor stops it.
        if (bus && node) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            // The object is registered before the name is requested, so a ShowItems call arriving
            // right after the name is taken already has a handler.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply) {
                g_variant_unref(reply);
                m_ready = true;
            }
        }
        while (!m_stop) g_main_context_iteration(m_context, TRUE);
        {
            std::lock_guard lock(m_lock);
            // The held invocations are released only after the loop ends, so none is answered
            // while the test runs.
            for (auto* invocation : m_held) g_object_unref(invocation);
        }
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        // Pops before unreffing, undoing the push in reverse order.
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    // Guards m_uris and m_held, which the serving thread writes and asked() reads.
    std::mutex m_lock;
    std::vector<std::string> m_uris;
    std::vector<GDBusMethodInvocation*> m_held;
};

TEST(FileManager, RevealAnswersWithoutWaitingForTheFileManager) {
    TempHome home;
    // Declared before the file manager and the app, so both use this bus and it outlives them.
    PrivateBus bus(home);
    SilentFileManager file_manager;
    ASSERT_TRUE(file_manager.ready());
    const fs::path item = home.root() / "site" / "draft.json";
    fs::create_directories(item.parent_path());
    std::ofstream(item) << "{}";
    run_on_launcher([&](const shell::AppHandle&, const shell::WebView& view) {
        // Times the reveal command from inside the page, so the measured span is the main thread's
        // reply to the invoke.
        shell::Json took = js(view,
                              fmt::format("const t = performance.now();"
                                          "const answer = await window.__SHELL__.invoke('reveal', {{path: {}}});"
                                          "return [answer, performance.now() - t];",
                                          shell::Json(item.string()).dump()),
                              20s);
        EXPECT_TRUE(took[0].is_null()) << took.dump();
        // The bus call's own time-out is 5 s; a waiting main thread would answer after it.
        EXPECT_LT(took[1].get<double>(), 2500.0) << took.dump();
        EXPECT_TRUE(shell::testing::wait_until([&] { return !file_manager.asked().empty(); }, 10s));
        auto asked = file_manager.asked();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "file://" + fs::canonical(item).string());
    });
}

}  // namespace
}  // namespace mirefold_desktop

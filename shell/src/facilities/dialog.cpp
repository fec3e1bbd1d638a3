#include "shell/dialog.h"

#include <future>

#include "app_core.h"
#include "shell/panic.h"

namespace shell::dialog {

acl::Manifest manifest() {
    std::vector<std::string> ops{"ask", "confirm", "message", "open", "save"};
    return acl::Manifest{"dialog", ops, ops};
}

Facility facility() {
    Facility f;
    f.name = "dialog";
    f.manifest = manifest();
    // No page operations: native message dialogs are not offered, and a
    // picker cannot answer from a call that must return at once. A granted
    // call answers that it is not available.
    f.page_script = page_script();
    f.on_build = [](const AppHandle& app) {
        app.manage(std::shared_ptr<Dialog>(new Dialog(AppCore::of(app))));
    };
    return f;
}

std::optional<std::filesystem::path> Dialog::pick_folder(const std::string& title) const {
    auto core = m_core.lock();
    if (!core || !core->backend) return std::nullopt;
    // The picker runs on the main thread; waiting there would never end.
    if (core->backend->is_main_thread()) panic("Dialog::pick_folder must not be called on the main thread");
    auto promise = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = promise->get_future();
    std::weak_ptr<AppCore> weak = core;
    core->backend->post([weak, promise, title] {
        auto core = weak.lock();
        if (!core) return;
        core->backend->pick_folder(title, [promise](std::optional<std::filesystem::path> folder) {
            promise->set_value(std::move(folder));
        });
    });
    core.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The loop ended before the picker answered: as if cancelled.
        return std::nullopt;
    }
}

}  // namespace shell::dialog

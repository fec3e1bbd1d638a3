#include "shell/dialog.h"

#include "app_core.h"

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

void Dialog::pick_folder(const std::string& title, const Window& parent, Picked picked) const {
    auto core = m_core.lock();
    if (!core) return;
    auto show = [weak = std::weak_ptr<AppCore>(core), title, parent = parent.label(),
                 picked = std::move(picked)]() mutable {
        auto core = weak.lock();
        if (core && core->backend) core->backend->pick_folder(title, parent, std::move(picked));
    };
    core->run_on_main(std::move(show));
}

}  // namespace shell::dialog

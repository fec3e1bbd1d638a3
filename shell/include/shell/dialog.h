#pragma once
// The folder-dialog facility. Its page script replaces alert and confirm by
// its own page commands.

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace shell {
struct AppCore;
struct Facility;
class Window;
namespace acl {
struct Manifest;
}
}  // namespace shell

namespace shell::dialog {

// The facility's registration for the app builder (facility.h has the
// types); the native object below needs none of it.
Facility facility();
acl::Manifest manifest();
const std::string& page_script();

// The facility's managed state, for native callers.
class Dialog {
public:
    // The chosen folder, or nothing when the user cancelled.
    using Picked = std::function<void(std::optional<std::filesystem::path>)>;

    // Shows a native folder picker with this title, modal to `parent`, and
    // returns at once: no thread waits while it is open. `picked` runs on the
    // main thread when it closes; at once with nothing when `parent` is gone,
    // and never when the app ends first. Any thread.
    void pick_folder(const std::string& title, const Window& parent, Picked picked) const;

private:
    friend Facility facility();
    explicit Dialog(std::weak_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::weak_ptr<AppCore> m_core;
};

}  // namespace shell::dialog

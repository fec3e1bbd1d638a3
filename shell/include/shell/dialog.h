#pragma once
// The folder-dialog facility. Its page script replaces alert and confirm by
// its own page commands.

#include <filesystem>
#include <optional>
#include <memory>
#include <string>

namespace shell {
struct AppCore;
struct Facility;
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
    // Shows a native folder picker with this title, attached to no window, and
    // blocks until the user chooses or cancels. Call it from a worker thread,
    // never from the main thread.
    std::optional<std::filesystem::path> pick_folder(const std::string& title) const;

private:
    friend Facility facility();
    explicit Dialog(std::weak_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::weak_ptr<AppCore> m_core;
};

}  // namespace shell::dialog

#pragma once
// The opener facility. Its page script takes clicks on links that target a
// new window and hands them to its own page command.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {
struct AppCore;
struct Facility;
namespace acl {
struct Manifest;
}
}  // namespace shell

namespace shell::opener {

// The facility's registration for the app builder (facility.h has the
// types); the native object below needs none of it.
Facility facility();
acl::Manifest manifest();
const std::string& page_script();

// Only web and mail addresses go to the system's default handler: http,
// https, mailto and tel. Anything else (a file, a custom scheme) could start
// a program on the user's machine.
bool may_open_externally(std::string_view address);

// The facility's managed state, for native callers.
class Opener {
public:
    // The default handler's outcome, given later on the main thread.
    using Launched = std::function<void(Result<void>)>;

    // Asks the system's default handler to open the address, naming no
    // application, and returns without waiting for the handler to be found
    // or started; `launched` gets that outcome. Any other address than
    // may_open_externally allows is refused at once, and logged.
    Result<void> open_url(const std::string& url, Launched launched = {}) const;
    // Makes the path canonical (links resolved; fails with the OS error text
    // when nothing is there), then shows it selected in the file manager.
    Result<void> reveal_item(const std::filesystem::path& path) const;

private:
    friend Facility facility();
    explicit Opener(std::weak_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::weak_ptr<AppCore> m_core;
};

}  // namespace shell::opener

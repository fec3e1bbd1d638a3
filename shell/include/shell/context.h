#pragma once
// Everything the shell needs from the application before it can build it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"

namespace shell {

// The endpoints of the page command channel for the policy's connect-src: its
// scheme, then its local-HTTP form.
inline constexpr std::string_view ipc_connect_sources = "ipc: http://ipc.localhost";

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the data and log folders
    // The policy for compiled-in pages; script hashes are appended to script-src.
    std::string csp;
    bool global_script_object = true;
};

// What the shell needs of the package: its name keeps the web engine's own
// folders apart from the app's data folder, which the identifier names.
struct PackageInfo {
    std::string package_name;
};

struct Icon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

struct Context {
    AppConfig config;
    PackageInfo package_info;
    std::optional<Icon> default_window_icon;
    acl::Tables permissions;
    Assets assets;
    // Scripts put into every page of every window, in order, before the
    // page's own. Each may hold the placeholder __SHELL_INVOKE_KEY__, which
    // the shell replaces by the per-run key.
    std::vector<std::string> global_scripts;
};

// The shell's script that defines the global object `window.__SHELL__` with
// `invoke(name, args)`; it goes first in `global_scripts`.
const std::string& core_page_script();

}  // namespace shell

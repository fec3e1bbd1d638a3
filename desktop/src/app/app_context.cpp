#include "app/app_context.h"

#include "identity.h"
#include "app/permissions.h"
#include "shell/dialog.h"
#include "shell/opener.h"

namespace mirefold_desktop {

std::string content_security_policy() {
    // connect-src names the command channel only: not even the page's own
    // origin, and not the site server.
    return std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                       "img-src 'self' data:; connect-src ") +
           std::string(shell::ipc_connect_sources);
}

shell::Context app_context() {
    shell::Context context;

    shell::AppConfig& config = context.config;
    config.product_name = std::string(product_name);
    config.version = std::string(app_version);
    config.identifier = std::string(bundle_identifier);
    config.csp = content_security_policy();
    config.global_script_object = true;
    // What the bundle holds is the build's alone, each fact in one place: the
    // launcher page is packed from ui/ (desktop/CMakeLists.txt), the site
    // server is placed beside the executable under server_program_name, the
    // icons and the package's description are the package's
    // (desktop/packaging/). The shell opens no window by itself: the setup
    // step creates `main`.
    context.package_info.package_name = std::string(package_name);

    context.default_window_icon = default_window_icon();
    context.permissions = permission_tables();
    context.assets = launcher_assets();
    // The core script defines the global object; the other two extend it.
    context.global_scripts = {shell::core_page_script(), shell::dialog::page_script(), shell::opener::page_script()};
    return context;
}

}  // namespace mirefold_desktop

#include "app/permissions.h"

#include "app/main_window.h"
#include "shell/dialog.h"
#include "shell/facility.h"
#include "shell/opener.h"

namespace mirefold_desktop {

namespace {

// Local pages (the compiled-in launcher) in window `main`, nothing else.
shell::acl::Grant launcher_grant() {
    shell::acl::Grant grant;
    grant.context = shell::acl::ExecutionContext::local;
    grant.windows = {main_window_label};
    return grant;
}

}  // namespace

std::vector<shell::acl::Manifest> permission_manifests() {
    std::vector<shell::acl::Manifest> manifests = shell::core_manifests();
    manifests.push_back(shell::dialog::manifest());
    manifests.push_back(shell::opener::manifest());
    return manifests;
}

std::vector<shell::acl::Capability> capabilities() {
    // Dialog and opener are used from native code only: no page gets them.
    return {shell::acl::Capability{
        .identifier = "main",
        .grant = launcher_grant(),
        .permissions = {"app:default", "event:default", "image:default", "menu:default", "path:default",
                        "resources:default", "tray:default", "webview:default", "window:default"},
    }};
}

shell::acl::Tables permission_tables() {
    shell::acl::Tables tables;
    tables.manifests = permission_manifests();
    tables.capabilities = capabilities();
    tables.resolved = shell::acl::resolve(tables.manifests, tables.capabilities);
    return tables;
}

}  // namespace mirefold_desktop

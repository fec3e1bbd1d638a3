#pragma once
// The manifests of the shell's core facilities, one by one.

#include "shell/acl.h"
#include "shell/facility.h"

namespace shell {

acl::Manifest app_manifest();
acl::Manifest event_manifest();
acl::Manifest image_manifest();
acl::Manifest menu_manifest();
acl::Manifest path_manifest();
acl::Manifest resources_manifest();
acl::Manifest tray_manifest();
acl::Manifest webview_manifest();
acl::Manifest window_manifest();

}  // namespace shell

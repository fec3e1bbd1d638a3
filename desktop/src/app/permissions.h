#pragma once
// What pages may call through the command channel: one grant, for local pages
// in window `main`, of the core facilities' default sets and of the
// application commands. Dialog and opener operations are granted to no page.

#include <vector>

#include "shell/acl.h"

namespace mirefold_desktop {

// The manifests the list is resolved against: the core facilities', the
// folder dialog's and the opener's.
std::vector<shell::acl::Manifest> permission_manifests();
std::vector<shell::acl::Capability> capabilities();
// Manifests, capabilities and the resolved list.
shell::acl::Tables permission_tables();

}  // namespace mirefold_desktop

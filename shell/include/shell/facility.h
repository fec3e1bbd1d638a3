#pragma once
// A facility: a named set of native operations that pages may call (as
// "facility:{name}|{op}") when the permission list allows it, with its
// permission manifest, and an optional page script that goes into every page.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/acl.h"
#include "shell/json_fwd.h"
#include "shell/result.h"

namespace shell {

struct AppCore;
class AppHandle;
class AppBuilder;
struct RunEvent;

struct Facility {
    using Operation = std::function<Result<Json>(const AppHandle&, const Json& args, const acl::Caller&)>;

    std::string name;
    acl::Manifest manifest;
    std::map<std::string, Operation> operations;
    std::string page_script;
    // Called once while the app is built: registers the facility's managed
    // state through AppHandle::manage.
    std::function<void(const AppHandle&)> on_build;
    std::function<void(const AppHandle&, const RunEvent&)> on_run_event;
};

// The shell's own facilities (application, events, images, menus, paths,
// resources, tray, web view, window): always present; their manifests are
// part of every app.
std::vector<acl::Manifest> core_manifests();

}  // namespace shell

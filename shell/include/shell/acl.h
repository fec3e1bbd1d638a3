#pragma once
// The permission list: which operations a page may call through the command
// channel. Facility operations are called by the name "facility:{facility}|{op}";
// every other name is an application command for the program's handler.

#include <map>
#include <optional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::acl {

// A facility's own manifest: every operation has an allow and a deny
// permission ("allow-{op}", "deny-{op}"); `default_set` names the operations
// that "{facility}:default" allows.
struct Manifest {
    std::string facility;
    std::vector<std::string> operations;
    std::vector<std::string> default_set;
};

enum class ExecutionContext { local, remote };

// One grant: whom it fits. Patterns are globs over labels (or, for remote
// grants, over page addresses).
struct Grant {
    ExecutionContext context = ExecutionContext::local;
    std::vector<std::string> remote_urls;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// The application's selection: for whom, and which permissions
// ("{facility}:default", "{facility}:allow-{op}", "{facility}:deny-{op}").
struct Capability {
    std::string identifier;
    Grant grant;
    std::vector<std::string> permissions;
};

struct OperationKey {
    std::string facility;
    std::string operation;
    auto operator<=>(const OperationKey&) const = default;
};

// The resolved form the shell consults.
struct PermissionList {
    std::map<OperationKey, std::vector<Grant>> allowed;
    std::map<OperationKey, std::vector<Grant>> denied;
    // Application commands: accepted when one of these grants fits.
    std::vector<Grant> app_commands;
};

struct Tables {
    std::vector<Manifest> manifests;
    std::vector<Capability> capabilities;
    PermissionList resolved;
};

// Resolves capabilities against manifests. Unknown permissions are a Panic
// (they are compiled-in constants).
PermissionList resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities);

struct Caller {
    std::string window;
    std::string webview;
    bool local = false;  // the page is served from the compiled-in assets
    std::string url;
};

enum class Verdict { run_facility, to_handler, refuse };

Verdict decide(const PermissionList& list, std::string_view command, const Caller& caller);

// "facility:window|title" -> {"window", "title"}; nothing for an application command.
std::optional<OperationKey> facility_operation(std::string_view command);

// Glob match with `*` and `?`, case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell::acl

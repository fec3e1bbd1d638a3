/*
 * Builds and queries the permission tables that decide which page calls may run. resolve expands
 * each capability's permission strings, checked against the facility manifests, into allow and
 * deny tables keyed by facility and operation. It also keeps every capability's grant for the
 * program's own commands. decide then matches a caller against those tables. A grant fits a caller
 * by execution context, by glob patterns on the remote address, and by glob patterns on the web
 * view or window label.
 */
#include "shell/acl.h"

#include <algorithm>

#include "shell/panic.h"

namespace shell::acl {

namespace {

constexpr std::string_view facility_prefix = "facility:";

const Manifest& manifest_for(const std::vector<Manifest>& manifests, std::string_view facility,
                             const std::string& permission) {
    for (const auto& m : manifests)
        if (m.facility == facility) return m;
    // Every lookup failure in this file panics with this same text, naming the whole permission
    // string.
    panic("Permission " + permission + " not found");
}

bool has_operation(const Manifest& manifest, std::string_view op) {
    return std::find(manifest.operations.begin(), manifest.operations.end(), op) != manifest.operations.end();
}

// A local grant fits only local callers, and a remote one fits only remote callers whose address
// matches one of its patterns. In both cases the web view label or the window label must then
// match a pattern, so a grant with both lists empty fits no caller.
bool fits(const Grant& grant, const Caller& caller) {
    if (grant.context == ExecutionContext::local) {
        if (!caller.local) return false;
    } else {
        if (caller.local) return false;
        bool url_matches = std::any_of(grant.remote_urls.begin(), grant.remote_urls.end(),
                                       [&](const std::string& p) { return glob_match(p, caller.url); });
        if (!url_matches) return false;
    }
    auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
    };
    return matches(grant.webviews, caller.webview) || matches(grant.windows, caller.window);
}

bool any_fits(const std::map<OperationKey, std::vector<Grant>>& table, const OperationKey& op, const Caller& caller) {
    auto it = table.find(op);
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) { return fits(g, caller); });
}

}  // namespace

PermissionList resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities) {
    PermissionList list;
    for (const auto& capability : capabilities) {
        // The grant is kept even for a capability with no permissions, so it still lets its
        // callers reach the program's own commands.
        list.app_commands.push_back(capability.grant);
        for (const auto& permission : capability.permissions) {
            auto colon = permission.find(':');
            if (colon == std::string::npos) panic("Permission " + permission + " not found");
            std::string facility = permission.substr(0, colon);
            std::string_view name = std::string_view(permission).substr(colon + 1);
            const Manifest& manifest = manifest_for(manifests, facility, permission);
            auto add = [&](std::map<OperationKey, std::vector<Grant>>& table, std::string_view op) {
                if (!has_operation(manifest, op)) panic("Permission " + permission + " not found");
                table[OperationKey{facility, std::string(op)}].push_back(capability.grant);
            };
            // For "fs:allow-read" the facility is "fs" and the operation "read"; "default" adds
            // each operation of the manifest's default set. Every operation must be listed by the
            // manifest, or resolve panics.
            if (name == "default") {
                for (const auto& op : manifest.default_set) add(list.allowed, op);
            } else if (name.starts_with("allow-")) {
                add(list.allowed, name.substr(6));
            } else if (name.starts_with("deny-")) {
                add(list.denied, name.substr(5));
            } else {
                panic("Permission " + permission + " not found");
            }
        }
    }
    return list;
}

Verdict decide(const PermissionList& list, std::string_view command, const Caller& caller) {
    if (auto op = facility_operation(command)) {
        // A fitting deny wins over any allow, and a facility operation that no grant allows is
        // refused as well.
        if (any_fits(list.denied, *op, caller)) return Verdict::refuse;
        return any_fits(list.allowed, *op, caller) ? Verdict::run_facility : Verdict::refuse;
    }
    bool fit = std::any_of(list.app_commands.begin(), list.app_commands.end(),
                           [&](const Grant& g) { return fits(g, caller); });
    return fit ? Verdict::to_handler : Verdict::refuse;
}

// "facility:name|op" splits at the first bar into facility "name" and operation "op"; without a
// bar the operation is empty.
std::optional<OperationKey> facility_operation(std::string_view command) {
    // Any name under the prefix addresses a facility, even a malformed one:
    // it must never reach the program's handler.
    if (!command.starts_with(facility_prefix)) return std::nullopt;
    command.remove_prefix(facility_prefix.size());
    auto bar = command.find('|');
    if (bar == std::string_view::npos) return OperationKey{std::string(command), ""};
    return OperationKey{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

// '?' matches one byte and '*' matches any run, empty included. Tracing "a*c" on "abc": 'a'
// matches, '*' records star=1 and mark=1, 'c' fails on 'b', so matching retries from mark 2, where
// 'c' matches and the pattern is used up. An empty pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with backtracking to the last `*`. A `*` of the
    // pattern is always the wildcard, even where the text has a `*` too.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    return p == pattern.size();
}

}  // namespace shell::acl

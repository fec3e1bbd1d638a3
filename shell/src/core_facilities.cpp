// The operations of the shell's core facilities. Everything runs on the main
// thread, where the core delivers page calls.

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "app_core.h"
#include "core_manifests.h"
#include "shell/paths.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

using Operation = Facility::Operation;

// Fails with a message naming the key when args is not an object, when the key is missing, or when
// its value is not a string.
Result<std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return err(fmt::format("missing required key {}", key));
    if (!args[key].is_string()) return err(fmt::format("`{}` must be a string", key));
    return args[key].get<std::string>();
}

// A single non-string item fails the whole list. An empty array gives an empty vector, which
// callers accept.
Result<std::vector<std::string>> strings_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return err(fmt::format("missing required key {}", key));
    if (!args[key].is_array()) return err(fmt::format("`{}` must be an array of strings", key));
    std::vector<std::string> out;
    for (const auto& item : args[key]) {
        if (!item.is_string()) return err(fmt::format("`{}` must be an array of strings", key));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A whole number the page sent, not negative.
std::optional<std::uint64_t> count_arg(const Json& args, const char* key) {
    // Floating-point values fail here even when they are whole, such as 2.0, and the caller
    // reports them the same way as a missing key.
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
    // Unsigned values are read as such, so a count above the largest int64 keeps its value. Signed
    // values go through the negative check, so -3 gives nullopt and 7 gives 7.
    if (args[key].is_number_unsigned()) return args[key].get<std::uint64_t>();
    auto n = args[key].get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// The window an operation is about: the `label` argument, else the caller's.
std::string target_window(const Json& args, const acl::Caller& caller) {
    // A `label` that is present but is not a string is ignored, and the caller's window is used
    // instead.
    if (args.is_object() && args.contains("label") && args["label"].is_string()) return args["label"].get<std::string>();
    return caller.window;
}

Facility facility_from(acl::Manifest manifest) {
    Facility f;
    // The name is copied before the manifest is moved into the facility, because reading it after
    // the move would see a moved-from manifest.
    f.name = manifest.facility;
    f.manifest = std::move(manifest);
    return f;
}

// Application

Facility app_facility() {
    Facility f = facility_from(app_manifest());
    auto& ops = f.operations;
    ops["name"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        return Json(app.config().product_name);
    };
    ops["version"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        return Json(app.config().version);
    };
    ops["identifier"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        return Json(app.config().identifier);
    };
    // Run from the build folder, not from an installed package.
    ops["bundle_type"] = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> { return Json(nullptr); };
    ops["shell_version"] = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return Json(std::string(shell_version));
    };
    // The desktop platforms send no application events to listen for.
    ops["register_listener"] = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return Json(nullptr);
    };
    // Both names share a copy of the same callable, so removing a listener also just answers null.
    ops["remove_listener"] = ops["register_listener"];
    // Builds an operation that sends the named backend operation to each registered window in
    // turn. The first failure returns its error, and windows earlier in the list have already been
    // changed. With no windows the answer is null.
    auto every_window = [](const char* op) {
        return [op](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
            auto core = AppCore::of(app);
            for (const auto& label : core->window_labels())
                if (auto done = core->backend->window_operation(label, op, Json::object()); !done)
                    return err(done.error());
            return Json(nullptr);
        };
    };
    ops["app_show"] = every_window("show");
    ops["app_hide"] = every_window("hide");
    ops["default_window_icon"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        const auto& icon = AppCore::of(app)->context.default_window_icon;
        // Without a default icon the page gets null. Otherwise only the width and height are sent,
        // not the image.
        if (!icon) return Json(nullptr);
        return Json{{"width", icon->width}, {"height", icon->height}};
    };
    // Shared by the three operations below that the platform lacks. Each one answers this same
    // error whatever its arguments.
    auto unsupported = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return err("This operation is not supported on this platform");
    };
    ops["set_app_theme"] = unsupported;
    ops["set_dock_visibility"] = unsupported;
    // No data stores are listed, so the answer is always an empty array.
    ops["fetch_data_store_identifiers"] = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return Json::array();
    };
    ops["remove_data_store"] = unsupported;
    return f;
}

// Events: a small bus between pages. A listener is a page's callback number;
// emitting evaluates a delivery call in each listening window.

bool valid_event_name(const std::string& name) {
    // For example, "app:ready" and "file/drop_2" pass, while "" and "a b" fail. Each byte is taken
    // as unsigned char so that isalnum gets a value in its defined range even for bytes above 127.
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

// A name that fails string_arg passes its error through unchanged. A string that breaks the
// character rule gets one fixed message.
Result<std::string> event_arg(const Json& args) {
    auto name = string_arg(args, "event");
    if (!name) return name;
    if (!valid_event_name(*name))
        return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return name;
}

// With no target, every listener of the event gets it. With a target, only listeners whose window
// or web view label equals it get it. Each delivery evaluates a script in the listener's window,
// passing the handler number and a message of event, listener id and payload. The answer is null
// whether or not anyone listened.
Result<Json> deliver(AppCore& core, const std::string& event, const Json& payload,
                     const std::optional<std::string>& target) {
    for (const auto& listener : core.listeners(event)) {
        if (target && listener.window != *target && listener.webview != *target) continue;
        Json message{{"event", event}, {"id", listener.id}, {"payload", payload}};
        // The && chain makes the script do nothing, rather than throw, in a page where the
        // delivery function is not defined. Dumping with the replace handler turns invalid UTF-8
        // in the payload into replacement characters instead of throwing.
        std::string script = fmt::format(
            "window.__SHELL__ && window.__SHELL__.__deliver && window.__SHELL__.__deliver({}, {});", listener.handler,
            message.dump(-1, ' ', false, Json::error_handler_t::replace));
        // A window that is gone or not loaded yet just misses the event.
        (void)core.backend->eval(listener.window, script);
    }
    return Json(nullptr);
}

Facility event_facility() {
    Facility f = facility_from(event_manifest());
    auto& ops = f.operations;
    // The listener is bound to the caller's own window and web view, so emit_to can reach it by
    // either label. The page gets back whatever add_listener returns.
    ops["listen"] = [](const AppHandle& app, const Json& args, const acl::Caller& caller) -> Result<Json> {
        auto event = event_arg(args);
        if (!event) return err(event.error());
        // A missing, fractional or negative handler all give this one message.
        auto handler = count_arg(args, "handler");
        if (!handler) return err("`handler` must be a whole number");
        EventListener listener;
        listener.event = *event;
        listener.window = caller.window;
        listener.webview = caller.webview;
        listener.handler = *handler;
        return Json(AppCore::of(app)->add_listener(std::move(listener)));
    };
    // Only the event name and the id pick the listener to remove. The answer is null once
    // remove_listener returns.
    ops["unlisten"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto event = event_arg(args);
        if (!event) return err(event.error());
        auto id = count_arg(args, "id");
        if (!id) return err("`id` must be a whole number");
        AppCore::of(app)->remove_listener(*event, *id);
        return Json(nullptr);
    };
    ops["emit"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto event = event_arg(args);
        if (!event) return err(event.error());
        // event_arg has already required args to be an object, which args.value needs. A missing
        // payload is sent as null.
        return deliver(*AppCore::of(app), *event, args.value("payload", Json(nullptr)), std::nullopt);
    };
    ops["emit_to"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto event = event_arg(args);
        if (!event) return err(event.error());
        // deliver matches the target against both window and web view labels. A label that matches
        // no listener delivers nothing and still answers null.
        auto target = string_arg(args, "target");
        if (!target) return err(target.error());
        return deliver(*AppCore::of(app), *event, args.value("payload", Json(nullptr)), *target);
    };
    return f;
}

// Paths: text in, text out; the shapes of a path are taken lexically.

Result<fs::path> standard_folder(const AppHandle& app, const std::string& name) {
    // Maps the page's folder names to paths from the paths helpers, with app_data and app_log
    // keyed by the app's identifier. Any other name is an error that names it.
    const std::string& identifier = app.config().identifier;
    if (name == "home") {
        // A missing home folder is an error, not an empty path.
        if (auto home = paths::home_dir()) return *home;
        return err("No home folder");
    }
    if (name == "temp") return paths::temp_dir();
    if (name == "app_data") return paths::app_data_dir(identifier);
    if (name == "app_log") return paths::app_log_dir(identifier);
    if (name == "executable_dir") {
        auto exe = paths::current_exe();
        if (!exe) return err(exe.error());
        // The folder that holds the running executable, taken as the parent of the path
        // current_exe reports.
        return exe->parent_path();
    }
    return err(fmt::format("unknown folder `{}`", name));
}

// lexically_normal keeps a trailing separator, which is dropped here except for a lone root. So
// "a/b/../c/" becomes "a/c/" and then "a/c", while "/" stays "/". An empty result, as from "",
// becomes ".".
std::string normal_text(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    if (text.empty()) return ".";
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

Facility path_facility() {
    Facility f = facility_from(path_manifest());
    auto& ops = f.operations;
    // The optional `path` is appended to the folder. A non-string `path` is ignored, and an
    // absolute one replaces the folder because of how /= works.
    ops["resolve_directory"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto name = string_arg(args, "directory");
        if (!name) return err(name.error());
        auto folder = standard_folder(app, *name);
        if (!folder) return err(folder.error());
        fs::path result = *folder;
        if (args.contains("path") && args["path"].is_string()) result /= args["path"].get<std::string>();
        return Json(paths::display(result));
    };
    // Starts from the process's current directory. With current directory /w, the parts ["a",
    // "../b"] give /w/a/../b and then /w/b. An empty list gives the current directory itself.
    ops["resolve"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto parts = strings_arg(args, "paths");
        if (!parts) return err(parts.error());
        std::error_code ec;
        fs::path result = fs::current_path(ec);
        // If the current directory cannot be read, the call fails with the system's message.
        if (ec) return err(ec.message());
        for (const auto& part : *parts) result /= part;  // an absolute part starts over
        return Json(normal_text(result));
    };
    ops["normalize"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        return Json(normal_text(*path));
    };
    // Empty parts are skipped and the rest are joined with one '/' and then normalized, so ["a",
    // "", "b/"] gives "a/b". Unlike resolve, a later absolute part does not start over: "a" and
    // "/b" join to "a//b", which normalizes to "a/b". A list of only empty parts gives ".".
    ops["join"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto parts = strings_arg(args, "paths");
        if (!parts) return err(parts.error());
        std::string joined;
        for (const auto& part : *parts) {
            if (part.empty()) continue;
            if (!joined.empty()) joined += '/';
            joined += part;
        }
        return Json(normal_text(joined));
    };
    ops["dirname"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        // Trailing slashes are stripped first so that "/usr/lib/" gives "/usr" rather than
        // "/usr/lib". At least one character is kept, so "/" stays "/" and then fails below as the
        // root.
        std::string text = *path;
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        fs::path p(text);
        // A bare name such as "file" has no parent path and fails, and so does the root itself.
        if (!p.has_parent_path() || p == p.root_path()) return err("Couldn't get the parent directory");
        return Json(p.parent_path().string());
    };
    ops["extname"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        // extension() includes the dot, so a size under 2 means there is no extension or only a
        // trailing dot. "a.tar.gz" gives "gz", while "file." and a dot file such as ".bashrc"
        // fail.
        std::string ext = fs::path(*path).extension().string();
        if (ext.size() < 2) return err("Couldn't get the extension of the file");
        return Json(ext.substr(1));
    };
    ops["basename"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        fs::path p(*path);
        // A path that ends in a separator has an empty filename, so the last directory name is
        // used instead: "a/b/" gives "b".
        std::string name = (p.has_filename() ? p.filename() : p.parent_path().filename()).string();
        if (name.empty()) return err("Couldn't get the basename");
        if (args.contains("ext") && args["ext"].is_string()) {
            std::string ext = args["ext"].get<std::string>();
            // The suffix is removed only when something would remain. "report.txt" with ext ".txt"
            // gives "report", but "x.txt" with ext "x.txt" stays whole.
            if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
        }
        return Json(name);
    };
    ops["is_absolute"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        // Judged by the host platform's path rules, without touching the file system.
        return Json(fs::path(*path).is_absolute());
    };
    return f;
}

// Resources: pages hold none in this shell, so every id is unknown.
Facility resources_facility() {
    Facility f = facility_from(resources_manifest());
    // The id is shown as its JSON text, so a string id appears in quotes and a missing id appears
    // as null. The call always fails.
    f.operations["close"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        std::string rid = args.is_object() && args.contains("rid") ? args["rid"].dump() : "null";
        return err(fmt::format("resource id {} is invalid", rid));
    };
    return f;
}

// Window: the registry answers the list, the backend everything else.
Facility window_facility() {
    Facility f = facility_from(window_manifest());
    // Each operation the manifest lists is forwarded, under its own name, to the backend for the
    // target window once that window is found registered. Arguments that are not an object are
    // passed on as an empty object.
    for (const auto& op : f.manifest.operations) {
        f.operations[op] = [op](const AppHandle& app, const Json& args, const acl::Caller& caller) -> Result<Json> {
            auto core = AppCore::of(app);
            std::string label = target_window(args, caller);
            if (!core->has_window(label)) return err("window not found");
            return core->backend->window_operation(label, op, args.is_object() ? args : Json::object());
        };
    }
    // Set after the loop so that it replaces any forwarding entry the loop made for "list". It
    // answers from the registry without asking the backend.
    f.operations["list"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        Json labels = Json::array();
        for (const auto& label : AppCore::of(app)->window_labels()) labels.push_back(label);
        return labels;
    };
    return f;
}

// Web view: each window's web views fill it, so a web view sits at the
// window's origin with its inner size.
Facility webview_facility() {
    Facility f = facility_from(webview_manifest());
    for (const auto& op : f.manifest.operations) {
        // The web view label is mapped to the window that holds it. The backend gets that window's
        // label, with the operation name prefixed by "webview_".
        f.operations[op] = [op](const AppHandle& app, const Json& args, const acl::Caller& caller) -> Result<Json> {
            auto core = AppCore::of(app);
            std::string view = args.is_object() && args.contains("label") && args["label"].is_string()
                                   ? args["label"].get<std::string>()
                                   : caller.webview;
            auto window = core->window_of(view);
            if (!window) return err("webview not found");
            return core->backend->window_operation(*window, "webview_" + op, args.is_object() ? args : Json::object());
        };
    }
    // One entry per web view, pairing its label with its window's label.
    f.operations["list"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        Json views = Json::array();
        for (const auto& [window, labels] : AppCore::of(app)->windows())
            for (const auto& label : labels) views.push_back(Json{{"label", label}, {"window_label", window}});
        return views;
    };
    // Assigned after the loop, so it replaces the forwarded version. It checks that the web view
    // exists and then answers the origin without asking the backend.
    f.operations["position"] = [](const AppHandle& app, const Json& args, const acl::Caller& caller) -> Result<Json> {
        std::string view = args.is_object() && args.contains("label") && args["label"].is_string()
                               ? args["label"].get<std::string>()
                               : caller.webview;
        if (!AppCore::of(app)->window_of(view)) return err("webview not found");
        return Json{{"x", 0}, {"y", 0}};
    };
    // The web view's size is its window's inner size, so the page's arguments are not passed on.
    f.operations["size"] = [](const AppHandle& app, const Json& args, const acl::Caller& caller) -> Result<Json> {
        auto core = AppCore::of(app);
        std::string view = args.is_object() && args.contains("label") && args["label"].is_string()
                               ? args["label"].get<std::string>()
                               : caller.webview;
        auto window = core->window_of(view);
        if (!window) return err("webview not found");
        return core->backend->window_operation(*window, "inner_size", Json::object());
    };
    return f;
}

}  // namespace

// Each facility is built fresh on every call and returned in this order.
std::vector<Facility> core_facilities() {
    // Images, menus and tray keep their manifests but offer no page operations
    // here: a granted call of one answers that it is not available.
    return {app_facility(),       event_facility(),
            facility_from(image_manifest()), facility_from(menu_manifest()),
            path_facility(),      resources_facility(),
            facility_from(tray_manifest()),  webview_facility(),
            window_facility()};
}

}  // namespace shell

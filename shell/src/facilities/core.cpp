// The operations of the shell's core facilities. Everything runs on the main
// thread, where the core delivers page calls.

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "app_core.h"
#include "core_manifests.h"
#include "json_args.h"
#include "shell/paths.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

using Operation = Facility::Operation;

// The window an operation is about: the `label` argument, else the caller's.
std::string target_window(const Json& args, const acl::Caller& caller) {
    // The text from optional_text is used when present. Otherwise the caller's own window is the
    // target.
    return args::optional_text(args, "label").value_or(caller.window);
}

// The web view an operation is about: the `label` argument, else the caller's.
std::string target_webview(const Json& args, const acl::Caller& caller) {
    // Same rule as target_window, but the fallback is the caller's web view, whose label the web
    // view operations then map to a window.
    return args::optional_text(args, "label").value_or(caller.webview);
}

Facility facility_from(acl::Manifest manifest) {
    Facility f;
    // The name is copied before the move, because reading manifest.facility afterwards would read
    // a moved-from object.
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
    // The remove operation shares the same null-answering callable.
    ops["remove_listener"] = ops["register_listener"];
    // Builds an operation that applies one WindowAction to every window that window_labels lists.
    // With no windows the answer is null.
    auto every_window = [](WindowAction action) {
        return [action](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
            auto core = AppCore::of(app);
            for (const auto& label : core->window_labels()) SHELL_TRY(core->backend->window_action(label, action));
            return Json(nullptr);
        };
    };
    ops["app_show"] = every_window(WindowAction::show);
    ops["app_hide"] = every_window(WindowAction::hide);
    ops["default_window_icon"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        const auto& icon = AppCore::of(app)->context.default_window_icon;
        // With no default icon the page gets null. Otherwise only the width and height go to the
        // page.
        if (!icon) return Json(nullptr);
        return Json{{"width", icon->width}, {"height", icon->height}};
    };
    auto unsupported = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return err("This operation is not supported on this platform");
    };
    // set_app_theme, set_dock_visibility and remove_data_store all answer this same unsupported
    // error.
    ops["set_app_theme"] = unsupported;
    ops["set_dock_visibility"] = unsupported;
    // No data stores exist here, so the list is always empty.
    ops["fetch_data_store_identifiers"] = [](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return Json::array();
    };
    ops["remove_data_store"] = unsupported;
    return f;
}

// Events: a small bus between pages. A listener is a page's callback number;
// emitting evaluates a delivery call in each listening window.

bool valid_event_name(const std::string& name) {
    // For example, "app:ready" passes, while "" and "a b" fail. Taking each byte as unsigned char
    // keeps isalnum in its defined range for bytes above 127.
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

// Any error from args::text is returned unchanged before the character rule is checked. A string
// that breaks the rule gets one fixed message.
Result<std::string> event_arg(const Json& args) {
    auto name = args::text(args, "event");
    if (!name) return name;
    if (!valid_event_name(*name))
        return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return name;
}

// With no target, every listener of the event is reached. With a target, only listeners whose
// window or web view label equals it. The answer is null even when nobody listened.
Result<Json> deliver(AppCore& core, const std::string& event, const Json& payload,
                     const std::optional<std::string>& target) {
    for (const auto& listener : core.listeners(event)) {
        if (target && listener.window != *target && listener.webview != *target) continue;
        Json message{{"event", event}, {"id", listener.id}, {"payload", payload}};
        // The && chain keeps the script from throwing in a page without the delivery function. The
        // replace handler turns invalid UTF-8 in the payload into replacement characters instead
        // of throwing.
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
    // The listener takes the caller's window and web view, so emit_to can reach it by either
    // label. The page gets back whatever add_listener returns.
    ops["listen"] = [](const AppHandle& app, const Json& args, const acl::Caller& caller) -> Result<Json> {
        SHELL_TRY_LET(event, event_arg(args));
        SHELL_TRY_LET(handler, args::count(args, "handler"));
        EventListener listener;
        listener.event = event;
        listener.window = caller.window;
        listener.webview = caller.webview;
        listener.handler = handler;
        return Json(AppCore::of(app)->add_listener(std::move(listener)));
    };
    // Only the event name and the id pick the listener to remove. The answer is null once
    // remove_listener returns.
    ops["unlisten"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(event, event_arg(args));
        SHELL_TRY_LET(id, args::count(args, "id"));
        AppCore::of(app)->remove_listener(event, id);
        return Json(nullptr);
    };
    ops["emit"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(event, event_arg(args));
        // A missing payload is sent as null, and every listener of the event is reached.
        return deliver(*AppCore::of(app), event, args.value("payload", Json(nullptr)), std::nullopt);
    };
    ops["emit_to"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(event, event_arg(args));
        // The target is required text and is matched in deliver against both window and web view
        // labels.
        SHELL_TRY_LET(target, args::text(args, "target"));
        return deliver(*AppCore::of(app), event, args.value("payload", Json(nullptr)), target);
    };
    return f;
}

// Paths: text in, text out; the shapes of a path are taken lexically.

Result<fs::path> standard_folder(const AppHandle& app, const std::string& name) {
    // Maps the page's folder names to paths from the paths helpers, with app_data and app_log
    // keyed by the app's identifier. Any other name is an error that names it.
    const std::string& identifier = app.config().identifier;
    if (name == "home") {
        if (auto home = paths::home_dir()) return *home;
        return err("No home folder");
    }
    if (name == "temp") return paths::temp_dir();
    if (name == "app_data") return paths::app_data_dir(identifier);
    if (name == "app_log") return paths::app_log_dir(identifier);
    if (name == "executable_dir") {
        // "executable_dir" is the parent of the path current_exe reports.
        SHELL_TRY_LET(exe, paths::current_exe());
        return exe.parent_path();
    }
    return err(fmt::format("unknown folder `{}`", name));
}

// The trailing separator that lexically_normal keeps is dropped, except for a lone root. So
// "a/b/../c/" becomes "a/c/" and then "a/c", and "/" stays "/". An empty result becomes ".".
std::string normal_text(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    if (text.empty()) return ".";
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

Facility path_facility() {
    Facility f = facility_from(path_manifest());
    auto& ops = f.operations;
    ops["resolve_directory"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(name, args::text(args, "directory"));
        SHELL_TRY_LET(folder, standard_folder(app, name));
        fs::path result = folder;
        // A non-string `path` is ignored. An absolute one replaces the folder because of how /=
        // works.
        if (args.contains("path") && args["path"].is_string()) result /= args["path"].get<std::string>();
        return Json(paths::display(result));
    };
    // Starts from the current directory. With current directory /w, the parts ["a", "../b"] give
    // /w/b. An empty list gives the current directory, and an unreadable current directory fails
    // with the system's message.
    ops["resolve"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(parts, args::texts(args, "paths"));
        std::error_code ec;
        fs::path result = fs::current_path(ec);
        if (ec) return err(ec.message());
        for (const auto& part : parts) result /= part;  // an absolute part starts over
        return Json(normal_text(result));
    };
    ops["normalize"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        return Json(normal_text(path));
    };
    // Empty parts are skipped before joining with '/', so ["a", "", "b/"] gives "a/b". A later
    // absolute part does not start over: "a" and "/b" give "a/b". Only empty parts give ".".
    ops["join"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(parts, args::texts(args, "paths"));
        std::string joined;
        for (const auto& part : parts) {
            if (part.empty()) continue;
            if (!joined.empty()) joined += '/';
            joined += part;
        }
        return Json(normal_text(joined));
    };
    ops["dirname"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        // Trailing slashes are stripped first so that "/usr/lib/" gives "/usr". At least one
        // character is kept, so "/" fails below as the root, and a bare name such as "file" fails
        // for having no parent.
        std::string text = path;
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        fs::path p(text);
        if (!p.has_parent_path() || p == p.root_path()) return err("Couldn't get the parent directory");
        return Json(p.parent_path().string());
    };
    ops["extname"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        // extension() includes the dot: "a.tar.gz" gives "gz", while "file." and ".bashrc" leave
        // fewer than two characters and fail.
        std::string ext = fs::path(path).extension().string();
        if (ext.size() < 2) return err("Couldn't get the extension of the file");
        return Json(ext.substr(1));
    };
    ops["basename"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        fs::path p(path);
        // A path that ends in a separator has an empty filename, so the last directory name is
        // used instead: "a/b/" gives "b".
        std::string name = (p.has_filename() ? p.filename() : p.parent_path().filename()).string();
        if (name.empty()) return err("Couldn't get the basename");
        if (args.contains("ext") && args["ext"].is_string()) {
            std::string ext = args["ext"].get<std::string>();
            // The suffix is removed only when something would remain. "report.txt" with ".txt"
            // gives "report", and "x.txt" with "x.txt" stays whole.
            if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
        }
        return Json(name);
    };
    ops["is_absolute"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        return Json(fs::path(path).is_absolute());
    };
    return f;
}

// Resources: pages hold none in this shell, so every id is unknown.
Facility resources_facility() {
    Facility f = facility_from(resources_manifest());
    f.operations["close"] = [](const AppHandle&, const Json& args, const acl::Caller&) -> Result<Json> {
        // The id is shown as its JSON text, so a string id appears quoted and a missing one
        // appears as null. The call always fails.
        std::string rid = args.is_object() && args.contains("rid") ? args["rid"].dump() : "null";
        return err(fmt::format("resource id {} is invalid", rid));
    };
    return f;
}

// The width and height shape shared by inner_size, outer_size and the web view size operation.
Json size_json(LogicalSize size) { return Json{{"width", size.width}, {"height", size.height}}; }

// A monitor without a name sends JSON null for it. Size and position are nested objects, and
// scale_factor is sent unchanged.
Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name ? Json(*m.name) : Json()},
                {"size", {{"width", m.width}, {"height", m.height}}},
                {"position", {{"x", m.x}, {"y", m.y}}},
                {"scale_factor", m.scale_factor}};
}

// An absent monitor becomes JSON null, which current_monitor and primary_monitor pass to the page.
Json monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(); }

// Turns a successful Result<void> into a null answer for the page. The actions and setters below
// all answer through it.
Result<Json> done(Result<void> result) {
    SHELL_TRY(result);
    return Json(nullptr);
}

// Wraps any backend value that Json can hold, such as a title, a theme or a flag, as the page's
// answer.
template <class T>
Result<Json> answer(Result<T> result) {
    SHELL_TRY_LET(value, std::move(result));
    return Json(std::move(value));
}

// Both width and height are required numbers, read through args::number.
Result<LogicalSize> size_arg(const Json& args) {
    SHELL_TRY_LET(width, args::number(args, "width"));
    SHELL_TRY_LET(height, args::number(args, "height"));
    return LogicalSize{width, height};
}

// One window operation: the backend, the window's label, the page's arguments.
using WindowOperation = std::function<Result<Json>(Backend&, const std::string&, const Json&)>;

// Builds the table from page operation names to backend calls. window_facility looks names up in
// it once, when the facility is built. The flag helper reads one boolean state, the action helper
// runs an action and answers null, and the toggle helper sets a switch from one boolean argument.
std::map<std::string, WindowOperation> window_operations() {
    std::map<std::string, WindowOperation> ops;
    auto flag = [](WindowFlag f) {
        return [f](Backend& b, const std::string& label, const Json&) { return answer(b.window_flag(label, f)); };
    };
    auto action = [](WindowAction a) {
        return [a](Backend& b, const std::string& label, const Json&) { return done(b.window_action(label, a)); };
    };
    // `key` names the boolean argument. In each use below it matches the switch's own name, such
    // as "fullscreen" for set_fullscreen.
    auto toggle = [](WindowSwitch property, const char* key) {
        return [property, key](Backend& b, const std::string& label, const Json& args) -> Result<Json> {
            SHELL_TRY_LET(on, args::boolean(args, key));
            return done(b.set_window_switch(label, property, on));
        };
    };
    // Neither backend can read or place a window on the screen.
    auto origin = [](Backend&, const std::string&, const Json&) -> Result<Json> { return Json{{"x", 0}, {"y", 0}}; };

    ops["title"] = [](Backend& b, const std::string& label, const Json&) { return answer(b.title(label)); };
    ops["theme"] = [](Backend& b, const std::string& label, const Json&) { return answer(b.theme(label)); };
    ops["scale_factor"] = [](Backend& b, const std::string& label, const Json&) { return answer(b.scale_factor(label)); };
    // Both position queries answer the origin.
    ops["inner_position"] = origin;
    ops["outer_position"] = origin;
    ops["inner_size"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(size, b.inner_size(label));
        return size_json(size);
    };
    ops["outer_size"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(size, b.outer_size(label));
        return size_json(size);
    };
    ops["cursor_position"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(point, b.cursor_position(label));
        return Json{{"x", point.x}, {"y", point.y}};
    };
    // Every monitor the backend reports for the window, each in the monitor_json shape. An empty
    // report gives an empty array.
    ops["available_monitors"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(all, b.monitors(label));
        Json list = Json::array();
        for (const Monitor& m : all) list.push_back(monitor_json(m));
        return list;
    };
    ops["current_monitor"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(monitor, b.current_monitor(label));
        return monitor_json(monitor);
    };
    ops["primary_monitor"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(monitor, b.primary_monitor(label));
        return monitor_json(monitor);
    };
    // Each monitor covers a half-open rectangle. With a monitor at x 0 and width 1920, the point x
    // 1920 lies outside it and can only match a later monitor. The first match in backend order
    // wins, and no match answers null.
    ops["monitor_from_point"] = [](Backend& b, const std::string& label, const Json& args) -> Result<Json> {
        SHELL_TRY_LET(x, args::number(args, "x"));
        SHELL_TRY_LET(y, args::number(args, "y"));
        SHELL_TRY_LET(all, b.monitors(label));
        for (const Monitor& m : all)
            if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return monitor_json(m);
        return Json();
    };
    // Each is_* query reads one WindowFlag and answers its value.
    ops["is_maximized"] = flag(WindowFlag::maximized);
    ops["is_fullscreen"] = flag(WindowFlag::fullscreen);
    ops["is_minimized"] = flag(WindowFlag::minimized);
    ops["is_focused"] = flag(WindowFlag::focused);
    ops["is_decorated"] = flag(WindowFlag::decorated);
    ops["is_resizable"] = flag(WindowFlag::resizable);
    ops["is_maximizable"] = flag(WindowFlag::maximizable);
    ops["is_minimizable"] = flag(WindowFlag::minimizable);
    ops["is_closable"] = flag(WindowFlag::closable);
    ops["is_visible"] = flag(WindowFlag::visible);
    ops["is_enabled"] = flag(WindowFlag::enabled);
    ops["is_always_on_top"] = flag(WindowFlag::always_on_top);
    // Each of these runs one WindowAction and answers null.
    ops["toggle_maximize"] = action(WindowAction::toggle_maximize);
    ops["close"] = action(WindowAction::close);
    ops["destroy"] = action(WindowAction::destroy);
    ops["show"] = action(WindowAction::show);
    ops["hide"] = action(WindowAction::hide);
    ops["set_focus"] = action(WindowAction::focus);
    ops["maximize"] = action(WindowAction::maximize);
    ops["unmaximize"] = action(WindowAction::unmaximize);
    ops["minimize"] = action(WindowAction::minimize);
    ops["unminimize"] = action(WindowAction::unminimize);
    // Each setter reads a boolean argument of the same name and sets the matching WindowSwitch.
    ops["set_fullscreen"] = toggle(WindowSwitch::fullscreen, "fullscreen");
    ops["set_resizable"] = toggle(WindowSwitch::resizable, "resizable");
    ops["set_decorations"] = toggle(WindowSwitch::decorations, "decorations");
    ops["set_enabled"] = toggle(WindowSwitch::enabled, "enabled");
    ops["set_closable"] = toggle(WindowSwitch::closable, "closable");
    ops["set_title"] = [](Backend& b, const std::string& label, const Json& args) -> Result<Json> {
        SHELL_TRY_LET(title, args::text(args, "title"));
        return done(b.set_title(label, title));
    };
    ops["set_size"] = [](Backend& b, const std::string& label, const Json& args) -> Result<Json> {
        SHELL_TRY_LET(size, size_arg(args));
        // The requested size is the window's inner size, matching what inner_size reports.
        return done(b.set_inner_size(label, size));
    };
    // Without a width: no minimum.
    ops["set_min_size"] = [](Backend& b, const std::string& label, const Json& args) -> Result<Json> {
        if (!args::has(args, "width")) return done(b.set_min_inner_size(label, std::nullopt));
        SHELL_TRY_LET(size, size_arg(args));
        // Once a width is present, height is required too, and the pair becomes the minimum inner
        // size.
        return done(b.set_min_inner_size(label, size));
    };
    return ops;
}

// A listed operation that has no counterpart on this platform.
Facility::Operation not_supported(std::string name) {
    // The name is captured by copy, so the error still names the operation after the builder has
    // returned.
    return [name](const AppHandle&, const Json&, const acl::Caller&) -> Result<Json> {
        return err(fmt::format("window operation {} is not supported on this platform", name));
    };
}

// Window: the registry answers the list, the backend everything else.
Facility window_facility() {
    // Every operation the manifest lists gets an entry. Names found in the window table run that
    // backend call on the target window, and the rest answer not supported.
    Facility f = facility_from(window_manifest());
    const auto ops = window_operations();
    for (const auto& op : f.manifest.operations) {
        auto found = ops.find(op);
        if (found == ops.end()) {
            f.operations[op] = not_supported(op);
            continue;
        }
        // The table entry is captured by copy, so the operation keeps working after the local
        // table is destroyed at the end of this function.
        f.operations[op] = [run = found->second](const AppHandle& app, const Json& args,
                                                 const acl::Caller& caller) -> Result<Json> {
            auto core = AppCore::of(app);
            std::string label = target_window(args, caller);
            // The target must be a registered window before the backend is asked.
            if (!core->has_window(label)) return err(std::string(window_not_found));
            return run(*core->backend, label, args);
        };
    }
    // Set after the loop so that it replaces any entry the loop made for "list". It answers from
    // the registry alone.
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
    // The table maps page names to backend calls: set_focus goes to focus_webview, size uses the
    // window's inner size, and position answers the origin.
    std::map<std::string, WindowOperation> ops;
    ops["toggle_devtools"] = [](Backend& b, const std::string& label, const Json&) {
        return done(b.toggle_devtools(label));
    };
    ops["set_zoom"] = [](Backend& b, const std::string& label, const Json& args) -> Result<Json> {
        SHELL_TRY_LET(zoom, args::number(args, "value"));
        return done(b.set_zoom(label, zoom));
    };
    ops["set_focus"] = [](Backend& b, const std::string& label, const Json&) { return done(b.focus_webview(label)); };
    ops["position"] = [](Backend&, const std::string&, const Json&) -> Result<Json> { return Json{{"x", 0}, {"y", 0}}; };
    ops["size"] = [](Backend& b, const std::string& label, const Json&) -> Result<Json> {
        SHELL_TRY_LET(size, b.inner_size(label));
        return size_json(size);
    };
    for (const auto& op : f.manifest.operations) {
        auto found = ops.find(op);
        if (found == ops.end()) {
            // The error names the operation with a "webview_" prefix.
            f.operations[op] = not_supported("webview_" + op);
            continue;
        }
        f.operations[op] = [run = found->second](const AppHandle& app, const Json& args,
                                                 const acl::Caller& caller) -> Result<Json> {
            auto core = AppCore::of(app);
            // The web view label is turned into the label of the window that holds it, so each
            // table entry receives a window label, never the web view's own.
            auto window = core->window_of(target_webview(args, caller));
            if (!window) return err(std::string(webview_not_found));
            return run(*core->backend, *window, args);
        };
    }
    // One entry per web view, pairing its label with its window's label.
    f.operations["list"] = [](const AppHandle& app, const Json&, const acl::Caller&) -> Result<Json> {
        Json views = Json::array();
        for (const auto& [window, labels] : AppCore::of(app)->windows())
            for (const auto& label : labels) views.push_back(Json{{"label", label}, {"window_label", window}});
        return views;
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

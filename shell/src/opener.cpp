/*
 * Provides the opener facility. Its three page operations each read a string argument and hand the
 * work to the app's Opener state, which runs the backend call on the main thread. open_path first
 * resolves the path to its real path and then to a file URI, and opens that like any other URL.
 * Opener holds the core only weakly, so a call made after the core is gone reports that the
 * application has ended.
 */
#include "shell/opener.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app_core.h"

namespace shell::opener {

namespace {

// realpath(3) itself: an empty path is "No such file or directory", as the
// system reports it, where std::filesystem would say "Invalid argument".
// A path with a NUL byte names no file: the system call would stop at it.
Result<std::filesystem::path> real_path(const std::filesystem::path& path) {
    // Checked before realpath, which would read a C string only up to the first NUL.
    if (path.native().find('\0') != std::string::npos) return err(os_error_text(EINVAL));
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return err(last_os_error());
    std::filesystem::path out(resolved);
    // realpath given a null buffer allocates the result with malloc, so it is freed here after
    // copying.
    std::free(resolved);
    return out;
}

Result<std::string> string_arg(const Json& args, const char* key) {
    // A non-object args value, a missing key and a non-string value all give the same error naming
    // the key.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return err(std::string("missing or invalid argument ") + key);
    return args[key].get<std::string>();
}

}  // namespace

acl::Manifest manifest() {
    return acl::Manifest{"opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}};
}

Facility facility() {
    Facility f;
    f.name = "opener";
    f.manifest = manifest();
    f.page_script = page_script();
    f.on_build = [](const AppHandle& app) {
        // Created when the app is built and managed through a shared_ptr, while Opener keeps only
        // a weak reference to the core.
        app.manage(std::shared_ptr<Opener>(new Opener(AppCore::of(app))));
    };
    f.operations["open_url"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto url = string_arg(args, "url");
        if (!url) return err(url.error());
        if (auto done = app.state<Opener>().open_url(*url); !done) return err(done.error());
        return Json(nullptr);
    };
    f.operations["open_path"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        // Resolves symlinks and relative parts, and fails for a file that does not exist, so only
        // an existing absolute path reaches g_filename_to_uri.
        auto resolved = real_path(*path);
        if (!resolved) return err(resolved.error());
        GError* error = nullptr;
        char* uri = g_filename_to_uri(resolved->c_str(), nullptr, &error);
        if (uri == nullptr) {
            std::string text = error != nullptr ? error->message : "invalid path";
            // The GError is freed only after its message has been copied into text.
            if (error != nullptr) g_error_free(error);
            return err(text);
        }
        std::string address(uri);
        g_free(uri);
        if (auto done = app.state<Opener>().open_url(address); !done) return err(done.error());
        return Json(nullptr);
    };
    f.operations["reveal_item_in_dir"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        auto path = string_arg(args, "path");
        if (!path) return err(path.error());
        if (auto done = app.state<Opener>().reveal_item(*path); !done) return err(done.error());
        return Json(nullptr);
    };
    return f;
}

Result<void> Opener::open_url(const std::string& url) const {
    auto core = m_core.lock();
    if (!core) return err("The application has ended");
    // The lambda captures core, which keeps it alive until the backend call on the main thread has
    // finished.
    return core->on_main<void>([core, url]() -> Result<void> { return core->backend->open_url(url); });
}

Result<void> Opener::reveal_item(const std::filesystem::path& path) const {
    auto core = m_core.lock();
    if (!core) return err("The application has ended");
    // Resolved on the calling thread before switching to the main thread, so a bad path never
    // reaches the backend.
    auto resolved = real_path(path);
    if (!resolved) return err(resolved.error());
    return core->on_main<void>([core, item = *resolved]() -> Result<void> { return core->backend->show_item(item); });
}

}  // namespace shell::opener

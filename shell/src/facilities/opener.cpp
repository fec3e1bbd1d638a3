/*
 * Lets pages open web, mail and phone addresses, and reveal files in their folder, through the
 * opener operations. The operations reach the Opener that on_build registers through app.state.
 * The Opener holds the app core weakly, fails with app_ended_text once the core is gone, and hands
 * backend work to the main thread through on_main. may_open_externally lets a URL through only
 * when its scheme is http, https, mailto or tel.
 */
#include "shell/opener.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "app_core.h"
#include "glib_ptr.h"
#include "json_args.h"

namespace shell::opener {

namespace {

// realpath(3) itself: an empty path is "No such file or directory", as the
// system reports it, where std::filesystem would say "Invalid argument".
// A path with a NUL byte names no file: the system call would stop at it.
Result<std::filesystem::path> real_path(const std::filesystem::path& path) {
    // c_str() would end the text at the NUL, so realpath would resolve a shorter, different path.
    // Such a path is refused with EINVAL instead.
    if (path.native().find('\0') != std::string::npos) return err(os_error_text(EINVAL));
    // With a null buffer, realpath allocates the result with malloc. That is why it is released
    // with std::free below, after it has been copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return err(last_os_error());
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}


// The address's leading scheme in lower case, or nothing when it does not
// start with one.
std::optional<std::string> scheme_of(std::string_view address) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t colon = address.find(':');
    // A colon at index 0 means an empty scheme, and no colon at all means no scheme. For example,
    // ":x" and "localhost" both give nothing.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = address[i];
        // The first character must be a letter; later ones may also be digits, '+', '-' or '.'. So
        // "1ab:x" gives nothing, while "C:\\dir" gives "c".
        bool fits = letter(c) || (i > 0 && (digit(c) || c == '+' || c == '-' || c == '.'));
        if (!fits) return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

}  // namespace

bool may_open_externally(std::string_view address) {
    static constexpr std::array<std::string_view, 4> external{"http", "https", "mailto", "tel"};
    auto scheme = scheme_of(address);
    return scheme && std::find(external.begin(), external.end(), *scheme) != external.end();
}

acl::Manifest manifest() {
    // All three operations are listed, but open_path is left out of the default set, so it needs
    // an explicit grant.
    return acl::Manifest{"opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}};
}

Facility facility() {
    Facility f;
    f.name = "opener";
    f.manifest = manifest();
    f.page_script = page_script();
    f.on_build = [](const AppHandle& app) {
        // The operations below find this Opener through app.state<Opener>(), so on_build must have
        // run before any of them is called.
        app.manage(std::shared_ptr<Opener>(new Opener(AppCore::of(app))));
    };
    f.operations["open_url"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        // A missing or non-string "url" fails here. On success the operation answers JSON null.
        SHELL_TRY_LET(url, args::text(args, "url"));
        SHELL_TRY(app.state<Opener>().open_url(url));
        return Json(nullptr);
    };
    f.operations["open_path"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        // The path is resolved, with symlinks and relative parts removed, before it becomes a URI.
        // A path that does not exist fails here.
        SHELL_TRY_LET(resolved, real_path(path));
        GError* error = nullptr;
        // g_filename_to_uri needs an absolute path, which realpath gives. GText frees the URI when
        // it goes out of scope.
        GText uri(g_filename_to_uri(resolved.c_str(), nullptr, &error));
        if (!uri) return err(take_error_text(error, "invalid path"));
        SHELL_TRY(app.state<Opener>().open_url(uri.get()));
        return Json(nullptr);
    };
    f.operations["reveal_item_in_dir"] = [](const AppHandle& app, const Json& args, const acl::Caller&) -> Result<Json> {
        SHELL_TRY_LET(path, args::text(args, "path"));
        SHELL_TRY(app.state<Opener>().reveal_item(path));
        return Json(nullptr);
    };
    return f;
}

Result<void> Opener::open_url(const std::string& url, Launched launched) const {
    // The scheme is checked before the core is locked. A refused address therefore gets the same
    // error whether or not the app is still running.
    if (!may_open_externally(url)) return err("Only http, https, mailto and tel addresses can be opened");
    auto core = m_core.lock();
    if (!core) return err(std::string(app_ended_text));
    // The lambda holds a strong reference to core, which keeps the app core alive until the lambda
    // has run on the main thread.
    return core->on_main<void>([core, url, launched = std::move(launched)]() mutable -> Result<void> {
        core->backend->open_url(url, std::move(launched));
        return {};
    });
}

Result<void> Opener::reveal_item(const std::filesystem::path& path) const {
    auto core = m_core.lock();
    // Here the core is checked before the path is resolved. Once the app has ended, a bad path
    // reports app_ended_text and not the path error.
    if (!core) return err(std::string(app_ended_text));
    // Resolving here, before the main-thread hop, returns path errors to the caller. The backend
    // only ever gets an absolute path with no symlinks.
    SHELL_TRY_LET(resolved, real_path(path));
    return core->on_main<void>([core, item = std::move(resolved)]() -> Result<void> { return core->backend->show_item(item); });
}

}  // namespace shell::opener

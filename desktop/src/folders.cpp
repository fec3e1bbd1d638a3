/*
 * Path checks and folder creation built on raw stat and mkdir calls, returning the OS error text
 * on failure.
 */
#include "folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "shell/paths.h"

namespace mirefold_desktop {

namespace fs = std::filesystem;

bool is_folder(std::string_view path) {
    if (has_nul_byte(path)) return false;
    std::string text(path);
    struct stat st {};
    return ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

shell::Result<void> create_folder_all(const fs::path& folder) {
    if (folder.empty()) return {};
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    int e = errno;
    // Any error other than ENOENT (EEXIST, for instance) is no failure when a folder now stands
    // there; a plain file in its place fails.
    if (e != ENOENT) {
        if (is_folder(folder.native())) return {};
        return shell::err(shell::os_error_text(e));
    }
    fs::path parent = folder.parent_path();
    // The root or a bare name has no parent to create, so the first error stands.
    if (parent.empty() || parent == folder) return shell::err(shell::os_error_text(e));
    SHELL_TRY(create_folder_all(parent));
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    e = errno;
    // A folder made by someone else between the two mkdir calls still counts as success.
    if (is_folder(folder.native())) return {};
    return shell::err(shell::os_error_text(e));
}

std::string private_folder_text(const fs::path& folder) {
    return fmt::format("Can't use {}: it must be a folder of your own that no one else can write to.",
                       shell::paths::display(folder));
}

shell::Result<fs::path> private_temp_folder(std::string_view name, WhenMissing missing) {
    fs::path temp = shell::paths::temp_dir();
    fs::path folder = temp / std::string(name);
    if (missing == WhenMissing::make) {
        SHELL_TRY(create_folder_all(temp));
        // EEXIST is let through, and the lstat checks below decide whether the folder can be used.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return shell::err(shell::last_os_error());
    }
    struct stat st {};
    // lstat is used rather than stat so that a link put at this path fails the checks instead of
    // being followed.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return shell::err(shell::last_os_error());
        return shell::err(private_folder_text(folder));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return shell::err(private_folder_text(folder));
    return folder;
}

}  // namespace mirefold_desktop

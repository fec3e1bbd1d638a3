#include "folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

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
    if (e != ENOENT) {
        if (is_folder(folder.native())) return {};
        return shell::err(shell::os_error_text(e));
    }
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return shell::err(shell::os_error_text(e));
    SHELL_TRY(create_folder_all(parent));
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    e = errno;
    if (is_folder(folder.native())) return {};
    return shell::err(shell::os_error_text(e));
}

}  // namespace mirefold_desktop

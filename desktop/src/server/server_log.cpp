#include "server/server_log.h"

#include <fcntl.h>

#include <string_view>
#include <vector>

#include "file_text.h"
#include "folders.h"
#include "identity.h"
#include "shell/paths.h"
#include "shell/utf8.h"
#include "text.h"

namespace mirefold_desktop {

namespace fs = std::filesystem;

namespace {

constexpr size_t tail_lines = 4;
constexpr size_t tail_window_start = 64 * 1024;
constexpr size_t tail_window_cap = 4 * 1024 * 1024;

// The non-blank lines of `text`, untrimmed, without their line endings.
std::vector<std::string_view> kept_lines(std::string_view text) {
    std::vector<std::string_view> kept;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!is_blank(line)) kept.push_back(line);
    }
    return kept;
}

}  // namespace

fs::path server_log_path() {
    if (auto dir = shell::paths::app_log_dir(std::string(bundle_identifier))) return *dir / "server.log";
    return shell::paths::temp_dir() / std::string(temp_folder_name) / "server.log";
}

shell::Result<EmptiedLog> open_emptied_log() {
    fs::path log;
    if (auto dir = shell::paths::app_log_dir(std::string(bundle_identifier))) {
        SHELL_TRY(create_folder_all(*dir));
        log = *dir / "server.log";
    } else {
        SHELL_TRY_LET(folder, private_temp_folder(temp_folder_name, WhenMissing::make));
        log = folder / "server.log";
    }
    // Never through a link: emptying it would empty whatever it names.
    UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return shell::err(shell::last_os_error());
    return EmptiedLog{std::move(log), std::move(fd)};
}

// Reads only the end of the log, however large the server made it: a window
// that doubles until it holds enough lines, up to a cap. A line that begins
// before the window is left out.
std::string log_tail(const fs::path& file) {
    for (size_t window = tail_window_start;; window *= 2) {
        shell::Result<FileText> log = read_regular_file_end(file, window);
        if (!log || !log->has_text()) return "";
        std::string_view text = log->text;
        const bool whole = log->whole;
        if (!whole) {
            size_t lf = text.find('\n');
            text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        }
        if (!shell::utf8::is_valid(text)) return "";
        std::vector<std::string_view> kept = kept_lines(text);
        if (kept.size() < tail_lines && !whole && window < tail_window_cap) continue;
        size_t from = kept.size() > tail_lines ? kept.size() - tail_lines : 0;
        std::string out;
        for (size_t i = from; i < kept.size(); ++i) {
            if (i > from) out += '\n';
            out += kept[i];
        }
        return out;
    }
}

}  // namespace mirefold_desktop

#include "sites/site_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "file_text.h"
#include "folders.h"
#include "sites/json_scan.h"
#include "shell/paths.h"
#include "shell/utf8.h"
#include "text.h"

namespace mirefold_desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sites_folder_name = "Mirefold";

fs::path sites_folder_path() {
    if (auto home = shell::paths::home_dir()) return *home / "Documents" / std::string(sites_folder_name);
    return shell::paths::temp_dir() / std::string(sites_folder_name);
}

// Where a new site's folder goes: without a home folder the temporary
// folder's stand-in, made and used only when it is the user's own.
shell::Result<fs::path> sites_folder_for_new_site() {
    if (shell::paths::home_dir()) return sites_folder_path();
    return private_temp_folder(sites_folder_name, WhenMissing::make);
}

bool is_replaced_ascii(unsigned char c) {
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

std::string_view trim_white_space_and_dots(std::string_view text) {
    for (;;) {
        std::string_view trimmed = trim_white_space(text);
        while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
        if (trimmed.size() == text.size()) return trimmed;
        text = trimmed;
    }
}

// Whether the folder holds any entry; an entry that cannot be read counts as one.
bool has_entries(DIR* dir) {
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) return errno != 0;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") return true;
    }
}

// Follows only the root object's `site` and that object's `name`; the rest of
// the draft is checked and passed over. A repeated member counts with its
// last value.
class DraftNameReader final : public JsonEvents {
public:
    bool begin_object() override {
        if (m_depth == 0) m_root_object = true;
        else if (m_depth == 1 && m_member == Member::site) m_site_object = true;
        return enter();
    }
    bool begin_array() override { return enter(); }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool key(std::string_view name) override {
        if (m_depth == 1) {
            m_member = name == "site" ? Member::site : Member::other;
            if (m_member == Member::site) {
                m_site_object = false;
                m_name.reset();
            }
        } else if (m_depth == 2 && m_in_site) {
            m_member = name == "name" ? Member::name : Member::other;
            if (m_member == Member::name) m_name.reset();
        }
        return true;
    }
    bool string(const JsonString& value) override {
        if (m_depth == 2 && m_in_site && m_member == Member::name) m_name = value.text();
        return true;
    }
    bool number(std::string_view) override { return true; }
    bool literal(JsonLiteral) override { return true; }
    // Only the root's member names, `site`'s member names and its `name`.
    bool wants_text(JsonToken token) override {
        switch (token) {
        case JsonToken::key: return m_depth == 1 || (m_depth == 2 && m_in_site);
        case JsonToken::string: return m_depth == 2 && m_in_site && m_member == Member::name;
        case JsonToken::number: return false;
        }
        return true;
    }

    std::optional<std::string> name() && {
        if (!m_root_object || !m_site_object || !m_name || is_blank(*m_name)) return std::nullopt;
        return std::move(m_name);
    }

private:
    enum class Member { other, site, name };

    bool enter() {
        if (m_depth == 1) m_in_site = m_member == Member::site && m_site_object;
        ++m_depth;
        return true;
    }
    bool leave() {
        if (--m_depth == 1) m_in_site = false;
        return true;
    }

    size_t m_depth = 0;
    Member m_member = Member::other;
    bool m_root_object = false;
    bool m_site_object = false;  // the last `site` holds an object
    bool m_in_site = false;
    std::optional<std::string> m_name;  // the last `name` of that object, if a string
};

std::optional<std::string> draft_file_site_name(const fs::path& folder) {
    std::optional<FilePieces> file = FilePieces::open(folder / "draft.json");
    if (!file) return std::nullopt;
    return draft_site_name([&](char* buffer, size_t size) { return file->read(buffer, size); });
}

// The last ordinary component: trailing separators and `.` do not count.
std::optional<std::string> last_component(const std::string& path) {
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.rfind('/');
        std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        return std::string(component);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> draft_site_name(const JsonRead& read) {
    DraftNameReader reader;
    if (!scan_json(read, reader)) return std::nullopt;
    return std::move(reader).name();
}

std::string default_sites_folder() { return shell::paths::display(sites_folder_path()); }

shell::Result<std::string> clean_site_name(std::string_view typed) {
    std::string_view trimmed = trim_white_space(typed);
    std::string replaced;
    replaced.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size(); ++i) {
        auto c = static_cast<unsigned char>(trimmed[i]);
        auto next = i + 1 < trimmed.size() ? static_cast<unsigned char>(trimmed[i + 1]) : 0;
        if (is_replaced_ascii(c)) {
            replaced += '-';
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
            replaced += '-';
            ++i;
        } else {
            replaced += static_cast<char>(c);
        }
    }
    std::string_view cleaned = trim_white_space_and_dots(replaced);
    if (cleaned.empty()) return shell::err("Give the site a name.");
    return std::string(cleaned);
}

shell::Result<std::string> new_site_folder(const std::string& cleaned) {
    // Only a name from clean_site_name reaches here; anything that is not one
    // plain component could lead out of the sites folder.
    if (cleaned.empty() || cleaned == "." || cleaned == ".." || cleaned.find('/') != std::string::npos)
        return shell::err("Give the site a name.");
    // The folder's creation would fail so, and nothing may be made of a part of it.
    if (has_nul_byte(cleaned)) return shell::err(shell::os_error_text(EINVAL));
    SHELL_TRY_LET(sites, sites_folder_for_new_site());
    fs::path folder = sites / cleaned;
    std::string text = shell::paths::display(folder);

    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        DIR* dir = ::opendir(folder.c_str());
        bool taken = dir == nullptr || has_entries(dir);
        if (dir != nullptr) ::closedir(dir);
        if (taken) return shell::err(fmt::format("{} already exists. Open it, or pick another name.", text));
    }
    SHELL_TRY(create_folder_all(folder));
    return text;
}

std::string site_display_name(const fs::path& folder) {
    if (folder.empty()) return {};
    if (auto name = draft_file_site_name(folder)) return *name;
    if (auto component = last_component(folder.native())) return shell::utf8::lossy(*component);
    return shell::paths::display(folder);
}

}  // namespace mirefold_desktop

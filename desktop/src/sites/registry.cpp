#include "sites/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "file_text.h"
#include "folders.h"
#include "sites/json_scan.h"
#include "identity.h"
#include "shell/paths.h"
#include "unique_fd.h"

namespace mirefold_desktop {

namespace fs = std::filesystem;

namespace {

// Every read-change-write of the registry runs under this lock, and under
// the file lock below against other processes.
std::mutex registry_lock;

constexpr int max_link_hops = 40;

// The fields of a record, in declared order: the key of the object form, the
// position in the array form (required ones come first) and the order written.
// The reader and the writer both go by this table.
struct SiteField {
    std::string_view key;
    std::variant<std::string SiteEntry::*, uint64_t SiteEntry::*> member;
    bool required;
};
constexpr std::array site_fields{
    SiteField{"path", &SiteEntry::path, true},
    SiteField{"name", &SiteEntry::name, true},
    SiteField{"opened", &SiteEntry::opened, false},  // 0 when absent
};
constexpr size_t required_site_fields = [] {
    size_t n = 0;
    while (n < site_fields.size() && site_fields[n].required) ++n;
    return n;
}();

// The field of that key, or none.
std::optional<size_t> site_field_of(std::string_view key) {
    for (size_t i = 0; i < site_fields.size(); ++i) {
        if (site_fields[i].key == key) return i;
    }
    return std::nullopt;
}

// Strict reader: exactly the accepted forms, anything else fails the whole file.
class ConfigReader final : public JsonEvents {
public:
    bool literal(JsonLiteral) override { return scalar(Kind::other); }
    bool number(std::string_view written) override {
        // Only a plain non-negative integer that fits 64 bits can be `opened`;
        // in a skipped member a number of any size is fine.
        auto value = json_unsigned(written);
        if (value) m_number = *value;
        return scalar(value ? Kind::unsigned_number : Kind::other);
    }
    bool string(const JsonString& value) override {
        m_string = &value;
        return scalar(Kind::string);
    }
    bool begin_object() override { return open(Kind::object); }
    bool begin_array() override { return open(Kind::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(std::string_view name) override {
        if (m_skip_depth > 0) return true;
        Level& top = m_stack.back();
        if (top.frame == Frame::root_object) {
            if (name == "sites") {
                if (top.seen_sites) return false;
                top.seen_sites = true;
                m_pending = Role::sites;
            } else {
                m_pending = Role::skip;
            }
        } else if (top.frame == Frame::record_object) {
            std::optional<size_t> field = site_field_of(name);
            if (!field) {
                m_pending = Role::skip;
            } else {
                if (top.seen_fields[*field]) return false;
                top.seen_fields[*field] = true;
                m_pending = Role::field;
                m_field = *field;
            }
        }
        return true;
    }

    Config take() { return std::move(m_config); }

private:
    enum class Kind { object, array, string, unsigned_number, other };
    enum class Frame { root_object, root_array, records, record_object, record_array };
    enum class Role { root, sites, record, field, skip, invalid };

    struct Level {
        Frame frame;
        size_t count = 0;  // elements so far, for arrays
        bool seen_sites = false;
        std::array<bool, site_fields.size()> seen_fields{};
    };

    // What the value that starts now stands for.
    Role next_role() {
        if (m_skip_depth > 0) return Role::skip;
        if (m_stack.empty()) return Role::root;
        Level& top = m_stack.back();
        switch (top.frame) {
        case Frame::root_object:
        case Frame::record_object:
            return m_pending;
        case Frame::root_array:
            return top.count++ == 0 ? Role::sites : Role::invalid;
        case Frame::records:
            return Role::record;
        case Frame::record_array:
            if (top.count >= site_fields.size()) return Role::invalid;
            m_field = top.count++;
            return Role::field;
        }
        return Role::invalid;
    }

    bool scalar(Kind kind) {
        switch (next_role()) {
        case Role::field:
            return std::visit([&](auto member) { return store(member, kind); }, site_fields[m_field].member);
        case Role::skip:
            return true;
        default:
            return false;
        }
    }

    bool store(std::string SiteEntry::*member, Kind kind) {
        if (kind != Kind::string) return false;
        m_entry.*member = m_string->text();
        return true;
    }
    bool store(uint64_t SiteEntry::*member, Kind kind) {
        if (kind != Kind::unsigned_number) return false;
        m_entry.*member = m_number;
        return true;
    }

    bool open(Kind kind) {
        bool object = kind == Kind::object;
        switch (next_role()) {
        case Role::root:
            m_stack.push_back({object ? Frame::root_object : Frame::root_array});
            return true;
        case Role::sites:
            if (object) return false;
            m_stack.push_back({Frame::records});
            return true;
        case Role::record:
            m_entry = SiteEntry{};
            m_stack.push_back({object ? Frame::record_object : Frame::record_array});
            return true;
        case Role::skip:
            ++m_skip_depth;
            return true;
        default:
            return false;
        }
    }

    bool close() {
        if (m_skip_depth > 0) {
            --m_skip_depth;
            return true;
        }
        Level top = m_stack.back();
        m_stack.pop_back();
        if (top.frame == Frame::record_object) {
            for (size_t i = 0; i < required_site_fields; ++i) {
                if (!top.seen_fields[i]) return false;
            }
            m_config.sites.push_back(std::move(m_entry));
        } else if (top.frame == Frame::record_array) {
            if (top.count < required_site_fields) return false;
            m_config.sites.push_back(std::move(m_entry));
        }
        return true;
    }

    std::vector<Level> m_stack;  // root, records, record: only what is kept
    // Containers open inside a skipped member: counted, not kept, so a member
    // nested a million deep costs nothing.
    size_t m_skip_depth = 0;
    Role m_pending = Role::skip;
    size_t m_field = 0;  // the field of Role::field
    const JsonString* m_string = nullptr;
    uint64_t m_number = 0;
    SiteEntry m_entry;
    Config m_config;
};

// What a read of sites.json found, with its records. A file that is there
// but could not be opened or read (permissions, an I/O error, no descriptors
// left) is a failure: it says nothing about its records.
struct StoredSites {
    enum class Found { records, missing, unreadable };
    Found found = Found::records;
    std::vector<SiteEntry> sites{};
};

shell::Result<StoredSites> read_registry(const fs::path& path) {
    SHELL_TRY_LET(file, read_regular_file(path));
    if (file.found == FileText::Found::no_file) return StoredSites{.found = StoredSites::Found::missing};
    if (!file.has_text()) return StoredSites{.found = StoredSites::Found::unreadable};
    auto config = parse_config(file.text);
    if (!config) return StoredSites{.found = StoredSites::Found::unreadable};
    return StoredSites{StoredSites::Found::records, std::move(config->sites)};
}

// The file a save replaces: sites.json, or where its chain of symbolic links
// ends (the link stays, its target gets the new list).
shell::Result<fs::path> save_target(const fs::path& path) {
    fs::path at = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return shell::err(shell::last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return shell::err(shell::last_os_error());
        if (static_cast<size_t>(n) >= target.size()) return shell::err(shell::os_error_text(ENAMETOOLONG));
        target.resize(static_cast<size_t>(n));
        fs::path next(target);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return shell::err(shell::os_error_text(ELOOP));
}

// Holds the registry's lock file against every other process; closing the
// descriptor releases the lock. Open for writing: on NFS flock becomes a
// byte-range lock, and an exclusive one needs a file open for writing.
shell::Result<UniqueFd> take_file_lock(const fs::path& lock_file) {
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return shell::err(shell::last_os_error());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return shell::err(shell::last_os_error());
    }
    return fd;
}

// Only a save holds a temp file, and only under the file lock: any that is
// there when we hold it was left by a save that died.
void remove_dead_temps(const fs::path& target) {
    const std::string prefix = target.filename().string() + ".tmp-";
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Renames without replacing anything at the target: EEXIST when it is taken.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

// Moves a sites.json that does not read out of the way under a name not yet taken.
shell::Result<void> set_aside(const fs::path& path) {
    std::string base = path.native() + ".unreadable-" + std::to_string(unix_seconds_now());
    for (int n = 0; n < 1000; ++n) {
        std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        int e = rename_no_replace(path, target);
        if (e == 0 || e == ENOENT) return {};
        if (e != EEXIST) return shell::err(shell::os_error_text(e));
    }
    return shell::err(shell::os_error_text(EEXIST));
}

// 0, or the errno of the write that failed.
int write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// A new sibling file holding `data` with the permission bits `mode` (none:
// the default less the umask), flushed to disk; its name, or the OS error.
shell::Result<std::string> write_sibling(const fs::path& path, const std::string& data, std::optional<mode_t> mode) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    UniqueFd fd;
    for (int tries = 0; !fd; ++tries) {
        temp = path.native() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || tries >= 100)) return shell::err(shell::last_os_error());
    }
    int e = mode && ::fchmod(fd.get(), *mode) != 0 ? errno : 0;
    if (e == 0) e = write_all(fd.get(), data);
    // Without the flush a crash soon after the rename can leave an empty registry.
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    if (int closed = fd.close(); closed != 0 && e == 0) e = closed;
    if (e != 0) {
        ::unlink(temp.c_str());
        return shell::err(shell::os_error_text(e));
    }
    return temp;
}

// The folder of sites.json: the data folder or, without a home folder, the
// stand-in in the temporary folder, only when that is the user's own.
shell::Result<fs::path> registry_folder(WhenMissing missing) {
    if (auto data = shell::paths::app_data_dir(std::string(bundle_identifier))) return *data;
    return private_temp_folder(temp_folder_name, missing);
}

shell::Result<fs::path> registry_file(WhenMissing missing) {
    SHELL_TRY_LET(folder, registry_folder(missing));
    return folder / "sites.json";
}

std::vector<SiteEntry> load_unlocked() {
    shell::Result<fs::path> path = registry_file(WhenMissing::leave);
    if (!path) return {};
    shell::Result<StoredSites> stored = read_registry(*path);
    if (!stored || stored->found != StoredSites::Found::records) return {};
    return std::move(stored->sites);
}

fs::path lock_file_of(const fs::path& registry) { return registry.native() + ".lock"; }

// Under the file lock, in the data folder (which it creates).
shell::Result<void> with_file_lock(const fs::path& path, const std::function<shell::Result<void>()>& work) {
    SHELL_TRY(create_folder_all(path.parent_path()));
    SHELL_TRY_LET(lock, take_file_lock(lock_file_of(path)));  // held while the work runs
    return work();
}

// The new registry is complete on disk before anything happens to the old
// file; then a file that does not read is set aside and the new one renamed
// over sites.json (or its link's target), so a reader sees the old or the new
// list, never a part. A file that is there but cannot be read stays as it is.
// Runs under the file lock.
shell::Result<void> save_locked(const fs::path& path, const std::vector<SiteEntry>& sites) {
    SHELL_TRY_LET(target, save_target(path));
    remove_dead_temps(target);

    SHELL_TRY_LET(stored, read_registry(target));
    std::optional<mode_t> mode;
    struct stat st {};
    if (stored.found != StoredSites::Found::missing && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }

    SHELL_TRY_LET(temp, write_sibling(target, render_config(Config{sites}), mode));
    auto fail = [&](std::string text) {
        ::unlink(temp.c_str());
        return shell::err(std::move(text));
    };
    if (stored.found == StoredSites::Found::unreadable) {
        if (auto aside = set_aside(target); !aside) return fail(aside.error());
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(shell::last_os_error());
    return {};
}

}  // namespace

uint64_t unix_seconds_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

fs::path sites_file() {
    auto data = shell::paths::app_data_dir(std::string(bundle_identifier));
    fs::path folder = data ? *data : shell::paths::temp_dir() / std::string(temp_folder_name);
    return folder / "sites.json";
}

fs::path sites_lock_file() { return lock_file_of(sites_file()); }

std::optional<Config> parse_config(std::string_view text) {
    ConfigReader reader;
    if (!scan_json(text, reader)) return std::nullopt;
    return reader.take();
}

std::string render_config(const Config& config) {
    nlohmann::ordered_json sites = nlohmann::ordered_json::array();
    for (const SiteEntry& site : config.sites) {
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        for (const SiteField& field : site_fields) {
            std::visit([&](auto member) { record[std::string(field.key)] = site.*member; }, field.member);
        }
        sites.push_back(std::move(record));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["sites"] = std::move(sites);
    // Texts are UTF-8 throughout; should a stray byte slip in, it becomes U+FFFD
    // rather than failing the save.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<SiteEntry> load_sites() {
    std::lock_guard lock(registry_lock);
    return load_unlocked();
}

shell::Result<void> save_sites(const std::vector<SiteEntry>& sites) {
    std::lock_guard lock(registry_lock);
    SHELL_TRY_LET(path, registry_file(WhenMissing::make));
    return with_file_lock(path, [&] { return save_locked(path, sites); });
}

shell::Result<void> update_sites(const std::function<void(std::vector<SiteEntry>&)>& change) {
    std::lock_guard lock(registry_lock);
    SHELL_TRY_LET(path, registry_file(WhenMissing::make));
    return with_file_lock(path, [&]() -> shell::Result<void> {
        std::vector<SiteEntry> sites = load_unlocked();
        change(sites);
        return save_locked(path, sites);
    });
}

}  // namespace mirefold_desktop

#pragma once
// Compiled-in pages: each entry is one Brotli stream, decompressed anew on
// every request.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
    std::string_view key;  // "/index.html": exact bytes, case counts
    std::span<const std::uint8_t> brotli;
};

class Assets {
public:
    Assets() = default;
    Assets(std::vector<AssetEntry> entries, std::vector<std::string> common_script_hashes,
           std::map<std::string, std::vector<std::string>> page_script_hashes);

    // The decompressed bytes of the entry with exactly this key.
    std::optional<std::string> get(std::string_view key) const;
    const std::vector<AssetEntry>& entries() const { return m_entries; }
    // The common hash sources, then the page's own ("'sha256-…'").
    std::vector<std::string> script_hashes(std::string_view key) const;

private:
    std::vector<AssetEntry> m_entries;
    std::vector<std::string> m_common;
    std::map<std::string, std::vector<std::string>, std::less<>> m_pages;
};

// The content type for a key by its file kind ("text/html; charset=utf-8", …).
std::string content_type_for(std::string_view key);

// The policy sent with a compiled-in HTML page: `policy` with each hash source
// appended, after a space, to its script-src directive.
std::string page_csp(std::string_view policy, const std::vector<std::string>& script_hashes);

}  // namespace shell

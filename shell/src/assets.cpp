/*
 * Serves compiled-in assets that are stored as Brotli streams and builds the
 * Content-Security-Policy for a page. Assets keeps the entries, the script hashes shared by every
 * page and each page's own hashes. get finds an entry by key and decompresses it anew on every
 * call. page_csp adds the hashes that script_hashes gathers to the policy's script-src directive,
 * and content_type_for picks a MIME type from the key's extension.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace shell {

namespace {

// One Brotli stream into a fresh buffer; nothing when it does not decode whole.
struct DecoderFree {
    // The deleter lets unique_ptr free the decoder on every return path, including the early
    // failures.
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderFree> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = stream.data();
    size_t available_in = stream.size();
    std::uint8_t chunk[16384];
    BrotliDecoderResult result;
    do {
        std::uint8_t* next_out = chunk;
        size_t available_out = sizeof chunk;
        // The whole input is handed over at once, so NEEDS_MORE_INPUT means a truncated stream: it
        // ends the loop and the check below rejects it.
        result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // sizeof chunk - available_out is the number of bytes this pass wrote.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Trailing bytes after the stream's end make it no valid entry either.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

// Only the last path segment is searched, and case is folded: "img/Logo.PNG" gives "png", while
// "v1.2/readme" gives "" because that segment has no dot.
std::string lower_extension(std::string_view key) {
    auto slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

Assets::Assets(std::vector<AssetEntry> entries, std::vector<std::string> common_script_hashes,
               std::map<std::string, std::vector<std::string>> page_script_hashes)
    : m_entries(std::move(entries)), m_common(std::move(common_script_hashes)) {
    for (auto& [key, hashes] : page_script_hashes) m_pages.emplace(key, std::move(hashes));
}

std::optional<std::string> Assets::get(std::string_view key) const {
    // The first entry with an equal key wins. A matching entry whose stream fails to decode gives
    // nothing, just as a missing key does.
    for (const auto& entry : m_entries)
        if (entry.key == key) return decompress(entry.brotli);
    return std::nullopt;
}

std::vector<std::string> Assets::script_hashes(std::string_view key) const {
    // The common hashes come first, then the page's own; duplicates are kept.
    std::vector<std::string> hashes = m_common;
    if (auto it = m_pages.find(key); it != m_pages.end()) hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

std::string content_type_for(std::string_view key) {
    const std::string ext = lower_extension(key);
    if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

std::string page_csp(std::string_view policy, const std::vector<std::string>& script_hashes) {
    std::string out;
    size_t start = 0;
    // Using <= lets an empty segment after a trailing ';' still be visited, so "a;" comes out as
    // "a;".
    while (start <= policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        size_t name_begin = directive.find_first_not_of(" \t");
        std::string_view trimmed = name_begin == std::string_view::npos ? std::string_view{} : directive.substr(name_begin);
        // Leading blanks are skipped, so " script-src 'self'" matches, while "script-src-elem"
        // does not.
        bool is_script_src = trimmed == "script-src" || trimmed.starts_with("script-src ") || trimmed.starts_with("script-src\t");
        if (is_script_src && !script_hashes.empty()) {
            size_t last = directive.find_last_not_of(" \t");
            // The hashes go before any trailing blanks: "script-src 'self' " with the hash 'h'
            // becomes "script-src 'self' 'h' ".
            std::string_view body = directive.substr(0, last + 1);
            out.append(body);
            for (const auto& hash : script_hashes) out.append(" ").append(hash);
            out.append(directive.substr(last + 1));
        } else {
            out.append(directive);
        }
        if (end == policy.size()) break;
        out.push_back(';');
        start = end + 1;
    }
    return out;
}

}  // namespace shell

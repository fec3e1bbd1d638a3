#include "shell/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace shell::utf8 {

namespace {

// What a lead byte allows: the sequence's length and the range of its
// second byte (which rules out overlong forms, surrogates and > U+10FFFF).
struct Lead {
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// How many bytes at s[i] form the longest prefix of a well-formed sequence.
std::size_t valid_prefix(std::string_view s, std::size_t i, const Lead& lead) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    std::size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lead.lo && b(i + k) <= lead.hi) {
        ++k;
        while (k < lead.length && i + k < s.size() && b(i + k) >= 0x80 && b(i + k) <= 0xBF) ++k;
    }
    return k;
}

// The length of the well-formed sequence at s[i] (1 for ASCII), or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    Lead lead = lead_of(c);
    if (lead.length == 0) return 0;
    return valid_prefix(s, i, lead) == lead.length ? lead.length : 0;
}

// How many bytes one U+FFFD replaces: the longest prefix of a valid sequence (at least 1).
std::size_t invalid_run(std::string_view s, std::size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    return lead.length == 0 ? 1 : valid_prefix(s, i, lead);
}

}  // namespace

std::optional<CodePoint> decode(std::string_view bytes, std::size_t i) {
    std::size_t length = sequence_length(bytes, i);
    if (length == 0) return std::nullopt;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    // The lead byte's payload: 7 bits alone, then 5, 4 or 3.
    char32_t value = length == 1 ? b(0) : b(0) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (b(k) & 0x3F);
    return CodePoint{value, length};
}

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, the bulk of most texts, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            std::uint64_t high = word & 0x8080808080808080u;
            if (high != 0) {
                if constexpr (std::endian::native == std::endian::little) i += std::countr_zero(high) / 8;
                break;
            }
            i += 8;
        }
        if (i == bytes.size()) break;
        std::size_t n = sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence_length(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid_run(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace shell::utf8

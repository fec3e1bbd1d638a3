/*
 * Trims Unicode white space from both ends of UTF-8 text: forward by decoding from the front,
 * backward by finding each code point's lead byte and decoding from there. A byte that does not
 * decode stops the trim on its side.
 */
#include "text.h"

#include "shell/utf8.h"

namespace mirefold_desktop {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Start of the code point that ends right before s[end], or npos.
size_t start_before(std::string_view s, size_t end) {
    size_t i = end;
    // At most four steps back, the length of the longest UTF-8 sequence; more continuation bytes
    // than that give npos.
    for (int k = 0; k < 4 && i > 0; ++k) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto cp = shell::utf8::decode(text, begin);
        if (!cp || !is_white_space(cp->value)) break;
        begin += cp->length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = start_before(text, end);
        if (start == std::string_view::npos || start < begin) break;
        auto cp = shell::utf8::decode(text, start);
        // The decoded code point must end exactly at end, so stray continuation bytes stop the
        // trim rather than being skipped.
        if (!cp || start + cp->length != end || !is_white_space(cp->value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace mirefold_desktop

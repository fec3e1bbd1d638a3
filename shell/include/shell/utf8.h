#pragma once
// UTF-8 as the shell and the program read it: well-formed sequences only, so
// no overlong forms, no surrogates and nothing past U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::utf8 {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // in bytes, 1 to 4
};

// The code point whose sequence starts at bytes[i] (i < bytes.size()); none
// when no well-formed sequence starts there.
std::optional<CodePoint> decode(std::string_view bytes, std::size_t i);

bool is_valid(std::string_view bytes);

// Lossy: each longest prefix of a well-formed sequence that is cut short, and
// each byte that starts none, becomes one U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace shell::utf8

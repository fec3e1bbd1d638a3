#pragma once
// Text rules shared by the site names, the display names and the log tail.

#include <string>
#include <string_view>

namespace mirefold_desktop {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Trims White_Space from both ends of UTF-8 text. Bytes that do not decode
// are never trimmed.
std::string_view trim_white_space(std::string_view text);

bool is_blank(std::string_view text);

}  // namespace mirefold_desktop

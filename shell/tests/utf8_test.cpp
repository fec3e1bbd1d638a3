// UTF-8 verdicts, the lossy form, and paths shown through it.

#include "shell/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/paths.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// One row of the table: the input bytes, whether they count as valid UTF-8, and the lossy text
// expected for them.
struct Utf8Case {
    const char* what;
    std::string bytes;
    bool valid;
    std::string lossy;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidPartOnce) {
    // Invalid input of the same length can give different counts: "a sequence cut short at the
    // end" turns two bytes into one replacement, while "an overlong three-byte form" turns three
    // bytes into three, since there no byte begins a sequence that could go on.
    const Utf8Case cases[] = {
        {"ascii", "/a/b", true, "/a/b"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x99\x82", true, "\xC3\xA9\xE2\x80\x94\xF0\x9F\x99\x82"},
        {"a lone continuation byte", "a\x80z", false, "a" + R + "z"},
        {"an overlong slash", "\xC0\xAF", false, R + R},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, R + R + R},
        {"a surrogate", "\xED\xA0\x80", false, R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"a sequence cut short at the end", "x\xE2\x82", false, "x" + R},
        {"a sequence cut short by ASCII", "\xF0\x9F\x99z", false, R + "z"},
        {"latin-1 bytes", "caf\xE9", false, "caf" + R},
        {"the largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::utf8::is_valid(c.bytes), c.valid) << c.what;
        EXPECT_EQ(shell::utf8::lossy(c.bytes), c.lossy) << c.what;
        // paths::display must give the same text as lossy for every case, valid or not.
        EXPECT_EQ(shell::paths::display(std::filesystem::path(c.bytes)), c.lossy) << c.what;
    }
}

TEST(Utf8Decode, GivesTheCodePointAndItsLengthOrNothing) {
    struct Case {
        std::string bytes;
        // The byte offset where decoding starts; starting at 1 in a two-byte sequence lands on its
        // continuation byte, which decodes to nothing.
        std::size_t at;
        std::optional<char32_t> value;
        std::size_t length;
    } cases[] = {
        {"a", 0, U'a', 1},
        {"x\xC3\xA9", 1, U'\u00E9', 2},
        {"\xE2\x80\x94", 0, U'\u2014', 3},
        {"\xF0\x9F\x99\x82", 0, U'\U0001F642', 4},
        {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4},
        {"\xC3\xA9", 1, std::nullopt, 0},     // a continuation byte
        {"\xC0\xAF", 0, std::nullopt, 0},     // overlong
        {"\xED\xA0\x80", 0, std::nullopt, 0},  // a surrogate
        {"\xF4\x90\x80\x80", 0, std::nullopt, 0},
        {"\xE2\x82", 0, std::nullopt, 0},     // cut short
    };
    for (const auto& c : cases) {
        auto decoded = shell::utf8::decode(c.bytes, c.at);
        ASSERT_EQ(decoded.has_value(), c.value.has_value()) << c.bytes;
        // When nothing decodes, length is not compared; the 0 in those rows is only a filler.
        if (!decoded) continue;
        EXPECT_EQ(decoded->value, *c.value) << c.bytes;
        EXPECT_EQ(decoded->length, c.length) << c.bytes;
    }
}

}  // namespace

/*
 * Tests the streamed JSON reader's verdict and events. Each case is scanned once from a whole
 * string and again through pieces_of at several piece sizes, and the two runs must agree. A
 * Recorder turns the events into one ordered list of texts so the runs can be compared. RootKeys
 * works with wants_text, and a wrapped read function records the largest buffer the reader asks
 * for, which bounds how much the reader holds. A last test covers json_unsigned on its own.
 */
#include "sites/json_scan.h"

#include <gtest/gtest.h>

#include "json_pieces.h"

namespace mirefold_desktop {
namespace {

using namespace std::string_literals;

// Takes every event; keeps the strings' texts.
class Recorder final : public JsonEvents {
public:
    bool begin_object() override { return true; }
    // Keys and numbers get a prefix so that a single list keeps both the kind and the order of
    // events. Strings go in without a prefix.
    bool key(std::string_view name) override {
        texts.push_back("key:" + std::string(name));
        return true;
    }
    bool end_object() override { return true; }
    bool begin_array() override { return true; }
    bool end_array() override { return true; }
    // text() gives the unescaped text, as HandsOverTextsUnescapedAndNumbersAsWritten checks, so
    // escaped and raw spellings of the same string record alike.
    bool string(const JsonString& value) override {
        texts.push_back(value.text());
        return true;
    }
    bool number(std::string_view written) override {
        texts.push_back("number:" + std::string(written));
        return true;
    }
    bool literal(JsonLiteral) override { return true; }

    std::vector<std::string> texts;
};

// text is a std::string rather than a const char*, so cases built with the ""s suffix keep their
// embedded NUL bytes and their full length.
struct VerdictCase {
    const char* label;
    std::string text;
    bool valid;
};

// A failing case is named by its label, not by its bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.label; }

class JsonVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(JsonVerdict, IsOneJsonValueWithOnlyWhitespaceAround) {
    Recorder events;
    EXPECT_EQ(scan_json(GetParam().text, events), GetParam().valid);
    // Read in pieces, cut anywhere: the same verdict and the same texts.
    for (size_t piece : {1, 2, 3, 5, 16, 4096}) {
        Recorder streamed;
        // pieces_of takes the text by value, so each piece size reads its own copy from the start.
        // Size 1 cuts every token at every byte.
        EXPECT_EQ(scan_json(testing::pieces_of(GetParam().text, piece), streamed), GetParam().valid) << piece;
        // For invalid cases only the verdict is compared; the events raised before the failure are
        // not checked.
        if (GetParam().valid) {
            EXPECT_EQ(streamed.texts, events.texts) << piece;
        }
    }
}

// Four hundred digits is beyond what a double can hold, so these cases check that validity never
// depends on converting the number.
const std::string digits400(400, '1');

INSTANTIATE_TEST_SUITE_P(
    Valid, JsonVerdict,
    ::testing::Values(
        VerdictCase{"Object", R"({"a":[1,-2.5e-3,true,false,null,"s",{}],"b":{}})", true},
        VerdictCase{"Scalars", "0", true}, VerdictCase{"String", R"("x")", true},
        VerdictCase{"Whitespace", " \t\r\n[ 1 , 2 ] \t\r\n", true},
        VerdictCase{"HugeExponent", "[1e400,-1E+400,1e-400,0.0e0]", true},
        VerdictCase{"HugeInteger", "[" + digits400 + ",-" + digits400 + "." + digits400 + "]", true},
        VerdictCase{"DeepNesting", std::string(1000000, '[') + std::string(1000000, ']'), true},
        VerdictCase{"DeepObjects", [] {
                        // Builds 100000 nested objects, {"a":{"a":...1}...}, closed by the same
                        // count of braces.
                        std::string s;
                        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                        return s + "1" + std::string(100000, '}');
                    }(), true},
        VerdictCase{"Escapes", R"(["\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDE00"])", true},
        VerdictCase{"RawUtf8AndDelete", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"]", true},
        VerdictCase{"Utf8AroundEscapes", "[\"\xC3\xA9\\n\xC3\xA9\\\"\xE6\x97\xA5\"]", true},
        VerdictCase{"LargestCodePoint", "\"\xF4\x8F\xBF\xBF\"", true}),
    [](const auto& info) { return std::string(info.param.label); });

// The NUL cases use the s suffix so that the NUL byte is part of the text rather than its end.
INSTANTIATE_TEST_SUITE_P(
    Invalid, JsonVerdict,
    ::testing::Values(
        VerdictCase{"Empty", "", false}, VerdictCase{"OnlyWhitespace", " \n", false},
        VerdictCase{"NulAfter", "{}\0"s, false}, VerdictCase{"NulThenText", "{}\0{}"s, false},
        VerdictCase{"NulOnly", "\0"s, false}, VerdictCase{"NulBefore", "\0{}"s, false},
        VerdictCase{"NulInString", "[\"a\0b\"]"s, false}, VerdictCase{"NulInNumber", "[1\0002]"s, false},
        VerdictCase{"TextAfter", "{} x", false}, VerdictCase{"SecondValue", "1 2", false},
        VerdictCase{"ByteOrderMark", "\xEF\xBB\xBF{}", false},
        VerdictCase{"FormFeed", "{}\f", false}, VerdictCase{"VerticalTab", "\v{}", false},
        VerdictCase{"NoBreakSpace", "\xC2\xA0{}", false},
        VerdictCase{"InvalidUtf8", "[\"\xFF\"]", false}, VerdictCase{"Overlong", "[\"\xC0\xAF\"]", false},
        VerdictCase{"EncodedSurrogate", "[\"\xED\xA0\x80\"]", false},
        VerdictCase{"AboveLargest", "[\"\xF4\x90\x80\x80\"]", false},
        VerdictCase{"CutSequence", "[\"\xE2\x82\"]", false},
        VerdictCase{"Utf8OutsideString", "[1]\xC3\xA9", false},
        VerdictCase{"SequenceCutByQuote", "[\"\xC3\"]", false},
        VerdictCase{"SequenceCutByEscape", "[\"\xE2\x82\\n\xAC\"]", false},
        VerdictCase{"LeadingZero", "01", false}, VerdictCase{"MinusLeadingZero", "-01", false},
        VerdictCase{"Plus", "+1", false}, VerdictCase{"BareMinus", "-", false},
        VerdictCase{"PointNoDigits", "1.", false}, VerdictCase{"LeadingPoint", ".5", false},
        VerdictCase{"ExponentNoDigits", "1e", false}, VerdictCase{"ExponentSignOnly", "1e+", false},
        VerdictCase{"Hex", "0x1", false}, VerdictCase{"Infinity", "Infinity", false},
        VerdictCase{"NaN", "NaN", false},
        VerdictCase{"CutLiteral", "tru", false}, VerdictCase{"CapitalLiteral", "True", false},
        VerdictCase{"LongerLiteral", "nulls", false},
        VerdictCase{"Unterminated", "\"abc", false}, VerdictCase{"RawTab", "\"a\tb\"", false},
        VerdictCase{"RawLineFeed", "\"a\nb\"", false}, VerdictCase{"BadEscape", R"("\x41")", false},
        VerdictCase{"ShortUnicodeEscape", R"("\u12")", false},
        VerdictCase{"LoneHighSurrogate", R"("\ud800")", false},
        VerdictCase{"LoneLowSurrogate", R"("\udc00")", false},
        VerdictCase{"HighThenNotLow", R"("\ud800\u0041")", false},
        VerdictCase{"SingleQuotes", "['a']", false},
        VerdictCase{"TrailingCommaArray", "[1,]", false}, VerdictCase{"TrailingCommaObject", R"({"a":1,})", false},
        VerdictCase{"MissingColon", R"({"a" 1})", false}, VerdictCase{"MissingComma", "[1 2]", false},
        VerdictCase{"KeyNotString", "{a:1}", false}, VerdictCase{"NumberKey", "{1:1}", false},
        VerdictCase{"Unclosed", "[[1]", false}, VerdictCase{"ExtraClose", "[1]]", false},
        VerdictCase{"WrongClose", "[1}", false}, VerdictCase{"DeepUnclosed", std::string(100000, '['), false},
        VerdictCase{"Comment", "[1]//", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Long strings are read many bytes at a time: whatever the offset of an odd
// byte, the verdict is the same.
TEST(JsonScan, EveryOffsetOfALongStringIsChecked) {
    struct Odd {
        std::string bytes;
        bool valid;
    };
    // The valid entries are multi-byte UTF-8 and escapes. The invalid ones are bad or cut UTF-8,
    // raw control bytes, NUL, and a bare quote, which ends the string early and leaves the b's
    // outside it.
    const Odd odds[] = {{"\xC3\xA9", true},     {"\xE6\x97\xA5", true}, {"\\n", true}, {"\\u00e9", true},
                        {"\xFF", false},         {"\xC3", false},          {"\xC0\xAF", false},
                        {"\xED\xA0\x80", false}, {"\t", false},            {std::string(1, '\0'), false},
                        {"\x1F", false},         {"\"", false}};
    for (const Odd& odd : odds) {
        // The a's and b's always add up to 40 bytes. At offset 0 the odd bytes follow the opening
        // quote, and at 40 they sit just before the closing quote.
        for (size_t at = 0; at <= 40; ++at) {
            std::string text = "[\"" + std::string(at, 'a') + odd.bytes + std::string(40 - at, 'b') + "\"]";
            Recorder events;
            EXPECT_EQ(scan_json(text, events), odd.valid) << "offset " << at << ": " << text;
            // Piece sizes 2, 3 and 7 cut multi-byte sequences and escapes at different points of
            // each offset.
            for (size_t piece : {1, 2, 3, 7}) {
                Recorder streamed;
                EXPECT_EQ(scan_json(testing::pieces_of(text, piece), streamed), odd.valid)
                    << "offset " << at << ", pieces of " << piece << ": " << text;
            }
        }
    }
}

TEST(JsonScan, HandsOverTextsUnescapedAndNumbersAsWritten) {
    Recorder events;
    ASSERT_TRUE(scan_json(R"({"k\u0065y":["a\"b\\c\/d\n\u00e9\ud83d\ude00", -1.50E+400, 0]})", events));
    EXPECT_EQ(events.texts, (std::vector<std::string>{"key:key", "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80",
                                                      "number:-1.50E+400", "number:0"}));
}

TEST(JsonScan, AnEventThatRefusesStopsTheReading) {
    class RefuseNumbers final : public JsonEvents {
    public:
        bool begin_object() override { return true; }
        bool key(std::string_view) override { return true; }
        bool end_object() override { return true; }
        bool begin_array() override { return true; }
        bool end_array() override { return true; }
        bool string(const JsonString&) override { return true; }
        bool number(std::string_view) override { return false; }
        bool literal(JsonLiteral) override { return true; }
    } events;
    // The same events object serves both scans. The first text has no number, so no event refuses.
    EXPECT_TRUE(scan_json(R"({"a":["x",null]})", events));
    // The second text is valid JSON, yet it fails because number() returned false.
    EXPECT_FALSE(scan_json(R"({"a":["x",1]})", events));
}

// Keeps the member names of the root object only.
class RootKeys final : public JsonEvents {
public:
    // Arrays count toward depth as well, so depth 1 means directly inside the root object. A root
    // array would give no keys.
    bool begin_object() override { return ++depth, true; }
    bool key(std::string_view name) override {
        if (depth == 1) keys.emplace_back(name);
        return true;
    }
    bool end_object() override { return --depth, true; }
    bool begin_array() override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    bool string(const JsonString&) override { return true; }
    bool number(std::string_view) override { return true; }
    bool literal(JsonLiteral) override { return true; }
    // Only the root's keys are asked for as text. Every other token is still validated, but its
    // text is not requested.
    bool wants_text(JsonToken token) override { return token == JsonToken::key && depth == 1; }

    int depth = 0;
    std::vector<std::string> keys;
};

// Tokens nobody wants are checked but not kept: however long they are, the
// reader holds about one piece besides the texts it was asked to keep.
TEST(JsonScan, AStreamedTextHoldsAPieceAndTheWantedTextsOnly) {
    std::string long_text;
    while (long_text.size() < (4u << 20)) long_text += "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \\\"q\\\" \\u00e9 ";
    const std::string digits(1u << 20, '7');
    // The text holds two long strings and a number whose integer part and exponent are each 1 MiB
    // long. None of them is a root key, so none of their text is wanted.
    const std::string text = "{\"text\":\"" + long_text + "\",\"n\":-" + digits + ".5e" + digits +
                             ",\"deep\":[[{\"inner\":\"" + long_text + "\"}]],\"last\":true}";
    struct Case {
        std::string text;
        bool valid;
    };
    // The invalid cases fail at the very end (the last brace dropped, a sequence cut by the quote)
    // or after more than 4 MiB of valid string (0xFF).
    const std::vector<Case> cases = {
        {text, true},
        {text.substr(0, text.size() - 1), false},                                  // unclosed
        {"{\"text\":\"" + long_text + "\xE6\x97\"}", false},                      // cut sequence at the end
        {"{\"text\":\"" + long_text + "\xFF" + long_text.substr(0, 100) + "\"}", false},  // far inside
    };
    for (const Case& c : cases) {
        size_t most_offered = 0;
        JsonRead pieces = testing::pieces_of(c.text, 1u << 20);
        // Records the largest buffer size the reader ever offers, which shows how much it holds at
        // once.
        JsonRead read = [&](char* buffer, size_t size) {
            most_offered = std::max(most_offered, size);
            return pieces(buffer, size);
        };
        RootKeys events;
        EXPECT_EQ(scan_json(read, events), c.valid);
        // 128 KiB is far below both the 1 MiB pieces and the 4 MiB tokens, so the reader cannot be
        // holding a whole piece or token.
        EXPECT_LE(most_offered, 128u << 10) << "the reader kept more than a piece";
        if (c.valid) {
            // inner sits at depth 4, inside two arrays and an object, so it is left out.
            EXPECT_EQ(events.keys, (std::vector<std::string>{"text", "n", "deep", "last"}));
        }
    }
}

// Accepts 0 through UINT64_MAX. Refuses one past the maximum, any sign (even -0), fractions,
// exponents, the empty text and leading zeros.
TEST(JsonScan, UnsignedIsAPlainIntegerThatFits) {
    EXPECT_EQ(json_unsigned("0"), 0u);
    EXPECT_EQ(json_unsigned("18446744073709551615"), UINT64_MAX);
    for (const char* refused : {"18446744073709551616", "99999999999999999999", "-1", "-0", "1.0", "1e2", "",
                                "000000000000000000001"})
        EXPECT_FALSE(json_unsigned(refused).has_value()) << refused;
}

}  // namespace
}  // namespace mirefold_desktop

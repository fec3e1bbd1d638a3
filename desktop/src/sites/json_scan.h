#pragma once
// A strict JSON reader that builds no tree: it checks a whole text (valid
// UTF-8, exactly one JSON value, only JSON whitespace around it) and tells a
// handler what it meets. sites.json and draft.json are both read through it,
// so they share one verdict on what is JSON.
//
// Numbers are handed over as written and never converted: a number of any
// size is valid JSON, and only a reader that uses one decides what fits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirefold_desktop {

// A string value as it stands between its quotation marks, already checked.
class JsonString {
public:
    JsonString(std::string_view raw, bool escaped) : m_raw(raw), m_escaped(escaped) {}
    // The text with its escapes resolved.
    std::string text() const;
    // The same text, in `buffer` only when it has escapes to resolve.
    std::string_view text(std::string& buffer) const;

private:
    std::string_view m_raw;
    bool m_escaped;
};

enum class JsonLiteral { null_value, true_value, false_value };

enum class JsonToken { key, string, number };

// Each event returns false to stop the reading; the text is then refused.
class JsonEvents {
public:
    virtual bool begin_object() = 0;
    // The member's name unescaped; the view lasts until the event returns.
    virtual bool key(std::string_view name) = 0;
    virtual bool end_object() = 0;
    virtual bool begin_array() = 0;
    virtual bool end_array() = 0;
    virtual bool string(const JsonString& value) = 0;
    virtual bool number(std::string_view written) = 0;
    virtual bool literal(JsonLiteral value) = 0;
    // Whether the next token of that kind is wanted with its text. One that
    // is not is checked all the same, but its event gets an empty text: a
    // reader that wants only a few short texts reads a streamed text of any
    // size in bounded memory.
    virtual bool wants_text(JsonToken) { return true; }

protected:
    ~JsonEvents() = default;
};

// Whether `text` is one JSON value that every event accepted.
bool scan_json(std::string_view text, JsonEvents& events);

// Fills up to `size` bytes of `buffer` with the next piece of a text and
// gives how many, 0 at its end, or nothing when reading failed.
using JsonRead = std::function<std::optional<size_t>(char* buffer, size_t size)>;

// The same verdict on a text read piece by piece, which holds a piece at a
// time and the wanted tokens, never the whole text. A failed read refuses it.
bool scan_json(const JsonRead& read, JsonEvents& events);

// A number written as a plain non-negative integer (no sign, fraction or
// exponent) that fits 64 bits; nothing otherwise.
std::optional<uint64_t> json_unsigned(std::string_view written);

}  // namespace mirefold_desktop

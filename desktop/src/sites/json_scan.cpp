#include "sites/json_scan.h"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shell/utf8.h"

namespace mirefold_desktop {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes that end a run of plain string content: quotation mark,
// backslash and the control characters, which must be escaped.
bool is_string_stop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first stop byte at or after p, or end, and whether a byte >= 0x80 came
// before it. Many bytes at a time: most of a draft is text inside strings.
const char* find_string_stop(const char* p, const char* end, bool& non_ascii) {
    static_assert(std::endian::native == std::endian::little, "the first byte must be the lowest");
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(chunk, below), below));
        auto stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops));
        auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        if (stop_bits != 0) {
            int at = std::countr_zero(stop_bits);
            non_ascii |= (high_bits & ((1u << at) - 1)) != 0;
            return p + at;
        }
        non_ascii |= high_bits != 0;
        p += 16;
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
        // A high bit for each byte that is zero, or below 0x20; bits above
        // the lowest true one may be wrong, the lowest never is.
        uint64_t hits = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word);
        hits &= highs;
        if (hits != 0) {
            int at = std::countr_zero(hits);  // the stop byte's high bit
            non_ascii |= (word & highs & ((uint64_t{1} << at) - 1)) != 0;
            return p + at / 8;
        }
        non_ascii |= (word & highs) != 0;
        p += 8;
    }
    for (; p != end && !is_string_stop(static_cast<unsigned char>(*p)); ++p) non_ascii |= *p & 0x80;
    return p;
}

void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Four hexadecimal digits at p, or -1.
long hex4(const char* p, const char* end) {
    if (end - p < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The code point of the \u escape at p (just after the `u`), with a
// surrogate pair read whole; p moves past it. Nothing for a lone surrogate.
std::optional<uint32_t> unicode_escape(const char*& p, const char* end) {
    long first = hex4(p, end);
    if (first < 0) return std::nullopt;
    p += 4;
    if (first >= 0xDC00 && first <= 0xDFFF) return std::nullopt;
    if (first < 0xD800 || first > 0xDBFF) return static_cast<uint32_t>(first);
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return std::nullopt;
    long second = hex4(p + 2, end);
    if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
    p += 6;
    return static_cast<uint32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
}

// One bit for each container not yet closed, set for an object: a text of
// nothing but `[` costs an eighth of its size here.
class OpenContainers {
public:
    bool empty() const { return m_depth == 0; }
    bool top_is_object() const { return (m_bits[(m_depth - 1) / 64] >> ((m_depth - 1) % 64)) & 1; }
    void push(bool object) {
        if (m_depth % 64 == 0) m_bits.push_back(0);
        uint64_t bit = uint64_t{1} << (m_depth % 64);
        if (object) m_bits.back() |= bit;
        else m_bits.back() &= ~bit;
        ++m_depth;
    }
    void pop() {
        --m_depth;
        if (m_depth % 64 == 0) m_bits.pop_back();
    }

private:
    std::vector<uint64_t> m_bits;
    size_t m_depth = 0;
};

// Where an incomplete UTF-8 sequence at the end of [begin, end) starts, or
// end: a piece of a streamed text is checked up to there, the rest with the
// next piece.
const char* complete_end(const char* begin, const char* end) {
    for (int back = 1; back <= 3 && end - back >= begin; ++back) {
        auto byte = static_cast<unsigned char>(end[-back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? end - back : end;
    }
    return end;
}

// How much of a streamed text is read at a time.
constexpr size_t piece_size = 64 * 1024;

class Scanner {
public:
    Scanner(std::string_view text, JsonEvents& events)
        : m_p(text.data()), m_end(text.data() + text.size()), m_events(events) {}
    Scanner(const JsonRead& read, JsonEvents& events) : m_p(nullptr), m_end(nullptr), m_events(events), m_read(&read) {}

    bool run() {
        skip_whitespace();
        for (;;) {
            Step step = value();
            if (step == Step::failed) return false;
            if (step == Step::opened) continue;
            // After a value: close containers, or go on to the next element.
            for (;;) {
                skip_whitespace();
                if (m_open.empty()) return at_end();
                if (at_end()) return false;
                char c = *m_p++;
                if (m_open.top_is_object()) {
                    if (c == '}') {
                        m_open.pop();
                        if (!m_events.end_object()) return false;
                        continue;
                    }
                    if (c != ',' || !member_key()) return false;
                } else {
                    if (c == ']') {
                        m_open.pop();
                        if (!m_events.end_array()) return false;
                        continue;
                    }
                    if (c != ',') return false;
                    skip_whitespace();
                }
                break;
            }
        }
    }

private:
    // A streamed text is held from the start of the token being kept (or
    // from m_p) to the end of what was read; refill moves that to the front
    // and reads the next piece after it. False at the end of the text.
    bool refill() {
        if (m_read == nullptr || m_failed) return false;
        const char* from = m_keep != nullptr ? m_keep : m_p;
        const size_t held = from == nullptr ? 0 : static_cast<size_t>(m_end - from);
        const size_t p_at = m_p == nullptr ? 0 : static_cast<size_t>(m_p - from);
        const size_t keep_at = m_keep == nullptr ? 0 : static_cast<size_t>(m_keep - from);
        if (held > 0 && from != m_buffer.data()) std::memmove(m_buffer.data(), from, held);
        if (m_buffer.size() < held + piece_size) m_buffer.resize(held + piece_size);
        std::optional<size_t> got = (*m_read)(m_buffer.data() + held, m_buffer.size() - held);
        if (!got) m_failed = true;
        const size_t added = got ? *got : 0;
        m_p = m_buffer.data() + p_at;
        if (m_keep != nullptr) m_keep = m_buffer.data() + keep_at;
        m_end = m_buffer.data() + held + added;
        return added > 0;
    }

    // The kept token's text so far.
    std::string_view kept() const { return {m_keep, static_cast<size_t>(m_p - m_keep)}; }

    // Whether m_p has a byte, reading on when it is at the end of a piece.
    bool more() { return m_p != m_end || refill(); }
    bool at_end() { return !more() && !m_failed; }
    // At least `count` bytes from m_p, or as many as the text has left.
    void ensure(size_t count) {
        while (static_cast<size_t>(m_end - m_p) < count && refill()) {
        }
    }

    void skip_whitespace() {
        while (more() && is_whitespace(*m_p)) ++m_p;
    }

    enum class Step { failed, done, opened };
    static Step step(bool ok) { return ok ? Step::done : Step::failed; }

    // One value. A container that is not empty is only opened here, with m_p
    // at its first value: no recursion, so any depth reads.
    Step value() {
        if (!more()) return Step::failed;
        switch (*m_p) {
        case '{':
            ++m_p;
            if (!m_events.begin_object()) return Step::failed;
            skip_whitespace();
            if (more() && *m_p == '}') {
                ++m_p;
                return step(m_events.end_object());
            }
            m_open.push(true);
            return member_key() ? Step::opened : Step::failed;
        case '[':
            ++m_p;
            if (!m_events.begin_array()) return Step::failed;
            skip_whitespace();
            if (more() && *m_p == ']') {
                ++m_p;
                return step(m_events.end_array());
            }
            m_open.push(false);
            return Step::opened;
        case '"': {
            auto text = string_token(m_events.wants_text(JsonToken::string));
            bool ok = text && m_events.string(*text);
            m_keep = nullptr;
            return step(ok);
        }
        case 't':
            return step(literal("true", JsonLiteral::true_value));
        case 'f':
            return step(literal("false", JsonLiteral::false_value));
        case 'n':
            return step(literal("null", JsonLiteral::null_value));
        default:
            return step(number());
        }
    }

    // A member's name and its colon; m_p is then at the member's value.
    bool member_key() {
        skip_whitespace();
        if (!more() || *m_p != '"') return false;
        auto name = string_token(m_events.wants_text(JsonToken::key));
        bool ok = name && m_events.key(name->text(m_key));
        m_keep = nullptr;
        if (!ok) return false;
        skip_whitespace();
        if (!more() || *m_p != ':') return false;
        ++m_p;
        skip_whitespace();
        return true;
    }

    // The string at m_p (at its opening quotation mark), checked. Its text
    // is kept (from m_keep) only when `wanted`; else the token is empty.
    std::optional<JsonString> string_token(bool wanted) {
        ++m_p;
        if (wanted) m_keep = m_p;
        bool escaped = false;
        for (;;) {
            // A run between stops: no UTF-8 sequence crosses a stop, which
            // is ASCII, so each run is checked on its own; a run that reaches
            // the end of a piece, up to its last whole sequence.
            const char* run = m_p;
            bool non_ascii = false;
            m_p = find_string_stop(m_p, m_end, non_ascii);
            const char* checked = m_p == m_end ? complete_end(run, m_p) : m_p;
            if (non_ascii && !shell::utf8::is_valid({run, static_cast<size_t>(checked - run)})) return std::nullopt;
            if (m_p == m_end) {
                // The piece ends inside the string: on with the next one,
                // from the sequence left unfinished. No next: unterminated.
                m_p = checked;
                if (!refill()) return std::nullopt;
                continue;
            }
            char c = *m_p;
            if (c == '"') break;
            if (c != '\\') return std::nullopt;  // a control character
            escaped = true;
            ensure(12);  // the longest escape: a surrogate pair
            if (++m_p == m_end) return std::nullopt;
            switch (*m_p++) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u':
                if (!unicode_escape(m_p, m_end)) return std::nullopt;
                break;
            default:
                return std::nullopt;
            }
        }
        JsonString text = wanted ? JsonString(kept(), escaped) : JsonString({}, false);
        ++m_p;
        return text;
    }

    bool literal(std::string_view word, JsonLiteral which) {
        ensure(word.size());
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
        m_p += word.size();
        return m_events.literal(which);
    }

    bool digits() {
        if (!more() || !is_digit(*m_p)) return false;
        while (more() && is_digit(*m_p)) ++m_p;
        return true;
    }

    // Kept from m_keep only when wanted, like a string.
    bool number() {
        const bool wanted = m_events.wants_text(JsonToken::number);
        if (wanted) m_keep = m_p;
        bool ok = number_token();
        if (ok) {
            ok = m_events.number(wanted ? kept() : std::string_view{});
        }
        m_keep = nullptr;
        return ok;
    }

    bool number_token() {
        if (*m_p == '-') ++m_p;
        if (!more()) return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (!digits()) {
            return false;
        }
        if (more() && *m_p == '.') {
            ++m_p;
            if (!digits()) return false;
        }
        if (more() && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (more() && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (!digits()) return false;
        }
        return true;
    }

    const char* m_p;
    const char* m_end;
    JsonEvents& m_events;
    OpenContainers m_open;
    std::string m_key;
    // A streamed text: its source, the piece in hand and the kept token.
    const JsonRead* m_read = nullptr;
    std::string m_buffer;
    const char* m_keep = nullptr;
    bool m_failed = false;  // a read failed: the text is refused
};

}  // namespace

std::string JsonString::text() const {
    if (!m_escaped) return std::string(m_raw);
    std::string out;
    text(out);
    return out;
}

std::string_view JsonString::text(std::string& out) const {
    if (!m_escaped) return m_raw;
    out.clear();
    const char* p = m_raw.data();
    const char* end = p + m_raw.size();
    while (p != end) {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        ++p;
        switch (char c = *p++) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, *unicode_escape(p, end)); break;  // checked by the scan
        default: out += c; break;                                    // " \ /
        }
    }
    return out;
}

// Outside strings only ASCII is JSON, and inside them every sequence is
// checked: a text that scans is valid UTF-8 throughout.
bool scan_json(std::string_view text, JsonEvents& events) { return Scanner(text, events).run(); }

bool scan_json(const JsonRead& read, JsonEvents& events) { return Scanner(read, events).run(); }

std::optional<uint64_t> json_unsigned(std::string_view written) {
    if (written.empty() || written.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : written) {
        if (!is_digit(c)) return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace mirefold_desktop

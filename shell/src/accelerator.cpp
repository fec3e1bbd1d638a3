/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+N" into an Accelerator. split cuts the text at
 * each "+", every token before the last must be a distinct modifier, and parse_key maps the last
 * token to the key name the model keeps, using the named_keys table for punctuation and named
 * keys. Any unknown or repeated part makes the whole parse fail.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "accelerator_keys.h"
#include "shell/menu.h"

namespace shell {

namespace {

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Returns the key as the model keeps it: a letter lowercased ("N" -> "n"), a digit as is, one
// punctuation character by its table name ("+" -> "Plus"), "F1" to "F24" in upper case, or a named
// spelling in any case ("Return" -> "Enter"). Anything else gives none, the empty token included.
std::optional<std::string> parse_key(std::string_view token) {
    if (token.empty()) return std::nullopt;
    if (token.size() == 1) {
        const auto c = static_cast<unsigned char>(token[0]);
        if (is_ascii_alpha(c)) return lower(token);
        if (is_ascii_digit(c)) return std::string(token);
        // The zero check stops a NUL byte from matching the entries that have no character.
        for (const NamedKey& named : named_keys)
            if (named.character != 0 && named.character == token[0]) return std::string(named.name);
        return std::nullopt;
    }
    const std::string key = lower(token);
    // This is reached only with two or more bytes, so key[1] exists. A leading zero ("F05") is not
    // a function key; it falls through to the table, which has no such spelling.
    const bool function_key = key[0] == 'f' && key.size() <= 3 && key[1] != '0' &&
                              std::all_of(key.begin() + 1, key.end(), [](char c) {
                                  return is_ascii_digit(static_cast<unsigned char>(c));
                              });
    if (function_key) {
        const int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    for (const NamedKey& named : named_keys)
        if (named.spelling == key) return std::string(named.name);
    return std::nullopt;
}

// "Ctrl+Shift+N" -> {"Ctrl", "Shift", "N"}; a "+" at the end that follows
// another one is the key itself ("CmdOrCtrl++", "+").
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            return tokens;
        }
        // A "+" is the key only when it is the last byte, starts its token and follows another "+"
        // or the start of the text: "CmdOrCtrl++" gives {"CmdOrCtrl", "+"}. A single trailing "+",
        // as in "Ctrl+", leaves an empty last token instead, and parse_key rejects that.
        if (plus + 1 == text.size() && plus == start && (plus == 0 || text[plus - 1] == '+')) {
            tokens.push_back(text.substr(plus));
            return tokens;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

}  // namespace

std::optional<Accelerator> Accelerator::parse(std::string_view text) {
    Accelerator accelerator;
    const std::vector<std::string_view> tokens = split(text);
    // split always returns at least one token, so tokens.back() exists. "Cmd" and "Ctrl" both set
    // primary, so "Ctrl+Cmd+N" fails as a repeat.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string modifier = lower(tokens[i]);
        bool* flag = nullptr;
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "cmd" || modifier == "command" ||
            modifier == "super" || modifier == "ctrl" || modifier == "control")
            flag = &accelerator.primary;
        else if (modifier == "shift")
            flag = &accelerator.shift;
        else if (modifier == "alt" || modifier == "option")
            flag = &accelerator.alt;
        if (flag == nullptr || *flag) return std::nullopt;
        *flag = true;
    }
    auto key = parse_key(tokens.back());
    if (!key) return std::nullopt;
    accelerator.key = *key;
    return accelerator;
}

}  // namespace shell

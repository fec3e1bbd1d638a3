#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "shell/menu.h"

namespace shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Named keys by their lower-case spelling, with the name the model keeps.
struct NamedKey {
    std::string_view spelling;
    std::string_view name;
};
constexpr std::array named_keys{
    NamedKey{"space", "Space"},        NamedKey{"tab", "Tab"},           NamedKey{"enter", "Enter"},
    NamedKey{"return", "Enter"},       NamedKey{"escape", "Escape"},     NamedKey{"esc", "Escape"},
    NamedKey{"backspace", "Backspace"}, NamedKey{"delete", "Delete"},    NamedKey{"insert", "Insert"},
    NamedKey{"home", "Home"},          NamedKey{"end", "End"},           NamedKey{"pageup", "PageUp"},
    NamedKey{"pagedown", "PageDown"},  NamedKey{"up", "Up"},             NamedKey{"arrowup", "Up"},
    NamedKey{"down", "Down"},          NamedKey{"arrowdown", "Down"},    NamedKey{"left", "Left"},
    NamedKey{"arrowleft", "Left"},     NamedKey{"right", "Right"},       NamedKey{"arrowright", "Right"},
    NamedKey{"plus", "Plus"},          NamedKey{"minus", "Minus"},       NamedKey{"comma", "Comma"},
    NamedKey{"period", "Period"},      NamedKey{"slash", "Slash"},       NamedKey{"backslash", "Backslash"},
    NamedKey{"semicolon", "Semicolon"}, NamedKey{"quote", "Quote"},      NamedKey{"backquote", "Backquote"},
    NamedKey{"bracketleft", "BracketLeft"}, NamedKey{"bracketright", "BracketRight"}, NamedKey{"equal", "Equal"},
};

std::optional<std::string> parse_key(std::string_view token) {
    if (token.empty()) return std::nullopt;
    if (token.size() == 1) {
        unsigned char c = static_cast<unsigned char>(token[0]);
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        if (std::isdigit(c)) return std::string(token);
        return std::nullopt;
    }
    std::string key = lower(token);
    if (key[0] == 'f' && key.size() <= 3 && std::all_of(key.begin() + 1, key.end(), ::isdigit) && key[1] != '0') {
        int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    for (const auto& named : named_keys)
        if (named.spelling == key) return std::string(named.name);
    return std::nullopt;
}

}  // namespace

std::optional<Accelerator> Accelerator::parse(std::string_view text) {
    Accelerator accelerator;
    std::vector<std::string_view> tokens;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        std::string modifier = lower(tokens[i]);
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

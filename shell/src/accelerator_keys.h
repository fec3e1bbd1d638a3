#pragma once
// The named keys of the accelerator syntax: the one table the parser and the
// backends read. A key is kept in the model by `name`; `keysym` is how the
// X keysym names, and so GDK, spell it.

#include <array>
#include <string_view>

namespace shell {

struct NamedKey {
    std::string_view name;      // in the model (Accelerator::key)
    std::string_view keysym;    // GDK's name of the key
    std::string_view spelling;  // what the text may say, compared without case
    char character = 0;         // the punctuation that stands for it, when one does
};

inline constexpr std::array named_keys{
    NamedKey{"Space", "space", "space", 0},
    NamedKey{"Tab", "Tab", "tab", 0},
    NamedKey{"Enter", "Return", "enter", 0},
    NamedKey{"Enter", "Return", "return", 0},
    NamedKey{"Escape", "Escape", "escape", 0},
    NamedKey{"Escape", "Escape", "esc", 0},
    NamedKey{"Backspace", "BackSpace", "backspace", 0},
    NamedKey{"Delete", "Delete", "delete", 0},
    NamedKey{"Insert", "Insert", "insert", 0},
    NamedKey{"Home", "Home", "home", 0},
    NamedKey{"End", "End", "end", 0},
    NamedKey{"PageUp", "Page_Up", "pageup", 0},
    NamedKey{"PageDown", "Page_Down", "pagedown", 0},
    NamedKey{"Up", "Up", "up", 0},
    NamedKey{"Up", "Up", "arrowup", 0},
    NamedKey{"Down", "Down", "down", 0},
    NamedKey{"Down", "Down", "arrowdown", 0},
    NamedKey{"Left", "Left", "left", 0},
    NamedKey{"Left", "Left", "arrowleft", 0},
    NamedKey{"Right", "Right", "right", 0},
    NamedKey{"Right", "Right", "arrowright", 0},
    NamedKey{"Plus", "plus", "plus", '+'},
    NamedKey{"Minus", "minus", "minus", '-'},
    NamedKey{"Comma", "comma", "comma", ','},
    NamedKey{"Period", "period", "period", '.'},
    NamedKey{"Slash", "slash", "slash", '/'},
    NamedKey{"Backslash", "backslash", "backslash", '\\'},
    NamedKey{"Semicolon", "semicolon", "semicolon", ';'},
    NamedKey{"Quote", "apostrophe", "quote", '\''},
    NamedKey{"Backquote", "grave", "backquote", '`'},
    NamedKey{"BracketLeft", "bracketleft", "bracketleft", '['},
    NamedKey{"BracketRight", "bracketright", "bracketright", ']'},
    NamedKey{"Equal", "equal", "equal", '='},
};

// The entry for a key the model keeps; nullptr for a letter, a digit or F1-F24.
inline const NamedKey* named_key(std::string_view name) {
    for (const NamedKey& key : named_keys)
        if (key.name == name) return &key;
    return nullptr;
}

}  // namespace shell

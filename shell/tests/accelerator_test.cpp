/*
 * Checks Accelerator::parse against a table of texts, each with the expected primary, shift and
 * alt flags and canonical key name, or nullopt where parsing must fail. Cmd, Command, Super, Ctrl,
 * Control and the CmdOrCtrl forms all set primary, while Option and Alt set alt. Named keys come
 * back in one spelling whatever their case, and punctuation maps to its named key. The rejected
 * texts cover empty and modifier-only input, repeated or clashing modifiers, unknown names and
 * out-of-range function keys. They also cover stray spaces, a modifier after the key, DEL and
 * non-ASCII bytes.
 */
#include <gtest/gtest.h>

#include "shell/menu.h"

namespace shell {
namespace {

TEST(Accelerator, Parses) {
    struct Case {
        const char* text;
        std::optional<Accelerator> parsed;
    };
    // Builds the expected value in Accelerator's field order: primary, shift, alt, key.
    auto acc = [](bool primary, bool shift, bool alt, const char* key) {
        return std::optional<Accelerator>(Accelerator{primary, shift, alt, key});
    };
    // "+" is both the separator and a key. After a separator, or alone, it is the Plus key
    // ("CmdOrCtrl++", "Shift++", "+"). "++", "CmdOrCtrl+++", "CmdOrCtrl++O" and "+O" fail, and so
    // does "CmdOrCtrl+" with nothing after it.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+O", acc(true, true, false, "o")},
        {"CmdOrCtrl+Shift+N", acc(true, true, false, "n")},
        {"CommandOrControl+R", acc(true, false, false, "r")},
        {"cmdorctrl+shift+o", acc(true, true, false, "o")},
        {"Cmd+o", acc(true, false, false, "o")},
        {"Command+O", acc(true, false, false, "o")},
        {"Super+O", acc(true, false, false, "o")},
        {"Ctrl+1", acc(true, false, false, "1")},
        {"Control+Alt+Delete", acc(true, false, true, "Delete")},
        {"Option+Shift+F5", acc(false, true, true, "F5")},
        {"F24", acc(false, false, false, "F24")},
        {"f1", acc(false, false, false, "F1")},
        {"Shift+Space", acc(false, true, false, "Space")},
        {"CmdOrCtrl+Enter", acc(true, false, false, "Enter")},
        {"CmdOrCtrl+Return", acc(true, false, false, "Enter")},
        {"Esc", acc(false, false, false, "Escape")},
        {"Alt+ArrowLeft", acc(false, false, true, "Left")},
        {"CmdOrCtrl+Plus", acc(true, false, false, "Plus")},
        // Named keys are kept by one name, whatever the case of the text.
        {"CmdOrCtrl+pageup", acc(true, false, false, "PageUp")},
        {"PAGEDOWN", acc(false, false, false, "PageDown")},
        {"Ctrl+backspace", acc(true, false, false, "Backspace")},
        {"Shift+INSERT", acc(false, true, false, "Insert")},
        // Punctuation stands for its named key.
        {"CmdOrCtrl+,", acc(true, false, false, "Comma")},
        {"CmdOrCtrl+Comma", acc(true, false, false, "Comma")},
        {"CmdOrCtrl+.", acc(true, false, false, "Period")},
        {"Ctrl+Shift+/", acc(true, true, false, "Slash")},
        {"Ctrl+\\", acc(true, false, false, "Backslash")},
        {"Alt+;", acc(false, false, true, "Semicolon")},
        {"Ctrl+'", acc(true, false, false, "Quote")},
        {"Ctrl+`", acc(true, false, false, "Backquote")},
        {"Ctrl+[", acc(true, false, false, "BracketLeft")},
        {"Ctrl+]", acc(true, false, false, "BracketRight")},
        {"Ctrl+=", acc(true, false, false, "Equal")},
        {"Ctrl+-", acc(true, false, false, "Minus")},
        {"CmdOrCtrl++", acc(true, false, false, "Plus")},
        {"Shift++", acc(false, true, false, "Plus")},
        {"+", acc(false, false, false, "Plus")},
        {"++", std::nullopt},
        {"CmdOrCtrl+++", std::nullopt},
        {"Ctrl+?", std::nullopt},
        {"Ctrl+\x7f", std::nullopt},
        {"Ctrl+\xff", std::nullopt},
        {"", std::nullopt},
        {"CmdOrCtrl", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"+O", std::nullopt},
        {"CmdOrCtrl++O", std::nullopt},
        {"Ctrl+Cmd+O", std::nullopt},
        {"Shift+Shift+O", std::nullopt},
        {"Hyper+O", std::nullopt},
        {"CmdOrCtrl+OO", std::nullopt},
        {"F0", std::nullopt},
        {"F25", std::nullopt},
        {"F01", std::nullopt},
        {"CmdOrCtrl+Shift+O ", std::nullopt},
        {" CmdOrCtrl+O", std::nullopt},
        {"O+CmdOrCtrl", std::nullopt},
        {"CmdOrCtrl+\xC3\xA9", std::nullopt},
    };
    // Every case is parsed even after an earlier one fails, since EXPECT does not stop the test;
    // the text is quoted so that leading and trailing spaces show in the message.
    for (const auto& c : cases) {
        auto parsed = Accelerator::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.parsed.has_value()) << "'" << c.text << "'";
        // Fields are compared only when both sides parsed; a difference in whether parsing
        // succeeded is already reported above.
        if (parsed && c.parsed) {
            EXPECT_EQ(parsed->primary, c.parsed->primary) << c.text;
            EXPECT_EQ(parsed->shift, c.parsed->shift) << c.text;
            EXPECT_EQ(parsed->alt, c.parsed->alt) << c.text;
            EXPECT_EQ(parsed->key, c.parsed->key) << c.text;
        }
    }
}

}  // namespace
}  // namespace shell

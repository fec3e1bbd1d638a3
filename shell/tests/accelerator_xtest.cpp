// Every key the accelerator syntax names reaches GTK as an accelerator it
// accepts, for the key meant.

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "accelerator_keys.h"
#include "gtk/gtk_backend.h"
#include "shell/menu.h"

namespace shell {
namespace {

// Starts at keyval 0 with no modifiers, so a text that Accelerator::parse rejects reads as no key.
struct Parsed {
    guint keyval = 0;
    GdkModifierType modifiers{};
};

// The accelerator as the menu hands it to GTK, read back by GTK.
Parsed through_gtk(const std::string& text) {
    Parsed parsed;
    std::optional<Accelerator> accelerator = Accelerator::parse(text);
    EXPECT_TRUE(accelerator) << text;
    if (!accelerator) return parsed;
    // The round trip is parse, then gtk::accelerator_text, then gtk_accelerator_parse, so a key
    // that the rendering spells in a way GTK rejects fails here.
    const std::string rendered = gtk::accelerator_text(*accelerator);
    EXPECT_TRUE(gtk_accelerator_parse(rendered.c_str(), &parsed.keyval, &parsed.modifiers))
        << text << " -> " << rendered;
    return parsed;
}

TEST(AcceleratorKeys, EveryNamedKeyIsAGtkAccelerator) {
    // gtk_init_check fails without a display; the test stops rather than call GTK uninitialised.
    ASSERT_TRUE(gtk_init_check());
    for (const NamedKey& key : named_keys) {
        // Each named key is tried under both its written forms, its spelling and its name.
        for (const std::string& spelling : {std::string(key.spelling), std::string(key.name)}) {
            const Parsed parsed = through_gtk("CmdOrCtrl+Shift+" + spelling);
            EXPECT_NE(parsed.keyval, 0u) << spelling;
            // On GTK, CmdOrCtrl becomes Control, and the modifiers must be exactly Control and
            // Shift.
            EXPECT_EQ(parsed.modifiers, GDK_CONTROL_MASK | GDK_SHIFT_MASK) << spelling;
            // For a key with a character, typing that character with Alt must give GDK's keyval
            // for the character and the same keyval as the named spelling.
            if (key.character != 0) {
                const Parsed typed = through_gtk(std::string("Alt+") + key.character);
                // The cast to unsigned char keeps a byte above 127 from sign-extending into a
                // wrong code point.
                EXPECT_EQ(typed.keyval, gdk_unicode_to_keyval(static_cast<unsigned char>(key.character)))
                    << key.character;
                EXPECT_EQ(typed.keyval, parsed.keyval) << spelling << " and " << key.character;
                EXPECT_EQ(typed.modifiers, GDK_ALT_MASK) << key.character;
            }
        }
    }
}

TEST(AcceleratorKeys, EachNamesTheKeyMeant) {
    ASSERT_TRUE(gtk_init_check());
    const struct {
        const char* text;
        guint keyval;
    } cases[] = {
        {"CmdOrCtrl+Enter", GDK_KEY_Return}, {"Return", GDK_KEY_Return},       {"CmdOrCtrl+Plus", GDK_KEY_plus},
        {"CmdOrCtrl++", GDK_KEY_plus},       {"Shift+Space", GDK_KEY_space},   {"PageUp", GDK_KEY_Page_Up},
        {"PageDown", GDK_KEY_Page_Down},     {"CmdOrCtrl+Comma", GDK_KEY_comma}, {"CmdOrCtrl+,", GDK_KEY_comma},
        {"Backspace", GDK_KEY_BackSpace},    {"Delete", GDK_KEY_Delete},       {"Insert", GDK_KEY_Insert},
        {"Esc", GDK_KEY_Escape},             {"Tab", GDK_KEY_Tab},             {"Home", GDK_KEY_Home},
        {"End", GDK_KEY_End},                {"ArrowUp", GDK_KEY_Up},          {"Right", GDK_KEY_Right},
        {"Quote", GDK_KEY_apostrophe},       {"Backquote", GDK_KEY_grave},     {"Ctrl+[", GDK_KEY_bracketleft},
        {"CmdOrCtrl+O", GDK_KEY_o},          {"Ctrl+7", GDK_KEY_7},            {"F1", GDK_KEY_F1},
        {"Shift+F24", GDK_KEY_F24},
    };
    // Only keyvals are compared here; modifiers are left to the test above.
    for (const auto& c : cases) EXPECT_EQ(through_gtk(c.text).keyval, c.keyval) << c.text;
}

}  // namespace
}  // namespace shell

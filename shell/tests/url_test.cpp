/*
 * Checks Url::parse on the absolute addresses the shell builds, that it turns down text that is
 * not an absolute address, that it fails cleanly where GLib's parsed form would not read back as
 * the same address, and how with_fragment rewrites the fragment. Parsed components come back
 * without decoding escapes, and str() gives back the written form. GlibComplaints counts GLib
 * warnings and criticals around each parse, so a parse that only complains on the log still fails
 * its case.
 */
#include "shell/url.h"

#include <glib.h>

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Url, ParsesTheAddressesTheShellBuilds) {
    // A port given in the address comes back as a number, a query stays only in str(), and no
    // fragment reads as nullopt rather than as an empty string.
    auto editor = Url::parse("http://127.0.0.1:41234/?admin=1");
    ASSERT_TRUE(editor) << editor.error();
    EXPECT_EQ(editor->str(), "http://127.0.0.1:41234/?admin=1");
    EXPECT_EQ(editor->scheme(), "http");
    EXPECT_EQ(editor->host(), "127.0.0.1");
    EXPECT_EQ(editor->port(), 41234);
    EXPECT_EQ(editor->path(), "/");
    EXPECT_EQ(editor->fragment(), std::nullopt);

    // An address without a port gives nullopt for port(), and the text after '#' comes back as the
    // fragment.
    auto page = Url::parse("app://localhost/index.html#open");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->scheme(), "app");
    EXPECT_EQ(page->host(), "localhost");
    EXPECT_EQ(page->port(), std::nullopt);
    EXPECT_EQ(page->path(), "/index.html");
    EXPECT_EQ(page->fragment(), "open");

    // An address with no "//" keeps everything after the scheme as its path.
    auto mail = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_EQ(mail->path(), "someone@example.com");

    // Escapes stay as written.
    auto spaced = Url::parse("file:///home/u/My%20Site/draft.json");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->str(), "file:///home/u/My%20Site/draft.json");
    EXPECT_EQ(spaced->path(), "/home/u/My%20Site/draft.json");
}

TEST(Url, RejectsWhatIsNoAbsoluteAddress) {
    // Covers empty text, a relative file, a rooted path, an unclosed IPv6 bracket and a port above
    // 65535; each must fail with a message that is not empty.
    for (const char* text : {"", "index.html", "/index.html", "http://[::1", "http://host:99999/"}) {
        auto url = Url::parse(text);
        EXPECT_FALSE(url) << text;
        if (!url) {
            EXPECT_FALSE(url.error().empty()) << text;
        }
    }
    // GLib's own words.
    auto relative = Url::parse("index.html");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "URI is not absolute, and no base URI was provided");
}

// GLib's warnings and criticals while it lives, counted.
class GlibComplaints {
public:
    GlibComplaints() {
        // Installs one handler for the "GLib" log domain at warning and critical levels, counting
        // into m_count; the handler holds m_count's address, so the object must stay where it was
        // built for as long as it lives.
        m_handler = g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                      count, &m_count);
    }
    ~GlibComplaints() { g_log_remove_handler("GLib", m_handler); }
    int count() const { return m_count; }

private:
    // Shares its name with the count() getter, and the GLogFunc parameter type of
    // g_log_set_handler picks this overload; data is the address of m_count.
    static void count(const char*, GLogLevelFlags, const char*, gpointer data) { ++*static_cast<int*>(data); }
    guint m_handler = 0;
    int m_count = 0;
};

TEST(Url, AnAddressGlibCannotWriteBackIsNoAddress) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: a parse failure
    };
    const Case cases[] = {
        {"a:/.//x", nullptr},       {"a:/..//x", nullptr},       {"x:/./..//y/z", nullptr},
        {"a:/.//", nullptr},        {"a:/x//y", "a:/x//y"},      {"a:/./x", "a:/x"},
        {"a:x", "a:x"},             {"a:///x", "a:///x"},        {"http://h//x", "http://h//x"},
        {"http://h/.//x", "http://h//x"},
    };
    for (const auto& c : cases) {
        // A fresh counter for each case, so a warning is charged to the text that caused it.
        GlibComplaints complaints;
        auto url = Url::parse(c.text);
        EXPECT_EQ(complaints.count(), 0) << c.text;
        if (c.written == nullptr) {
            // On an unexpected success the message shows what the address would have been written
            // as.
            EXPECT_FALSE(url) << c.text << " -> " << (url ? url->str() : "");
            if (!url) {
                EXPECT_FALSE(url.error().empty());
            }
        } else {
            ASSERT_TRUE(url) << c.text << ": " << url.error();
            EXPECT_EQ(url->str(), c.written) << c.text;
        }
    }
}

TEST(Url, WithFragmentReplacesOrDropsIt) {
    auto launcher = Url::parse("app://localhost/index.html");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->with_fragment("sites").str(), "app://localhost/index.html#sites");
    EXPECT_EQ(launcher->with_fragment("sites").fragment(), "sites");
    auto with = Url::parse("app://localhost/index.html#new");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->with_fragment("open").str(), "app://localhost/index.html#open");
    EXPECT_EQ(with->with_fragment(std::nullopt).str(), "app://localhost/index.html");
    // An empty fragment drops the '#' just as nullopt does.
    EXPECT_EQ(with->with_fragment("").str(), "app://localhost/index.html");
    EXPECT_EQ(with->with_fragment(std::nullopt).fragment(), std::nullopt);
    // The fragment is escaped on the way in: the space and the '#' become %20 and %23, so the
    // address keeps exactly one fragment.
    EXPECT_EQ(launcher->with_fragment("a b#c").str(), "app://localhost/index.html#a%20b%23c");
}

}  // namespace
}  // namespace shell

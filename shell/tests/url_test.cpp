#include "shell/url.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Url, ParsesTheAddressesTheShellBuilds) {
    auto editor = Url::parse("http://127.0.0.1:41234/?admin=1");
    ASSERT_TRUE(editor) << editor.error();
    EXPECT_EQ(editor->str(), "http://127.0.0.1:41234/?admin=1");
    EXPECT_EQ(editor->scheme(), "http");
    EXPECT_EQ(editor->host(), "127.0.0.1");
    EXPECT_EQ(editor->port(), 41234);
    EXPECT_EQ(editor->path(), "/");
    EXPECT_EQ(editor->fragment(), std::nullopt);

    auto page = Url::parse("app://localhost/index.html#open");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->scheme(), "app");
    EXPECT_EQ(page->host(), "localhost");
    EXPECT_EQ(page->port(), std::nullopt);
    EXPECT_EQ(page->path(), "/index.html");
    EXPECT_EQ(page->fragment(), "open");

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

TEST(Url, WithFragmentReplacesOrDropsIt) {
    auto launcher = Url::parse("app://localhost/index.html");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->with_fragment("sites").str(), "app://localhost/index.html#sites");
    EXPECT_EQ(launcher->with_fragment("sites").fragment(), "sites");
    auto with = Url::parse("app://localhost/index.html#new");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->with_fragment("open").str(), "app://localhost/index.html#open");
    EXPECT_EQ(with->with_fragment(std::nullopt).str(), "app://localhost/index.html");
    EXPECT_EQ(with->with_fragment("").str(), "app://localhost/index.html");
    EXPECT_EQ(with->with_fragment(std::nullopt).fragment(), std::nullopt);
    EXPECT_EQ(launcher->with_fragment("a b#c").str(), "app://localhost/index.html#a%20b%23c");
}

}  // namespace
}  // namespace shell

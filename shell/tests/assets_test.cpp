/*
 * Tests the Assets table and the content-security-policy helper. The table holds brotli-compressed
 * entries that get() decodes on every call, and it returns nullopt for an unknown key or a stream
 * that will not decode. script_hashes() joins the hashes common to every key with the ones listed
 * for that key. content_type_for() picks a type from the key's extension, and page_csp() adds
 * hashes to a policy's script-src directive.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/test_assets.h"

namespace shell {
namespace {

using testing::brotli;

// The stored streams live as long as the table, as the compiled-in ones do.
struct Table {
    std::vector<std::uint8_t> html, js, big, empty, broken;
    std::string big_text;
    Assets assets;

    Table() {
        html = brotli("<!doctype html><html><head></head><body>Hi</body></html>");
        js = brotli("console.log('launcher');\n");
        // Builds a long text of 20000 comma-terminated numbers below 10007: i = 1 gives "7919,",
        // and i = 2 gives 15838 % 10007 = "5831,".
        for (int i = 0; i < 20000; ++i) big_text += std::to_string(i * 7919 % 10007) + ",";
        big = brotli(big_text);
        empty = brotli("");
        broken = brotli("a text that will not survive");
        // Halving the compressed bytes leaves a stream that cannot be fully decoded, which get
        // reports as nullopt.
        broken.resize(broken.size() / 2);
        // The second argument lists the hashes shared by every key; the third adds hashes for
        // /index.html alone.
        assets = Assets({{"/index.html", html}, {"/launcher.js", js}, {"/big.json", big}, {"/empty.css", empty},
                         {"/broken.js", broken}},
                        {"'sha256-common'"}, {{"/index.html", {"'sha256-page'"}}});
    }
};

TEST(Assets, DecompressesEveryEntryOnEachGet) {
    Table t;
    EXPECT_EQ(t.assets.get("/index.html"), "<!doctype html><html><head></head><body>Hi</body></html>");
    EXPECT_EQ(t.assets.get("/launcher.js"), "console.log('launcher');\n");
    // Larger than one decoder buffer.
    EXPECT_EQ(t.assets.get("/big.json"), t.big_text);
    // A second get gives the same text, as each call decodes the entry anew.
    EXPECT_EQ(t.assets.get("/big.json"), t.big_text);
    EXPECT_EQ(t.assets.get("/empty.css"), "");
    EXPECT_EQ(t.assets.get("/broken.js"), std::nullopt);
    // The first entry is the first one given, not the alphabetically first /big.json.
    ASSERT_EQ(t.assets.entries().size(), 5u);
    EXPECT_EQ(t.assets.entries()[0].key, "/index.html");
}

TEST(Assets, KeysMatchExactly) {
    Table t;
    // No key is normalised: a missing or doubled slash, a change of case, a trailing space, a
    // query, the root and the empty key all miss.
    for (const char* key : {"index.html", "/Index.html", "/INDEX.HTML", "/index.html ", "//index.html", "/index.htm",
                            "/index.html?x=1", "/", ""})
        EXPECT_EQ(t.assets.get(key), std::nullopt) << key;
}

TEST(Assets, ScriptHashesAreTheCommonOnesThenThePagesOwn) {
    Table t;
    EXPECT_EQ(t.assets.script_hashes("/index.html"), (std::vector<std::string>{"'sha256-common'", "'sha256-page'"}));
    EXPECT_EQ(t.assets.script_hashes("/launcher.js"), std::vector<std::string>{"'sha256-common'"});
    // A key with no entry of its own, even an unknown one, still gets the common hashes.
    EXPECT_EQ(t.assets.script_hashes("/nosuch.html"), std::vector<std::string>{"'sha256-common'"});
}

TEST(Assets, ContentTypesFollowTheFileKind) {
    // Extensions match case-insensitively; only the last path segment's extension counts
    // (/dir.html/file), and an unknown one such as woff2 falls back to application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},     {"/launcher.css", "text/css; charset=utf-8"},
        {"/launcher.js", "text/javascript; charset=utf-8"}, {"/mark.svg", "image/svg+xml"},
        {"/icons/32x32.png", "image/png"},               {"/data.json", "application/json"},
        {"/INDEX.HTML", "text/html; charset=utf-8"},     {"/font.woff2", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},    {"/dir.html/file", "application/octet-stream"},
        {"/", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(PageCsp, AppendsEachHashToScriptSrc) {
    const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                               "img-src 'self' data:; connect-src " +
                               std::string(ipc_connect_sources);
    // A hash of realistic length: 43 base64 characters and one padding sign, as 32 bytes encode
    // to.
    const std::string hash = "'sha256-" + std::string(43, 'A') + "='";
    // The hash goes at the end of script-src's value, just before its semicolon, and the other
    // directives are left as they were.
    EXPECT_EQ(page_csp(policy, {hash}),
              "default-src 'self'; script-src 'self' " + hash +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost");
    // With no hashes, the policy comes back unchanged.
    EXPECT_EQ(page_csp(policy, {}), policy);
    EXPECT_EQ(page_csp(policy, {"'sha256-a'", "'sha256-b'"}),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; connect-src ipc: http://ipc.localhost");
    // Last directive, and a directive whose name only starts like it.
    EXPECT_EQ(page_csp("default-src 'self'; script-src 'self'", {"'h'"}), "default-src 'self'; script-src 'self' 'h'");
    // script-src-elem is not taken for script-src, and a bare script-src with no value gets the
    // hash after a single space.
    EXPECT_EQ(page_csp("script-src-elem 'self'; script-src", {"'h'"}), "script-src-elem 'self'; script-src 'h'");
    // Without a script-src nothing is narrowed: default-src keeps governing scripts.
    EXPECT_EQ(page_csp("default-src 'self'", {"'h'"}), "default-src 'self'");
}

}  // namespace
}  // namespace shell

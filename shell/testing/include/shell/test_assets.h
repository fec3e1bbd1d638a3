#pragma once
// Compiled-in assets made by a test: a file's Brotli stream, and the policy
// source that allows a script by its hash. Both are worked out here on their
// own, not by the code under test.

#include <brotli/encode.h>
#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace shell::testing {

inline std::vector<std::uint8_t> brotli(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// "'sha256-…'": the base64 of the text's SHA-256, as a policy names a script.
inline std::string sha256_source(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    char* b64 = g_base64_encode(digest, length);
    std::string source = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return source;
}

}  // namespace shell::testing

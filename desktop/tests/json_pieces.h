#pragma once
// A text handed to the streamed JSON reader in pieces of a chosen size, so
// that every token can be cut at every place.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "sites/json_scan.h"

namespace mirefold_desktop::testing {

// Reads `text` at most `piece` bytes at a time.
inline JsonRead pieces_of(std::string text, size_t piece) {
    auto rest = std::make_shared<std::string>(std::move(text));
    auto at = std::make_shared<size_t>(0);
    return [rest, at, piece](char* buffer, size_t size) -> std::optional<size_t> {
        size_t n = std::min({piece, size, rest->size() - *at});
        std::memcpy(buffer, rest->data() + *at, n);
        *at += n;
        return n;
    };
}

}  // namespace mirefold_desktop::testing

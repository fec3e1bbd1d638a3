/*
 * Builds the page command key from 32 bytes read from getrandom, looping so that interrupted calls
 * (EINTR) and short reads still fill the buffer. It then spells each byte as two lowercase hex
 * digits, which gives a 64-character string.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "app_core.h"
#include "shell/panic.h"

namespace shell {

std::string make_invoke_key() {
    std::uint8_t bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            panic("no random bytes for the page command key: " + last_os_error());
        }
        filled += static_cast<size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (auto b : bytes) {
        // High nibble first, so byte 0xa3 becomes "a3".
        key.push_back(digits[b >> 4]);
        key.push_back(digits[b & 15]);
    }
    return key;
}

}  // namespace shell

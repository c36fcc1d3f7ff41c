/*
 * Hands environment values on as checked UTF-8: text looks the name up and passes the bytes to
 * valid_utf8, so a caller cannot tell a malformed value from an unset variable.
 */
#include "app/env.hpp"

#include <cstdlib>

namespace tamsel::env {

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) low = 0xA0;   // overlong
            if (b == 0xED) high = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) low = 0x90;   // overlong
            if (b == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            // A continuation byte cannot start a sequence, 0xC0 and 0xC1 could only start overlong
            // forms, and 0xF5 upwards would lie past U+10FFFF.
            return false;
        }
        // Checked before the loop reads ahead: for the cut-off bytes E2 82, n - i is 2 and extra
        // is 2, so the text is refused.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string_view bytes(value);
    if (!valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

}  // namespace tamsel::env

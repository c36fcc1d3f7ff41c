#include "ui/emoji/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ui/emoji/scan.hpp"
#include "ui/emoji/table.hpp"

namespace tamsel::ui::emoji {
namespace {

constexpr std::size_t kMostJumbo = 6;

// The next character, or a negative value for a malformed sequence (which is no emoji).
UChar32 next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(s.data() + i, at, length, c);
    i += static_cast<std::size_t>(at);
    return c;
}

bool is_white_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(c) != 0;
}

// Parts of the emoji before them: variation selectors, the joiner, the keycap mark, skin-tone
// modifiers and tag characters.
bool is_joining(UChar32 c) {
    return c == 0xFE0E || c == 0xFE0F || c == 0x200D || c == 0x20E3 ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

bool is_emoji_base(UChar32 c) {
    return (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0x00A9 ||
           c == 0x00AE || c == 0x2122 || (c >= 0x2190 && c <= 0x21FF) || c == 0x3030 ||
           c == 0x303D || c == 0x3297 || c == 0x3299;
}

bool is_regional_indicator(UChar32 c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool is_keycap_base(UChar32 c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

// After a keycap base at `i`: the position past U+20E3 when an optional U+FE0F and the keycap
// mark follow, else nothing.
std::optional<std::size_t> keycap_end(std::string_view s, std::size_t i) {
    constexpr std::string_view kSelector = "\xEF\xB8\x8F";  // U+FE0F
    constexpr std::string_view kKeycap = "\xE2\x83\xA3";    // U+20E3
    std::string_view rest = s.substr(i);
    if (rest.starts_with(kSelector)) rest.remove_prefix(kSelector.size());
    if (!rest.starts_with(kKeycap)) return std::nullopt;
    return s.size() - rest.size() + kKeycap.size();
}

}  // namespace

std::string replace_shortcodes(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    detail::scan_codes(
        text, [](std::string_view code) { return find_shortcode(code); },
        [&](std::string_view piece) { out.append(piece); },
        [&](std::string_view, const Entry* entry) { out.append(entry->glyph); });
    return out;
}

bool is_jumbo(std::string_view text) {
    std::size_t count = 0;
    // A regional indicator opened a flag that the next one closes.
    bool open_flag = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const UChar32 c = next_char(text, i);
        if (c < 0) return false;
        if (is_white_space(c) || is_joining(c)) continue;
        if (is_regional_indicator(c)) {
            open_flag = !open_flag;
            if (!open_flag) continue;
        } else if (is_keycap_base(c)) {
            const auto end = keycap_end(text, start + 1);
            if (!end) return false;
            i = *end;
            open_flag = false;
        } else if (is_emoji_base(c)) {
            open_flag = false;
        } else {
            return false;
        }
        if (++count > kMostJumbo) return false;
    }
    return count >= 1;
}

}  // namespace tamsel::ui::emoji

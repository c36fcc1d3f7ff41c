/*
 * Steps through UTF-8 text one character at a time, classifies code points beyond ASCII with ICU,
 * and builds lower-casing, trimming and counting on top. The inline helpers of the header answer
 * ASCII and hand other bytes to the `_multi` functions here. An ill-formed byte comes back as
 * kInvalid with length 1, so a loop that adds `len` moves on at every step.
 */
#include "text_class.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace tamsel_proto::text {
namespace {

bool is_cont(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

// Decodes forward from `i`, which must be below the size, for a byte of 0x80 or above. A sequence
// that is cut short or broken yields just its first byte as invalid; the bytes after it are then
// judged on their own.
Char char_at_multi(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    std::size_t left = s.size() - i;
    unsigned char b0 = p[0];
    // The second byte's allowed range rules out overlong forms, surrogates and values past
    // U+10FFFF, as the well-formed table of the Unicode standard does.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Reached for stray continuation bytes, for 0xC0 and 0xC1, and for 0xF5 and up.
        return {kInvalid, 1};
    }
    // The length test comes first so that p[1] is not read past the end of the text.
    if (left < len || p[1] < lo || p[1] > hi) return {kInvalid, 1};
    for (std::size_t k = 2; k < len; ++k)
        if (!is_cont(p[k])) return {kInvalid, 1};
    // The mask keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6)
    // | 0x29 gives U+00E9.
    char32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return {cp, len};
}

// Walks back over continuation bytes to a possible lead, decodes forward from it and accepts the
// result only if it ends exactly at `i`. In C3 A9 80 with `i` at 3, the lead is 3 bytes back but
// its character has length 2, so the last byte alone is returned as invalid.
Char char_before_multi(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t k = 1; k <= 4 && k <= i; ++k) {
        if (is_cont(p[i - k])) continue;
        Char c = char_at(s, i - k);
        if (c.len == k) return c;
        break;
    }
    return {kInvalid, 1};
}

bool is_boundary(std::string_view s, std::size_t i) {
    if (i == 0 || i >= s.size()) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (!is_cont(p[i])) return true;
    // Three steps suffice, because a position inside a sequence of at most four bytes is at most
    // three past its lead.
    for (std::size_t k = 1; k <= 3 && k <= i; ++k) {
        if (is_cont(p[i - k])) continue;
        // In E2 82 AC, position 2 is two bytes past the lead of a three-byte character, so 3 <= 2
        // fails and it is no boundary.
        return char_at(s, i - k).len <= k;
    }
    return true;
}

bool is_space_multi(char32_t cp) {
    // kInvalid is one past the last code point, so it is answered here and not passed to ICU.
    if (cp == kInvalid) return false;
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alnum_multi(char32_t cp) {
    if (cp == kInvalid) return false;
    auto c = static_cast<UChar32>(cp);
    if (u_isUAlphabetic(c)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII text skips ICU; the byte-wise mapping gives the same result for it.
    if (ascii) return ascii_lower(s);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())),
                              sink, nullptr, status);
    // Case mapping only fails on allocation or on texts past 2 GiB; the text then stays as it is.
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

std::string_view trim(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size()) {
        Char c = char_at(s, a);
        if (!is_space(c.cp)) break;
        a += c.len;
    }
    std::size_t b = s.size();
    // Stopping at `a` keeps text made only of white space from being consumed twice; it ends as an
    // empty view.
    while (b > a) {
        Char c = char_before(s, b);
        if (!is_space(c.cp)) break;
        b -= c.len;
    }
    return s.substr(a, b - a);
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += char_at(s, i).len) ++n;
    return n;
}

}  // namespace tamsel_proto::text

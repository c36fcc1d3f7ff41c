#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Character stepping and classes over UTF-8 text that may be ill-formed. A well-formed
// sequence is one character; every byte that is not part of one is a character of its own
// that is neither white space nor alphanumeric, so no test ever reads past the text.
namespace tamsel_proto::text {

inline constexpr char32_t kInvalid = 0x110000;

struct Char {
    char32_t cp;
    std::size_t len;
};

Char char_at_multi(std::string_view s, std::size_t i);
Char char_before_multi(std::string_view s, std::size_t i);
bool is_space_multi(char32_t cp);
bool is_alnum_multi(char32_t cp);

// The scanners call these for nearly every opener; ASCII is answered inline.

// The character that starts at `i`, which must be below `s.size()`.
inline Char char_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    return b < 0x80 ? Char{b, 1} : char_at_multi(s, i);
}
// The character that ends at `i`, which must be above 0 and on a character boundary.
inline Char char_before(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i - 1]);
    return b < 0x80 ? Char{b, 1} : char_before_multi(s, i);
}
// Whether `i` (at most `s.size()`) does not fall inside a well-formed sequence.
bool is_boundary(std::string_view s, std::size_t i);

// White_Space.
inline bool is_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return is_space_multi(cp);
}
// Alphabetic, or a numeric general category (Nd, Nl, No).
inline bool is_alnum(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    return is_alnum_multi(cp);
}

// Full Unicode lower-casing (root locale); ill-formed bytes pass through unchanged.
std::string lower(std::string_view s);
std::string ascii_lower(std::string_view s);
// Removes white space at both ends.
std::string_view trim(std::string_view s);
std::size_t count_chars(std::string_view s);

}  // namespace tamsel_proto::text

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

// The character that starts at `i`, which must be below `s.size()`.
Char char_at(std::string_view s, std::size_t i);
// The character that ends at `i`, which must be above 0 and on a character boundary.
Char char_before(std::string_view s, std::size_t i);
// Whether `i` (at most `s.size()`) does not fall inside a well-formed sequence.
bool is_boundary(std::string_view s, std::size_t i);

// White_Space.
bool is_space(char32_t cp);
// Alphabetic, or a numeric general category (Nd, Nl, No).
bool is_alnum(char32_t cp);

// Full Unicode lower-casing (root locale); ill-formed bytes pass through unchanged.
std::string lower(std::string_view s);
std::string ascii_lower(std::string_view s);
// Removes white space at both ends.
std::string_view trim(std::string_view s);
std::size_t count_chars(std::string_view s);

}  // namespace tamsel_proto::text

#pragma once

// The code-block highlighter: a language tag picks a profile (one keyword group, a comment
// style and three flags), and one left-to-right scan over the code marks keywords, strings,
// comments, numbers, type names and function names. Positions are byte offsets into the code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tamsel::ui::highlight {

// Nine consecutive keyword groups: generic, JSON, SQL, shell, Python, Swift, Go,
// JavaScript/TypeScript, Rust.
extern const std::array<std::string_view, 303> KEYWORDS;

enum class Comments : std::uint8_t {
    Slashes,  // "//" to the end of the line, "/*" … "*/"
    Hash,     // "#" at the start or after a character that is not a letter, digit or "_"
    Sql,      // "--" to the end of the line, "/*" … "*/"
    None,
    Mixed,  // "//", "/*" … "*/", and "#" when only white space precedes it on its line
};

struct Profile {
    std::span<const std::string_view> keywords;
    Comments comments = Comments::Mixed;
    // Keywords compared after ASCII lower-casing; no type names; a backtick is plain text.
    bool sql = false;
    // Only double quotes open strings; a string followed by ":" is a key.
    bool json = false;
    // A single quote opens only a character literal (lifetimes stay text); "name!" is a macro.
    bool rust = false;
};

enum class Kind : std::uint8_t { Keyword, String, Comment, Number, Type, Function };

struct Token {
    std::size_t start = 0;
    std::size_t end = 0;
    Kind kind = Kind::Keyword;

    friend bool operator==(const Token&, const Token&) = default;
};

// The profile of a lower-cased language tag; the empty tag and unknown tags get the generic
// keywords with mixed comments.
Profile profile(std::string_view tag);

// The tokens of the code, in increasing order, never overlapping. Linear in the code's length.
std::vector<Token> tokens(std::string_view code, const Profile& profile);

}  // namespace tamsel::ui::highlight

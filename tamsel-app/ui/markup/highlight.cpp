/*
 * Turns source code into coloured ranges in one pass, without parsing it. profile maps a language
 * tag to a slice of the keyword table plus comment and quoting rules, and tokens runs a Scanner
 * with them. At each position the scanner tries comment, string, number and word in that order;
 * the first that matches emits its token and moves on, and otherwise one character is skipped. The
 * order matters: quotes inside a comment open no string, and words inside a string are no
 * keywords. Tokens are byte offsets, so they fit only the text that was scanned.
 */
#include "ui/markup/highlight.hpp"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tamsel::ui::highlight {

// clang-format off
const std::array<std::string_view, 303> KEYWORDS = {
    // Generic, 0–31
    "async", "await", "break", "class", "const", "continue", "def", "else", "enum", "false", "fn",
    "for", "func", "function", "if", "import", "in", "let", "match", "nil", "None", "null", "pub",
    "return", "self", "static", "struct", "true", "type", "use", "var", "while",
    // JSON, 32–34
    "true", "false", "null",
    // SQL, 35–94
    "add", "all", "alter", "and", "as", "asc", "begin", "between", "by", "case", "commit",
    "create", "default", "delete", "desc", "distinct", "drop", "else", "end", "exists", "false",
    "foreign", "from", "group", "having", "in", "index", "inner", "insert", "into", "is", "join",
    "key", "left", "like", "limit", "not", "null", "offset", "on", "or", "order", "outer",
    "primary", "references", "returning", "right", "rollback", "select", "set", "table", "then",
    "true", "union", "unique", "update", "values", "when", "where", "with",
    // Shell, 95–111
    "case", "do", "done", "elif", "else", "esac", "export", "fi", "for", "function", "if", "in",
    "local", "return", "then", "until", "while",
    // Python, 112–147
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "False", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "None", "nonlocal", "not", "or", "pass", "raise", "return", "self", "True", "try",
    "while", "with", "yield",
    // Swift, 148–185
    "actor", "async", "await", "break", "case", "class", "continue", "default", "defer", "else",
    "enum", "extension", "false", "for", "func", "guard", "if", "import", "in", "init", "let",
    "nil", "private", "protocol", "public", "return", "self", "Self", "static", "struct", "switch",
    "throw", "throws", "true", "try", "var", "where", "while",
    // Go, 186–211
    "break", "case", "chan", "const", "continue", "default", "defer", "else", "false", "for",
    "func", "go", "if", "import", "interface", "map", "nil", "package", "range", "return",
    "select", "struct", "switch", "true", "type", "var",
    // JavaScript and TypeScript, 212–260
    "async", "await", "break", "case", "catch", "class", "const", "continue", "default", "delete",
    "do", "else", "enum", "export", "extends", "false", "finally", "for", "from", "function", "if",
    "implements", "import", "in", "instanceof", "interface", "let", "new", "null", "of", "private",
    "protected", "public", "readonly", "return", "static", "super", "switch", "this", "throw",
    "true", "try", "type", "typeof", "undefined", "var", "void", "while", "yield",
    // Rust, 261–302
    "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum", "extern",
    "false", "fn", "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub",
    "ref", "return", "self", "Self", "static", "struct", "super", "trait", "true", "type",
    "unsafe", "use", "where", "while", "Some", "None", "Ok", "Err",
};
// clang-format on

namespace {

// The offsets and counts in profile must match the table exactly. Adding a word to one group
// shifts every later group, so the array size, that group's count and all later offsets change
// with it. A range past the end of the table is undefined behaviour.
std::span<const std::string_view> group(std::size_t first, std::size_t count) {
    return std::span<const std::string_view>(KEYWORDS).subspan(first, count);
}

// ASCII is decided by plain comparisons and ICU is asked only for the rest. U_SENTINEL is
// negative, so it takes the ASCII path and is no letter.
bool is_letter(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

// Outside ASCII, anything with a numeric type counts as a digit, so a superscript two continues a
// word although it cannot start one.
bool is_letter_or_digit(UChar32 c) {
    if (c < 0x80) return is_letter(c) || (c >= '0' && c <= '9');
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_word_char(UChar32 c) {
    return c == '_' || is_letter_or_digit(c);
}

bool is_upper_start(UChar32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && u_isupper(c));
}

bool is_lower(UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 0x80 && u_islower(c));
}

// The dot keeps "1.5" in one piece. The bytes tested are ASCII, so a number ends before a
// multi-byte character.
bool is_ascii_word_tail(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

// Each of the methods comment, string, number and word either returns false and leaves the
// position alone, or emits what it found, moves past it and returns true. The scanner serves one
// run, because run moves the tokens out.
class Scanner {
  public:
    Scanner(std::string_view code, const Profile& profile) : s_(code), profile_(profile) {}

    std::vector<Token> run() {
        while (p_ < s_.size()) step();
        return std::move(out_);
    }

  private:
    // The character at `at`, and the position after it; ill-formed bytes read as U+FFFD.
    UChar32 peek(std::size_t at, std::size_t* next = nullptr) const {
        // Past the end, next stays at the given position and the result is U_SENTINEL, so callers
        // may look ahead without checking the length.
        if (at >= s_.size()) {
            if (next) *next = at;
            return U_SENTINEL;
        }
        const auto byte = static_cast<unsigned char>(s_[at]);
        if (byte < 0x80) {
            if (next) *next = at + 1;
            return byte;
        }
        auto i = static_cast<int32_t>(at);
        UChar32 c = 0;
        // Moves forward by at least one byte even on ill-formed input, which is what lets the scan
        // end on any bytes.
        U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s_.data()), i,
                        static_cast<int32_t>(s_.size()), c);
        if (next) *next = static_cast<std::size_t>(i);
        return c;
    }

    bool starts(std::size_t at, std::string_view what) const {
        return s_.compare(at, what.size(), what) == 0;
    }

    void emit(std::size_t start, std::size_t end, Kind kind) { out_.push_back({start, end, kind}); }

    // Moves past [start, end) and remembers the last character of it.
    void advance_to(std::size_t end) {
        // Steps through the skipped text character by character, since prev_ and line_blank_ must
        // be right after a token as well. Setting p_ directly would leave both out of date for the
        // next "#" or digit.
        while (p_ < end) {
            std::size_t next = 0;
            const UChar32 c = peek(p_, &next);
            if (c == '\n') {
                line_blank_ = true;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                line_blank_ = false;
            }
            prev_ = c;
            p_ = next;
        }
    }

    // The newline itself is left out, so a line comment ends before it and step then handles it,
    // which marks the new line as blank.
    std::size_t line_end(std::size_t from) const {
        const auto nl = s_.find('\n', from);
        return nl == std::string_view::npos ? s_.size() : nl;
    }

    bool comment() {
        const auto c = static_cast<unsigned char>(s_[p_]);
        const bool slashes = profile_.comments == Comments::Slashes ||
                             profile_.comments == Comments::Sql ||
                             profile_.comments == Comments::Mixed;
        bool line = false;
        if (c == '/' && slashes && starts(p_, "/*")) {
            const auto close = s_.find("*/", p_ + 2);
            const auto end = close == std::string_view::npos ? s_.size() : close + 2;
            emit(p_, end, Kind::Comment);
            advance_to(end);
            return true;
        }
        switch (profile_.comments) {
            case Comments::Slashes:
                line = c == '/' && starts(p_, "//");
                break;
            case Comments::Sql:
                line = c == '-' && starts(p_, "--");
                break;
            case Comments::Hash:
                // In "a#b" the "#" follows a word character and stays text; in "a #b" it opens a
                // comment.
                line = c == '#' && (p_ == 0 || !is_word_char(prev_));
                break;
            case Comments::Mixed:
                // "x = 1 # y" has no comment here, because "x" has already cleared line_blank_; an
                // indented "# y" is one.
                line = (c == '/' && starts(p_, "//")) || (c == '#' && line_blank_);
                break;
            case Comments::None:
                break;
        }
        if (!line) return false;
        const auto end = line_end(p_);
        emit(p_, end, Kind::Comment);
        advance_to(end);
        return true;
    }

    bool opens_string(char q) const {
        if (q == '"') return true;
        if (q == '`') return !profile_.sql && !profile_.json;
        if (q != '\'') return false;
        if (profile_.json) return false;
        if (!profile_.rust) return true;
        // In Rust, 'a' has a quote right after one character and is a literal, while in &'a str a
        // space follows and the quote stays text. A backslash after the quote is enough, since
        // escapes such as '\n' are longer than one character.
        std::size_t after = 0;
        const UChar32 next = peek(p_ + 1, &after);
        if (next == '\\') return true;
        return next != U_SENTINEL && peek(after) == '\'';
    }

    bool string() {
        const char q = s_[p_];
        if (!opens_string(q)) return false;
        const std::size_t start = p_;
        // An empty string "" has only two quotes, so it is not taken as triple and closes at its
        // second quote.
        const bool triple = q != '`' && p_ + 2 < s_.size() && s_[p_ + 1] == q && s_[p_ + 2] == q;
        const bool multiline = triple || q == '`';
        std::size_t i = p_ + (triple ? 3 : 1);
        std::size_t end = s_.size();
        while (i < s_.size()) {
            const char c = s_[i];
            // Skips the whole character after the backslash, so an escaped quote does not close
            // the string and an escaped newline does not end it. A backslash at the very end moves
            // i to the end of the code.
            if (c == '\\') {
                std::size_t next = 0;
                peek(i + 1, &next);
                i = next;
                continue;
            }
            // An unclosed single-line string ends before the newline, which keeps one stray quote
            // from colouring the rest of the code. Triple-quoted and backtick strings run on to
            // their closing mark or the end of the code.
            if (c == '\n' && !multiline) {
                end = i;
                break;
            }
            if (c == q) {
                if (!triple) {
                    end = i + 1;
                    break;
                }
                if (i + 2 < s_.size() && s_[i + 1] == q && s_[i + 2] == q) {
                    end = i + 3;
                    break;
                }
            }
            ++i;
        }
        end = std::min(end, s_.size());
        Kind kind = Kind::String;
        // The search for ":" also crosses newlines. In {"a" : "b"}, "a" is marked as Type and "b"
        // as String.
        if (profile_.json) {
            std::size_t k = end;
            while (k < s_.size() &&
                   (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\n' || s_[k] == '\r'))
                ++k;
            if (k < s_.size() && s_[k] == ':') kind = Kind::Type;
        }
        emit(start, end, kind);
        advance_to(end);
        return true;
    }

    bool number() {
        const char c = s_[p_];
        if (c < '0' || c > '9') return false;
        // Needed after a character that counts as a word character but starts no word: the 5 after
        // a superscript two is not a number of its own.
        if (p_ > 0 && is_word_char(prev_)) return false;
        // "0x1F" and "1.5e3" are one token each, because letters, dots and "_" all continue a
        // number.
        std::size_t end = p_ + 1;
        while (end < s_.size() && is_ascii_word_tail(s_[end])) ++end;
        emit(p_, end, Kind::Number);
        advance_to(end);
        return true;
    }

    bool is_keyword(std::string_view word) const {
        if (!profile_.sql) {
            for (const auto k : profile_.keywords)
                if (k == word) return true;
            return false;
        }
        // Only the word is lower-cased, so the SQL group must be written in lower case to match:
        // "SELECT" and "Select" both find "select".
        for (const auto k : profile_.keywords) {
            if (k.size() != word.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size() && same; ++i) {
                char w = word[i];
                if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
                same = w == k[i];
            }
            if (same) return true;
        }
        return false;
    }

    // Keywords are tested first, so "if (" stays a keyword although a parenthesis follows. Next
    // comes a name after a word like "def", which needs no parenthesis, then a name before "(",
    // and last the capitalised type name. A word that fits none of these is skipped without a
    // token.
    bool word() {
        std::size_t next = 0;
        const UChar32 first = peek(p_, &next);
        if (first != '_' && !is_letter(first)) return false;
        const std::size_t start = p_;
        bool lower = is_lower(first);
        std::size_t end = next;
        while (end < s_.size()) {
            std::size_t after = 0;
            const UChar32 c = peek(end, &after);
            if (!is_word_char(c)) break;
            // One lower-case letter anywhere is enough: "HashMap" can be a type, while "MAX_SIZE"
            // and "T" cannot.
            lower = lower || is_lower(c);
            end = after;
        }
        const std::string_view word = s_.substr(start, end - start);
        std::optional<Kind> kind;
        if (is_keyword(word)) {
            kind = Kind::Keyword;
        } else if (previous_word_ == "def" || previous_word_ == "fn" || previous_word_ == "func" ||
                   previous_word_ == "function") {
            kind = Kind::Function;
        } else {
            std::size_t k = end;
            while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
            if (k < s_.size() && (s_[k] == '(' || (profile_.rust && s_[k] == '!'))) {
                kind = Kind::Function;
            } else if (!profile_.sql && is_upper_start(first) && lower) {
                kind = Kind::Type;
            }
        }
        if (kind) emit(start, end, *kind);
        // Set for plain words too, so "def" affects only the very next word. It is a view into the
        // scanned code and copies nothing.
        previous_word_ = word;
        advance_to(end);
        return true;
    }

    void step() {
        if (s_[p_] == '\n') {
            advance_to(p_ + 1);
            return;
        }
        if (comment() || string() || number() || word()) return;
        std::size_t next = 0;
        peek(p_, &next);
        advance_to(next);
    }

    std::string_view s_;
    // Held by reference, so the profile must outlive the scanner; in tokens it does, as the
    // scanner is a temporary there.
    const Profile& profile_;
    std::size_t p_ = 0;
    UChar32 prev_ = U_SENTINEL;
    bool line_blank_ = true;
    std::string_view previous_word_;
    std::vector<Token> out_;
};

}  // namespace

Profile profile(std::string_view tag) {
    const auto generic = group(0, 32);
    // Tags are compared exactly, so "Rust" with a capital would fall through to the generic
    // profile.
    auto is = [&](std::initializer_list<std::string_view> tags) {
        for (const auto t : tags)
            if (t == tag) return true;
        return false;
    };
    // The three flags are sql, json and rust, in that order. Profiles that leave them out get
    // false for each.
    if (is({"rs", "rust"})) return {group(261, 42), Comments::Slashes, false, false, true};
    if (is({"js", "ts", "jsx", "tsx", "mjs", "javascript", "typescript"}))
        return {group(212, 49), Comments::Slashes};
    if (is({"go", "golang"})) return {group(186, 26), Comments::Slashes};
    if (is({"swift"})) return {group(148, 38), Comments::Slashes};
    if (is({"py", "python"})) return {group(112, 36), Comments::Hash};
    if (is({"sh", "bash", "zsh", "shell", "console"})) return {group(95, 17), Comments::Hash};
    if (is({"sql", "psql", "postgres", "sqlite"}))
        return {group(35, 60), Comments::Sql, true, false, false};
    if (is({"json", "jsonc"})) return {group(32, 3), Comments::None, false, true, false};
    if (is({"c", "h", "cpp", "c++", "zig", "java", "kt", "kotlin", "cs", "csharp", "dart",
            "scala"}))
        return {generic, Comments::Slashes};
    if (is({"r", "rb", "ruby", "ex", "elixir", "yml", "yaml", "toml", "make", "makefile", "perl",
            "dockerfile"}))
        return {generic, Comments::Hash};
    return {generic, Comments::Mixed};
}

std::vector<Token> tokens(std::string_view code, const Profile& profile) {
    return Scanner(code, profile).run();
}

}  // namespace tamsel::ui::highlight

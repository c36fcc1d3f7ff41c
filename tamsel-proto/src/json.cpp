/*
 * Reads JSON by recursive descent over one text, with a cursor that moves forward and no
 * intermediate tree. Callers peek at the next significant byte, choose the reader for it, and
 * drive containers by opening them, looping over keys or elements, eating the closing bracket and
 * then closing them. All readers share the cursor and a nesting budget. Every failure throws an
 * `Error` whose message ends in the line and column derived from the cursor, so the moment at
 * which a byte is consumed decides what position is reported.
 */
#include "tamsel_proto/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tamsel_proto::json {
namespace {

// Takes an `int` so that the -1 which `peek()` gives at the end of the input can be passed in and
// is simply not a digit.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10ffff that is no surrogate, which `append_escape` ensures. For
// example 0x20ac takes the three-byte branch and becomes e2 82 ac.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// The shortest text that reads back as the same double, always with a fraction or an exponent:
// "1.0", "1.5", "1e20", "1e-7".
std::string float_text(double v) {
    std::string text = fmt::format("{}", v);
    auto e = text.find('e');
    if (e != std::string::npos) {
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
        // Drops leading zeros but keeps the last digit, so that the exponent cannot become empty:
        // "1e-07" turns into "1e-7".
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        return mantissa + "e" + (negative ? "-" : "") + exponent;
    }
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return mp::describe_int(false, n.magnitude);
        case Number::Kind::Negative:
            return mp::describe_int(true, n.magnitude);
        case Number::Kind::Float:
            break;
    }
    return "floating point `" + float_text(n.value) + "`";
}

std::string Parser::place(std::size_t end) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < end; ++k) {
        if (text_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, end - line_start);
}

// Reports the bytes consumed so far, so it suits a caller that has already stepped over the
// offending byte.
void Parser::fail(std::string_view text) {
    throw Error{std::string(text) + place(at_)};
}

// For a byte that was peeked but not consumed: counting one further puts the column on that byte.
// At the end of the input the position is clamped to the text size.
void Parser::fail_at_next(std::string_view text) {
    throw Error{std::string(text) + place(std::min(text_.size(), at_ + 1))};
}

void Parser::fail_duplicate(std::string_view name) {
    skip_blanks();
    fail(mp::error::duplicate_field(name).text);
}

bool Parser::skip_blanks() {
    while (at_ < text_.size()) {
        char c = text_[at_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
        ++at_;
    }
    return false;
}

int Parser::peek() {
    if (!skip_blanks()) return -1;
    // The cast keeps bytes from 0x80 up positive, so none of them can be mistaken for the -1 that
    // marks the end.
    return static_cast<unsigned char>(text_[at_]);
}

char Parser::peek_value() {
    int c = peek();
    if (c < 0) fail_at_next("EOF while parsing a value");
    return static_cast<char>(c);
}

void Parser::ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_ >= text_.size()) fail("EOF while parsing a value");
        // The byte is consumed before it is compared, so the reported column includes the one that
        // did not match.
        char c = text_[at_++];
        if (c != expected) fail("expected ident");
    }
}

void Parser::null() {
    eat();
    ident("ull");
}

// The caller must have peeked 't' or 'f'. There is no bounds check, and any first byte other than
// 't' is handled as the start of "false".
bool Parser::boolean() {
    char c = text_[at_++];
    if (c == 't') {
        ident("rue");
        return true;
    }
    ident("alse");
    return false;
}

std::uint32_t Parser::hex4() {
    // The cursor never passes the end of the text, so the subtraction cannot wrap. When fewer than
    // four bytes remain, it moves to the end first, and the error points there.
    if (text_.size() - at_ < 4) {
        at_ = text_.size();
        fail("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        int d = hex_value(static_cast<unsigned char>(text_[at_++]));
        if (d < 0) fail("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

void Parser::append_escape(std::string& out) {
    if (at_ >= text_.size()) fail("EOF while parsing a string");
    char c = text_[at_++];
    switch (c) {
        case '"':
            out += '"';
            return;
        case '\\':
            out += '\\';
            return;
        case '/':
            out += '/';
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            fail("invalid escape");
    }
    std::uint32_t cp = hex4();
    if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone leading surrogate in hex escape");
    if (cp >= 0xd800 && cp <= 0xdbff) {
        if (text_.substr(at_, 2) != "\\u") {
            at_ = std::min(text_.size(), at_ + 1);
            fail("unexpected end of hex escape");
        }
        at_ += 2;
        std::uint32_t low = hex4();
        if (low < 0xdc00 || low > 0xdfff) fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(out, cp);
}

std::string Parser::string() {
    eat();
    std::string out;
    while (true) {
        // Plain bytes are copied as a whole run; only a quote, a backslash or a raw control byte
        // ends it.
        std::size_t run = at_;
        while (run < text_.size()) {
            auto b = static_cast<unsigned char>(text_[run]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++run;
        }
        out.append(text_.substr(at_, run - at_));
        at_ = run;
        if (at_ >= text_.size()) fail("EOF while parsing a string");
        auto b = static_cast<unsigned char>(text_[at_++]);
        if (b == '"') break;
        if (b == '\\') {
            append_escape(out);
            continue;
        }
        fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // UTF-8 is checked once on the decoded text, after the closing quote, so this error is
    // reported at the end of the string.
    if (!mp::error::check_utf8(out, nullptr)) fail("invalid unicode code point");
    return out;
}

// The caller must have peeked '-' or a digit. Integers that fit 64 bits keep an exact magnitude,
// and anything with a fraction, an exponent or too many digits becomes a double. A negative
// magnitude may exceed 2^63, so a reader that wants a signed type has to check the range itself.
Number Parser::number() {
    std::size_t start = at_;
    Number n;
    bool negative = text_[at_] == '-';
    if (negative) ++at_;
    if (at_ >= text_.size()) fail("EOF while parsing a value");
    char first = text_[at_++];
    bool overflow = false;
    if (first == '0') {
        if (at_ < text_.size() && is_digit(text_[at_])) fail_at_next("invalid number");
    } else if (is_digit(first)) {
        n.magnitude = static_cast<std::uint64_t>(first - '0');
        while (at_ < text_.size() && is_digit(text_[at_])) {
            auto d = static_cast<std::uint64_t>(text_[at_++] - '0');
            // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 read
            // so far, a next digit 5 still fits and gives UINT64_MAX, while a 6 sets `overflow`;
            // the value is then parsed again from the text as a double.
            if (n.magnitude > (UINT64_MAX - d) / 10) overflow = true;
            if (!overflow) n.magnitude = n.magnitude * 10 + d;
        }
    } else {
        fail("invalid number");
    }

    // At least one digit is required, which rejects "1." and "1e+".
    auto digits = [&] {
        if (at_ >= text_.size()) fail_at_next("EOF while parsing a value");
        if (!is_digit(text_[at_])) fail_at_next("invalid number");
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    };
    bool fraction = at_ < text_.size() && text_[at_] == '.';
    if (fraction) {
        ++at_;
        digits();
    }
    bool exponent = at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E');
    bool tiny = false;
    if (exponent) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
            tiny = text_[at_++] == '-';
        digits();
    }

    if (!fraction && !exponent && !overflow) {
        // "-0" counts as unsigned zero, so `Negative` implies a magnitude above zero.
        n.kind = negative && n.magnitude != 0 ? Number::Kind::Negative : Number::Kind::Unsigned;
        return n;
    }
    n.kind = Number::Kind::Float;
    auto text = text_.substr(start, at_ - start);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.value);
    // `from_chars` gives the same code for too large and too small and leaves the value untouched,
    // so the sign of the exponent decides: "1e400" is an error, "-1e-400" becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
        if (!tiny) fail("number out of range");
        n.value = negative ? -0.0 : 0.0;
    }
    return n;
}

// Discards one value of any kind but parses it in full, so malformed input fails here too.
// Recursion is bounded by the budget that `open()` spends.
void Parser::skip_value() {
    switch (peek_value()) {
        case 'n':
            null();
            return;
        case 't':
        case 'f':
            boolean();
            return;
        case '"':
            string();
            return;
        case '[': {
            open();
            bool first = true;
            while (next_element(first)) skip_value();
            eat();
            close();
            return;
        }
        case '{': {
            open();
            bool first = true;
            std::string key;
            while (next_key(first, key)) {
                colon();
                skip_value();
            }
            eat();
            close();
            return;
        }
        default:
            if (text_[at_] == '-' || is_digit(text_[at_])) {
                number();
                return;
            }
            fail_at_next("expected value");
    }
}

void Parser::open() {
    // The budget is checked before the bracket is eaten, so the error points at the bracket. An
    // initial budget of N allows N - 1 nested containers.
    if (--depth_ == 0) fail_at_next("recursion limit exceeded");
    eat();
}

// Returns false with the '}' still unread, so the caller has to eat it. `first` must start as true
// and be passed back unchanged; it tells a missing comma from the start of the object.
bool Parser::next_key(bool& first, std::string& key) {
    int c = peek();
    if (c == '}') return false;
    if (c == ',' && !first) {
        eat();
        c = peek();
    } else if (c < 0) {
        fail_at_next("EOF while parsing an object");
    } else if (!first) {
        fail_at_next("expected `,` or `}`");
    }
    first = false;
    if (c == '"') {
        key = string();
        return true;
    }
    if (c == '}') fail_at_next("trailing comma");
    if (c < 0) fail_at_next("EOF while parsing a value");
    fail_at_next("key must be a string");
}

void Parser::colon() {
    int c = peek();
    if (c == ':') {
        eat();
        return;
    }
    if (c < 0) fail_at_next("EOF while parsing an object");
    fail_at_next("expected `:`");
}

// Stops in front of the value or the ']' without consuming either. In "[,1]" the comma is not
// accepted as a separator, so this returns true and the value reader rejects it.
bool Parser::next_element(bool& first) {
    int c = peek();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = peek();
    } else if (c < 0) {
        fail_at_next("EOF while parsing a list");
    } else if (!first) {
        fail_at_next("expected `,` or `]`");
    }
    first = false;
    if (c == ']') fail_at_next("trailing comma");
    if (c < 0) fail_at_next("EOF while parsing a value");
    return true;
}

// For callers that have read all the elements they expect: one more element is an error, even if
// it is well formed.
void Parser::end_array() {
    int c = peek();
    if (c == ']') {
        eat();
        return;
    }
    if (c == ',') {
        eat();
        if (peek() == ']') fail_at_next("trailing comma");
        fail_at_next("trailing characters");
    }
    if (c < 0) fail_at_next("EOF while parsing a list");
    fail_at_next("trailing characters");
}

void Parser::finish() {
    if (peek() >= 0) fail_at_next("trailing characters");
}

// Always throws. A scalar is consumed first so that the message can quote it, while an array or
// object is only named and left unread.
void Parser::invalid_type(std::string_view expected) {
    std::string what;
    int c = peek();
    if (c == 'n') {
        null();
        what = "null";
    } else if (c == 't' || c == 'f') {
        what = boolean() ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
        what = describe(number());
    } else if (c == '"') {
        what = mp::describe_str(string());
    } else if (c == '[') {
        what = "sequence";
    } else if (c == '{') {
        what = "map";
    } else {
        fail_at_next("expected value");
    }
    fail(mp::error::invalid_type(what, expected).text);
}

// Accepts a bare string or an object with that name as its single key and null as its value, such
// as "a" or {"a": null}, and returns the index of the name in `names`.
std::size_t read_unit_variant(Parser& p, std::span<const std::string_view> names) {
    auto lookup = [&](const std::string& name) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) p.fail(mp::error::unknown_variant(name, names).text);
        return static_cast<std::size_t>(it - names.begin());
    };
    char c = p.peek_value();
    if (c == '"') return lookup(p.string());
    if (c != '{') p.fail_at_next("expected value");

    p.open();
    if (p.peek_value() != '"') p.invalid_type("variant identifier");
    std::size_t index = lookup(p.string());
    p.colon();
    if (p.peek_value() != 'n') p.invalid_type("unit");
    p.null();
    p.close();
    int end = p.peek();
    if (end == '}') {
        p.eat();
        return index;
    }
    if (end < 0) p.fail("EOF while parsing an object");
    p.fail("expected value");
}

}  // namespace tamsel_proto::json

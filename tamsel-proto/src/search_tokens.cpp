/*
 * Splits search text into tokens that carry their byte ranges, and turns key:value runs into typed
 * filters. tokens() reads quoted phrases itself and passes every other run to run_token(), which
 * lower-cases key and value before filter_for() picks a parser for them. Parsers report a bad
 * value as an empty optional, and run_token() then emits an Unparsed token with the value as typed
 * instead of failing the whole search. The word tables are therefore matched in lower case only.
 */
#include <array>
#include <utility>

#include "tamsel_proto/search.hpp"
#include "text_class.hpp"

namespace tamsel_proto::search {
namespace {

// Linear search by exact match; the array size is deduced, so entries can be added without
// changing a count.
template <class T, std::size_t N>
std::optional<T> lookup(const std::pair<std::string_view, T> (&table)[N], std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return std::nullopt;
}

// Keys must be lower-case, since the value is lower-cased before the lookup. Several words may
// share one kind.
constexpr std::pair<std::string_view, HasKind> kHasValues[] = {
    {"file", HasKind::File},        {"files", HasKind::File},      {"attachment", HasKind::File},
    {"attachments", HasKind::File}, {"image", HasKind::Image},     {"images", HasKind::Image},
    {"photo", HasKind::Image},      {"photos", HasKind::Image},    {"picture", HasKind::Image},
    {"pictures", HasKind::Image},   {"link", HasKind::Link},       {"links", HasKind::Link},
    {"url", HasKind::Link},         {"urls", HasKind::Link},       {"emoji", HasKind::Emoji},
    {"reaction", HasKind::Emoji},   {"reactions", HasKind::Emoji},
};

// Read through FileKind::parse, with the same need for lower-case keys.
constexpr std::pair<std::string_view, FileKind::Value> kTypeValues[] = {
    {"image", FileKind::Image},
    {"images", FileKind::Image},
    {"photo", FileKind::Image},
    {"photos", FileKind::Image},
    {"picture", FileKind::Image},
    {"pictures", FileKind::Image},
    {"video", FileKind::Video},
    {"videos", FileKind::Video},
    {"movie", FileKind::Video},
    {"movies", FileKind::Video},
    {"audio", FileKind::Audio},
    {"sound", FileKind::Audio},
    {"music", FileKind::Audio},
    {"pdf", FileKind::Pdf},
    {"pdfs", FileKind::Pdf},
    {"doc", FileKind::Document},
    {"docs", FileKind::Document},
    {"text", FileKind::Document},
    {"document", FileKind::Document},
    {"documents", FileKind::Document},
    {"sheet", FileKind::Spreadsheet},
    {"sheets", FileKind::Spreadsheet},
    {"spreadsheet", FileKind::Spreadsheet},
    {"spreadsheets", FileKind::Spreadsheet},
    {"slides", FileKind::Slides},
    {"deck", FileKind::Slides},
    {"decks", FileKind::Slides},
    {"presentation", FileKind::Slides},
    {"presentations", FileKind::Slides},
    {"zip", FileKind::Archive},
    {"zips", FileKind::Archive},
    {"archive", FileKind::Archive},
    {"archives", FileKind::Archive},
    {"code", FileKind::Code},
    {"snippet", FileKind::Code},
    {"snippets", FileKind::Code},
    {"other", FileKind::Other},
};

// Decimal digits after at most one "+", fitting in `max`.
std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t max) {
    // "+7" is read as 7, while "+" and "++7" are rejected.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit stops long input before it can wrap. This relies on max being
        // small enough that max * 10 + 9 fits in 64 bits, as it is for the limits used below.
        if (v > max) return std::nullopt;
    }
    return v;
}

// "me" and "@me" are tested before the "@" is stripped, as they stand for the searcher and not for
// a name. "@ann" gives the name "ann", and a lone "@" gives nothing.
std::optional<Filter> from_value(const std::string& v) {
    if (v == "me" || v == "@me") return Filter{Filter::From{Who{Who::Me{}}}};
    std::string_view rest = v;
    if (!rest.empty() && rest[0] == '@') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return Filter{Filter::From{Who{Who::Name{std::string(rest)}}}};
}

// The value must not be empty, because its first character is read without a check; run_token()
// ensures this. A value without a prefix is taken as a channel.
std::optional<Filter> in_value(const std::string& v) {
    std::string_view rest = v;
    if (rest[0] == '#') {
        auto n = name(rest.substr(1));
        if (!n) return std::nullopt;
        return Filter{Filter::In{InFilter{InFilter::Channel{std::move(*n)}}}};
    }
    if (rest[0] == '@') {
        // Strips one or two "@" signs, so "@ann" and "@@ann" both give "ann", and either prefix
        // alone gives nothing.
        rest.remove_prefix(rest.size() > 1 && rest[1] == '@' ? 2 : 1);
        if (rest.empty()) return std::nullopt;
        return Filter{Filter::In{InFilter{InFilter::Person{std::string(rest)}}}};
    }
    return Filter{Filter::In{InFilter{InFilter::Channel{v}}}};
}

// F is the filter type to wrap the day in, which lets the three date keys share one parser.
template <class F>
std::optional<Filter> day_value(const std::string& v) {
    auto day = Day::parse(v);
    if (!day) return std::nullopt;
    return Filter{F{*day}};
}

// The filter that a key (lower-cased, one of the filter keys) and a non-empty lower-cased
// value give, or none.
std::optional<Filter> filter_for(std::string_view key, const std::string& v) {
    if (key == "from") return from_value(v);
    if (key == "in") return in_value(v);
    if (key == "is") {
        if (v == "thread" || v == "threads") return Filter{Filter::Threads{}};
        return std::nullopt;
    }
    if (key == "has") {
        auto kind = lookup(kHasValues, v);
        if (!kind) return std::nullopt;
        return Filter{Filter::Has{*kind}};
    }
    if (key == "type") {
        auto kind = FileKind::parse(v);
        if (!kind) return std::nullopt;
        return Filter{Filter::Type{*kind}};
    }
    if (key == "before") return day_value<Filter::Before>(v);
    if (key == "after") return day_value<Filter::After>(v);
    // Reached for "on", the one key left after the tests above. A key added to filter_key() needs
    // its own branch before this line, or its value will be parsed as a day.
    return day_value<Filter::On>(v);
}

bool filter_key(std::string_view key) {
    for (std::string_view k : {"in", "on", "is", "has", "from", "type", "after", "before"})
        if (k == key) return true;
    return false;
}

// The token of one run of non-blank characters.
Token run_token(std::string_view run, std::size_t start, std::size_t end) {
    // The minus is tested before the colon, so "-from:me" excludes the text "from:me" and is not a
    // filter. A lone "-" stays a word.
    if (run.size() > 1 && run[0] == '-') {
        return Token{start, end, Token::Exclude{std::string(run.substr(1))}};
    }
    std::size_t colon = run.find(':');
    // Without a key before the first colon the run is plain text, as in ":foo".
    if (colon == std::string_view::npos || colon == 0) {
        return Token{start, end, Token::Word{std::string(run)}};
    }
    std::string key = text::ascii_lower(run.substr(0, colon));
    // An unknown key leaves the whole run as a word, so a web address with a colon can still be
    // searched for.
    if (!filter_key(key)) return Token{start, end, Token::Word{std::string(run)}};
    std::string_view raw = run.substr(colon + 1);
    std::string v = text::lower(raw);
    std::optional<Filter> filter;
    // "from:" with no value skips the parsers and ends up as Unparsed.
    if (!v.empty()) filter = filter_for(key, v);
    if (!filter) {
        return Token{start, end, Token::Unparsed{std::move(key), std::string(raw)}};
    }
    return Token{start, end, Token::Filter{std::move(*filter)}};
}

}  // namespace

std::optional<std::string> name(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Ranges are half-open byte offsets into t, so a caller can cut a token out of the original text.
// Whitespace produces no token.
std::vector<Token> tokens(std::string_view t) {
    std::vector<Token> out;
    std::size_t p = 0;
    while (p < t.size()) {
        text::Char c = text::char_at(t, p);
        if (text::is_space(c.cp)) {
            p += c.len;
            continue;
        }
        // A quote opens a phrase only where a token starts. In from:"x y" it is part of the run,
        // which ends at the space.
        if (t[p] == '"') {
            std::size_t q = t.find('"', p + 1);
            // An unclosed quote takes the rest of the text. The token's range covers the quotes,
            // while its content leaves them out.
            std::size_t content_end = q == std::string_view::npos ? t.size() : q;
            std::size_t end = q == std::string_view::npos ? t.size() : q + 1;
            std::string_view content = text::trim(t.substr(p + 1, content_end - p - 1));
            // Quotes around nothing but whitespace yield no token, yet the position still moves
            // past them.
            if (!content.empty()) out.push_back(Token{p, end, Token::Phrase{std::string(content)}});
            p = end;
            continue;
        }
        std::size_t r = p;
        while (r < t.size()) {
            text::Char rc = text::char_at(t, r);
            if (text::is_space(rc.cp)) break;
            r += rc.len;
        }
        out.push_back(run_token(t.substr(p, r - p), p, r));
        p = r;
    }
    return out;
}

// Accepts the two day words or year, month and day in that order, separated by "-" or "/", as in
// "2024-3-5".
std::optional<Day> Day::parse(std::string_view v) {
    if (v == "today") return Day{Today{}};
    if (v == "yesterday") return Day{Yesterday{}};
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t from = 0;
    // The index runs one past the last character so that the end of the text closes the final
    // part.
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size() && v[i] != '-' && v[i] != '/') continue;
        // A fourth part is refused before it could be written past the array.
        if (count == parts.size()) return std::nullopt;
        parts[count++] = v.substr(from, i - from);
        from = i + 1;
    }
    if (count != 3) return std::nullopt;
    // Empty parts such as the middle of "2024--5" fail in decimal(). The limits are the largest
    // values the target integer types hold.
    auto year = decimal(parts[0], 0x7FFFFFFF);
    auto month = decimal(parts[1], 0xFFFFFFFF);
    auto day = decimal(parts[2], 0xFFFFFFFF);
    if (!year || !month || !day) return std::nullopt;
    if (*year < 1970 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    return Day{Date{static_cast<std::int32_t>(*year), static_cast<std::uint32_t>(*month),
                    static_cast<std::uint32_t>(*day)}};
}

std::optional<FileKind> FileKind::parse(std::string_view value) {
    auto kind = lookup(kTypeValues, value);
    if (!kind) return std::nullopt;
    return FileKind(*kind);
}

}  // namespace tamsel_proto::search

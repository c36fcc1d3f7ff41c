/*
 * The character at hand picks one recogniser, which returns a Found or nothing. On a hit the span
 * is stored before its content is scanned, so a parent comes before its children, and the walk
 * resumes after the outer range. Recognisers get the whole string and an end bound: closers must
 * lie before that end, while the checks on neighbouring characters may look past it. flatten
 * builds on scan and cuts the text into runs.
 */
#pragma once

// A literal, slow reading of the inline markup rules: every look-ahead searches afresh, every
// closing candidate is tried in turn, content is scanned by recursion, and runs are built from
// a flag per byte and a pass over all spans for every character. The tests hold the linear
// scanner and the one-sweep flattening to it on random markup.

#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/markup.hpp"
#include "text_class.hpp"

namespace markup_reference {

namespace m = tamsel_proto::markup;
namespace t = tamsel_proto::text;
constexpr std::size_t npos = std::string_view::npos;

// With rescan set, scan_into looks for further forms inside span.inner. Bracket links and emphasis
// set it; code, angle forms and bare links do not, so their content stays literal.
struct Found {
    m::Span span;
    bool rescan;
};

// False at or past the end of the string, so the end of the text counts neither as a blank nor, in
// alnum_at, as a letter. The two functions that look backwards treat the start of the text the
// same way.
inline bool space_at(std::string_view s, std::size_t i) {
    return i < s.size() && t::is_space(t::char_at(s, i).cp);
}
inline bool alnum_at(std::string_view s, std::size_t i) {
    return i < s.size() && t::is_alnum(t::char_at(s, i).cp);
}
inline bool space_before(std::string_view s, std::size_t i) {
    return i > 0 && t::is_space(t::char_before(s, i).cp);
}
inline bool alnum_before(std::string_view s, std::size_t i) {
    return i > 0 && t::is_alnum(t::char_before(s, i).cp);
}
// First occurrence of `what` at or after `from` that lies wholly before `end`.
inline std::size_t find_in(std::string_view s, std::string_view what, std::size_t from,
                           std::size_t end) {
    // Testing the first hit is enough: if it runs past `end`, each later one does too.
    std::size_t i = s.find(what, from);
    return i != npos && i + what.size() <= end ? i : npos;
}
inline bool has_line_feed(std::string_view s, std::size_t a, std::size_t b) {
    return s.substr(a, b - a).find('\n') != npos;
}
inline bool http(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

// The first '>' on the same line ends the form, whatever stands in between. An empty pair, a line
// feed inside or content that fits no kind makes the '<' plain text.
inline std::optional<Found> angle(std::string_view s, std::size_t p, std::size_t end) {
    std::size_t g = find_in(s, ">", p + 1, end);
    if (g == npos || g == p + 1 || has_line_feed(s, p, g)) return std::nullopt;
    std::string_view inner = s.substr(p + 1, g - p - 1);
    // `none` is the inner range of a form without a label: empty, and placed at the end of the
    // outer range. flatten knows mentions without visible text by it.
    m::Range outer{p, g + 1}, none{g + 1, g + 1};
    if (inner[0] == '@') {
        // The whole rest must parse as an id, so a label as in "<@id|Ana>" spoils the mention.
        auto id = tamsel_proto::ids::UserId::parse(inner.substr(1));
        if (!id) return std::nullopt;
        return Found{{m::Mark{m::Mark::User{*id}}, outer, none}, false};
    }
    if (inner.starts_with("!group:")) {
        std::string_view rest = inner.substr(7);
        std::size_t bar = rest.find('|');
        auto id = tamsel_proto::ids::GroupId::parse(rest.substr(0, bar));
        if (!id) return std::nullopt;
        // `rest` starts at p + 8, after '<' and the seven bytes of "!group:". With p = 0 and a
        // 36-byte id the bar is at 36 in `rest` and the label starts at 45. An empty label counts
        // as none.
        m::Range label = bar != npos && bar + 1 < rest.size() ? m::Range{p + 8 + bar + 1, g} : none;
        return Found{{m::Mark{m::Mark::Group{*id}}, outer, label}, false};
    }
    if (inner[0] == '!') {
        m::Broadcast to;
        if (inner == "!here")
            to = m::Broadcast::Here;
        else if (inner == "!channel")
            to = m::Broadcast::Channel;
        else if (inner == "!everyone")
            to = m::Broadcast::Everyone;
        else
            return std::nullopt;
        return Found{{m::Mark{m::Mark::Broadcast{to}}, outer, none}, false};
    }
    if (!http(inner)) return std::nullopt;
    std::size_t bar = inner.find('|');
    if (bar != npos && bar + 1 < inner.size()) {
        return Found{{m::Mark{m::Mark::Link{std::string(inner.substr(0, bar))}},
                      outer,
                      {p + 1 + bar + 1, g}},
                     false};
    }
    return Found{{m::Mark{m::Mark::Link{std::string(inner)}}, outer, {p + 1, g}}, false};
}

inline std::optional<Found> bracket(std::string_view s, std::size_t p, std::size_t end) {
    std::size_t mid = find_in(s, "](", p + 1, end);
    if (mid == npos || has_line_feed(s, p, mid)) return std::nullopt;
    std::size_t close = find_in(s, ")", mid + 2, end);
    if (close == npos) return std::nullopt;
    std::string_view url = s.substr(mid + 2, close - mid - 2);
    bool blank = false;
    // space_at decodes the character that starts at its index, so the loop has to move by whole
    // characters.
    for (std::size_t i = 0; i < url.size(); i += t::char_at(url, i).len)
        blank = blank || space_at(url, i);
    if (url.size() < 7 || !http(url) || blank || mid == p + 1) return std::nullopt;
    return Found{{m::Mark{m::Mark::Link{std::string(url)}}, {p, close + 1}, {p + 1, mid}}, true};
}

inline std::optional<Found> code(std::string_view s, std::size_t p, std::size_t end) {
    std::size_t c = find_in(s, "`", p + 1, end);
    // An empty pair is no form. In "``a``" the first backtick is thus plain and the second opens,
    // which gives 1-4.
    if (c == npos || c == p + 1 || has_line_feed(s, p, c)) return std::nullopt;
    return Found{{m::Mark{m::Mark::Code{}}, {p, c + 1}, {p + 1, c}}, false};
}

inline std::optional<Found> bare(std::string_view s, std::size_t p, std::size_t end) {
    if (alnum_before(s, p)) return std::nullopt;
    std::string_view from = s.substr(p, end - p);
    if (!http(from)) return std::nullopt;
    std::size_t e = p;
    while (e < end && s[e] != '<' && s[e] != '>' && !space_at(s, e)) e += t::char_at(s, e).len;
    while (true) {
        std::string_view link = s.substr(p, e - p);
        char last = link.back();
        std::size_t opens = 0, closes = 0;
        for (char c : link) opens += c == '(', closes += c == ')';
        if (last == ')' && opens < closes) {
            --e;
        } else if (std::string_view(".,;:!?'\"").find(last) != npos) {
            --e;
        } else {
            break;
        }
    }
    std::string_view link = s.substr(p, e - p);
    std::size_t sep = link.find("://");
    std::string_view after = link.substr(sep + 3);
    if (after.substr(0, after.find("://")).empty()) return std::nullopt;
    return Found{{m::Mark{m::Mark::Link{std::string(link)}}, {p, e}, {p, e}}, false};
}

inline std::optional<Found> delimiter(std::string_view s, std::size_t p, std::size_t end,
                                      std::string_view d, m::Mark mark) {
    std::size_t n = d.size();
    bool single = n == 1;
    if (s.substr(p, end - p).substr(0, n) != d) return std::nullopt;
    std::size_t q = p + n;
    // The bound here is the size of the string and not `end`, since the next character counts as a
    // neighbour even outside the range.
    if (q >= s.size() || space_at(s, q)) return std::nullopt;
    // Keeps snake_case_name plain. Double delimiters may open inside a word, as in
    // snake**case**name.
    if (single && alnum_before(s, p)) return std::nullopt;
    // Tries closers from left to right. In "*a*b *c*" the star at 2 is refused because a letter
    // follows, the one at 5 because a blank precedes it, and the one at 7 closes, giving 0-8. The
    // search for a line feed starts at q each time, so no closer on a later line is accepted.
    for (std::size_t from = q;;) {
        std::size_t c = find_in(s, d, from, end);
        if (c == npos || has_line_feed(s, q, c)) return std::nullopt;
        bool rejected = c == q || space_before(s, c) ||
                        (single && c + 1 < s.size() && (alnum_at(s, c + 1) || s[c + 1] == d[0]));
        if (!rejected) return Found{{mark, {p, c + n}, {q, c}}, true};
        from = c + n;
    }
}

inline std::optional<Found> emphasis(std::string_view s, std::size_t p, std::size_t end) {
    using M = m::Mark;
    // Double delimiters go first, or "**b**" would be read as single stars. One that finds no
    // closer falls through to its single form: "**a*" becomes italic 0-4 with "*a" as content.
    if (auto f = delimiter(s, p, end, "**", M{M::Bold{}})) return f;
    if (auto f = delimiter(s, p, end, "~~", M{M::Strike{}})) return f;
    if (auto f = delimiter(s, p, end, "*", M{M::Italic{}})) return f;
    if (auto f = delimiter(s, p, end, "_", M{M::Italic{}})) return f;
    return delimiter(s, p, end, "~", M{M::Strike{}});
}

inline void scan_into(std::string_view s, std::size_t start, std::size_t end,
                      std::vector<m::Span>& out) {
    std::size_t p = start;
    while (p < end) {
        std::optional<Found> f;
        switch (s[p]) {
            case '<':
                f = angle(s, p, end);
                break;
            case '[':
                f = bracket(s, p, end);
                break;
            case '`':
                f = code(s, p, end);
                break;
            case 'h':
                f = bare(s, p, end);
                break;
            case '*':
            case '_':
            case '~':
                f = emphasis(s, p, end);
                break;
            default:
                break;
        }
        if (!f) {
            p += t::char_at(s, p).len;
            continue;
        }
        out.push_back(f->span);
        // The inner end bounds the closers too. In "***x***" bold takes 0-6 with "*x" inside, and
        // that star finds no closer before 4.
        if (f->rescan) scan_into(s, f->span.inner.start, f->span.inner.end, out);
        p = f->span.outer.end;
    }
}

inline std::vector<m::Span> scan(std::string_view s, std::size_t start, std::size_t end) {
    std::vector<m::Span> out;
    scan_into(s, start, end, out);
    return out;
}

inline std::vector<m::Run> flatten(std::string_view s) {
    std::vector<m::Span> spans = scan(s, 0, s.size());
    // True for bytes that are not shown: delimiters, brackets, addresses behind a label and whole
    // mentions without one.
    std::vector<bool> hidden(s.size(), false);
    for (const m::Span& sp : spans) {
        if (sp.inner.empty()) {
            for (std::size_t i = sp.outer.start; i < sp.outer.end; ++i) hidden[i] = true;
            continue;
        }
        for (std::size_t i = sp.outer.start; i < sp.inner.start; ++i) hidden[i] = true;
        for (std::size_t i = sp.inner.end; i < sp.outer.end; ++i) hidden[i] = true;
    }
    std::vector<m::Run> runs;
    std::size_t p = 0;
    while (p < s.size()) {
        const m::Span* empty_here = nullptr;
        for (const m::Span& sp : spans)
            if (sp.outer.start == p && sp.inner.empty()) empty_here = &sp;
        // A mention without a label becomes a run with empty text and its own mark alone; marks
        // around it, such as bold, are dropped.
        if (empty_here) {
            runs.push_back(m::Run{{}, {empty_here->mark}});
            p = empty_here->outer.end;
            continue;
        }
        std::size_t len = t::char_at(s, p).len;
        if (!hidden[p]) {
            // Spans list parents first, so the marks run from the outermost inwards.
            std::vector<m::Mark> marks;
            for (const m::Span& sp : spans)
                if (sp.inner.start <= p && p < sp.inner.end) marks.push_back(sp.mark);
            if (!runs.empty() && !runs.back().text.empty() && runs.back().marks == marks) {
                runs.back().text.append(s.substr(p, len));
            } else {
                runs.push_back(m::Run{std::string(s.substr(p, len)), std::move(marks)});
            }
        }
        p += len;
    }
    return runs;
}

}  // namespace markup_reference

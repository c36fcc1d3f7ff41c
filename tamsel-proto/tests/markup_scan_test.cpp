/*
 * Holds the inline scanner to its rules in two ways. Tables pair short texts with spans written
 * out by hand, while the random and long texts are scanned by both the scanner and
 * markup_reference, and the two results must agree. Before that comparison expect_well_formed
 * checks that the spans of a whole text nest properly and lie on character boundaries. A change of
 * the markup rules therefore has to go into the scanner and the reference together.
 */
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "markup_corpora.hpp"
#include "markup_describe.hpp"
#include "markup_reference.hpp"
#include "tamsel_proto/markup.hpp"
#include "text_class.hpp"

namespace markup_scan_test {

namespace {

using markup_describe::describe_all;
namespace m = tamsel_proto::markup;

constexpr const char* kUuid = "0190f3c2-7e1a-7c3b-9d2e-1a2b3c4d5e6f";
const std::string kU = kUuid;

std::vector<m::Span> scan_all(std::string_view text) {
    std::vector<m::Span> out;
    m::scan(text, 0, text.size(), out);
    return out;
}

// Each expected string gives the mark, the outer range and the inner range in byte offsets. Spans
// are listed by their start, a parent before the spans inside it.
struct Case {
    std::string text;
    std::vector<std::string> spans;
};

TEST(Scan, Emphasis) {
    // The form that opens first wins: in "*`a*`" the star closes at 3, inside what would be code,
    // and the backtick left in the content finds no partner. Offsets count bytes, so a single
    // two-byte letter between stars gives 0-4. Such letters also count as letters next to a star
    // and keep it from opening or closing.
    const std::vector<Case> cases = {
        // A delimiter opens only before a non-blank and closes only after one.
        Case{"", {}},
        Case{"**bold**", {"bold 0-8 2-6"}},
        Case{"*it *", {}},
        Case{"* it*", {}},
        Case{"snake_case_name", {}},
        Case{"snake*case*name", {}},
        Case{"snake**case**name", {"bold 5-13 7-11"}},
        Case{"**a\nb**", {}},
        Case{"**a *b* c**", {"bold 0-11 2-9", "italic 4-7 5-6"}},
        Case{"~a~ ~~b~~", {"strike 0-3 1-2", "strike 4-9 6-7"}},
        Case{"_a_", {"italic 0-3 1-2"}},
        Case{"**a*", {"italic 0-4 1-3"}},
        Case{"__a__", {"italic 0-5 1-4"}},
        Case{"*a*b *c*", {"italic 0-8 1-7"}},
        Case{"*a **b", {}},
        Case{"***x***", {"bold 0-6 2-4"}},
        Case{"_a*_", {"italic 0-4 1-3"}},
        Case{"*\xC3\xA9*", {"italic 0-4 1-3"}},
        Case{"\xC3\xA9*a*", {}},
        Case{"*a*\xC3\xA9", {}},
        Case{"x\xC2\xA0*a*", {"italic 3-6 4-5"}},
        Case{"*`a*`", {"italic 0-4 1-3"}}};
    for (const Case& c : cases)
        EXPECT_EQ(describe_all(scan_all(c.text)), c.spans) << "text: " << c.text;
}

TEST(Scan, CodeAndLinks) {
    const std::vector<Case> cases = {
        Case{"`a` `**b**`", {"code 0-3 1-2", "code 4-11 5-10"}},
        Case{"``", {}},
        Case{"``a``", {"code 1-4 2-3"}},
        Case{"`a\nb`", {}},
        Case{"[label](http://x.io)", {"link(http://x.io) 0-20 1-6"}},
        Case{"[**a** b](https://x.io/p)", {"link(https://x.io/p) 0-25 1-8", "bold 1-6 3-4"}},
        Case{"[a](ftp://x.io)", {}},
        Case{"[](http://x.io)", {"link(http://x.io) 3-14 3-14"}},
        Case{"[a](http://x y)", {"link(http://x) 4-12 4-12"}},
        Case{"[a](http://)", {"link(http://) 0-12 1-2"}},
        Case{"[a\nb](http://x.io)", {"link(http://x.io) 6-17 6-17"}},
        Case{"[[a](http://x.io)", {"link(http://x.io) 0-17 1-3"}},
        Case{"[see http://x.io](http://y.io)",
             {"link(http://y.io) 0-30 1-16", "link(http://x.io) 5-16 5-16"}},
        Case{"see http://x.io. ok", {"link(http://x.io) 4-15 4-15"}},
        Case{"(http://x.io)", {"link(http://x.io) 1-12 1-12"}},
        Case{"http://x.io/a_(b)", {"link(http://x.io/a_(b)) 0-17 0-17"}},
        Case{"http://x.io?!\"'", {"link(http://x.io) 0-11 0-11"}},
        Case{"http://x<y", {"link(http://x) 0-8 0-8"}},
        Case{"http://", {}},
        Case{"http://.", {}},
        Case{"http://://x", {}},
        Case{"http://a://b", {"link(http://a://b) 0-12 0-12"}},
        Case{"ahttp://x", {}},
        Case{"HTTP://x", {}},
        Case{"\xC3\xA9http://x", {}},
        Case{"<http://x|>", {"link(http://x|) 0-11 1-10"}},
        Case{"<http://x|site>", {"link(http://x) 0-15 10-14"}},
        Case{"<http://x y>", {"link(http://x y) 0-12 1-11"}},
        Case{"<http://x\n>", {"link(http://x) 1-9 1-9"}},
        Case{"<ftp://x>", {}},
        Case{"<<http://x>", {"link(http://x) 1-11 2-10"}}};
    for (const Case& c : cases)
        EXPECT_EQ(describe_all(scan_all(c.text)), c.spans) << "text: " << c.text;
}

TEST(Scan, Mentions) {
    // "<@", 36 bytes of id and ">" make 39 bytes, and the empty inner range sits at 39-39. Braces
    // or an upper-case URN prefix around the id still give the same user, printed in lower case. A
    // digit outside the hexadecimal ones, a URN without hyphens or a label on a user mention
    // leaves plain text.
    const std::vector<Case> cases = {
        Case{"<@" + kU + ">", {"user(" + kU + ") 0-39 39-39"}},
        Case{"<@{" + kU + "}>", {"user(" + kU + ") 0-41 41-41"}},
        Case{"<@URN:uuid:0190F3C2-7E1A-7C3B-9D2E-1A2B3C4D5E6F>", {"user(" + kU + ") 0-48 48-48"}},
        Case{"<@urn:uuid:0190f3c27e1a7c3b9d2e1a2b3c4d5e6f>", {}},
        Case{"<@0190f3c2-7e1a-7c3b-9d2e-1a2b3c4d5e6g>", {}},
        Case{"<@" + kU + "|Ana>", {}},
        Case{"<!here> <!channel> <!everyone>",
             {"here 0-7 7-7", "channel 8-18 18-18", "everyone 19-30 30-30"}},
        Case{"<!Here> <!here >", {}},
        Case{"<!group:" + kU + "|design>", {"group(" + kU + ") 0-52 45-51"}},
        Case{"<!group:" + kU + ">", {"group(" + kU + ") 0-45 45-45"}},
        Case{"<!group:" + kU + "|>", {"group(" + kU + ") 0-46 46-46"}},
        Case{"<!group:nope|design>", {}},
        Case{"**<@" + kU + ">**", {"bold 0-43 2-41", "user(" + kU + ") 2-41 41-41"}}};
    for (const Case& c : cases)
        EXPECT_EQ(describe_all(scan_all(c.text)), c.spans) << "text: " << c.text;
}

TEST(Scan, NeighboursOutsideTheRangeCount) {
    std::vector<m::Span> out;
    // The range leaves out the x at 0, yet it still counts as the neighbour of the star at 1 and
    // keeps it from opening.
    m::scan("x*y*", 1, 4, out);
    EXPECT_TRUE(out.empty());
    // Blanks surround the range here, so the pair holds. Its closer is the last byte of the range,
    // and the offsets count from the start of the text, not from the start of the range.
    m::scan("x *y* z", 2, 5, out);
    EXPECT_EQ(describe_all(out), (std::vector<std::string>{"italic 2-5 3-4"}));
    out.clear();
    // An empty range, and one whose start lies past its end, must both give nothing.
    m::scan("**a**", 3, 3, out);
    m::scan("**a**", 4, 2, out);
    EXPECT_TRUE(out.empty());
}

// The alphabet leans on the characters that open, close and break forms, with a few
// multi-byte, white-space and ill-formed characters among them.
std::string random_markup(std::mt19937& rng) {
    // Repeats set the weight of a piece: the blank stands three times, "a" twice. Pieces are
    // joined without gaps, so two of them can form a third, as "*" and "*" do. The byte FF never
    // occurs in valid UTF-8, and E2 80 is the beginning of a three-byte character that the next
    // piece may leave incomplete.
    static const std::vector<std::string> pieces = {"*",       "**",       "_",
                                                    "~",       "~~",       "`",
                                                    "[",       "]",        "(",
                                                    ")",       "](",       "<",
                                                    ">",       "|",        "@",
                                                    "!",       "<@",       "<!",
                                                    "!group:", "here",     "h",
                                                    "http://", "https://", "://",
                                                    " ",       " ",        " ",
                                                    "\n",      "a",        "a",
                                                    "x",       "1",        ".",
                                                    ",",       "\xC3\xA9", "\xC2\xA0",
                                                    "\xFF",    "\xE2\x80", "\xF0\x9F\x98\x80",
                                                    kUuid,     "\t"};
    // Zero pieces is a possible draw, so the empty text can come up too.
    std::uniform_int_distribution<std::size_t> len(0, 40);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string s;
    for (std::size_t i = len(rng); i > 0; --i) s += pieces[pick(rng)];
    return s;
}

// Checks the shape of a result without knowing which forms the text holds: the ranges, the order
// of the spans and their nesting. The ASSERT macros need a void function and leave only this one,
// so after a failure here the calling test still goes on to its own comparison.
void expect_well_formed(std::string_view text, std::size_t start, std::size_t end,
                        const std::vector<m::Span>& spans) {
    namespace t = tamsel_proto::text;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const m::Span& s = spans[i];
        ASSERT_LE(start, s.outer.start);
        ASSERT_LE(s.outer.start, s.inner.start);
        ASSERT_LE(s.inner.start, s.inner.end);
        ASSERT_LE(s.inner.end, s.outer.end);
        ASSERT_LE(s.outer.end, end);
        // An offset inside a multi-byte character would cut it in two when a caller takes the
        // substring.
        for (std::size_t b : {s.outer.start, s.outer.end, s.inner.start, s.inner.end}) {
            ASSERT_TRUE(t::is_boundary(text, b)) << b;
        }
        // An empty inner range has one allowed place, the end of the outer range. Mentions without
        // a label put it there.
        if (s.inner.empty()) {
            ASSERT_EQ(s.inner.start, s.outer.end);
        }
        if (i == 0) continue;
        // Starts rise strictly, so two spans never begin at the same byte. The check below can
        // then look one way only: an earlier span may enclose a later one or end before it, but
        // cannot lie inside it.
        ASSERT_GT(s.outer.start, spans[i - 1].outer.start);
        for (std::size_t k = 0; k < i; ++k) {
            const m::Span& a = spans[k];
            // Being inside the outer range is not enough: a nested span must keep to the inner
            // range, clear of delimiters and addresses. Nothing fits into a mention without a
            // label, as its inner range is empty.
            bool nested = a.inner.start <= s.outer.start && s.outer.end <= a.inner.end;
            bool disjoint = a.outer.end <= s.outer.start;
            ASSERT_TRUE(nested || disjoint) << k << " and " << i;
        }
    }
}

// A random stretch of `text` between two character boundaries, as the recursion and the
// composer hand one over; none when a chosen end falls inside a character.
std::optional<std::pair<std::size_t, std::size_t>> random_stretch(const std::string& text,
                                                                  std::mt19937& rng) {
    // The size itself can be drawn, so a stretch may reach the end of the text. Equal ends give an
    // empty stretch, which is tested like the others.
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    std::size_t a = at(rng), b = at(rng);
    if (a > b) std::swap(a, b);
    if (!tamsel_proto::text::is_boundary(text, a) || !tamsel_proto::text::is_boundary(text, b))
        return std::nullopt;
    return std::pair{a, b};
}

TEST(Scan, RandomMarkupMatchesReference) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    // The trace below also prints the text, so it can be copied into a table.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 4000; ++round) {
        std::string text = random_markup(rng);
        SCOPED_TRACE("text: " + text);
        std::vector<m::Span> spans = scan_all(text);
        expect_well_formed(text, 0, text.size(), spans);
        ASSERT_EQ(describe_all(spans), describe_all(markup_reference::scan(text, 0, text.size())));
        // Runs are compared for whole texts only, since flatten takes no range.
        ASSERT_EQ(describe_all(m::flatten(text)), describe_all(markup_reference::flatten(text)));

        // A stretch inside the text, as the recursion and the composer hand it over.
        const auto stretch = random_stretch(text, rng);
        if (!stretch) continue;
        const auto [a, b] = *stretch;
        std::vector<m::Span> part;
        // Passes the full text with bounds and not a substring: the characters just outside the
        // stretch help to decide what opens and closes. Both results then use offsets of the full
        // text and compare directly.
        m::scan(text, a, b, part);
        expect_well_formed(text, a, b, part);
        ASSERT_EQ(describe_all(part), describe_all(markup_reference::scan(text, a, b)))
            << a << ".." << b;
    }
}

// The benchmark's texts, cut short enough for the reference, whole and block by block as the
// views scan them: the shortcuts the scanner takes over long plain stretches and over openers
// that can no longer close must find what the literal reading finds.
TEST(Scan, BenchmarkTextsMatchReference) {
    // Each text is cut at exactly 3000 bytes, so it may end in the middle of a word or a form.
    auto texts = markup_corpora::inputs(3000);
    // Added here because inputs() does not hold it. In this text the next star comes after a line
    // feed, so it cannot close the one before it.
    texts.emplace("star_x_paragraphs", markup_corpora::star_x_paragraphs(3000));
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        std::vector<m::Span> spans = scan_all(text);
        expect_well_formed(text, 0, text.size(), spans);
        ASSERT_EQ(describe_all(spans), describe_all(markup_reference::scan(text, 0, text.size())));
        // Scans each paragraph within its own bounds, where a closer in a later block is out of
        // reach. Other kinds of block are passed over here and covered by the scan of the whole
        // text above.
        for (const m::Block& b : m::blocks(text)) {
            if (const auto* p = std::get_if<m::Block::Paragraph>(&b.value)) {
                std::vector<m::Span> part;
                m::scan(text, p->range.start, p->range.end, part);
                ASSERT_EQ(describe_all(part),
                          describe_all(markup_reference::scan(text, p->range.start, p->range.end)));
            }
        }
    }
}

// Long lines of mostly plain words with openers and closers strewn in, so that forms and
// openers that never close fall on every place of the scanner's sixteen-byte steps, and an
// opener's last closer comes anywhere in the line.
TEST(Scan, LongRandomLinesMatchReference) {
    // The first three pieces must stay plain words, because `pick(rng) % 3` below chooses among
    // them. New pieces belong after them.
    static const std::vector<std::string> pieces = {"word ",    "other ",
                                                    "the ",     "x",
                                                    "  ",       "\n",
                                                    "*",        "**",
                                                    "_",        "~",
                                                    "~~",       "`",
                                                    "<",        ">",
                                                    "[",        "](",
                                                    ")",        "|",
                                                    "h",        "http://a.b/c ",
                                                    "<!here>",  "<@" + kU + ">",
                                                    "\xC3\xA9", "\xFF",
                                                    "a_b",      "*x",
                                                    " *x",      " _x",
                                                    " ~x",      " **x"};
    std::mt19937 rng(20261217);
    // Lines are built from 20 to 400 pieces, far longer than those of random_markup, but only a
    // piece or a join that holds "\n" ends a line.
    std::uniform_int_distribution<std::size_t> len(20, 400);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> plain(0, 3);
    // Even rounds take a plain word whenever plain(rng) is 1, 2 or 3, and draw from the full list
    // on 0. Odd rounds draw from the full list each time, which packs the openers much closer.
    for (int round = 0; round < 600; ++round) {
        std::string text;
        for (std::size_t i = len(rng); i > 0; --i) {
            // Three pieces in four are words: openers come in sparse and dense stretches.
            text += plain(rng) != 0 && round % 2 == 0 ? pieces[pick(rng) % 3] : pieces[pick(rng)];
        }
        SCOPED_TRACE("text: " + text);
        std::vector<m::Span> spans = scan_all(text);
        expect_well_formed(text, 0, text.size(), spans);
        ASSERT_EQ(describe_all(spans), describe_all(markup_reference::scan(text, 0, text.size())));
        const auto stretch = random_stretch(text, rng);
        // Skips only the check on a part of the text; the whole text has been compared by then.
        if (!stretch) continue;
        const auto [a, b] = *stretch;
        std::vector<m::Span> part;
        m::scan(text, a, b, part);
        ASSERT_EQ(describe_all(part), describe_all(markup_reference::scan(text, a, b)))
            << a << ".." << b;
    }
}

}  // namespace

}  // namespace markup_scan_test

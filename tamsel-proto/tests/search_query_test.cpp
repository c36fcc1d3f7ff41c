/*
 * Pins how search text becomes a query and how the query's terms are applied. It follows the text
 * from splitting into lower-case terms, through sorting those into words, phrases, exclusions and
 * filters, to the highlighted terms and the matching of one word against one term. Two further
 * parts stand beside that: cutting a byte range out of the search text, and choosing a file kind
 * from a MIME type and a name. Non-ASCII text is written as UTF-8 escapes.
 */
#include <gtest/gtest.h>

#include "tamsel_proto/search.hpp"

namespace search_query_test {

namespace {

namespace s = tamsel_proto::search;
using Terms = std::vector<std::string>;

TEST(Terms, SplitAtEveryNonAlphanumeric) {
    EXPECT_EQ(s::terms("co-op Don't snake_case"), (Terms{"co", "op", "don", "t", "snake", "case"}));
    // Lower-casing covers accented letters, and the emoji separates terms. The half sign (C2 BD)
    // counts as alphanumeric and stays attached to `x2`.
    EXPECT_EQ(s::terms("\xC3\x89T\xC3\x89 \xF0\x9F\x98\x80x2\xC2\xBD"),
              (Terms{"\xC3\xA9t\xC3\xA9", "x2\xC2\xBD"}));
    // A byte that is not valid UTF-8 acts as a separator. The literal is split in two because `b`
    // is a hex digit and would otherwise be read as part of the escape; other literals here are
    // split for the same reason.
    EXPECT_EQ(s::terms("a\xFF"
                       "b"),
              (Terms{"a", "b"}));
    EXPECT_EQ(s::terms("-- ..."), Terms{});
}

TEST(Query, EmptyWhenNothingToSearchFor) {
    // Filters with an unknown or empty value, and words, phrases or exclusions without a letter or
    // digit, leave no trace: the result equals a default query.
    for (std::string text : {"", "  \t", "has:foo in: on:someday", "- \"...\" -!!"})
        EXPECT_EQ(s::Query::parse(text), s::Query{}) << text;
}

TEST(Query, CollectsWordsPhrasesExclusionsAndFilters) {
    // A quoted text with a single term, "solo", joins the plain words. Repeated `from:` filters
    // are all kept, but `has:link has:links` and `type:pdf type:pdfs` each collapse to one entry.
    // For `on:` the last value wins, so 2024-01-05 replaces today. Channel names are lower-cased.
    s::Query q = s::Query::parse(
        "hello \"big plan\" \"solo\" -budget from:me from:me has:link has:links type:pdf "
        "type:pdfs on:today on:2024-01-05 in:#Design in:@ana before:yesterday is:threads");
    EXPECT_EQ(q.words, (Terms{"hello", "solo"}));
    EXPECT_EQ(q.phrases, (std::vector<Terms>{{"big", "plan"}}));
    EXPECT_EQ(q.excluded, (std::vector<Terms>{{"budget"}}));
    EXPECT_EQ(q.from, (std::vector<s::Who>{{s::Who::Me{}}, {s::Who::Me{}}}));
    EXPECT_EQ(q.within, (std::vector<s::InFilter>{{s::InFilter::Channel{"design"}},
                                                  {s::InFilter::Person{"ana"}}}));
    EXPECT_EQ(q.has, (std::vector<s::HasKind>{s::HasKind::Link}));
    EXPECT_EQ(q.kinds, (std::vector<s::FileKind>{s::FileKind::Pdf}));
    EXPECT_EQ(q.on, (s::Day{s::Day::Date{2024, 1, 5}}));
    EXPECT_EQ(q.before, (s::Day{s::Day::Yesterday{}}));
    EXPECT_EQ(q.after, std::nullopt);
    EXPECT_TRUE(q.threads_only);
}

TEST(Query, TermsOfWordsPhrasesAndExclusions) {
    // The same text lands differently by its marking: bare it becomes two separate words, while
    // quoted or excluded its two terms stay together as one group.
    s::Query q = s::Query::parse("Co-Op \"Co-Op\" -Co-Op \"!!\" -!! - -x");
    EXPECT_EQ(q.words, (Terms{"co", "op"}));
    EXPECT_EQ(q.phrases, (std::vector<Terms>{{"co", "op"}}));
    EXPECT_EQ(q.excluded, (std::vector<Terms>{{"co", "op"}, {"x"}}));
}

TEST(Query, Highlights) {
    // Highlights combine words and phrase terms, sorted and without duplicates; the excluded `d`
    // and the `from:` value stay out. Sorting follows the bytes, which puts "é" (C3 A9) after
    // "zebra".
    EXPECT_EQ(s::Query::parse("b a b \"a c\" -d from:e").highlights(), (Terms{"a", "b", "c"}));
    EXPECT_EQ(s::Query::parse("Zebra apple \xC3\xA9t\xC3\xA9").highlights(),
              (Terms{"apple", "zebra", "\xC3\xA9t\xC3\xA9"}));
}

TEST(MatchesTerm, PrefixOrStem) {
    struct Row {
        std::string word;
        std::string term;
        bool matches;
    };
    // A word matches if it begins with the term, ignoring case, or if both reduce to the same
    // stem: "tested" and "testing" meet at "test". The prefix rule works one way only, so "tes"
    // does not match "testing". Short stems are refused, with length counted in characters: "éé"
    // is four bytes but two characters and fails, while "ééé" passes.
    const std::vector<Row> rows = {
        {"Testing", "test", true},
        {"tested", "testing", true},
        {"box", "boxes", true},
        {"use", "uses", true},
        {"quick", "quickly", true},
        {"play", "player", true},
        {"ax", "axes", false},
        {"be", "bed", false},
        {"tes", "testing", false},
        {"\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9"
         "ed",
         false},
        {"\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9"
         "ed",
         true},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(s::matches_term(row.word, row.term), row.matches) << row.word << " " << row.term;
}

TEST(Without, CutsAndClosesTheGap) {
    struct Row {
        std::string text;
        std::size_t start, end;
        std::string result;
    };
    // Start and end are byte offsets, the end exclusive. Whitespace on both sides of the cut
    // shrinks to one plain space, or to nothing at either end of the text. This includes the
    // no-break space (C2 A0) and the ideographic space (E3 80 80). An end past the text, such as
    // 99, counts as the end of the text.
    const std::vector<Row> rows = {
        {"from:ana budget", 0, 8, "budget"},
        {"budget from:ana", 7, 15, "budget"},
        {"a  type:pdf   b", 3, 11, "a b"},
        {"type:pdf", 0, 8, ""},
        {"a\xC2\xA0x\xE3\x80\x80"
         "b",
         3, 4, "a b"},
        {"a x", 2, 99, "a"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(s::without(row.text, row.start, row.end), row.result) << row.text;
}

TEST(Without, LeavesTheTextWhenTheRangeDoesNotFit) {
    // A range kept from an older text can point past it, run backwards or split a character.
    const std::string text = "caf\xC3\xA9 x";
    // The text is 7 bytes long and its "é" takes bytes 3 and 4. So 9 starts past the end, 5 to 3
    // runs backwards, and offset 4 falls inside the character, once as a start and once as an end.
    for (auto [start, end] :
         std::vector<std::pair<std::size_t, std::size_t>>{{9, 12}, {5, 3}, {4, 7}, {0, 4}})
        EXPECT_EQ(s::without(text, start, end), text) << start << ".." << end;
    EXPECT_EQ(s::without(text, 6, 7), "caf\xC3\xA9");
}

TEST(FileKind, OfMimeTypeAndName) {
    struct Row {
        std::string mime;
        std::string name;
        s::FileKind kind;
    };
    // A specific MIME type beats the name, so image/png wins over ".PDF" and video/mp4 over ".ts".
    // With a generic or empty type the extension decides, in either case of letters. Plain text
    // becomes a document only when the extension says nothing more exact. The MIME type itself is
    // case-sensitive: "Image/PNG" is not recognized.
    const std::vector<Row> rows = {
        {"image/png", "scan.PDF", s::FileKind::Image},
        {"application/octet-stream", "Report.PDF", s::FileKind::Pdf},
        {"text/plain", "notes.json", s::FileKind::Code},
        {"text/plain", "README", s::FileKind::Document},
        {"", "backup.tar.gz", s::FileKind::Archive},
        {"", "clip.ts", s::FileKind::Code},
        {"video/mp4", "clip.ts", s::FileKind::Video},
        {"", "deck.KEY", s::FileKind::Slides},
        {"", "data.csv", s::FileKind::Spreadsheet},
        {"audio/ogg", "x", s::FileKind::Audio},
        {"application/pdf", "x", s::FileKind::Pdf},
        {"application/octet-stream", "name.", s::FileKind::Other},
        {"Image/PNG", "photo", s::FileKind::Other},
    };
    for (const Row& row : rows)
        EXPECT_EQ(s::FileKind::of(row.mime, row.name), row.kind) << row.mime << " " << row.name;
}

}  // namespace

}  // namespace search_query_test

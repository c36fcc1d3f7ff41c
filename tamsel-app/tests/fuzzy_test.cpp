#include "ui/fuzzy/fuzzy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fuzzy_test {

namespace {

using tamsel::ui::fuzzy::Match;
using tamsel::ui::fuzzy::Range;
using tamsel::ui::fuzzy::score;

struct Case {
    std::string label;
    std::string query;
    std::optional<Match> expected;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(score(c.query, c.label), c.expected)
            << "label \"" << c.label << "\" query \"" << c.query << "\"";
}

TEST(FuzzyScore, WorkedValues) {
    expect_cases({
        {"general", "gen", Match{190, {{0, 3}}}},
        {"general", "General", Match{270, {{0, 7}}}},
        {"general", "ral", Match{51, {{4, 7}}}},
        {"team-dev", "dev", Match{155, {{5, 8}}}},
        {"ab b", "b", Match{137, {{3, 4}}}},
        {"abc", "b", Match{44, {{1, 2}}}},
        {"general lounge", "gl", Match{82, {{0, 1}, {8, 9}}}},
        {"general", "gnl", Match{16, {{0, 1}, {2, 3}, {6, 7}}}},
    });
}

TEST(FuzzyScore, QueryLosesBlanksSignsAndCase) {
    for (std::string label : {"general", "team-general", "the general lounge", "g-e-n-e-r-a-l"})
        EXPECT_EQ(score(" \t#General\u3000 ", label), score("general", label)) << label;
    // Blanks anywhere go, no-break and ideographic ones included.
    EXPECT_EQ(score("gen\u00a0er al", "general"), (Match{270, {{0, 7}}}));
    // Signs further in stay and are searched for.
    EXPECT_EQ(score("#dev#", "dev#"), (Match{240, {{0, 4}}}));
}

TEST(FuzzyScore, NothingToSearchForMatchesEveryLabel) {
    for (std::string query : {"", "   ", "@", "#", "@#@@#", " \t@#\u2003"})
        for (std::string label : {"", "general", "  "})
            EXPECT_EQ(score(query, label), Match{}) << "\"" << query << "\" \"" << label << "\"";
    // The blank stops the stripping, so this searches for "#x".
    EXPECT_EQ(score("@ #x", "x"), std::nullopt);
    EXPECT_EQ(score("@ #x", "a#x"), (Match{49, {{1, 3}}}));
}

TEST(FuzzyScore, RangesPointIntoTheLabelsOwnBytes) {
    expect_cases({
        // Folded for matching, but the ranges cover the label's two-byte letters.
        {"\u00c9mile Zola", "\u00e9z", Match{82, {{0, 2}, {7, 8}}}},
        {"\u00c9mile Zola", "\u00c9Z", Match{82, {{0, 2}, {7, 8}}}},
        {"\u0141\u00f3d\u017a", "D\u0179", Match{48, {{4, 7}}}},
        // U+0130 folds to the first character of its mapping, "i" ...
        {"\u0130stanbul", "ist", Match{190, {{0, 4}}}},
        // ... while in the query it becomes "i" and a combining dot above.
        {"i\u0307x", "\u0130", Match{180, {{0, 3}}}},
        {"\u0130stanbul", "\u0130", std::nullopt},
        // Greek capitals fold, and a final sigma is not special.
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", Match{240, {{0, 8}}}},
    });
}

TEST(FuzzyScore, WordStartsFollowWhatIsNotALetterOrNumber) {
    expect_cases({
        {"a-b", "b", Match{138, {{2, 3}}}},
        {"a_b", "b", Match{138, {{2, 3}}}},
        {"a.b", "b", Match{138, {{2, 3}}}},
        {"a/b", "b", Match{138, {{2, 3}}}},
        {"a b", "b", Match{138, {{2, 3}}}},
        // Digits, other scripts and other numerals do not start a word, nor does a capital.
        {"a1b", "b", Match{43, {{2, 3}}}},
        {"\u03b1b", "b", Match{44, {{2, 3}}}},
        {"\u00bdb", "b", Match{44, {{2, 3}}}},
        {"CommandBar", "bar", Match{48, {{7, 10}}}},
        // A leading blank in the label shifts every index.
        {" general", "gen", Match{159, {{1, 4}}}},
        // The word-start occurrence later on wins over the earlier mid-word one.
        {"xdev dev", "dev", Match{155, {{5, 8}}}},
    });
}

TEST(FuzzyScore, LongerQueriesAndMissingLettersDoNotMatch) {
    expect_cases({
        {"general", "generals", std::nullopt},
        {"", "a", std::nullopt},
        {"general", "gz", std::nullopt},
        // Equal length, but not the same letters: no subsequence can help.
        {"ba", "ab", std::nullopt},
    });
}

TEST(FuzzyScore, SubsequenceMergesTouchingRanges) {
    // "e" directly follows "g", "l" of "lounge" starts a word: 16 + 1 + 5 + 16, less half of
    // the six letters passed over, less nothing for the start.
    expect_cases({{"general lounge", "gel", Match{35, {{0, 2}, {8, 9}}}}});
}

TEST(FuzzyScore, MalformedBytesAreOneReplacementCharacterEach) {
    expect_cases({
        // The lone byte is one character, not a letter: "b" after it starts a word.
        {"a\xff"
         "b",
         "b", Match{138, {{2, 3}}}},
        // A cut three-byte sequence is one character of two bytes.
        {"\xe2\x82x", "x", Match{139, {{2, 3}}}},
        {"ab\xc3", "b", Match{44, {{1, 2}}}},
        // A malformed query character matches a malformed label character, or U+FFFD itself.
        {"a\xff"
         "b",
         "\xfe", Match{44, {{1, 2}}}},
        {"a\ufffd", "\xfe", Match{44, {{1, 4}}}},
    });
}

}  // namespace

}  // namespace fuzzy_test

/*
 * Checks how UTF-8 text is stepped through, classified and lower-cased, including text that is not
 * valid UTF-8. The first test walks each sample forwards and backwards and expects the same
 * character lengths both ways.
 */
#include <gtest/gtest.h>

#include "text_class.hpp"

namespace text_class_test {

namespace {

namespace t = tamsel_proto::text;

// A byte that isn't part of a well-formed sequence counts as a character of length 1, so a walk
// gets past it and both directions agree on the cuts.
TEST(TextClass, IllFormedBytesAreSingleCharacters) {
    struct Row {
        std::string text;
        std::vector<std::size_t> lengths;
    };
    const std::vector<Row> rows = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 3, 4}},
        {"\xFF\x80\xC0\xAF", {1, 1, 1, 1}},  // stray bytes and an overlong slash
        {"\xE2\x82", {1, 1}},                // cut short by the end of the text
        {"\xF0\x9F\x98"
         "a",
         {1, 1, 1, 1}},                      // cut short by an ASCII byte
        {"\xED\xA0\x80", {1, 1, 1}},         // a surrogate
        {"\xF4\x90\x80\x80", {1, 1, 1, 1}},  // past U+10FFFF
    };
    for (const Row& row : rows) {
        std::vector<std::size_t> forward;
        // The step is the length just pushed, so the body must push before i advances; a length of
        // 0 would loop forever.
        for (std::size_t i = 0; i < row.text.size(); i += forward.back())
            forward.push_back(t::char_at(row.text, i).len);
        EXPECT_EQ(forward, row.lengths) << row.text;

        std::vector<std::size_t> backward;
        for (std::size_t i = row.text.size(); i > 0;) {
            EXPECT_TRUE(t::is_boundary(row.text, i));
            std::size_t len = t::char_before(row.text, i).len;
            // Inserted at the front, because the walk meets the last character first.
            backward.insert(backward.begin(), len);
            i -= len;
        }
        EXPECT_EQ(backward, row.lengths) << row.text;
    }
    EXPECT_FALSE(t::is_boundary("\xC3\xA9", 1));
    EXPECT_FALSE(t::is_boundary("\xF0\x9F\x98\x80", 3));
    // The sequence is incomplete, so its two bytes are separate characters with a boundary between
    // them.
    EXPECT_TRUE(t::is_boundary("\xE2\x82", 1));
}

TEST(TextClass, UnicodeClasses) {
    for (char32_t c : {U' ', U'\t', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2009', U'\u3000'})
        EXPECT_TRUE(t::is_space(c)) << static_cast<std::uint32_t>(c);
    // U+200B is a zero-width space by name but lacks the White_Space property.
    for (char32_t c : {U'a', U'\u200B', U'_', t::kInvalid}) EXPECT_FALSE(t::is_space(c));
    // Letters, combining vowel signs (Alphabetic), and digits, letter numbers, other numbers.
    for (char32_t c :
         {U'Z', U'\u00E9', U'\u0939', U'\u093E', U'7', U'\u0663', U'\u2167', U'\u00BD'})
        EXPECT_TRUE(t::is_alnum(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'_', U'-', U'\u00B4', U'\U0001F600', t::kInvalid})
        EXPECT_FALSE(t::is_alnum(c));
}

TEST(TextClass, FullLowerCasing) {
    EXPECT_EQ(t::lower("ABC"), "abc");
    EXPECT_EQ(t::lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(t::lower("\xC4\xB0"), "i\xCC\x87");                   // İ grows a dot
    EXPECT_EQ(t::lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");    // final sigma
    // The literals are split because a hex escape would otherwise take in the following B as
    // another digit.
    EXPECT_EQ(t::lower("A\xFF"
                       "B"),
              "a\xFF"
              "b");
    EXPECT_EQ(t::ascii_lower("\xC3\x89T"), "\xC3\x89t");
}

}  // namespace

}  // namespace text_class_test

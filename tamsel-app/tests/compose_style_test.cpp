// The composer's live styling: fences, inline markup with dimmed delimiters, and misspellings
// with a checker of our own (protected ranges, an emoji before a misspelled word, a blank text
// not checked), then with the real dictionary.

#include <set>

#include <gtest/gtest.h>

#include "app/theme.hpp"
#include "ui/compose_style/compose_style.hpp"

namespace compose_style_test {

namespace cs = tamsel::ui::compose_style;
using tamsel::theme::Variant;

// Counts a word as wrong only if it is in the given set, matched exactly and case by case, so the
// tests know each verdict without a dictionary. It also logs the questions, which lets a test tell
// a skipped word from one that was asked about and found right.
class WordList final : public cs::SpellChecker {
  public:
    explicit WordList(std::set<std::string> wrong) : wrong_(std::move(wrong)) {}
    bool correct(std::string_view word) override {
        // Logged before the answer, repeats included and in call order. The view is copied into a
        // string of its own because it may point into text that is gone by the time a test reads
        // the list.
        asked.emplace_back(word);
        return !wrong_.count(std::string(word));
    }
    std::vector<std::string> asked;

  private:
    std::set<std::string> wrong_;
};

// The decorations as short lines: range and what they set.
std::vector<std::string> described(const std::vector<cs::Decoration>& list) {
    // The labels compare against the Light palette, so the decorations passed in have to be made
    // with Light too; under another palette the colour labels would not match.
    const auto& p = tamsel::theme::palette_for(Variant::Light);
    std::vector<std::string> out;
    for (const auto& d : list) {
        std::string s = std::to_string(d.range.start) + "-" + std::to_string(d.range.end);
        // The checks are independent, so one decoration can collect several labels, in this fixed
        // order: inline code gives "1-4 accent field". One that sets none of them is described by
        // its range alone.
        if (d.color == p.text_muted) s += " muted";
        if (d.color == p.link) s += " accent";
        if (d.background == p.surface_muted) s += " field";
        if (d.weight) s += " w" + std::to_string(*d.weight);
        if (d.italic) s += " italic";
        if (d.strike) s += " strike";
        // A wave marks a misspelling, a straight line a link.
        if (d.underline) s += d.underline->wavy ? " wavy" : " line";
        out.push_back(s);
    }
    return out;
}

TEST(ComposeStyle, MarkupAndMisspellings) {
    const auto& palette = tamsel::theme::palette_for(Variant::Light);
    struct Case {
        const char* name;
        std::string text;
        // Byte ranges of the chips' labels in the text, as the caller would hand them over: "@teh"
        // is 0-4.
        std::vector<cs::Range> chips;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"a fenced block", "```js\nlet x\n```", {}, {"0-6 muted", "6-11 field", "11-15 muted"}},
        {"an unclosed fence", "```\ncode\n\n", {}, {"0-4 muted", "4-8 field", "8-10 muted"}},
        {"bold", "**word**", {}, {"0-2 muted", "2-6 w600", "6-8 muted"}},
        {"strike and italic",
         "~a~ _b_",
         {},
         {"0-1 muted", "1-2 strike", "2-3 muted", "4-5 muted", "5-6 italic", "6-7 muted"}},
        {"plain misspelling", "I saw teh cat", {}, {"6-9 wavy"}},
        {"inside code", "`teh`", {}, {"0-1 muted", "1-4 accent field", "4-5 muted"}},
        {"inside a fence", "```\nteh\n```", {}, {"0-4 muted", "4-7 field", "7-11 muted"}},
        {"inside a link", "[teh](http://x.io)", {}, {"0-1 muted", "1-4 accent line", "4-18 muted"}},
        {"a bare link", "http://teh.io", {}, {"0-13 accent line"}},
        {"inside a chip", "@teh ok", {{0, 4}}, {}},
        // A person named with asterisks: the chip's label is not markup.
        {"markup in a chip", "@**Ann** hi", {{0, 8}}, {}},
        {"a mention written by hand", "<@0190f3c2-0000-7000-8000-00000000000b>", {}, {}},
        // U+1F642 takes four bytes.
        {"an emoji before a misspelling", "\U0001F642 teh", {}, {"5-8 wavy"}},
        {"after a chip", "@Ben teh", {{0, 4}}, {"5-8 wavy"}},
        {"emphasis around a word",
         "_teh_",
         {},
         {"0-1 muted", "1-4 italic", "1-4 wavy", "4-5 muted"}},
        {"a handle and a code being typed", "@teh :teh snake_teh", {}, {}},
    };
    for (const auto& c : cases) {
        // "Ben" is listed as wrong so that checking the chip's label in "@Ben teh" would show up
        // as an extra wave before 5-8.
        WordList checker({"teh", "Ben"});
        EXPECT_EQ(described(cs::decorations(c.text, c.chips, palette, &checker)), c.want) << c.name;
    }
}

TEST(ComposeStyle, BlankTextIsNotChecked) {
    // With no wrong words nothing gets underlined; this test looks only at what was asked. The
    // list is not cleared between the two calls, so the second comparison also relies on the first
    // call having asked nothing.
    WordList checker({});
    cs::decorations(" \n\t ", {}, tamsel::theme::palette_for(Variant::Dark), &checker);
    EXPECT_TRUE(checker.asked.empty());
    cs::decorations("one two 42 x2", {}, tamsel::theme::palette_for(Variant::Dark), &checker);
    // Numbers and words with digits are left alone.
    EXPECT_EQ(checker.asked, (std::vector<std::string>{"one", "two"}));
}

TEST(ComposeStyle, ColoursFollowTheAppearance) {
    WordList checker({"teh"});
    const auto dark =
        cs::decorations("teh `x`", {}, tamsel::theme::palette_for(Variant::Dark), &checker);
    // Stops here on an empty list, since front() below needs an element. "teh" opens the text, so
    // its wave comes ahead of the styling of the code span.
    ASSERT_FALSE(dark.empty());
    EXPECT_EQ(dark.front().underline->color, tamsel::theme::palette_for(Variant::Dark).danger);
    EXPECT_DOUBLE_EQ(dark.front().underline->thickness, 1.5);
}

TEST(ComposeStyle, RealDictionaryUnderlinesTehAtItsBytes) {
    auto checker = cs::enchant_checker("en_US");
    ASSERT_TRUE(checker) << "the en_US dictionary is missing (scripts/deps installs it)";
    // "We saw " is 7 bytes, the emoji 4 and the space 1, so "teh" starts at byte 12. Counted in
    // UTF-16 units it would start at 10, in code points at 9, so the range tells the three apart.
    const auto list = cs::decorations("We saw \U0001F642 teh cat", {},
                                      tamsel::theme::palette_for(Variant::Light), checker.get());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].range, (cs::Range{12, 15}));
    EXPECT_TRUE(list[0].underline && list[0].underline->wavy);
    // A language without a dictionary gives an empty pointer, which callers have to test for.
    EXPECT_FALSE(cs::enchant_checker("xx_NOWHERE"));
}

// The misspelled words of the whole text, each word checked afresh.
std::vector<cs::Range> misspelled_afresh(const std::string& text, cs::SpellChecker& checker) {
    // Keeps nothing between calls, which makes it the reference for results that were partly
    // carried over from an earlier text.
    std::vector<cs::Range> out;
    for (const auto& w : cs::words(text))
        if (!checker.correct(std::string_view(text).substr(w.start, w.end - w.start)))
            out.push_back(w);
    return out;
}

// After each edit the words kept from the text before, moved with it, and those of the stretch
// that changed are what checking the whole text finds; only the latter are asked about.
TEST(ComposeStyle, SpellingAfterAnEditAsksOnlyAboutTheWordsThatChanged) {
    const std::set<std::string> wrong = {"teh", "wrold", "helo", "ab", "abc", "xy"};
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::vector<std::string> asked;
    };
    // The last column holds the words asked about for the second text only, in order. "a word
    // deleted" expects "two" although it stood in the text before: both texts begin with "one t",
    // so their first difference falls inside that word. "a colon before a word" asks nothing, yet
    // the old misspelling has to go, because a word after a colon is not checked.
    const std::vector<Case> cases = {
        {"a letter typed at the end", "helo teh wrold", "helo teh wroldx", {"wroldx"}},
        {"a letter typed inside a word", "one teh two", "one tech two", {"tech"}},
        {"a space splitting a word", "one abcxy two", "one abc xy two", {"abc", "xy"}},
        {"a space removed, joining two words", "one ab xy two", "one abxy two", {"abxy"}},
        {"a line break typed", "one helo two", "one he\nlo two", {"he", "lo"}},
        {"a word deleted", "one teh two wrold", "one two wrold", {"two"}},
        {"a colon before a word", "see teh now", "see :teh now", {}},
        {"an at sign removed", "see @teh now", "see teh now", {"teh"}},
        {"underscores of emphasis", "say teh now", "say _teh_ now", {"teh"}},
        {"a combining mark after a space", "one teh two", "one \u0301teh two", {"teh"}},
        {"an emoji inside", "one helo two", "one he\U0001F642lo two", {"he", "lo"}},
        {"everything replaced", "helo wrold", "teh", {"teh"}},
        {"emptied", "helo wrold", "", {}},
        {"from nothing", "", "helo wrold", {"helo", "wrold"}},
        {"the same text", "helo teh", "helo teh", {}},
        {"a repeated letter doubled", "aaa teh aaa", "aaa teh aaaa", {"aaaa"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WordList checker(wrong);
        cs::Spelling spelling;
        spelling.misspelled(c.before, &checker);
        // The first call only fills the Spelling with the text before the edit; its questions are
        // dropped so that the next comparison sees those of the edit alone.
        checker.asked.clear();
        const auto got = spelling.misspelled(c.after, &checker);
        EXPECT_EQ(checker.asked, c.asked);
        WordList fresh(wrong);
        // Balances the check on the questions: asking too little would leave stale or unmoved
        // ranges, which differ from the full check.
        EXPECT_EQ(got, misspelled_afresh(c.after, fresh));
    }
}

// Typing a long text key by key, and deleting it again, agrees with checking the whole text at
// every step, and each word is asked about once per change of it.
TEST(ComposeStyle, SpellingFollowsTypingKeyByKey) {
    const std::string text = "helo wrold, teh quick\nbrown teh fox _jumps_ over @teh lazy :dog";
    // The beginnings of words are listed so that verdicts change while a word grows: "h" is right,
    // "he" and "hel" are wrong, while "te" is right until it becomes "teh".
    WordList checker({"helo", "wrold", "teh", "he", "hel", "wr", "wro", "wrol"});
    cs::Spelling spelling;
    // Runs from the empty text to the whole one, both included. Cutting at any byte is fine
    // because the text is plain ASCII.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        checker.asked.clear();
        const std::string typed = text.substr(0, n);
        const auto got = spelling.misspelled(typed, &checker);
        EXPECT_LE(checker.asked.size(), 1u) << typed;
        WordList fresh({"helo", "wrold", "teh", "he", "hel", "wr", "wro", "wrol"});
        // Each step builds on the state left by the one before, so the first mismatch ends the
        // test instead of repeating itself at every later key.
        ASSERT_EQ(got, misspelled_afresh(typed, fresh)) << typed;
    }
    // The test compares n before lowering it, so the body sees size - 1 down to 0 and the unsigned
    // counter does not wrap inside the loop. The last step is the empty text.
    for (std::size_t n = text.size(); n-- > 0;) {
        const std::string kept = text.substr(0, n);
        const auto got = spelling.misspelled(kept, &checker);
        WordList fresh({"helo", "wrold", "teh", "he", "hel", "wr", "wro", "wrol"});
        ASSERT_EQ(got, misspelled_afresh(kept, fresh)) << kept;
    }
    // Another checker answers afresh for every word.
    WordList other({"quick"});
    // "quick" occurs once and is this checker's only wrong word, so a single range means that none
    // of the first checker's verdicts, such as the one on "teh", remain.
    EXPECT_EQ(spelling.misspelled(text, &other).size(), 1u);
    EXPECT_EQ(other.asked.size(), cs::words(text).size());
}

}  // namespace compose_style_test

// Shortcodes in text and the large-emoji rule.

#include <string>

#include <gtest/gtest.h>

#include "ui/emoji/text.hpp"

namespace emoji_text_test {

namespace {

namespace emoji = tamsel::ui::emoji;

TEST(EmojiText, ReplaceShortcodes) {
    struct Case {
        const char* text;
        const char* replaced;
    };
    // A colon that closes an unknown name may still open the next code, as in ":nope:+1:", where
    // only ":+1:" is replaced. A colon used by a replaced code is spent, so ":thumbsup::+1:" needs
    // two in the middle.
    const Case cases[] = {
        {"ok :+1: :nope:", "ok \U0001F44D :nope:"},
        {"no codes", "no codes"},
        {"", ""},
        {":thumbsup::+1:", "\U0001F44D\U0001F44D"},
        {"::+1::", ":\U0001F44D:"},
        {":nope:+1:", ":nope\U0001F44D"},
        {":Thumbsup: :thumbs_up: :+1", ":Thumbsup: :thumbs_up: :+1"},
        {":heart:", "\u2764\uFE0F"},
        {"at 10:30:00", "at 10:30:00"},
        {":fire: and \u00e9 :fire:", "\U0001F525 and \u00e9 \U0001F525"},
    };
    for (const auto& c : cases) EXPECT_EQ(emoji::replace_shortcodes(c.text), c.replaced) << c.text;

    // A megabyte of colons makes each one a possible start. A scan that searched the rest of the
    // text again from every colon would take quadratic time here, and the empty names between
    // colons must leave the text as it was.
    const std::string colons(1 << 20, ':');
    EXPECT_EQ(emoji::replace_shortcodes(colons), colons);
}

TEST(EmojiText, Jumbo) {
    struct Case {
        const char* text;
        bool jumbo;
    };
    // The limit is six: six hearts or keycaps pass and seven fail. Spaces between emoji are not
    // counted, but text with nothing except white space is not jumbo. A flag is one emoji made of
    // two code points, so counting code points would give the wrong answer. Digits need the
    // closing U+20E3 to count, and one stray letter or broken byte rules out the whole text.
    const Case cases[] = {
        {"\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8", true},  // two flags
        {"\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"
         "\U0001F1EC\U0001F1E7\U0001F1EE\U0001F1F9\U0001F1EA\U0001F1F8",
         false},  // seven flags
        {"\u2764\uFE0F \u2764\uFE0F \u2764\uFE0F \u2764\uFE0F \u2764\uFE0F \u2764\uFE0F", true},
        {"\u2764\uFE0F \u2764\uFE0F \u2764\uFE0F \u2764\uFE0F \u2764\uFE0F \u2764\uFE0F "
         "\u2764\uFE0F",
         false},
        {"\U0001F44D ok", false},
        {"\u00A9", true},
        {"", false},
        {" \t\n\u00A0\u3000", false},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", true},  // a family counts 3
        {"\U0001F44B\U0001F3FD\U0001F44B\U0001F3FF", true},
        {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", true},
        // keycaps are one emoji each, with or without the variation selector
        {"1\uFE0F\u20E3", true},
        {"#\uFE0F\u20E3 *\uFE0F\u20E3 0\u20E3", true},
        {"1\uFE0F\u20E32\uFE0F\u20E33\uFE0F\u20E34\uFE0F\u20E35\uFE0F\u20E36\uFE0F\u20E3", true},
        {"1\uFE0F\u20E32\uFE0F\u20E33\uFE0F\u20E34\uFE0F\u20E35\uFE0F\u20E36\uFE0F\u20E3"
         "7\uFE0F\u20E3",
         false},
        {"1", false},
        {"1\uFE0F", false},
        {"\u20E3", false},
        {"a\u20E3", false},
        {"\xF0\x9F\x91", false},  // cut short
        {"\U0001F44D\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(emoji::is_jumbo(c.text), c.jumbo) << c.text;
}

}  // namespace

}  // namespace emoji_text_test

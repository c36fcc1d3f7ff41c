// Emoji search over the catalogue: normalising the query, the tiers and the ranking.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/emoji/recents.hpp"

namespace emoji_search_test {

namespace {

namespace emoji = tamsel::ui::emoji;
using emoji::EmojiUse;
using Names = std::vector<std::string_view>;

constexpr std::int64_t kNow = 1'750'000'000;

Names search(std::string_view query, std::size_t limit, const std::vector<EmojiUse>& uses = {}) {
    Names out;
    for (const auto* entry : emoji::search(query, limit, uses, kNow)) out.push_back(entry->name);
    return out;
}

TEST(EmojiSearch, NormalisesTheQuery) {
    // "thumbs_up" is no shortcode and starts no word: the name holds both words.
    EXPECT_EQ(search("  :Thumbs Up:  ", 120), Names{"thumbs up"});
    EXPECT_EQ(search("+1", 120), Names{"thumbs up"});
    EXPECT_EQ(search("THUMBSUP", 120), Names{"thumbs up"});
    for (const char* nothing : {"", "::", ":", "   ", " \t\u3000 ", " :: "})
        EXPECT_TRUE(search(nothing, 120).empty()) << nothing;
    EXPECT_TRUE(search("cat", 0).empty());
    EXPECT_TRUE(search("zzzz", 120).empty());
    // Non-ASCII queries are lower-cased too.
    EXPECT_EQ(search("PIÑATA", 120), Names{"piñata"});
}

TEST(EmojiSearch, TiersComeFirst) {
    struct Case {
        const char* query;
        Names first;
    };
    const Case cases[] = {
        // shortcode "cat", shortcode "cat2", then names with a word starting with "cat"
        {"cat", {"cat face", "cat", "grinning cat", "grinning cat with smiling eyes"}},
        // shortcode "smile", then shortcodes that start with it, a word, and "sweat_smile"
        {"smile",
         {"grinning face with smiling eyes", "grinning face with big eyes", "grinning cat",
          "grinning cat with smiling eyes", "cat with wry smile", "grinning face with sweat"}},
        // both words in the name, before "crying_cat_face" holding the whole query
        {"cat face", {"cat face", "crying cat"}},
    };
    for (const auto& c : cases) {
        auto got = search(c.query, 120);
        if (got.size() > c.first.size()) got.resize(c.first.size());
        EXPECT_EQ(got, c.first) << c.query;
    }
    EXPECT_EQ(search("cat", 3), (Names{"cat face", "cat", "grinning cat"}));
}

TEST(EmojiSearch, RecentsRankWithinATier) {
    const std::vector<EmojiUse> uses = {
        {"\U0001F408\u200D\u2B1B", 5, kNow},  // black cat
        {"junk", 9, kNow},
        {"\U0001F639", 1, kNow - 86400},  // cat with tears of joy
    };
    EXPECT_EQ(search("cat", 5, uses),
              (Names{"cat face", "cat", "black cat", "cat with tears of joy", "grinning cat"}));
    // A recorded toned form ranks its set's base, first among the names with a word "hand…",
    // still after the shortcodes "hand" and "hand…".
    const std::vector<EmojiUse> toned = {{"\U0001F44B\U0001F3FD", 1, kNow}};
    EXPECT_EQ(search("hand", 7, toned),
              (Names{"raised hand", "crossed fingers", "hand with index finger and thumb crossed",
                     "handshake", "person playing handball", "handbag", "waving hand"}));
}

}  // namespace

}  // namespace emoji_search_test

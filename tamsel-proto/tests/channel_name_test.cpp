/*
 * Pins down how channel_name turns typed text into a channel name, or into nullopt when nothing
 * usable is left or the result is too long. A single table of input and expected output covers
 * white space, punctuation, case mapping, dash handling and the length limit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tamsel_proto/model/channel_name.hpp"

namespace channel_name_test {

namespace {

using tamsel_proto::model::channel_name;

// `n` counts repetitions, not bytes: 80 times "é" is 160 bytes long.
std::string times(std::string_view piece, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += piece;
    return out;
}

// The limit is 80 characters, measured after clean-up: 80 letters plus a dash pass, 81 letters
// give nullopt and are not cut. An underscore directly after a dash is dropped, so "a-_b" gives
// "a-b", while "a_-b" keeps both. Capital sigma becomes σ even at the end of a word, not the final
// form ς, and U+0130 grows into two code points.
TEST(ChannelName, Normalises) {
    const std::string letters80 = times("a", 80);
    struct C {
        std::string typed;
        std::optional<std::string> name;
    };
    // The literal with \xff is split in two because the hex escape would otherwise swallow the "b"
    // that follows it.
    for (const auto& c : std::vector<C>{
             {"General", "general"},
             {"  Design Team  ", "design-team"},
             {"#random", "random"},
             {"##random", "random"},
             {"# random", "random"},
             {"a#b", "ab"},
             {"a - b", "a-b"},
             {"a--b", "a-b"},
             {"a\tb", "a-b"},
             {"a\u00a0b", "a-b"},
             {"a\u3000b", "a-b"},
             {"\u2028 a \u205f", "a"},
             {"a_b", "a_b"},
             {"a__b", "a__b"},
             {"a_-b", "a_-b"},
             {"a-_b", "a-b"},
             {"a!-b", "a-b"},
             {"Q&A notes!", "qa-notes"},
             {"Plan 1.2", "plan-12"},
             {"foo/bar", "foobar"},
             {"Café Olé", "café-olé"},
             {"ΟΔΟΣ", "οδοσ"},
             {"Straße ÄÖÜ", "straße-äöü"},
             {"\u0130stanbul", "i\u0307stanbul"},
             {"x² Ⅻ ٣", "x²-ⅻ-٣"},
             {"Москва 2024", "москва-2024"},
             {"\U0001F680 Launch", "launch"},
             {"", std::nullopt},
             {"   ", std::nullopt},
             {"#", std::nullopt},
             {"###", std::nullopt},
             {"---", std::nullopt},
             {"-_-", std::nullopt},
             {"!!!", std::nullopt},
             {"___", "___"},
             {"_-_", "_"},
             {"-a-", "a"},
             {times("A", 80), letters80},
             {times("a", 81), std::nullopt},
             {letters80 + "-", letters80},
             {"#" + letters80, letters80},
             {"  " + letters80 + "!!", letters80},
             {times("\u00e9", 80), times("\u00e9", 80)},
             {times("\u00e9", 81), std::nullopt},
             {times("\u00c9", 80), times("\u00e9", 80)},
             {"bad\xff"
              "bytes",
              "badbytes"},
         }) {
        // The input is part of the message because the rows share this one line and a failure
        // would not tell which it was.
        EXPECT_EQ(channel_name(c.typed), c.name) << "'" << c.typed << "'";
    }
}

}  // namespace

}  // namespace channel_name_test

/*
 * Flattens message markup to plain text and cuts an excerpt from a text around its first matching
 * word. The flattening walks the parsed blocks and copies or converts slices of the source, which
 * the block ranges index by byte. The excerpt comes from one decoding pass that records characters
 * and words; after it, positions are character indices and turn into bytes only to cut the text
 * and report ranges. The two functions share no state and don't call each other.
 */
#include "ui/search/snippet.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "tamsel_proto/search.hpp"

namespace tamsel::ui::search {
namespace {

namespace pm = tamsel_proto::markup;

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Numbers of every category count along with letters, while an apostrophe or underscore ends a
// word: "don't" gives "don" and "t".
bool is_alnum(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

std::string plain_text(std::string_view text, const pm::NameOf& name_of) {
    std::string out;
    auto part = [&](const pm::Range& r) { return text.substr(r.start, r.end - r.start); };
    bool first = true;
    // Runs before each block, so three blocks get two line feeds and a block with no text still
    // keeps its line.
    auto next = [&] {
        if (!first) out += '\n';
        first = false;
    };
    for (const auto& block : pm::blocks(text)) {
        next();
        std::visit(
            [&](const auto& b) {
                using B = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<B, pm::Block::Paragraph>) {
                    out += pm::plain_inline(part(b.range), name_of);
                } else if constexpr (std::is_same_v<B, pm::Block::Quote>) {
                    for (std::size_t i = 0; i < b.lines.size(); ++i) {
                        if (i) out += '\n';
                        out += pm::plain_inline(part(b.lines[i]), name_of);
                    }
                } else if constexpr (std::is_same_v<B, pm::Block::List>) {
                    for (std::size_t i = 0; i < b.items.size(); ++i) {
                        if (i) out += '\n';
                        const auto& item = b.items[i];
                        out += item.number ? fmt::format("{}.", *item.number) : "•";
                        out += ' ';
                        out += pm::plain_inline(part(item.range), name_of);
                    }
                } else {
                    // Block kinds not named above land here, and must have a `range` to compile.
                    out += part(b.range);
                }
            },
            block.value);
    }
    return out;
}

Snippet snippet(std::string_view text, std::span<const std::string> words, std::size_t max) {
    // One pass: the collapsed text, where each of its characters starts, and its words as
    // character index ranges.
    std::string collapsed;
    collapsed.reserve(text.size());
    // Byte offset in `collapsed` of each character; its size is the index the next character will
    // get.
    std::vector<std::size_t> at;
    at.reserve(text.size());
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    bool pending = false;
    std::optional<std::size_t> word_start;
    auto close_word = [&] {
        if (word_start) runs.emplace_back(*word_start, at.size());
        word_start.reset();
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        // U8_NEXT works with 32-bit indexes, so it gets a window of at most four bytes, the
        // longest UTF-8 sequence, and the whole text's length never has to fit.
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, 4));
        std::int32_t k = 0;
        UChar32 c = 0;
        U8_NEXT(text.data() + i, k, length, c);
        i += static_cast<std::size_t>(k);
        if (c >= 0 && is_white_space(c)) {
            // The blank is written only once another character follows, and not before the first
            // one, so the collapsed text neither starts nor ends with a blank.
            pending = !collapsed.empty();
            close_word();
            continue;
        }
        if (pending) {
            at.push_back(collapsed.size());
            collapsed += ' ';
            pending = false;
        }
        const bool alnum = c >= 0 && is_alnum(c);
        if (!alnum) close_word();
        // Must come after the pending blank is pushed, or the word would start on that blank.
        if (alnum && !word_start) word_start = at.size();
        at.push_back(collapsed.size());
        // Ill-formed bytes give a negative `c` and become U+FFFD, which takes three bytes, so
        // offsets in the input and in `collapsed` can differ.
        if (c < 0)
            collapsed += "\xEF\xBF\xBD";
        else
            collapsed.append(text.substr(from, i - from));
    }
    close_word();
    const std::size_t n = at.size();
    // Index n, one past the last character, maps to the end of the text, so a word or excerpt may
    // end there.
    auto byte_at = [&](std::size_t k) { return k < n ? at[k] : collapsed.size(); };
    auto matches = [&](std::size_t w) {
        const auto word = std::string_view(collapsed).substr(
            byte_at(runs[w].first), byte_at(runs[w].second) - byte_at(runs[w].first));
        for (const auto& term : words)
            if (tamsel_proto::search::matches_term(word, term)) return true;
        return false;
    };
    std::optional<std::size_t> match;
    for (std::size_t w = 0; w < runs.size() && !match && !words.empty(); ++w)
        if (matches(w)) match = w;
    std::size_t start = 0;
    // Steps back to the nearest word starting at least 20 characters before the match. With words
    // at 25, 31 and 44 and the match at 50, the distances are 6, 19 and 25, so the excerpt starts
    // at 25. If no word is that far back, it starts at the match itself.
    if (match && runs[*match].first >= 49) {
        const std::size_t first = runs[*match].first;
        start = first;
        for (std::size_t w = *match; w-- > 0;) {
            if (first - runs[w].first > 19) {
                start = runs[w].first;
                break;
            }
        }
    }
    // The limit counts characters without the ellipses, so the result can hold max + 2.
    const std::size_t end = std::min(n, start + max);
    Snippet out;
    if (start > 0) out.text += "…";
    // The leading ellipsis is three bytes, and ranges index the finished text: in ASCII, a word at
    // 50 in an excerpt from 25 begins at byte 28.
    const std::size_t shift = out.text.size();
    out.text += std::string_view(collapsed).substr(byte_at(start), byte_at(end) - byte_at(start));
    if (end < n) out.text += "…";
    if (!words.empty()) {
        for (std::size_t w = match.value_or(runs.size()); w < runs.size(); ++w) {
            if (runs[w].first < start) continue;
            // Words are in ascending order, so all later ones end past the cut too.
            if (runs[w].second > end) break;
            if (matches(w))
                out.ranges.push_back({byte_at(runs[w].first) - byte_at(start) + shift,
                                      byte_at(runs[w].second) - byte_at(start) + shift});
        }
    }
    return out;
}

}  // namespace tamsel::ui::search

/*
 * Turns a message's markup into plain text and cuts such text to a short piece around a match.
 * plain_text walks the blocks and puts line feeds between them; excerpt turns runs of white space,
 * line feeds included, into single blanks and then picks a window. The window is reckoned in
 * character indexes and turned into byte offsets at the very end, so a cut does not fall inside a
 * UTF-8 sequence.
 */
#include "ui/command_bar/hit_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "tamsel_proto/search.hpp"

namespace tamsel::ui::command_bar {
namespace {

namespace pm = tamsel_proto::markup;

struct Char {
    UChar32 cp;
    std::size_t offset;
};

// The characters with their byte offsets; a malformed sequence is one character -1.
std::vector<Char> decode(std::string_view s) {
    std::vector<Char> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        // At most four bytes are offered, the longest UTF-8 sequence, which also keeps the length
        // within 32 bits. U8_NEXT consumes at least one byte, so the loop ends on malformed input
        // too.
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
        std::int32_t k = 0;
        UChar32 c = 0;
        U8_NEXT(s.data() + i, k, length, c);
        i += static_cast<std::size_t>(k);
        out.push_back({c < 0 ? -1 : c, at});
    }
    return out;
}

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Alphabetic characters and those of the number categories make words; U+FFFD is neither, so it
// parts them.
bool is_alnum(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

std::string plain_text(std::string_view text, const pm::NameOf& name_of) {
    std::string out;
    auto part = [&](const pm::Range& r) { return text.substr(r.start, r.end - r.start); };
    bool first = true;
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
                    out += part(b.range);
                }
            },
            block.value);
    }
    return out;
}

std::string excerpt(std::string_view text, std::span<const std::string> terms, std::size_t max) {
    std::string collapsed;
    collapsed.reserve(text.size());
    {
        const auto chars = decode(text);
        bool pending = false;
        for (std::size_t k = 0; k < chars.size(); ++k) {
            if (is_white_space(chars[k].cp)) {
                // A blank is owed once something has been written and is paid before the next
                // visible character, so white space at both ends vanishes: "  a \n b " gives "a
                // b".
                pending = !collapsed.empty();
                continue;
            }
            if (pending) collapsed += ' ';
            pending = false;
            const std::size_t end = k + 1 < chars.size() ? chars[k + 1].offset : text.size();
            // Malformed bytes become U+FFFD, so the second decode below meets only valid UTF-8.
            if (chars[k].cp < 0)
                collapsed += "\xEF\xBF\xBD";
            else
                collapsed.append(text.substr(chars[k].offset, end - chars[k].offset));
        }
    }
    const auto chars = decode(collapsed);
    const std::size_t n = chars.size();
    // Words as character index ranges.
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t k = 0; k < n;) {
        if (!is_alnum(chars[k].cp)) {
            ++k;
            continue;
        }
        std::size_t e = k;
        while (e < n && is_alnum(chars[e].cp)) ++e;
        words.emplace_back(k, e);
        k = e;
    }
    // The index n stands for the end of the text, so a word or the window may reach up to it.
    auto byte_at = [&](std::size_t k) { return k < n ? chars[k].offset : collapsed.size(); };
    std::optional<std::size_t> match;
    for (std::size_t w = 0; w < words.size() && !match; ++w) {
        const auto word = std::string_view(collapsed).substr(
            byte_at(words[w].first), byte_at(words[w].second) - byte_at(words[w].first));
        for (const auto& term : terms) {
            if (tamsel_proto::search::matches_term(word, term)) {
                match = w;
                break;
            }
        }
    }
    std::size_t start = 0;
    // An earlier match leaves the window at the start. Otherwise it begins at the nearest word
    // that starts at least 20 characters before the match: with the match at 60 and words at 52,
    // 45 and 38, the distances are 8, 15 and 22, so it begins at 38. Without such a word it begins
    // at the match.
    if (match && words[*match].first >= 49) {
        const std::size_t at = words[*match].first;
        start = at;
        for (std::size_t w = *match; w-- > 0;) {
            if (at - words[w].first > 19) {
                start = words[w].first;
                break;
            }
        }
    }
    // The ellipses come on top of max, so the result can be two characters longer.
    const std::size_t end = std::min(n, start + max);
    std::string out;
    if (start > 0) out += "…";
    out += std::string_view(collapsed).substr(byte_at(start), byte_at(end) - byte_at(start));
    if (end < n) out += "…";
    return out;
}

}  // namespace tamsel::ui::command_bar

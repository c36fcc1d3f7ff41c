#include "ui/fuzzy/fuzzy.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace tamsel::ui::fuzzy {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct LabelChar {
    char32_t folded;
    bool alnum;
    std::size_t offset;  // of the label character in the label's bytes
};

// Steps over one character; a malformed sequence is one U+FFFD of its maximal subpart.
char32_t next_char(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // No character takes more than four bytes, so ICU's 32-bit index never sees the rest.
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(s.data() + i, at, length, c);
    i += static_cast<std::size_t>(at);
    return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alnum(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

// The full, language-independent lower-case mapping of one character, taken alone so that no
// context (such as a final sigma) plays a part. Returns the number of characters written.
std::size_t lower(char32_t c, char32_t out[4]) {
    if (c < 0x80) {
        out[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return 1;
    }
    UChar src[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t m = u_strToLower(dst, 16, src, n, "", &status);
    if (U_FAILURE(status) || m <= 0) {
        out[0] = c;
        return 1;
    }
    std::size_t count = 0;
    for (std::int32_t i = 0; i < m && count < 4;) {
        UChar32 d = 0;
        U16_NEXT(dst, i, m, d);
        out[count++] = static_cast<char32_t>(d);
    }
    return count;
}

// The query as the matcher compares it: trimmed, without leading mention or channel signs,
// lower-cased, without blanks.
void normalise(std::string_view query, std::vector<char32_t>& raw, std::vector<char32_t>& q) {
    raw.clear();
    for (std::size_t i = 0; i < query.size();) raw.push_back(next_char(query, i));
    std::size_t b = 0, e = raw.size();
    while (b < e && is_white_space(raw[b])) ++b;
    while (e > b && is_white_space(raw[e - 1])) --e;
    while (b < e && (raw[b] == U'@' || raw[b] == U'#')) ++b;
    q.clear();
    for (std::size_t k = b; k < e; ++k) {
        char32_t mapped[4];
        std::size_t count = lower(raw[k], mapped);
        for (std::size_t m = 0; m < count; ++m)
            if (!is_white_space(mapped[m])) q.push_back(mapped[m]);
    }
}

// Buffers kept per thread, so that scoring a list of labels allocates only the results.
struct Scratch {
    std::vector<char32_t> raw;
    std::vector<char32_t> query;
    std::vector<LabelChar> label;
    std::vector<std::size_t> positions;
};

std::int32_t clamp(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<Match> score(std::string_view query, std::string_view label_text) {
    thread_local Scratch s;
    normalise(query, s.raw, s.query);
    const auto& q = s.query;
    if (q.empty()) return Match{};

    auto& f = s.label;
    f.clear();
    for (std::size_t i = 0; i < label_text.size();) {
        std::size_t offset = i;
        char32_t mapped[4];
        lower(next_char(label_text, i), mapped);
        f.push_back({mapped[0], is_alnum(mapped[0]), offset});
    }
    const std::size_t n = f.size();
    const std::size_t l = q.size();
    if (l > n) return std::nullopt;

    auto word_start = [&](std::size_t k) { return k == 0 || !f[k - 1].alnum; };
    auto byte_at = [&](std::size_t k) { return k < n ? f[k].offset : label_text.size(); };
    auto occurs_at = [&](std::size_t i) {
        for (std::size_t t = 0; t < l; ++t)
            if (f[i + t].folded != q[t]) return false;
        return true;
    };
    const auto ll = static_cast<std::int64_t>(l);

    // A contiguous run: the prefix, else the first occurrence at a word start, else the first
    // occurrence of all.
    std::optional<std::size_t> found;
    std::int64_t points = 0;
    if (occurs_at(0)) {
        found = 0;
        points = 10 * ll + 160;
    } else {
        std::optional<std::size_t> mid_word;
        for (std::size_t i = 1; i + l <= n; ++i) {
            if (!occurs_at(i)) continue;
            if (word_start(i)) {
                found = i;
                points = 10 * ll - static_cast<std::int64_t>(i) + 130;
                break;
            }
            if (!mid_word) mid_word = i;
        }
        if (!found && mid_word) {
            found = mid_word;
            points = 5 * ll - static_cast<std::int64_t>(*mid_word) + 40;
        }
    }
    if (found) {
        if (l == n) points += 40;
        return Match{clamp(points), {Range{byte_at(*found), byte_at(*found + l)}}};
    }

    // A subsequence, chosen greedily: word starts are preferred unless the character directly
    // follows the previous one.
    auto& p = s.positions;
    p.clear();
    std::size_t from = 0;
    for (std::size_t t = 0; t < l; ++t) {
        std::optional<std::size_t> any, at_word;
        for (std::size_t k = from; k < n; ++k) {
            if (f[k].folded != q[t]) continue;
            if (!any) {
                any = k;
                if (t > 0 && k == p.back() + 1) break;
            }
            if (word_start(k)) {
                at_word = k;
                break;
            }
        }
        if (!any) return std::nullopt;
        std::size_t pick = *any;
        if (at_word && (t == 0 || *any != p.back() + 1)) pick = *at_word;
        p.push_back(pick);
        from = pick + 1;
    }

    bool all_word_starts = true;
    points = 0;
    for (std::size_t t = 0; t < l; ++t) {
        bool ws = word_start(p[t]);
        all_word_starts = all_word_starts && ws;
        points += ws ? 16 : 1;
        if (t > 0 && p[t] == p[t - 1] + 1) points += 5;
    }
    if (all_word_starts)
        points += 50;
    else
        points -= static_cast<std::int64_t>(p[l - 1] - p[0] + 1 - l) / 2;
    points -= static_cast<std::int64_t>(p[0]);

    Match out{clamp(points), {}};
    for (std::size_t k : p) {
        Range r{byte_at(k), byte_at(k + 1)};
        if (!out.ranges.empty() && out.ranges.back().end == r.start)
            out.ranges.back().end = r.end;
        else
            out.ranges.push_back(r);
    }
    return out;
}

}  // namespace tamsel::ui::fuzzy

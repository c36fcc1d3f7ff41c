#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/query.hpp"
#include "ui/emoji/recents.hpp"

namespace tamsel::ui::emoji {
namespace {

constexpr std::size_t kRankedForSearch = 36;
constexpr std::uint8_t kNoTier = 0xFF;
constexpr std::uint8_t kUnranked = 0xFF;

bool contains(std::string_view hay, std::string_view needle) {
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

struct Query {
    std::string_view text;  // lower-case, "_" for every space
    std::vector<std::string_view> words;
    bool has_dash = false;
};

bool word_starts_with(std::string_view name, std::string_view q) {
    // A word starts the name or follows " " or "-"; it never holds either, so a query with a
    // "-" never starts one.
    for (std::size_t at = name.find(q); at != std::string_view::npos; at = name.find(q, at + 1))
        if (at == 0 || name[at - 1] == ' ' || name[at - 1] == '-') return true;
    return false;
}

// The first matching tier, best first:
//   0  a shortcode equals the query;
//   1  a shortcode starts with it;
//   2  a word of the name starts with it;
//   3  the query has two words or more and each occurs in the name;
//   4  the query occurs in a shortcode or in the name.
std::uint8_t tier(const Entry& entry, const Query& q) {
    const bool in_name = contains(entry.name, q.text);
    bool in_code = false;
    for (std::string_view code : entry.shortcodes) in_code = in_code || contains(code, q.text);
    if (!in_name && !in_code) {
        // Tiers 0 to 2 and 4 need the whole query in a shortcode or the name.
        if (q.words.size() < 2) return kNoTier;
        for (std::string_view word : q.words)
            if (!contains(entry.name, word)) return kNoTier;
        return 3;
    }
    if (in_code) {
        for (std::string_view code : entry.shortcodes)
            if (code == q.text) return 0;
        for (std::string_view code : entry.shortcodes)
            if (code.starts_with(q.text)) return 1;
    }
    if (in_name && !q.has_dash && word_starts_with(entry.name, q.text)) return 2;
    if (q.words.size() >= 2) {
        bool all = true;
        for (std::string_view word : q.words) all = all && contains(entry.name, word);
        if (all) return 3;
    }
    return 4;
}

// The catalogue's names and shortcodes in one text, each entry's block holding its name and
// shortcodes, each ended by a NUL (which no name, code or matchable query holds). A query is
// then found with one memmem pass over the whole text rather than one call per entry.
struct Index {
    std::string text;
    std::vector<std::size_t> starts;    // of each entry's block, then the end of the text
    std::vector<const Entry*> entries;  // in catalogue order
};

const Index& index() {
    static const Index built = [] {
        Index index;
        for (const GroupEntries& group : by_group()) {
            for (const Entry* entry : group.entries) {
                index.starts.push_back(index.text.size());
                index.entries.push_back(entry);
                index.text.append(entry->name).push_back('\0');
                for (std::string_view code : entry->shortcodes)
                    index.text.append(code).push_back('\0');
            }
        }
        index.starts.push_back(index.text.size());
        return index;
    }();
    return built;
}

}  // namespace

std::vector<const Entry*> search(std::string_view query, std::size_t limit,
                                 std::span<const EmojiUse> uses, std::int64_t now) {
    std::vector<const Entry*> out;
    if (limit == 0) return out;
    std::string normalised = detail::normalise_query(query);
    std::replace(normalised.begin(), normalised.end(), ' ', '_');
    // A NUL is in no name and no shortcode, so such a query matches nothing.
    if (normalised.empty() || normalised.find('\0') != std::string::npos) return out;

    Query q;
    q.text = normalised;
    q.has_dash = normalised.find('-') != std::string::npos;
    for (std::size_t at = 0; at <= normalised.size();) {
        std::size_t end = normalised.find('_', at);
        if (end == std::string::npos) end = normalised.size();
        if (end > at) q.words.push_back(q.text.substr(at, end - at));
        at = end + 1;
    }
    // Every match holds the whole query in a name or shortcode, or (tier 3) each of its
    // words in the name: the longest word finds a superset of those.
    std::string_view needle = q.text;
    if (q.words.size() >= 2)
        needle = *std::max_element(
            q.words.begin(), q.words.end(),
            [](std::string_view a, std::string_view b) { return a.size() < b.size(); });

    // Rank by table position of the default form; the catalogue lists default forms only.
    const std::span<const Entry> all = table();
    std::vector<std::uint8_t> rank(all.size(), kUnranked);
    const auto ranking = frequent(uses, kRankedForSearch, now);
    for (std::size_t i = ranking.size(); i-- > 0;)
        rank[static_cast<std::size_t>(&default_form(*ranking[i]) - all.data())] =
            static_cast<std::uint8_t>(i);

    struct Hit {
        std::uint8_t tier;
        std::uint32_t rank;
        std::uint32_t position;
        const Entry* entry;
    };
    std::vector<Hit> hits;
    const Index& idx = index();
    const char* text = idx.text.data();
    std::size_t position = 0;
    for (std::size_t at = 0; at < idx.text.size();) {
        const void* found = ::memmem(text + at, idx.text.size() - at, needle.data(), needle.size());
        if (!found) break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        while (idx.starts[position + 1] <= offset) ++position;
        const Entry* entry = idx.entries[position];
        const std::uint8_t t = tier(*entry, q);
        if (t != kNoTier) {
            const std::uint8_t r = rank[static_cast<std::size_t>(entry - all.data())];
            hits.push_back({t, r == kUnranked ? std::numeric_limits<std::uint32_t>::max() : r,
                            static_cast<std::uint32_t>(position), entry});
        }
        at = idx.starts[++position];
    }
    // Keys are unique (the position is), so a partial sort gives the stable order.
    const auto by_key = [](const Hit& a, const Hit& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.position < b.position;
    };
    const std::size_t kept = std::min(limit, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end(),
                      by_key);
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(hits[i].entry);
    return out;
}

}  // namespace tamsel::ui::emoji

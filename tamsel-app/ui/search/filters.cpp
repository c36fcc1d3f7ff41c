/*
 * Turns the search text and a cursor into completions, edited texts and chips. For completion,
 * typing_filter finds the token at the cursor, suggestions ranks candidates for it, and accept
 * splices the chosen one into the text. For chips, the text is split into tokens again and each
 * parsed or failed filter is mapped to a label, and remove_chip later cuts one out. All offsets
 * are byte offsets into the text they were computed from, so a token or chip belongs to that text.
 * While ranking, candidates point into the store, which must not change until suggestions returns.
 */
#include "ui/search/filters.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "ui/fuzzy/fuzzy.hpp"
#include "ui/names/names.hpp"
#include "ui/search/format.hpp"

namespace tamsel::ui::search {
namespace {

namespace model = tamsel_proto::model;
using tamsel_core::store::Store;

// typing_filter compares lower-cased keys with these, so they must be in lower case. A new key
// also needs a branch in suggestions or fixed, or it gets no completions.
constexpr std::array<std::string_view, 8> kKeys = {"from", "in",     "is",    "has",
                                                   "type", "before", "after", "on"};

// Only the bytes A to Z change, so multi-byte UTF-8 characters stay intact and the length stays
// the same.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Whether the text lower-cased is `lowered`; ASCII text is compared without a copy, since the
// chips look at every person on every keystroke.
bool same_lowered(std::string_view text, std::string_view lowered) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Outside ASCII, lower-casing can change the number of bytes, so the lengths may be compared
    // only after the full conversion.
    if (!ascii) return lower(text) == lowered;
    if (text.size() != lowered.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowered[i]) return false;
    }
    return true;
}

// substr clamps to the length of `s`, so a text shorter than the prefix just compares unequal. An
// empty prefix matches everything, which is how "has:" with no value yet lists all its
// completions.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The candidates while the list is sorted: small entries, people as a pointer to their record
// and every other suggestion made already, so that a keystroke over ten thousand people makes
// only the seven suggestions kept.
struct Candidate {
    std::int32_t score = 0;
    std::uint32_t order = 0;  // arrival, so that the sort is stable
    // Decides which half of the entry counts: when set, the entry is a person and `made` is
    // unused; when null, `made` is the index of a finished suggestion.
    const model::User* user = nullptr;
    bool mine = false;
    std::uint32_t made = 0;  // into Candidates::made, without a user
};

// Entries refer to `made` by index and not by pointer, because the vector may reallocate while
// candidates are still being added.
struct Candidates {
    std::vector<Candidate> list;
    std::vector<Suggestion> made;

    void add(std::int32_t score, Suggestion s) {
        // The index is read before the push_back below and so names the slot that `s` is about to
        // take; with the two steps swapped it would point one past it.
        list.push_back({score, static_cast<std::uint32_t>(list.size()), nullptr, false,
                        static_cast<std::uint32_t>(made.size())});
        made.push_back(std::move(s));
    }
    void add(std::int32_t score, const model::User& user, bool mine) {
        list.push_back({score, static_cast<std::uint32_t>(list.size()), &user, mine, 0});
    }
    // The label, written into `buffer` only for the signed-in user.
    std::string_view label(const Candidate& c, std::string& buffer) const {
        // The view points into `made`, the store or `buffer`, so it lasts only until `buffer` is
        // written again. Comparing two labels therefore takes two buffers.
        if (!c.user) return made[c.made].label;
        if (!c.mine) return c.user->name;
        buffer = c.user->name + " (you)";
        return buffer;
    }
    Suggestion suggestion(const Candidate& c, const FilterToken& token) {
        // Moves the suggestion out, so call this once per candidate and only after sorting, since
        // label() reads the same slot.
        if (!c.user) return std::move(made[c.made]);
        Suggestion s;
        // The signed-in user becomes "from:me" under "from" only; under "in", with the handle ana,
        // the text is "in:@ana".
        s.text = c.mine && token.key == "from" ? std::string("from:me")
                                               : token.key + ":@" + c.user->handle;
        s.label = c.mine ? c.user->name + " (you)" : c.user->name;
        s.detail = "@" + c.user->handle;
        s.lead = Avatar{c.user->id};
        return s;
    }
};

// The people of "from" and "in": scored on name and handle, the signed-in user a step behind
// an equally good match.
void people(const Store& store, const std::string& typed,
            const std::unordered_set<tamsel_proto::ids::UserId>* only, Candidates& out) {
    // Signs in front are dropped before scoring, so "@an" and "an" find the same people.
    std::string_view search = typed;
    while (!search.empty() && search.front() == '@') search.remove_prefix(1);
    const auto me = store.me_id();
    for (const auto& [id, user] : store.users) {
        if (only && !only->contains(id)) continue;
        // The better of the two scores counts: 10 on the name and 14 on the handle give 14.
        // Someone who matches on neither is left out.
        std::optional<std::int32_t> score;
        if (const auto m = fuzzy::score(search, user.name)) score = m->score;
        if (const auto m = fuzzy::score(search, user.handle))
            score = std::max(score.value_or(m->score), m->score);
        if (!score) continue;
        const bool mine = me && *me == id;
        // One point is enough to fall behind an equal match, as scores are compared before labels.
        // With nothing typed there is no match to rank, so nothing is taken off.
        if (mine && !search.empty()) *score -= 1;
        out.add(*score, user, mine);
    }
}

// The people with whom the signed-in user has a direct conversation (the user too, for a
// conversation with no one else).
std::unordered_set<tamsel_proto::ids::UserId> direct_partners(const Store& store) {
    std::unordered_set<tamsel_proto::ids::UserId> out;
    const auto me = store.me_id();
    for (const auto& state : store.channels) {
        if (state.channel.kind != model::ChannelKind::Dm) continue;
        const auto others = names::others(me, state.channel.members);
        // A conversation with two or more others has no single partner and adds nobody. The set
        // absorbs a person who turns up twice.
        if (others.size() == 1)
            out.insert(others.front());
        else if (others.empty() && me)
            out.insert(*me);
    }
    return out;
}

// Everything added here scores 0, so suggestions orders these by label and not by the order of the
// tables below. An empty "type:" has ten matches, of which the first seven by label remain, from
// "Archives" to "PDFs".
void fixed(const FilterToken& token, const std::string& typed, const clock::Local& local,
           Candidates& out) {
    auto add = [&](std::string text, std::string label, std::optional<std::string> detail,
                   std::string icon) {
        out.add(0, Suggestion{std::move(text), std::move(label), std::move(detail),
                              Icon{std::move(icon)}});
    };
    if (token.key == "is") {
        // A fully typed "thread" still matches here; suggestions then drops it, as the completion
        // equals what is typed.
        if (typed.size() <= 6 && starts_with("thread", typed))
            add("is:thread", "In threads", std::string("is:thread"), "icons/messages-square.svg");
    } else if (token.key == "has") {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kHas = {{
            {"file", "With files"},
            {"image", "With pictures"},
            {"link", "With links"},
            {"reaction", "With reactions"},
        }};
        for (const auto& [value, label] : kHas) {
            // Only the value is matched, not the label: "has:l" offers links, while "has:wi"
            // offers nothing although the labels begin with "With".
            if (!starts_with(value, typed)) continue;
            const std::string text = "has:" + std::string(value);
            add(text, std::string(label), text, "icons/paperclip.svg");
        }
    } else if (token.key == "type") {
        static constexpr std::array<grammar::FileKind, 10> kTried = {
            grammar::FileKind::Image,       grammar::FileKind::Pdf,     grammar::FileKind::Document,
            grammar::FileKind::Spreadsheet, grammar::FileKind::Slides,  grammar::FileKind::Video,
            grammar::FileKind::Audio,       grammar::FileKind::Archive, grammar::FileKind::Code,
            grammar::FileKind::Other};
        for (const auto kind : kTried) {
            const FileKindInfo& k = kind_info(kind);
            const std::string label = std::string(k.long_label);
            // The word and the long label both count, so "sl" finds presentations through the word
            // "slides" and "pres" finds them through the label. The label is lower-cased because
            // `typed` is.
            if (!starts_with(k.word, typed) && !starts_with(lower(label), typed)) continue;
            const std::string text = "type:" + std::string(k.word);
            add(text, label, text, std::string(k.icon));
        }
    } else if (token.key == "before" || token.key == "after" || token.key == "on") {
        struct Candidate {
            std::string value;
            std::string label;
            std::optional<std::string> detail;
        };
        std::vector<Candidate> candidates = {{"today", "Today", std::nullopt},
                                             {"yesterday", "Yesterday", std::nullopt}};
        // When the calendar day can't be worked out, the entry is left out and the others are
        // still offered.
        if (const auto d = days_ago(7, local))
            candidates.push_back({iso_date(*d), "A week ago", short_date(*d)});
        if (const auto d = days_ago(30, local))
            candidates.push_back({iso_date(*d), "A month ago", short_date(*d)});
        for (auto& c : candidates) {
            // Matches the value or the label, so the start of an ISO date such as "2024-" works as
            // well as "a" for "A week ago" and "A month ago".
            if (!starts_with(c.value, typed) && !starts_with(lower(c.label), typed)) continue;
            add(token.key + ":" + c.value, c.label, c.detail, "icons/calendar.svg");
        }
    }
}

}  // namespace

std::string lower(std::string_view text) {
    std::string out;
    // The root locale keeps the result independent of the system language; under Turkish rules "I"
    // would become a dotless i and ordinary names would stop matching.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Texts longer than 2 GiB are not trimmed: ICU steps with 32-bit offsets.
std::string_view trim_start(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        std::int32_t next = i;
        U8_NEXT(text.data(), next, n, c);
        // ICU gives a negative `c` for malformed UTF-8. Trimming stops there and keeps the bytes,
        // and `i` moves on only past characters known to be white space.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        i = next;
    }
    return text.substr(static_cast<std::size_t>(i));
}

std::string_view trim_end(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
    auto i = static_cast<std::int32_t>(text.size());
    while (i > 0) {
        UChar32 c = 0;
        std::int32_t before = i;
        // Steps back over a whole character, so a multi-byte blank such as U+3000 is removed
        // completely and no character is cut in two.
        U8_PREV(text.data(), 0, before, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        i = before;
    }
    return text.substr(0, static_cast<std::size_t>(i));
}

std::string_view first_word(std::string_view name) {
    const std::string_view t = trim_start(name);
    const auto n = static_cast<std::int32_t>(t.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        std::int32_t next = i;
        U8_NEXT(t.data(), next, n, c);
        // Malformed bytes count as part of the word here, so they don't end it.
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        i = next;
    }
    // The trimmed text starts with a non-blank unless it is empty, so `i` is 0 only for an empty
    // or all-blank name, which is returned as it came. "  Ana Silva" gives "Ana".
    return i == 0 ? name : t.substr(0, static_cast<std::size_t>(i));
}

// kind_info uses the kind's numeric value as the index, so the rows must stay in the order of
// those values. Reordering them for display would give kinds the wrong word and icon; kRowKinds
// holds the display order.
const std::array<FileKindInfo, 10> kKinds = {{
    {grammar::FileKind::Image, "image", "Images", "Images", "icons/image.svg"},
    {grammar::FileKind::Video, "video", "Video", "Videos", "icons/film.svg"},
    {grammar::FileKind::Audio, "audio", "Audio", "Audio", "icons/music.svg"},
    {grammar::FileKind::Pdf, "pdf", "PDFs", "PDFs", "icons/file-text.svg"},
    {grammar::FileKind::Document, "doc", "Docs", "Documents", "icons/file-text.svg"},
    {grammar::FileKind::Spreadsheet, "sheet", "Sheets", "Spreadsheets",
     "icons/file-spreadsheet.svg"},
    {grammar::FileKind::Slides, "slides", "Slides", "Presentations", "icons/presentation.svg"},
    {grammar::FileKind::Archive, "archive", "Archives", "Archives", "icons/file-archive.svg"},
    {grammar::FileKind::Code, "code", "Code", "Code", "icons/file-code.svg"},
    {grammar::FileKind::Other, "other", "Other", "Other files", "icons/file.svg"},
}};

const std::array<grammar::FileKind, 9> kRowKinds = {
    grammar::FileKind::Image,       grammar::FileKind::Pdf,     grammar::FileKind::Document,
    grammar::FileKind::Spreadsheet, grammar::FileKind::Slides,  grammar::FileKind::Video,
    grammar::FileKind::Audio,       grammar::FileKind::Archive, grammar::FileKind::Code};

const FileKindInfo& kind_info(grammar::FileKind kind) {
    // There is no range check, so the kind's value must lie between 0 and 9.
    return kKinds[static_cast<std::size_t>(kind.value)];
}

std::optional<FilterToken> typing_filter(std::string_view text, std::size_t cursor) {
    for (const auto& token : grammar::tokens(text)) {
        // The cursor must stand exactly at the token's end: in "from:an" offset 7 matches and
        // offset 5 does not.
        if (token.end != cursor) continue;
        const std::string_view raw = text.substr(token.start, token.end - token.start);
        const auto colon = raw.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string key = ascii_lower(raw.substr(0, colon));
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) return std::nullopt;
        // Only the key is lower-cased. A token "FROM:An" gives the key "from" and the value "An",
        // and later colons stay in the value.
        return FilterToken{std::move(key), token.start, token.end,
                           std::string(raw.substr(colon + 1))};
    }
    return std::nullopt;
}

std::vector<Suggestion> suggestions(const Store& store, const FilterToken& token,
                                    const clock::Local& local) {
    // Lower-cased once, as the prefix tests in fixed and the check for an already typed completion
    // compare against lower-case text.
    const std::string typed = lower(token.value);
    Candidates scored;
    // Enough for "from" and "in", which add at most one entry per user and per channel. The fixed
    // completions may exceed it in a small store, and then the list grows.
    scored.list.reserve(store.users.size() + store.channels.size());
    if (token.key == "from") {
        people(store, typed, nullptr, scored);
    } else if (token.key == "in") {
        // A leading "@" rules out channels and, further down, a leading "#" rules out people.
        // Plain "in:an" tries both, and their scores compete in one list.
        const bool people_only = starts_with(typed, "@");
        if (!people_only) {
            std::string_view search = typed;
            while (!search.empty() && search.front() == '#') search.remove_prefix(1);
            for (const auto& state : store.channels) {
                const auto& ch = state.channel;
                // Direct conversations are not offered by channel name; they come in as people
                // through direct_partners.
                if (ch.kind != model::ChannelKind::Public && ch.kind != model::ChannelKind::Private)
                    continue;
                const auto m = fuzzy::score(search, ch.name);
                if (!m) continue;
                // The extra point puts a channel ahead of a person with the same score: 10 becomes
                // 11.
                scored.add(m->score + 1, Suggestion{"in:#" + ch.name, "#" + ch.name, std::nullopt,
                                                    Icon{ch.kind == model::ChannelKind::Private
                                                             ? "icons/lock.svg"
                                                             : "icons/hash.svg"}});
            }
        }
        if (people_only || typed.empty() || !starts_with(typed, "#")) {
            const auto partners = direct_partners(store);
            people(store, typed, &partners, scored);
        }
    } else {
        fixed(token, typed, local, scored);
    }
    // Higher scores first, then label bytes, then arrival. Arrival numbers are unique, so no two
    // entries tie; partial_sort is not stable and would otherwise leave ties in an unspecified
    // order.
    auto before = [&scored](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        // Both labels are viewed at once, so each side has its own buffer. Being thread_local,
        // they keep their capacity from one comparison to the next.
        thread_local std::string left;
        thread_local std::string right;
        const std::string_view la = scored.label(a, left);
        const std::string_view lb = scored.label(b, right);
        if (la != lb) return la < lb;
        return a.order < b.order;
    };
    auto& list = scored.list;
    const std::size_t keep = std::min(list.size(), kMaxSuggestions);
    // Only the first `keep` places are put in order, which is cheaper than sorting everyone for
    // seven results.
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep), list.end(),
                      before);
    std::vector<Suggestion> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.push_back(scored.suggestion(list[i], token));
    // The one completion left is what is typed already.
    if (out.size() == 1 && lower(out.front().text) == token.key + ":" + typed) out.clear();
    return out;
}

Edit accept(std::string_view text, const FilterToken& token, std::string_view filter) {
    // Clamping keeps substr from throwing when the token's offsets lie past the end of the text.
    const std::string_view before = text.substr(0, std::min(token.start, text.size()));
    // The blanks after the token are dropped because one is put back below. Accepting "from:@ana"
    // for the first token of "from:an  cats" gives "from:@ana cats " with the cursor at 10, in
    // front of "cats".
    const std::string_view rest = trim_start(text.substr(std::min(token.end, text.size())));
    std::string joined = std::string(before) + std::string(filter) + " " + std::string(rest);
    // Trimmed first and then given one blank, so the result ends in exactly one even when `rest`
    // is empty.
    std::string out(trim_end(joined));
    out += ' ';
    return {std::move(out), before.size() + filter.size() + 1, true};
}

Edit add_filter(std::string_view text, std::string_view filter) {
    const auto colon = filter.find(':');
    // Without a colon the whole filter serves as the key. The colon added here keeps a plain word
    // such as "format" from matching the key "from" or a longer key from matching a shorter one.
    const std::string key =
        ascii_lower(colon == std::string_view::npos ? filter : filter.substr(0, colon)) + ":";
    std::string current(text);
    const auto tokens = grammar::tokens(text);
    // Runs from the back, so the last filter with this key goes and earlier ones stay. The new
    // filter is appended at the end, not put in the old place: "cats type:pdf" with "type:image"
    // becomes "cats type:image ".
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        if (starts_with(ascii_lower(text.substr(it->start, it->end - it->start)), key)) {
            current = grammar::without(text, it->start, it->end);
            break;
        }
    }
    const std::string_view kept = trim_end(current);
    std::string out =
        kept.empty() ? std::string(filter) : std::string(kept) + " " + std::string(filter);
    // The last byte tells whether a value is still to come. Leaving out the blank keeps the cursor
    // right behind "from:@", so that typing continues the same token.
    const bool unfinished =
        !filter.empty() && (filter.back() == '#' || filter.back() == ':' || filter.back() == '@');
    if (!unfinished) out += ' ';
    const std::size_t cursor = out.size();
    return {std::move(out), cursor, !unfinished};
}

std::string without_kinds(std::string_view text) {
    std::string out(text);
    const auto tokens = grammar::tokens(text);
    // The offsets belong to the uncut text. Going from back to front means each cut happens behind
    // the tokens still to be visited, so their offsets stay valid.
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        // Only tokens that parsed as a type filter are cut; one whose value was not understood
        // stays in the text.
        const auto* f = std::get_if<grammar::Token::Filter>(&it->value);
        if (f && std::holds_alternative<grammar::Filter::Type>(f->filter.value))
            out = grammar::without(out, it->start, it->end);
    }
    return std::string(trim_start(out));
}

// `within` is left out on purpose, and empty() adds it. A new criterion in the query must be
// listed here too, or a search using it alone would count as blank.
bool blank(const grammar::Query& q) {
    return q.words.empty() && q.phrases.empty() && q.excluded.empty() && q.from.empty() &&
           q.has.empty() && q.kinds.empty() && !q.before && !q.after && !q.on && !q.threads_only;
}

bool empty(const grammar::Query& q) {
    return blank(q) && q.within.empty();
}

std::vector<Chip> chips(const Store& store, std::string_view text, std::size_t caret,
                        bool files_scope, const clock::Local& local) {
    std::vector<Chip> out;
    auto user_by_handle = [&](const std::string& handle) -> const model::User* {
        // `handle` must already be in lower case, because only the stored handle is lower-cased
        // for the comparison. The pointer returned leads into the store.
        for (const auto& [id, u] : store.users)
            if (same_lowered(u.handle, handle)) return &u;
        return nullptr;
    };
    for (const auto& token : grammar::tokens(text)) {
        const std::string raw(text.substr(token.start, token.end - token.start));
        auto chip = [&](std::string icon, std::string label, bool warning) {
            out.push_back(
                {token.start, token.end, raw, std::move(icon), std::move(label), warning});
        };
        if (const auto* u = std::get_if<grammar::Token::Unparsed>(&token.value)) {
            // A failed filter gives no warning while the caret is at its end or its value is
            // empty, as it may still be being typed. Filters that parse get their chip wherever
            // the caret is.
            if (token.end == caret || u->value.empty()) continue;
            chip("icons/circle-alert.svg", "Not a filter: " + u->key + ":" + u->value, true);
            continue;
        }
        const auto* f = std::get_if<grammar::Token::Filter>(&token.value);
        if (!f) continue;
        // The value as typed: after the colon, without the sign in front of a name.
        std::string_view typed = std::string_view(raw).substr(raw.find(':') + 1);
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                namespace g = grammar;
                if constexpr (std::is_same_v<V, g::Filter::From>) {
                    if (std::holds_alternative<g::Who::Me>(v.who.value))
                        return chip("icons/user.svg", "From you", false);
                    const auto& handle = std::get<g::Who::Name>(v.who.value).name;
                    if (const auto* u = user_by_handle(handle))
                        return chip("icons/user.svg", "From " + u->name, false);
                    chip("icons/user.svg", "No one called @" + handle, true);
                } else if constexpr (std::is_same_v<V, g::Filter::In>) {
                    // The parsed name is used for the lookup and the typed value for the label, so
                    // "in:#General" keeps its capital in "In #General".
                    if (const auto* c = std::get_if<g::InFilter::Channel>(&v.where.value)) {
                        while (!typed.empty() && typed.front() == '#') typed.remove_prefix(1);
                        bool found = false;
                        for (const auto& state : store.channels) {
                            const auto& ch = state.channel;
                            if ((ch.kind == model::ChannelKind::Public ||
                                 ch.kind == model::ChannelKind::Private) &&
                                same_lowered(ch.name, c->name)) {
                                found = true;
                                break;
                            }
                        }
                        return found ? chip("icons/hash.svg", "In #" + std::string(typed), false)
                                     : chip("icons/hash.svg",
                                            "You're not in #" + std::string(typed), true);
                    }
                    const auto& handle = std::get<g::InFilter::Person>(v.where.value).name;
                    if (const auto* u = user_by_handle(handle))
                        return chip("icons/message-square.svg",
                                    "With " + std::string(first_word(u->name)), false);
                    chip("icons/message-square.svg", "No one called @" + handle, true);
                } else if constexpr (std::is_same_v<V, g::Filter::Has>) {
                    // Indexed by the numeric value of `v.kind`, so the labels must follow the
                    // order of that enum.
                    static constexpr std::array<const char*, 4> kLabels = {
                        "With files", "With pictures", "With links", "With reactions"};
                    chip("icons/paperclip.svg", kLabels[static_cast<std::size_t>(v.kind)], false);
                } else if constexpr (std::is_same_v<V, g::Filter::Type>) {
                    if (files_scope) return;
                    const FileKindInfo& k = kind_info(v.kind);
                    chip(std::string(k.icon), std::string(k.long_label), false);
                } else if constexpr (std::is_same_v<V, g::Filter::Before>) {
                    chip("icons/calendar.svg", "Before " + day_label(v.day, local), false);
                } else if constexpr (std::is_same_v<V, g::Filter::After>) {
                    chip("icons/calendar.svg", "Since " + day_label(v.day, local), false);
                } else if constexpr (std::is_same_v<V, g::Filter::On>) {
                    chip("icons/calendar.svg", "On " + day_label(v.day, local), false);
                } else {
                    // Every filter type without a branch above ends up here, so a new type needs
                    // its own branch or it would be labelled as threads.
                    chip("icons/messages-square.svg", "In threads", false);
                }
            },
            f->filter.value);
    }
    return out;
}

std::optional<std::string> remove_chip(std::string_view text, const Chip& chip) {
    // Checked first because substr throws for a start past the end, and an end before the start
    // would wrap to a huge length.
    if (chip.start > chip.end || chip.end > text.size()) return std::nullopt;
    // After an edit the range may hold another token, or cut a character in two.
    if (text.substr(chip.start, chip.end - chip.start) != chip.token) return std::nullopt;
    return grammar::without(text, chip.start, chip.end);
}

}  // namespace tamsel::ui::search

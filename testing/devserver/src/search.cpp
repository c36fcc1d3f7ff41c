/*
 * Answers a search by walking the channels the searcher may read and testing their messages one by
 * one, without an index. The request first becomes a Plan, where names are ids and dates are local
 * day numbers; everything after that only reads it. A message passes the filters, then the
 * exclusions, then the scoring, and its files are scored by their names together with its text.
 * Both lists of hits are sorted and counted in full, but only the kind asked for is cut to a page
 * and encoded. Hits point into the workspace, which must not change until the reply is built.
 */
#include "search.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "encode.hpp"
#include "tamsel_proto/markup.hpp"
#include "tamsel_proto/search.hpp"

namespace tamsel_devserver {

// File-local, in a namespace of its own for the unity build.
namespace {
namespace search_local {

namespace grammar = tamsel_proto::search;
using tamsel_testing::MsgpackBuilder;

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
// A phrase's hit counts this much per term over a word's.
constexpr int kPhraseWeight = 2;

// C++ division rounds towards zero, which would put the day before 1970 into day 0. This rounds
// down: -7 by 2 gives -3, then -4 because there is a remainder and the signs differ.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a calendar date; a day past the month's end runs into the next.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before. For 1970-01-01 that gives year 1969, era 4, year 369 of the era and day 306
    // of the year; 584388 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The query with its names and days resolved for one searcher.
struct Plan {
    grammar::Query query;
    bool blank = false;  // nothing at all to search for
    std::int64_t offset_ms = 0;
    // Any from: filter: the authors it names (none known: nothing matches).
    std::optional<std::unordered_set<Uuid, UuidHash>> authors;
    // Any in: filter: the conversations it names.
    std::optional<std::unordered_set<Uuid, UuidHash>> within;
    std::optional<std::int64_t> before, after, on;  // local day numbers

    // The offset is added before dividing, so days change at the searcher's midnight: with an
    // offset of two hours, 23:00 UTC already belongs to the next day.
    std::int64_t local_day(std::int64_t at) const { return floor_div(at + offset_ms, kDayMs); }
};

// Deactivated people are found too, so their old messages can still be searched by author.
const User* by_handle(const Workspace& ws, const std::string& handle) {
    for (const auto& id : ws.user_order) {
        const User& u = ws.users.at(id);
        if (u.handle == handle) return &u;
    }
    return nullptr;
}

// Only the bytes A to Z change, whatever the locale, so multi-byte letters stay intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The direct conversation of `me` with `other`, or with themselves.
const Channel* direct_with(const Workspace& ws, const Uuid& me, const Uuid& other) {
    for (const auto& id : ws.channel_order) {
        const Channel& ch = ws.channels.at(id);
        if (ch.kind != ChannelKind::dm || !ch.has_member(me) || !ch.has_member(other)) continue;
        // When someone looks for themselves, both membership tests above hold for every direct
        // conversation they have; the size then picks the one with a single member.
        if (ch.members.size() == (me == other ? 1u : 2u)) return &ch;
    }
    return nullptr;
}

Plan plan(const Workspace& ws, const Uuid& me, const SearchRequest& request) {
    Plan p;
    p.query = grammar::Query::parse(request.query);
    // A query equal to a freshly made one holds no words, phrases or filters.
    p.blank = p.query == grammar::Query{};
    p.offset_ms = std::int64_t{request.utc_offset} * 60 * 1000;
    const grammar::Query& q = p.query;
    if (!q.from.empty()) {
        // The set is made even if no name turns out to be known. An empty set lets nobody through,
        // while no set at all means no filter. Several names widen the search, since any one of
        // them is enough.
        p.authors.emplace();
        for (const auto& who : q.from) {
            if (std::holds_alternative<grammar::Who::Me>(who.value)) {
                p.authors->insert(me);
            } else if (const User* u =
                           by_handle(ws, std::get<grammar::Who::Name>(who.value).name)) {
                p.authors->insert(u->id);
            }
        }
    }
    if (!q.within.empty()) {
        p.within.emplace();
        for (const auto& in : q.within) {
            if (const auto* channel = std::get_if<grammar::InFilter::Channel>(&in.value)) {
                // Names are matched without asking whether the searcher is a member, so a private
                // channel can land in the set; search_results leaves it out by its own membership
                // check.
                for (const auto& id : ws.channel_order) {
                    const Channel& ch = ws.channels.at(id);
                    const bool named = ch.kind == ChannelKind::public_channel ||
                                       ch.kind == ChannelKind::private_channel;
                    if (named && ascii_lower(ch.name) == channel->name) p.within->insert(id);
                }
            } else if (const User* u =
                           by_handle(ws, std::get<grammar::InFilter::Person>(in.value).name)) {
                // A person without a direct conversation with the searcher adds nothing, and if no
                // other filter adds any, the search finds nothing.
                if (const Channel* dm = direct_with(ws, me, u->id)) p.within->insert(dm->id);
            }
        }
    }
    // Today is taken once, on the searcher's clock, so that all three day filters count from the
    // same day.
    const std::int64_t today = p.local_day(ws.now());
    const auto day = [&](const std::optional<grammar::Day>& d) -> std::optional<std::int64_t> {
        if (!d) return std::nullopt;
        if (std::holds_alternative<grammar::Day::Today>(d->value)) return today;
        if (std::holds_alternative<grammar::Day::Yesterday>(d->value)) return today - 1;
        const auto& date = std::get<grammar::Day::Date>(d->value);
        return days_from_civil(date.year, date.month, date.day);
    };
    p.before = day(q.before);
    p.after = day(q.after);
    p.on = day(q.on);
    return p;
}

// Occurrences of a run of terms in a row.
int occurrences(const std::vector<std::string>& words, const std::vector<std::string>& run) {
    int n = 0;
    // Adding on the left avoids an unsigned subtraction that would wrap when the run is longer
    // than the text. Runs may overlap: "a a" occurs twice in "a a a".
    for (std::size_t i = 0; i + run.size() <= words.size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < run.size() && all; ++k)
            all = grammar::matches_term(words[i + k], run[k]);
        n += all;
    }
    return n;
}

// One match is enough to exclude, and a single excluded word is simply a run of one term.
bool excluded(const Plan& p, const std::vector<std::string>& words) {
    return std::any_of(p.query.excluded.begin(), p.query.excluded.end(),
                       [&](const auto& run) { return occurrences(words, run) > 0; });
}

// The score of a text for the words and phrases; none when one of them is missing.
std::optional<int> score(const Plan& p, const std::vector<std::string>& words) {
    // Two hits of a word and one of a two-term phrase give 2 + 1 * 2 * 2 = 6. A query with filters
    // only has nothing to miss and scores 0, not none, so whatever passes its filters is still
    // found.
    int total = 0;
    for (const auto& term : p.query.words) {
        const auto hits = std::count_if(words.begin(), words.end(), [&](const std::string& w) {
            return grammar::matches_term(w, term);
        });
        if (hits == 0) return std::nullopt;
        total += static_cast<int>(hits);
    }
    for (const auto& phrase : p.query.phrases) {
        const int hits = occurrences(words, phrase);
        if (hits == 0) return std::nullopt;
        total += hits * kPhraseWeight * static_cast<int>(phrase.size());
    }
    return total;
}

// The terms of a message as it is shown: markup and mentions' ids left out.
std::vector<std::string> shown_terms(const Message& m) {
    std::string shown;
    // The runs are joined without a space, so a word with only a part of it in bold remains one
    // term.
    for (const auto& run : tamsel_proto::markup::flatten(m.text)) shown += run.text;
    return grammar::terms(shown);
}

bool has_link(const Message& m) {
    std::vector<tamsel_proto::markup::Span> spans;
    // Links are looked for in the raw text, because the shown text no longer has the marks.
    tamsel_proto::markup::scan(m.text, 0, m.text.size(), spans);
    return std::any_of(spans.begin(), spans.end(), [](const auto& s) {
        return std::holds_alternative<tamsel_proto::markup::Mark::Link>(s.mark.value);
    });
}

grammar::FileKind kind_of(const StoredFile& f) {
    return grammar::FileKind::of(f.mime, f.name);
}

// No kinds in the query means that any file will do; otherwise one of the listed kinds is enough.
bool wanted_kind(const Plan& p, const StoredFile& f) {
    const auto& kinds = p.query.kinds;
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind_of(f)) != kinds.end();
}

std::vector<const StoredFile*> files_of(const Workspace& ws, const Message& m) {
    std::vector<const StoredFile*> out;
    for (const auto& id : m.files) {
        const auto it = ws.files.find(id);
        // An id without a stored file is passed over, so a message whose files are all gone counts
        // as having none.
        if (it != ws.files.end()) out.push_back(&it->second);
    }
    return out;
}

// Everything but the text: who, where, when, threads and what the message carries.
bool passes_filters(const Plan& p, const Workspace& ws, const Message& m) {
    if (p.authors && !p.authors->contains(m.author)) return false;
    if (p.within && !p.within->contains(m.channel)) return false;
    const std::int64_t day = p.local_day(m.created_at);
    // The named day itself is left out on both sides: after the 5th starts with the 6th.
    if (p.before && !(day < *p.before)) return false;
    if (p.after && !(day > *p.after)) return false;
    if (p.on && day != *p.on) return false;
    // A message belongs to a thread as a reply or as a root that has replies.
    if (p.query.threads_only && !m.thread_root && m.replies.empty()) return false;
    const auto files = files_of(ws, m);
    // Each of these must hold, unlike the authors and conversations above, where one match is
    // enough.
    for (const auto kind : p.query.has) {
        switch (kind) {
            case grammar::HasKind::File:
                if (files.empty()) return false;
                break;
            case grammar::HasKind::Image:
                if (std::none_of(files.begin(), files.end(), [](const StoredFile* f) {
                        return kind_of(*f) == grammar::FileKind::Image;
                    }))
                    return false;
                break;
            case grammar::HasKind::Link:
                if (!has_link(m)) return false;
                break;
            case grammar::HasKind::Emoji:
                // A reaction can be left with no users, and such an entry doesn't count.
                if (std::none_of(m.reactions.begin(), m.reactions.end(),
                                 [](const Reaction& r) { return !r.users.empty(); }))
                    return false;
                break;
        }
    }
    return true;
}

template <class Hit>
void order(std::vector<Hit>& hits, bool newest) {
    std::stable_sort(hits.begin(), hits.end(), [newest](const Hit& a, const Hit& b) {
        // Score leads unless the newest are wanted; then time and sequence number decide. Files of
        // one message tie on time and number, so with equal scores the stable sort keeps them in
        // the order they are attached.
        if (!newest && a.score != b.score) return a.score > b.score;
        if (a.message->created_at != b.message->created_at)
            return a.message->created_at > b.message->created_at;
        return a.message->seq > b.message->seq;
    });
}

struct MessageHit {
    const Message* message;
    int score;
};

// The message goes along because order sorts files by its time and the reply shows it beside the
// file.
struct FileHit {
    const StoredFile* file;
    const Message* message;
    int score;
};

}  // namespace search_local
}  // namespace

Bytes search_results(const Workspace& ws, const Uuid& me, const SearchRequest& request) {
    using namespace search_local;
    const Plan p = plan(ws, me, request);
    std::vector<MessageHit> messages;
    std::vector<FileHit> files;
    for (const auto& channel_id : ws.channel_order) {
        const Channel& ch = ws.channels.at(channel_id);
        if (ch.kind != ChannelKind::public_channel && !ch.has_member(me)) continue;
        // passes_filters tests this again for each message; here it saves walking a channel that
        // can't match.
        if (p.within && !p.within->contains(ch.id)) continue;
        for (const auto& id : ch.messages) {
            const Message& m = ws.messages.at(id);
            if (m.deleted || !passes_filters(p, ws, m)) continue;
            const auto words = shown_terms(m);
            const bool out = excluded(p, words);
            // A plain flag and number: GCC 12 loses track of an optional score here and warns
            // of an uninitialized read.
            bool has_text = false;
            int text_points = 0;
            if (!out) {
                if (const auto scored = score(p, words)) {
                    has_text = true;
                    text_points = *scored;
                }
            }
            const auto carried = files_of(ws, m);
            // With a kind filter, a message is a hit only if it carries at least one file of a
            // wanted kind.
            const bool kind_ok =
                std::any_of(carried.begin(), carried.end(),
                            [&](const StoredFile* f) { return wanted_kind(p, *f); });
            // A blank query lists no messages, but its files still go through below, so it lists
            // every file the searcher may see.
            if (!p.blank && has_text && (p.query.kinds.empty() || kind_ok))
                messages.push_back({&m, text_points});
            // An excluded word in the text takes the message's files out as well, whatever their
            // names are.
            if (out) continue;
            for (const StoredFile* f : carried) {
                if (!wanted_kind(p, *f)) continue;
                const auto name = grammar::terms(f->name);
                if (excluded(p, name)) continue;
                // The name or the text must hold all the terms by itself; terms split between the
                // two don't make a hit. If both match, the points add up: 1 for the name and 2 for
                // the text give 3.
                const auto name_score = score(p, name);
                if (!name_score && !has_text) continue;
                files.push_back({f, &m, name_score.value_or(0) + text_points});
            }
        }
    }
    order(messages, request.newest);
    order(files, request.newest);

    const std::size_t total = request.files ? files.size() : messages.size();
    // An offset past the end is cut to the total and gives an empty page. With 45 hits, offset 40
    // and limit 20, the page is 40 to 45 and has_more is false.
    const std::size_t from = std::min<std::size_t>(request.offset, total);
    const std::size_t to = std::min(total, from + request.limit);
    MsgpackBuilder b;
    // The reply has these five keys for either kind of search; the list that was not asked for is
    // sent empty, while both counts are filled in.
    b.map(5).str("messages");
    if (request.files) {
        b.array(0);
    } else {
        b.array(static_cast<std::uint32_t>(to - from));
        for (std::size_t i = from; i < to; ++i) encode::message(b, ws, *messages[i].message);
    }
    b.str("files");
    if (request.files) {
        b.array(static_cast<std::uint32_t>(to - from));
        for (std::size_t i = from; i < to; ++i) {
            b.map(2).str("file");
            encode::file(b, *files[i].file);
            b.str("message");
            encode::message(b, ws, *files[i].message);
        }
    } else {
        b.array(0);
    }
    b.str("message_count").uint(messages.size());
    b.str("file_count").uint(files.size());
    b.str("has_more").boolean(to < total);
    return b.bytes();
}

}  // namespace tamsel_devserver

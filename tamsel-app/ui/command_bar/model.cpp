/*
 * Builds the command bar's groups of rows for a query and keeps the selection over them. Snapshot,
 * joinable channels and message hits are set separately and show up at the next rebuild or
 * input_changed. rebuild hands over to build_empty or build_typed, drops empty groups and clamps
 * the selection, which is one index counted through the rows of all groups. Typed text is first
 * tested against folded labels prepared by set_snapshot, so that fuzzy::score runs on fewer of
 * them. activate turns the selected row's target into an event, or expands a group and rebuilds.
 */
#include "ui/command_bar/model.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "tamsel_proto/search.hpp"
#include "ui/names/names.hpp"
#include "ui/search/snippet.hpp"

namespace tamsel::ui::command_bar {
namespace {

namespace ov = overlay;
using Kind = model::ChannelKind;

// Score of the row for the rest, and the rank of a group without rows when build_typed orders the
// groups.
constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
// A group shows this many rows and a row for the rest once it holds one more.
constexpr std::size_t kShown = 5;
constexpr std::size_t kRecent = 6;
constexpr std::size_t kHitLength = 90;

// Decodes one character; a malformed sequence is -1.
UChar32 next_char(std::string_view s, std::size_t& i) {
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(s.data() + i, at, length, c);
    i += static_cast<std::size_t>(at);
    return c;
}

bool is_space(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Like next_char, but with U+FFFD for a malformed sequence, because lower writes its character
// with U16_APPEND_UNSAFE, which does not check it.
UChar32 decoded(std::string_view s, std::size_t& i) {
    const UChar32 c = next_char(s, i);
    return c < 0 ? 0xFFFD : c;
}

// The full lower-case mapping of one character taken alone, as the matcher maps it.
std::size_t lower(UChar32 c, char32_t out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char32_t>((c >= 'A' && c <= 'Z') ? c + 32 : c);
        return 1;
    }
    // One character takes at most two UTF-16 units. The mapping can be longer than the character:
    // U+0130 becomes "i" and U+0307, so lower returns 2.
    UChar src[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t m = u_strToLower(dst, 16, src, n, "", &status);
    if (U_FAILURE(status) || m <= 0) {
        out[0] = static_cast<char32_t>(c);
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

// Each label character by the first character of its mapping.
void fold_label(std::string_view label, std::u32string& out) {
    // Appends without clearing, since set_snapshot folds its labels into one string. One entry per
    // label character keeps a folded label no longer than the label has bytes.
    for (std::size_t i = 0; i < label.size();) {
        char32_t mapped[4];
        lower(decoded(label, i), mapped);
        out.push_back(mapped[0]);
    }
}

// The query as the matcher compares it: trimmed, without its leading signs, every character
// by its whole mapping, without blanks.
std::u32string fold_query(std::string_view query) {
    // " ##Dev Ops " becomes "devops"; a query of signs alone becomes empty, which build_typed
    // handles apart.
    std::string_view q = trimmed(query);
    while (!q.empty() && (q.front() == '@' || q.front() == '#')) q.remove_prefix(1);
    std::u32string out;
    for (std::size_t i = 0; i < q.size();) {
        char32_t mapped[4];
        const std::size_t n = lower(decoded(q, i), mapped);
        for (std::size_t k = 0; k < n; ++k)
            if (!is_space(static_cast<UChar32>(mapped[k]))) out.push_back(mapped[k]);
    }
    return out;
}

// Taking the first fitting character each time is enough to find a subsequence if there is one:
// "gnl" in "general" takes g, n and l and ends with k = 3. An empty q is a subsequence of
// anything.
bool subsequence(std::u32string_view q, std::u32string_view label) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < label.size() && k < q.size(); ++i) k += label[i] == q[k];
    return k == q.size();
}

bool is_channel(Kind kind) {
    return kind == Kind::Public || kind == Kind::Private;
}

std::string_view channel_icon(Kind kind) {
    switch (kind) {
        case Kind::Private:
            return "icons/lock.svg";
        case Kind::Group:
        case Kind::Dm:
            return "icons/users.svg";
        case Kind::Public:
            break;
    }
    return "icons/hash.svg";
}

std::optional<std::string> unread_detail(std::uint32_t unread) {
    if (unread == 0) return std::nullopt;
    return fmt::format("{} new", unread);
}

// A scored label, before it becomes a row: which source it stands for and how it sorts.
struct Candidate {
    std::int32_t score;
    // Not owned: the text must live until make_group has made the rows.
    std::string_view label;
    std::size_t order;  // the source's position, the last tie-breaker (a stable sort)
    std::size_t source;
    bool name_ranges;  // people: the name scored at least as high as the handle
};

// Higher score first, then the label by bytes, then the order. Orders within a list are distinct,
// so no two candidates tie and the unstable sorts in make_group still give one definite result.
bool before(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.label != b.label) return a.label < b.label;
    return a.order < b.order;
}

// The rows of a list that a group shows: sorted, cut to five and a row for the rest unless
// the group is shown in full. Only the rows shown are made.
template <class Make>
Group make_group(GroupKind kind, std::vector<Candidate>& list, bool expanded, Make make) {
    Group group{kind, {}};
    // Twelve candidates give five rows and "Show 7 more"; five give five rows and nothing else.
    // When cut, partial_sort orders just the places shown, as the others are only counted.
    const bool cut = !expanded && list.size() > kShown;
    const std::size_t shown = cut ? kShown : list.size();
    if (shown < list.size()) {
        std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(shown),
                          list.end(), before);
    } else {
        std::sort(list.begin(), list.end(), before);
    }
    group.rows.reserve(shown + (cut ? 1 : 0));
    for (std::size_t i = 0; i < shown; ++i) group.rows.push_back(make(list[i]));
    if (cut) {
        group.rows.push_back(Row{kLowest,
                                 fmt::format("Show {} more", list.size() - shown),
                                 {},
                                 leading::Icon{"icons/chevron-down.svg"},
                                 std::nullopt,
                                 std::nullopt,
                                 target::Expand{kind}});
    }
    return group;
}

// The same for rows made already (the empty query's groups).
void cut(Group& group, bool expanded) {
    if (expanded || group.rows.size() <= kShown) return;
    const std::size_t rest = group.rows.size() - kShown;
    group.rows.resize(kShown);
    group.rows.push_back(Row{kLowest,
                             fmt::format("Show {} more", rest),
                             {},
                             leading::Icon{"icons/chevron-down.svg"},
                             std::nullopt,
                             std::nullopt,
                             target::Expand{group.kind}});
}

// Scores a second time, because a Candidate does not carry ranges; make_group asks for them just
// for the rows it shows.
std::vector<fuzzy::Range> ranges_of(std::string_view query, std::string_view label) {
    auto m = fuzzy::score(query, label);
    return m ? std::move(m->ranges) : std::vector<fuzzy::Range>{};
}

std::string_view first_word(std::string_view name) {
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < name.size()) {
        const std::size_t at = i;
        const bool space = is_space(next_char(name, i));
        if (!in_word && !space) {
            in_word = true;
            start = at;
        } else if (in_word && space) {
            return name.substr(start, at - start);
        }
    }
    return in_word ? name.substr(start) : std::string_view();
}

}  // namespace

std::string_view title(GroupKind kind) {
    switch (kind) {
        case GroupKind::Recent:
            return "Recent";
        case GroupKind::Channels:
            return "Channels";
        case GroupKind::People:
            return "People";
        case GroupKind::Actions:
            return "Actions";
        case GroupKind::Messages:
            return "Messages";
    }
    return {};
}

std::string_view trimmed(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t i = b;
        if (!is_space(next_char(text, i))) break;
        b = i;
    }
    std::size_t e = text.size();
    while (e > b) {
        // Back to the start of the last character.
        std::size_t s = e - 1;
        while (s > b && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80 && e - s < 4) --s;
        // The decode must end exactly at e, otherwise the last bytes are malformed and stay. A
        // no-break space, C2 A0, is entered at C2, ends at e and is cut off as two bytes.
        std::size_t i = s;
        const UChar32 c = next_char(text, i);
        if (i != e || !is_space(c)) break;
        e = s;
    }
    return text.substr(b, e - b);
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) next_char(text, i);
    return count;
}

Snapshot Snapshot::of(const tamsel_core::store::Store& store) {
    Snapshot s;
    s.me = store.me;
    s.channels.reserve(store.channels.size());
    for (const auto& state : store.channels) {
        // The size before push_back is the position the conversation is about to take, so the
        // index entry has to come first.
        s.index.emplace(state.channel.id, s.channels.size());
        s.channels.push_back({state, names::conversation(store, state.channel)});
    }
    s.users = store.users;
    return s;
}

const Snapshot::Conversation* Snapshot::find(const ids::ChannelId& id) const {
    auto it = index.find(id);
    return it == index.end() ? nullptr : &channels[it->second];
}

const model::User* Snapshot::user(const ids::UserId& id) const {
    auto it = users.find(id);
    return it == users.end() ? nullptr : &it->second;
}

// Gives "#general" for a channel called general, the label for a group or direct conversation, and
// nothing for an id the snapshot does not hold.
std::optional<std::string> Snapshot::conversation_name(const ids::ChannelId& id) const {
    const auto* c = find(id);
    if (!c) return std::nullopt;
    if (is_channel(c->state.channel.kind)) return "#" + c->state.channel.name;
    return c->label;
}

// The order of this table counts: action_rows keeps it, so with an empty query it decides which
// five actions show before the group is expanded, and with typed text it settles ties of score and
// label.
std::vector<Action> action_table(const Snapshot& snapshot,
                                 const std::optional<ids::ChannelId>& current) {
    const auto* state = current ? snapshot.find(*current) : nullptr;
    // state is null when the open conversation is not in the snapshot; the channel actions are
    // then left out, while those that need only an open conversation stay.
    const bool in_channel = state && is_channel(state->state.channel.kind);
    const bool admin = snapshot.me && snapshot.me->role == model::Role::Admin;
    std::vector<Action> t;
    // The longest table, for an admin in a channel: 3 + 2 + 5 + 5 + 1 + 1 + 6 in the order below.
    t.reserve(23);
    t.push_back(
        {"New message", "icons/square-pen.svg", target::Show{ov::kind::NewMessage{}}, "cmd-n"});
    t.push_back({"Browse channels", "icons/compass.svg", target::Show{ov::kind::BrowseChannels{}},
                 "shift-cmd-l"});
    t.push_back(
        {"Create a channel", "icons/plus.svg", target::Show{ov::kind::NewChannel{}}, std::nullopt});
    if (in_channel) {
        t.push_back({"Add people", "icons/user-plus.svg", target::Run{6}, std::nullopt});
        t.push_back({"Leave channel", "icons/log-out.svg", target::Run{7}, std::nullopt});
    }
    if (current) {
        t.push_back({"Start a huddle", "icons/headphones.svg", target::Run{4}, "shift-cmd-h"});
        t.push_back({"Conversation details", "icons/info.svg", target::Run{5}, "shift-cmd-i"});
        t.push_back({state && state->state.muted ? "Unmute conversation" : "Mute conversation",
                     "icons/bell-off.svg", target::Run{13}, std::nullopt});
        t.push_back({"Pinned messages", "icons/pin.svg", target::Run{11}, std::nullopt});
        t.push_back({"Add a bookmark", "icons/link.svg", target::Run{12}, std::nullopt});
    }
    t.push_back({"Inbox", "icons/inbox.svg", target::Run{0}, "cmd-1"});
    t.push_back({"Threads", "icons/messages-square.svg", target::Run{1}, "cmd-2"});
    t.push_back({"Later", "icons/bookmark.svg", target::Run{2}, "cmd-3"});
    t.push_back({"Drafts & sent", "icons/send.svg", target::Run{3}, "cmd-4"});
    t.push_back({"People", "icons/users.svg", target::Run{14}, "cmd-5"});
    t.push_back({"New group", "icons/users.svg", target::Show{ov::kind::Group{std::nullopt}},
                 std::nullopt});
    if (admin)
        t.push_back({"Invite people", "icons/user-plus.svg", target::Show{ov::kind::Invite{}},
                     std::nullopt});
    t.push_back({"Search messages", "icons/search.svg", target::Run{15}, "shift-cmd-f"});
    t.push_back({"Set a status", "icons/face-slightly-smiling.svg",
                 target::Show{ov::kind::SetStatus{}}, std::nullopt});
    t.push_back(
        {"Add an emoji", "icons/sparkles.svg", target::Show{ov::kind::AddEmoji{}}, std::nullopt});
    t.push_back({"Browse files", "icons/file.svg", target::Run{16}, std::nullopt});
    t.push_back({"Mark all as read", "icons/check-check.svg", target::Run{8}, "shift-escape"});
    t.push_back({"Sign out", "icons/log-out.svg", target::Run{9}, "shift-cmd-q"});
    return t;
}

std::vector<Row> action_rows(std::string_view query, const std::optional<std::string>& conversation,
                             std::span<const Action> table) {
    std::vector<Row> rows;
    for (const auto& a : table) {
        auto m = fuzzy::score(query, a.label);
        if (!m) continue;
        std::optional<std::string> detail;
        if (const auto* run = std::get_if<target::Run>(&a.target); run && conversation) {
            // These numbers are commands action_table gives to actions on the open conversation,
            // such as 4 for the huddle and 13 for muting; a command renumbered there has to change
            // here too.
            switch (run->command) {
                case 4:
                case 6:
                case 7:
                case 11:
                case 12:
                case 13:
                    detail = *conversation;
                    break;
                default:
                    break;
            }
        }
        rows.push_back(Row{m->score, std::string(a.label), std::move(m->ranges),
                           leading::Icon{a.icon}, std::move(detail), a.key, a.target});
    }
    return rows;
}

Model::Model(std::optional<ids::ChannelId> current, std::vector<ids::ChannelId> recent)
    : current_(std::move(current)), recent_(std::move(recent)) {}

void Model::set_snapshot(Snapshot snapshot) {
    snapshot_ = std::move(snapshot);
    // people_ points into snapshot_.users, so it is refilled after the new snapshot is in place.
    // Its order is also the last tie-breaker among people.
    people_.clear();
    people_.reserve(snapshot_.users.size());
    for (const auto& [id, u] : snapshot_.users) people_.push_back(&u);
    // All folded labels lie end to end in folded_, and folded_at_ holds where each begins: first
    // the channels, then a name and a handle per person. With 3 channels, person 1 has the name at
    // entry 3 + 2 * 1 = 5 and the handle at 6. build_typed computes the same entries, so both must
    // change together.
    folded_.clear();
    folded_at_.clear();
    for (const auto& c : snapshot_.channels) {
        folded_at_.push_back(folded_.size());
        fold_label(c.label, folded_);
    }
    for (const auto* u : people_) {
        folded_at_.push_back(folded_.size());
        fold_label(u->name, folded_);
        folded_at_.push_back(folded_.size());
        fold_label(u->handle, folded_);
    }
    // A closing entry, because a label ends where the next one begins and the last would otherwise
    // have no end.
    folded_at_.push_back(folded_.size());
}

void Model::set_joinable(std::vector<model::Channel> channels) {
    joinable_.clear();
    for (auto& c : channels) {
        // Tested against the snapshot held at this moment, so set_snapshot has to come first for
        // its channels to be left out.
        if (c.kind == Kind::Public && !c.archived && !snapshot_.index.contains(c.id))
            joinable_.push_back(std::move(c));
    }
}

// The query is kept with the hits, so build_typed can pass over hits that belong to another text.
// Nothing is rebuilt here.
void Model::set_hits(std::string query, std::vector<model::Message> hits) {
    hits_ = std::move(hits);
    searched_ = std::move(query);
}

void Model::rebuild(std::string_view text) {
    query_ = std::string(trimmed(text));
    std::vector<Group> groups;
    if (query_.empty())
        build_empty(groups);
    else
        build_typed(groups);
    // With this each group left has a row, which jump_group needs for two groups not to share a
    // first index.
    std::erase_if(groups, [](const Group& g) { return g.rows.empty(); });
    groups_ = std::move(groups);
    count_ = 0;
    for (const auto& g : groups_) count_ += g.rows.size();
    // A rebuild keeps the selected index, not the row: index 7 becomes 3 when four rows are left.
    selected_ = count_ == 0 ? 0 : std::min(selected_, count_ - 1);
}

void Model::build_typed(std::vector<Group>& out) const {
    const std::string_view q = query_;
    const std::u32string fq = fold_query(q);
    // An empty folded query ("#") matches every label with 0 and nothing to emphasise.
    auto scored = [&](std::string_view label,
                      std::optional<std::size_t> folded) -> std::optional<fuzzy::Match> {
        if (fq.empty()) return fuzzy::Match{};
        if (folded) {
            const std::u32string_view all(folded_);
            const auto at = folded_at_[*folded];
            if (!subsequence(fq, all.substr(at, folded_at_[*folded + 1] - at))) return std::nullopt;
        } else if (label.size() < fq.size()) {
            // Joinable names have no folded copy. One with fewer bytes than the folded query has
            // characters cannot hold them all, as "dev" cannot hold "design".
            return std::nullopt;
        }
        return fuzzy::score(q, label);
    };
    const auto conversation = current_ ? snapshot_.conversation_name(*current_) : std::nullopt;
    const auto me = snapshot_.me ? std::optional<ids::UserId>(snapshot_.me->id) : std::nullopt;

    // Channels and conversations, and who each direct conversation is with.
    std::unordered_map<ids::UserId, ids::ChannelId> direct;
    const auto& all = snapshot_.channels;
    std::vector<Candidate> channels;
    channels.reserve(all.size() + joinable_.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& c = all[i].state.channel;
        if (c.archived) continue;
        if (c.kind == Kind::Dm) {
            // A direct conversation makes no channel row; it is noted under the other person, or
            // under the user when there is nobody else, and the people rows use it. The first one
            // found for a person stays.
            const auto others = names::others(me, c.members);
            if (!others.empty())
                direct.emplace(others.front(), c.id);
            else if (me)
                direct.emplace(*me, c.id);
            continue;
        }
        const auto m = scored(all[i].label, i);
        if (!m) continue;
        // Small nudges order equal matches: with a match of 10 an unread conversation counts 11, a
        // read one 10 and a joinable channel 8.
        const std::int32_t bonus = all[i].state.unread > 0 ? 1 : 0;
        channels.push_back({m->score + bonus, all[i].label, i, i, false});
    }
    const std::size_t joined = all.size();
    for (std::size_t i = 0; i < joinable_.size(); ++i) {
        const auto& name = joinable_[i].name;
        const auto m = scored(name, std::nullopt);
        if (!m) continue;
        channels.push_back({m->score - 2, name, joined + i, joined + i, false});
    }

    // People; the user only with the conversation with themselves.
    const auto& users = people_;
    // Declared outside the loop because the user's own candidate holds a view of this string until
    // the rows are made.
    std::string own_label;
    std::vector<Candidate> people;
    people.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& u = *users[i];
        const bool self = me && u.id == *me;
        if (self && !direct.contains(u.id)) continue;
        std::optional<fuzzy::Match> name, handle;
        name = scored(u.name, all.size() + 2 * i);
        handle = scored(u.handle, all.size() + 2 * i + 1);
        if (!name && !handle) continue;
        // On equal scores the name wins. The better of the two scores ranks the person, so a match
        // in either is enough.
        const bool by_name = name && (!handle || name->score >= handle->score);
        std::int32_t score = by_name ? name->score : handle->score;
        std::string_view label = u.name;
        if (self) {
            own_label = u.name + " (you)";
            label = own_label;
            score -= 1;
        }
        people.push_back({score, label, i, i, by_name});
    }

    auto actions = action_rows(q, conversation, action_table(snapshot_, current_));
    std::vector<Candidate> action_list;
    for (std::size_t i = 0; i < actions.size(); ++i)
        action_list.push_back({actions[i].score, actions[i].label, i, i, false});

    std::vector<Group> three;
    three.push_back(make_group(
        GroupKind::Channels, channels, expanded_.contains(GroupKind::Channels),
        [&](const Candidate& c) {
            if (c.source >= joined) {
                const auto& ch = joinable_[c.source - joined];
                return Row{c.score,
                           ch.name,
                           ranges_of(q, ch.name),
                           leading::Icon{"icons/hash.svg"},
                           ch.member_count == 1 ? std::string("Join · 1 member")
                                                : fmt::format("Join · {} members", ch.member_count),
                           std::nullopt,
                           target::Join{ch.id}};
            }
            const auto& conv = all[c.source];
            return Row{c.score,
                       conv.label,
                       ranges_of(q, conv.label),
                       leading::Icon{channel_icon(conv.state.channel.kind)},
                       unread_detail(conv.state.unread),
                       std::nullopt,
                       target::Select{conv.state.channel.id}};
        }));
    three.push_back(make_group(
        GroupKind::People, people, expanded_.contains(GroupKind::People), [&](const Candidate& c) {
            const auto& u = *users[c.source];
            auto it = direct.find(u.id);
            Target t = it != direct.end() ? Target(target::Select{it->second})
                                          : Target(target::OpenWith{u.id});
            // Emphasis is for the label, so a match won by the handle brings none. The ranges are
            // taken on the bare name and still fit "Ann (you)", as the addition stands behind it.
            return Row{c.score,
                       std::string(c.label),
                       c.name_ranges ? ranges_of(q, u.name) : std::vector<fuzzy::Range>{},
                       leading::Avatar{u.id},
                       "@" + u.handle,
                       std::nullopt,
                       std::move(t)};
        }));
    three.push_back(make_group(GroupKind::Actions, action_list,
                               expanded_.contains(GroupKind::Actions),
                               [&](const Candidate& c) { return actions[c.source]; }));
    // Rows are sorted, so the first holds the group's best score. With 9, 12 and 9 for channels,
    // people and actions the order is people, channels, actions: the stable sort keeps equal
    // groups as they were pushed.
    std::stable_sort(three.begin(), three.end(), [](const Group& a, const Group& b) {
        const auto first = [](const Group& g) {
            return g.rows.empty() ? kLowest : g.rows[0].score;
        };
        return first(a) > first(b);
    });
    for (auto& g : three) out.push_back(std::move(g));

    // Messages come last whatever their score, and the search row is there for any typed query, so
    // the selection has a row even when nothing else matches.
    Group messages{GroupKind::Messages, {}};
    messages.rows.push_back(Row{0,
                                fmt::format("Search messages for “{}”", query_),
                                {},
                                leading::Icon{"icons/search.svg"},
                                std::nullopt,
                                std::nullopt,
                                target::Search{query_}});
    // Hits count only for the exact text they were searched for, so an answer that arrives after
    // more typing stays hidden.
    if (searched_ == query_ && !hits_.empty()) {
        const auto terms = tamsel_proto::search::Query::parse(query_).highlights();
        const tamsel_proto::markup::NameOf name_of =
            [this](const ids::UserId& id) -> std::optional<std::string> {
            const auto* u = snapshot_.user(id);
            return u ? std::optional<std::string>(u->name) : std::nullopt;
        };
        for (const auto& m : hits_) {
            const auto* author = snapshot_.user(m.author);
            const std::string who = author ? std::string(first_word(author->name)) : "Someone";
            messages.rows.push_back(Row{
                0,
                search::snippet(search::plain_text(m.text, name_of), terms, kHitLength).text,
                {},
                leading::Avatar{m.author},
                fmt::format("{} · {}", who, snapshot_.conversation_name(m.channel).value_or("")),
                std::nullopt,
                target::GoTo{m.channel, m.seq, m.thread_root}});
        }
    }
    // The search row is one of the five: with 7 hits there are 8 rows, so four hits show and "Show
    // 3 more" follows.
    cut(messages, expanded_.contains(GroupKind::Messages));
    out.push_back(std::move(messages));
}

void Model::build_empty(std::vector<Group>& out) const {
    const auto me = snapshot_.me ? std::optional<ids::UserId>(snapshot_.me->id) : std::nullopt;
    std::vector<ids::ChannelId> candidates;
    std::unordered_set<ids::ChannelId> listed;
    for (const auto& id : recent_) {
        if (current_ && id == *current_) continue;
        if (listed.insert(id).second) candidates.push_back(id);
    }
    for (const auto& c : snapshot_.channels) {
        // Free places up to six go to unread conversations in snapshot order.
        if (candidates.size() >= kRecent) break;
        if (c.state.unread > 0 && listed.insert(c.state.channel.id).second)
            candidates.push_back(c.state.channel.id);
    }
    Group recent{GroupKind::Recent, {}};
    for (std::size_t i = 0; i < candidates.size() && i < kRecent; ++i) {
        const auto* conv = snapshot_.find(candidates[i]);
        if (!conv) continue;
        const auto& ch = conv->state.channel;
        Leading lead = leading::Icon{channel_icon(ch.kind)};
        if (ch.kind == Kind::Dm) {
            const auto others = names::others(me, ch.members);
            if (!others.empty()) lead = leading::Avatar{others.front()};
        }
        recent.rows.push_back(Row{0,
                                  conv->label,
                                  {},
                                  lead,
                                  unread_detail(conv->state.unread),
                                  std::nullopt,
                                  target::Select{ch.id}});
    }
    cut(recent, expanded_.contains(GroupKind::Recent));
    Group actions{GroupKind::Actions,
                  action_rows({}, current_ ? snapshot_.conversation_name(*current_) : std::nullopt,
                              action_table(snapshot_, current_))};
    cut(actions, expanded_.contains(GroupKind::Actions));
    out.push_back(std::move(recent));
    out.push_back(std::move(actions));
}

std::optional<std::string> Model::input_changed(std::string_view text) {
    // Cleared before the rebuild, so new text starts with its groups cut again.
    expanded_.clear();
    rebuild(text);
    // rebuild keeps the index, so going back to the top has to follow it.
    selected_ = 0;
    // The returned text is the query to search messages for; its hits come back through set_hits.
    // Below two characters there is no search and old hits are dropped.
    if (characters(query_) >= 2) return query_;
    hits_.clear();
    return std::nullopt;
}

bool Model::step(int delta) {
    if (count_ == 0) return false;
    const auto n = static_cast<std::int64_t>(count_);
    // The remainder of a negative number is negative or zero in C++, so n is added and the
    // remainder taken again: from row 0 of 5 a step of -1 gives -1, then 4. Signed arithmetic is
    // needed for this.
    const auto next = ((static_cast<std::int64_t>(selected_) + delta) % n + n) % n;
    selected_ = static_cast<std::size_t>(next);
    return true;
}

bool Model::jump_group(bool forward) {
    if (groups_.empty()) return false;
    std::vector<std::size_t> firsts;
    std::size_t at = 0, holding = 0;
    // Groups of 3, 4 and 2 rows begin at 0, 3 and 7. Row 5 is in the second, so forward goes to 7
    // and back to 0; going on from the last group wraps to the first.
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        firsts.push_back(at);
        if (at <= selected_) holding = g;
        at += groups_[g].rows.size();
    }
    const std::size_t n = groups_.size();
    const std::size_t next = forward ? (holding + 1) % n : (holding + n - 1) % n;
    selected_ = firsts[next];
    return true;
}

bool Model::select(std::size_t index) {
    if (index >= count_ || index == selected_) return false;
    selected_ = index;
    return true;
}

// Takes off each group's size in turn: with groups of 3 and 4 rows, index 5 becomes 2 in the
// second. The pointer holds until the next rebuild, which replaces groups_.
const Row* Model::row(std::size_t flat) const {
    for (const auto& g : groups_) {
        if (flat < g.rows.size()) return &g.rows[flat];
        flat -= g.rows.size();
    }
    return nullptr;
}

std::size_t Model::selection_line() const {
    std::size_t first = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const std::size_t size = groups_[g].rows.size();
        if (selected_ < first + size) return selected_ + g + (selected_ == first ? 0 : 1);
        first += size;
    }
    return 0;
}

std::optional<ov::OverlayEvent> Model::activate() {
    const Row* chosen = row(selected_);
    if (!chosen) return std::nullopt;
    // A copy, because the expanding branch rebuilds groups_ and with it destroys the chosen row.
    const Target t = chosen->target;
    namespace e = ov::event;
    return std::visit(
        [this](const auto& x) -> std::optional<ov::OverlayEvent> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, target::Select>) {
                return e::Select{x.channel};
            } else if constexpr (std::is_same_v<T, target::Join>) {
                return e::Join{x.channel};
            } else if constexpr (std::is_same_v<T, target::OpenWith>) {
                return e::OpenWith{{x.user}};
            } else if constexpr (std::is_same_v<T, target::Show>) {
                return e::Show{x.kind};
            } else if constexpr (std::is_same_v<T, target::Run>) {
                return e::Run{x.command};
            } else if constexpr (std::is_same_v<T, target::Search>) {
                return e::Search{x.query};
            } else if constexpr (std::is_same_v<T, target::GoTo>) {
                return e::GoTo{x.channel, x.seq, x.root};
            } else {
                // No event leaves here. The index stays, so the selection passes from the row for
                // the rest to the first row it hid, the sixth of its group.
                expanded_.insert(x.group);
                const std::string query = query_;
                rebuild(query);
                return std::nullopt;
            }
        },
        t);
}

}  // namespace tamsel::ui::command_bar

/*
 * Turns the store's window of a channel's messages into the rows a conversation shows, and works
 * out how the list already held must change. build() alters neither the store nor the
 * Conversation: it makes all rows through build_all(), or just the differing stretch through
 * build_changed() when context_of() gives the value of the last build. Walk carries day, grouping
 * and divider from entry to entry, so entries must pass through it in order. apply() compares row
 * keys, keeps the held rows that match and returns Keep, Splice or Reset. A partial Built holds
 * positions in the Conversation's current lists, so it must be applied before those change.
 */
#include "ui/conversation/model.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "ui/conversation/hash.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::timeline {
namespace {

using tamsel_core::store::Store;

constexpr std::array<std::string_view, 7> kWeekdays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string name_of(const Store& store, const ids::UserId& id) {
    const auto* user = store.user(id);
    return user ? user->name : std::string("Someone");
}

// "Ana", "Ana and Ben", "Ana, Ben and Cy".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

void hash_file(Hasher& h, const model::FileInfo& f) {
    h.id(f.id);
    h.text(f.name);
    h.text(f.mime);
    h.u64(f.size);
    h.maybe(f.width, [&](std::uint32_t v) { h.u64(v); });
    h.maybe(f.height, [&](std::uint32_t v) { h.u64(v); });
    h.maybe(f.blurhash, [&](const std::string& v) { h.text(v); });
    // The count goes in ahead of the items, so that the end of one list cannot be taken for the
    // start of the next field.
    h.u64(f.thumbs.size());
    for (auto t : f.thumbs) h.u64(t);
}

void hash_user(Hasher& h, const model::User* user) {
    // The flag sets an unknown user apart from a known one whose fields are empty.
    h.flag(user != nullptr);
    if (!user) return;
    [&](const model::User& u) {
        h.text(u.name);
        h.maybe(u.dnd_until, [&](std::int64_t v) { h.i64(v); });
        h.flag(u.dnd_schedule.has_value());
        if (u.dnd_schedule) {
            h.u64(u.dnd_schedule->start);
            h.u64(u.dnd_schedule->end);
            h.u64(u.dnd_schedule->days);
        }
        h.text(u.time_zone);
        h.text(u.status_emoji);
        h.text(u.status_text);
    }(*user);
}

void hash_user(Hasher& h, const Person& user) {
    hash_user(h, user.get());
}

// Everything a message row draws: its flags, the author, and every field of the message but
// the identity that the key carries on its own.
std::uint64_t message_fingerprint(const row::Message& r) {
    Hasher h;
    // Custom emoji in the text and the reactions are drawn from the registry as it was.
    h.u64(emoji::custom_revision());
    const auto& m = r.message;
    h.flag(r.show_header);
    h.u64(static_cast<std::uint64_t>(r.delivery));
    h.maybe(m.edited_at, [&](std::int64_t v) { h.i64(v); });
    h.text(m.text);
    h.u64(m.reply_count);
    h.flag(m.deleted);
    h.flag(r.editing);
    h.u64(m.reactions.size());
    for (const auto& reaction : m.reactions) {
        h.text(reaction.emoji);
        h.u64(reaction.users.size());
        for (const auto& u : reaction.users) h.id(u);
    }
    h.i64(m.seq);
    h.id(m.author);
    h.i64(m.created_at);
    h.maybe(m.thread_root, [&](const ids::MessageId& v) { h.id(v); });
    h.flag(m.also_in_channel);
    h.u64(m.files.size());
    for (const auto& f : m.files) hash_file(h, f);
    h.u64(m.previews.size());
    for (const auto& p : m.previews) {
        h.text(p.url);
        h.text(p.title);
        h.text(p.description);
        h.text(p.site);
        h.maybe(p.image, [&](const model::FileInfo& f) { hash_file(h, f); });
    }
    h.maybe(m.last_reply_at, [&](std::int64_t v) { h.i64(v); });
    h.maybe(m.pinned, [&](const model::Pin& p) {
        h.id(p.by);
        h.i64(p.at);
    });
    h.maybe(m.system, [&](const model::SystemEvent& e) {
        // std::get throws for another alternative, so a further kind of system event needs a
        // branch of its own here and in Walk::make().
        const auto& huddle = std::get<model::system_event::HuddleEnded>(e);
        h.i64(huddle.started_at);
        h.i64(huddle.ended_at);
        h.u64(huddle.participants.size());
        for (const auto& p : huddle.participants) h.id(p);
    });
    hash_user(h, r.author);
    if (r.view) {
        // What the row copied besides the message: the names it shows and the viewer's marks.
        const auto& v = r.view->model();
        h.flag(v.own);
        h.flag(v.mentions_me);
        h.text(v.pinned_by);
        // Sorted by id bytes, so that the same names give the same hash whatever order the
        // container yields them in. The groups below are sorted for the same reason.
        std::vector<std::pair<ids::UserId, std::string>> names(v.names.begin(), v.names.end());
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return a.first.bytes() < b.first.bytes(); });
        h.u64(names.size());
        for (const auto& [id, name] : names) {
            h.id(id);
            h.text(name);
        }
        std::vector<ids::UuidBytes> groups;
        for (const auto& g : v.my_groups) groups.push_back(g.bytes());
        std::sort(groups.begin(), groups.end());
        h.u64(groups.size());
        for (const auto& g : groups) h.bytes(g);
    }
    h.text(r.notice);
    for (const auto& face : r.notice_faces.faces) {
        h.id(face.id);
        hash_user(h, face.user ? &*face.user : nullptr);
    }
    h.u64(r.notice_faces.more);
    return h.value();
}

std::uint64_t intro_fingerprint(const row::Intro& r) {
    Hasher h;
    h.flag(r.known);
    h.u64(static_cast<std::uint64_t>(r.intro.visual));
    h.u64(r.intro.faces.size());
    for (const auto& [id, user] : r.intro.faces) {
        h.id(id);
        hash_user(h, user);
    }
    h.text(r.intro.title);
    h.text(r.intro.sentence);
    h.flag(r.intro.add_people);
    return h.value();
}

// The local day of an instant; a time the calendar cannot hold counts as now.
struct DayOf {
    DayOf(const clock::Zone& z, clock::CivilTime t) : zone(z), today(t) {}

    const clock::Zone& zone;
    clock::CivilTime today;
    // The instants [from, to) of the day last looked up, so that a run of messages on one day
    // asks the calendar once.
    std::int64_t from = 1, to = 0;
    std::int32_t julian = 0;
    clock::CivilTime civil;

    std::int32_t operator()(std::int64_t t) {
        // With from = 1 and to = 0 no instant passes this test, so the first call, and a call
        // after a failed lookup, goes to the calendar.
        if (t >= from && t < to) return julian;
        auto at = zone.civil(t);
        civil = at ? *at : today;
        julian = civil.julian_day;
        // Both ends come from the calendar instead of adding 24 hours, since a day on which the
        // clocks change is shorter or longer.
        const auto start = zone.start_of_day(julian);
        const auto end = zone.start_of_day(julian + 1);
        // The range is kept only if the instant converted, both ends exist and they enclose it.
        // Otherwise it is emptied again, so a fallback to today is not reused for other instants.
        if (at && start && end && *start <= t && t < *end) {
            from = *start;
            to = *end;
        } else {
            from = 1;
            to = 0;
        }
        return julian;
    }
};

// Whether a message may have the divider above it. With divider_seq 10, somebody else's sent
// message 11 qualifies and message 10 does not; a divider_seq below 1 places no divider at all.
// While the viewer's id is unknown, no author is ruled out.
bool qualifies(const model::Message& m, Delivery delivery, std::int64_t divider_seq,
               const std::optional<ids::UserId>& me) {
    return delivery == Delivery::Sent && m.seq > divider_seq && divider_seq >= 1 && !m.system &&
           !(me && m.author == *me);
}

// Counts system messages too, unlike qualifies(), and looks at no sequence number: the callers
// pass just the rows added or changed at the end.
bool counts_as_unseen(const Row& row, const std::optional<ids::UserId>& me) {
    const auto* m = std::get_if<row::Message>(&row);
    return m && m->delivery == Delivery::Sent && !(me && m->message.author == *me);
}

}  // namespace

// Folds the whole key into one number for the row list, while apply() compares the full keys.
rows::RowKey RowKey::list_key() const {
    Hasher h;
    h.u64(kind);
    h.u64(fingerprint);
    h.bytes(identity);
    return h.value();
}

RowKey key_of(const Row& row) {
    RowKey key;
    // The variant's index separates the kinds of row. A divider row gets nothing more, so two
    // dividers have equal keys, and a day row is told apart by its label alone.
    key.kind = static_cast<std::uint8_t>(row.index());
    if (const auto* intro = std::get_if<row::Intro>(&row)) {
        key.fingerprint = intro_fingerprint(*intro);
    } else if (const auto* day = std::get_if<row::Day>(&row)) {
        Hasher h;
        h.text(day->label);
        key.fingerprint = h.value();
    } else if (const auto* m = std::get_if<row::Message>(&row)) {
        key.fingerprint = message_fingerprint(*m);
        // The client's own id is preferred where there is one, so the identity does not hang on
        // the message id. A change in delivery or text still alters the fingerprint, and so the
        // key.
        key.identity =
            m->message.client_msg_id ? m->message.client_msg_id->bytes() : m->message.id.bytes();
    }
    return key;
}

Conversation make_conversation(const Store& store, const ids::ChannelId& channel, bool compact) {
    Conversation c;
    c.channel = channel;
    c.compact = compact;
    // The divider is fixed at what was read when the conversation is made; a channel the store
    // does not hold leaves the default in place.
    if (const auto* state = store.channels.find(channel)) c.divider_seq = state->last_read_seq;
    c.marked_seq = c.divider_seq;
    return c;
}

std::string first_word(const std::string& name) {
    auto begin = std::find_if_not(name.begin(), name.end(), is_space);
    // A name of nothing but spaces, or an empty one, is returned as it is. "  Ana Maria" gives
    // "Ana".
    if (begin == name.end()) return name;
    auto end = std::find_if(begin, name.end(), is_space);
    return std::string(begin, end);
}

std::string day_label(const clock::CivilTime& day, const clock::CivilTime& today) {
    // Counted in calendar days, not hours, so a message from 23:59 is "Yesterday" two minutes
    // later. A day ahead of today gives a negative number and falls through to the full date.
    const std::int32_t back = today.julian_day - day.julian_day;
    if (back == 0) return "Today";
    if (back == 1) return "Yesterday";
    const auto weekday = kWeekdays[day.weekday % 7];
    // Stops at 6, because 7 days back has the same weekday name as today.
    if (back >= 2 && back <= 6) return std::string(weekday);
    // Turns a month counted from 1 into an index: 1 gives 12 % 12 = 0, January, and 12 gives 23 %
    // 12 = 11, December. The remainder keeps the index inside the table.
    const auto month = kMonths[(day.month + 11) % 12];
    if (day.year == today.year) return fmt::format("{}, {} {}", weekday, month, day.day);
    return fmt::format("{}, {} {}, {}", weekday, month, day.day, day.year);
}

std::string huddle_duration(std::int64_t ms) {
    // A notice whose end lies before its start shows as short, not as nothing.
    const std::int64_t d = std::max<std::int64_t>(ms, 0);
    if (d < 60000) return "under a minute";
    if (d < 3600000) return fmt::format("{} min", d / 60000);
    // Whole minutes, rounded down: 5,400,000 ms is 90 minutes and reads "1 h 30 min", while
    // 7,200,000 ms leaves no odd minutes and reads "2 h".
    const std::int64_t minutes = d / 60000;
    if (minutes % 60 == 0) return fmt::format("{} h", d / 3600000);
    return fmt::format("{} h {} min", d / 3600000, minutes % 60);
}

std::string participant_list(const std::vector<std::string>& names) {
    switch (names.size()) {
        case 0:
            return {};
        case 1:
            return names[0];
        case 2:
            return names[0] + " and " + names[1];
        case 3:
            return names[0] + ", " + names[1] + " and " + names[2];
        default:
            // Starts at four names, so the number of others is at least 2 and the plural fits:
            // four names give "A, B and 2 others".
            return fmt::format("{}, {} and {} others", names[0], names[1], names.size() - 2);
    }
}

std::string huddle_text(const Store& store, const ids::ChannelId& channel,
                        const model::system_event::HuddleEnded& huddle) {
    const auto me = store.me_id();
    const auto* state = store.channels.find(channel);
    const bool person_to_person = state && (state->channel.kind == model::ChannelKind::Dm ||
                                            state->channel.kind == model::ChannelKind::Group);
    // A lone participant in a direct or group conversation means that nobody joined the one who
    // called. The text then depends on who that was: the viewer reads "No answer", the rest read
    // whose huddle they missed. In other channels a lone participant gets the ordinary ending
    // below.
    if (huddle.participants.size() == 1 && person_to_person) {
        const auto& only = huddle.participants.front();
        if (me && *me == only) return "No answer";
        const auto* user = store.user(only);
        return "Missed huddle from " + (user ? first_word(user->name) : std::string("Someone"));
    }
    std::vector<std::string> names;
    bool with_me = false;
    for (const auto& p : huddle.participants) {
        if (me && p == *me) {
            with_me = true;
            continue;
        }
        const auto* user = store.user(p);
        names.push_back(user ? first_word(user->name) : std::string("Someone"));
    }
    // The viewer goes last, wherever they stood in the list. With Ana, Ben, Cy and the viewer the
    // list has four names and reads "Ana, Ben and 2 others", so "you" is then among the others.
    if (with_me) names.emplace_back("you");
    std::string text = "Huddle ended · " + huddle_duration(huddle.ended_at - huddle.started_at);
    if (!names.empty()) text += " · " + participant_list(names);
    return text;
}

std::optional<Intro> intro_of(const Store& store, const ids::ChannelId& channel) {
    const auto* state = store.channels.find(channel);
    // No channel means no facts; build_all() then adds an intro whose known flag it leaves unset.
    if (!state) return std::nullopt;
    const auto& ch = state->channel;
    const auto me = store.me_id();
    const auto others = names::others(me, ch.members);
    std::vector<std::string> other_names;
    for (const auto& id : others) other_names.push_back(name_of(store, id));
    const std::string names = joined(other_names);
    auto face = [&](const ids::UserId& id) {
        const auto* user = store.user(id);
        // The face gets its own copy of the user, so the row does not point into the store. An
        // unknown user gives a face with the id and no record.
        return Face(id, user ? std::make_shared<const model::User>(*user) : nullptr);
    };

    Intro intro;
    switch (ch.kind) {
        case model::ChannelKind::Public:
        case model::ChannelKind::Private: {
            const bool is_private = ch.kind == model::ChannelKind::Private;
            intro.visual = is_private ? Intro::Visual::Lock : Intro::Visual::Hash;
            intro.title = "#" + ch.name;
            intro.sentence = "This is the very beginning of " +
                             std::string(is_private ? "the private channel " : "") + "#" + ch.name +
                             ".";
            if (!ch.topic.empty()) intro.sentence += " " + ch.topic;
            intro.add_people = true;
            break;
        }
        case model::ChannelKind::Dm:
            // A direct conversation with nobody else in it is the viewer's own space for notes,
            // and its face is the viewer's, if their id is known.
            if (!others.empty()) {
                intro.visual = Intro::Visual::Avatar;
                intro.faces.push_back(face(others.front()));
                intro.title = names;
                intro.sentence =
                    "This is the very beginning of your direct messages with " + names + ".";
            } else {
                intro.visual = me ? Intro::Visual::Avatar : Intro::Visual::None;
                if (me) intro.faces.push_back(face(*me));
                intro.title = "Your notes";
                intro.sentence =
                    "This space is just for you. Draft messages, keep links, and leave yourself "
                    "reminders.";
            }
            break;
        case model::ChannelKind::Group:
            intro.title = names::conversation(store, ch);
            intro.sentence = "This is the very beginning of your conversation with " + names + ".";
            // The pair needs two faces; a group with fewer others shows the general picture and no
            // faces.
            if (others.size() >= 2) {
                intro.visual = Intro::Visual::Pair;
                intro.faces.push_back(face(others[0]));
                intro.faces.push_back(face(others[1]));
            } else {
                intro.visual = Intro::Visual::Users;
            }
            break;
    }
    return intro;
}

namespace {

using tamsel_core::store::Entry;
using tamsel_core::store::Window;

// Everything the rows show besides the window's entries. While it stays the same, an entry whose
// revision stayed makes the same rows as before, given the same neighbours.
std::uint64_t context_of(const Store& store, const Conversation& c, const Window& window,
                         const clock::Local& local, std::int32_t today) {
    Hasher h;
    // A change that moves none of the values hashed here, nor the revision of an entry, leaves the
    // old rows standing. Whatever else a row comes to draw must therefore show up in one or the
    // other.
    h.u64(emoji::custom_revision());
    h.u64(window.generation);
    h.flag(window.loaded);
    h.flag(window.has_more_before);
    h.i64(c.divider_seq);
    h.u64(c.people);
    h.u64(store.users.size());
    h.u64(store.groups.size());
    h.maybe(store.me_id(), [&](const ids::UserId& id) { h.id(id); });
    // The actions and the zone count by address: another object means a full build, even if it
    // holds the same contents.
    h.u64(reinterpret_cast<std::uintptr_t>(c.actions.get()));
    h.u64(reinterpret_cast<std::uintptr_t>(&local.zone()));
    // Today's date belongs here because labels such as "Today" change at midnight though no entry
    // does.
    h.i64(today);
    const auto* state = store.channels.find(c.channel);
    h.flag(state != nullptr);
    if (state) {
        h.u64(static_cast<std::uint64_t>(state->channel.kind));
        h.text(state->channel.name);
        h.text(state->channel.topic);
        h.u64(state->channel.members.size());
        for (const auto& m : state->channel.members) h.id(m);
    }
    // 0 stands for rows made from nothing.
    return h.value() | 1;
}

// Which rows an entry makes: a day separator, the divider, and whether its message has a header.
struct Shape {
    bool day = false;
    bool divider = false;
    bool header = true;
    bool operator==(const Shape&) const = default;
};

// The shape of the rows [first, end) that one entry made.
Shape shape_of(const Rows& rows, int first, int end) {
    // Reads the rows in the order Walk::step() pushes them: day, divider, message. The two must
    // stay in step, or build_changed() would compare shapes wrongly.
    Shape s;
    int r = first;
    if (r < end && std::holds_alternative<row::Day>(rows[static_cast<std::size_t>(r)])) {
        s.day = true;
        ++r;
    }
    if (r < end && std::holds_alternative<row::New>(rows[static_cast<std::size_t>(r)])) {
        s.divider = true;
        ++r;
    }
    const auto* m =
        r < end ? std::get_if<row::Message>(&rows[static_cast<std::size_t>(r)]) : nullptr;
    s.header = !m || m->show_header;
    return s;
}

// Makes the rows of entries in their order, carrying what a row takes from the entries before
// it: the day, the author and time of the group, whether the divider was placed.
class Walk {
  public:
    Walk(const Store& store, const Conversation& c, const clock::Local& local,
         std::optional<ids::UserId> me, std::int64_t now)
        : store_(store),
          c_(c),
          me_(std::move(me)),
          day_of_(local.zone(), local.zone().civil(now).value_or(clock::CivilTime{})) {
        // One empty set of actions stands in for a missing one, so the message views are handed a
        // non-null pointer.
        static const auto no_actions = std::make_shared<const message::Actions>();
        actions_ = c.actions ? c.actions : no_actions;
    }

    // Goes on after the entry (none: from the start), with the divider placed before or not.
    void resume(const Entry* previous, bool divider) {
        previous_ = previous;
        divider_ = divider;
        // The day of the entry before has to be looked up anew, as no walk has passed it. Without
        // it the next message could gain or lose its day separator.
        if (previous) previous_day_ = day_of_(previous->message().created_at);
    }
    bool divider() const { return divider_; }

    // The rows the entry makes after those walked.
    Shape shape(const Entry& entry) {
        const auto& m = entry.message();
        // Leaves this entry's day in day_ and in day_of_, where step() reads it. Asking for
        // another entry's shape in between would give the separator the wrong label.
        day_ = day_of_(m.created_at);
        Shape s;
        s.day = !previous_ || day_ != previous_day_;
        // The divider goes in once, above the first message that qualifies. The header stays on
        // beneath it, even where the message would otherwise join the group above.
        if (!divider_ && qualifies(m, entry.delivery(), c_.divider_seq, me_)) {
            s.divider = true;
        } else {
            const auto* p = previous_ ? &previous_->message() : nullptr;
            // The gap is measured from the message just before, not from the first of the group,
            // so a long run with short pauses stays one group. A gap of exactly kGroupMs still
            // joins.
            const bool grouped = p && !p->system && day_ == previous_day_ &&
                                 p->author == m.author && m.created_at - p->created_at <= kGroupMs;
            s.header = !grouped;
        }
        return s;
    }

    // Steps past the entry whose shape was just asked, making its rows into `out` unless none.
    // The divider's index in `out`, when it made it.
    std::optional<std::size_t> step(const Entry& entry, const Shape& s, std::vector<HeldRow>* out) {
        std::optional<std::size_t> divider_at;
        if (out) {
            if (s.day)
                out->push_back(
                    std::make_unique<Row>(row::Day{day_label(day_of_.civil, day_of_.today)}));
            if (s.divider) {
                divider_at = out->size();
                out->push_back(std::make_unique<Row>(row::New{}));
            }
            out->push_back(make(entry, s.header));
        }
        // The state moves on whether or not rows were made, and after the rows, which still needed
        // the old position.
        divider_ = divider_ || s.divider;
        previous_ = &entry;
        previous_day_ = day_;
        return divider_at;
    }

  private:
    HeldRow make(const Entry& entry, bool show_header) {
        const auto& m = entry.message();
        auto held = std::make_unique<Row>(std::in_place_type<row::Message>);
        auto& r = std::get<row::Message>(*held);
        r.show_header = show_header;
        r.message = m;
        r.delivery = entry.delivery();
        r.editing = c_.editing && *c_.editing == m.id;
        r.author = person(m.author);
        // A system message is drawn from its notice and faces and gets no view; other messages get
        // a view and no notice.
        if (m.system) {
            const auto& huddle = std::get<model::system_event::HuddleEnded>(*m.system);
            r.notice = huddle_text(store_, c_.channel, huddle);
            r.notice_faces = ui::huddle::facepile(store_.users, huddle.participants);
        } else {
            r.view = std::make_shared<message::Row>(
                message::make_model(store_, m, entry.delivery(), show_header, r.editing), actions_);
        }
        return held;
    }

    // One copy of each person, shared by their rows.
    Person person(const ids::UserId& id) {
        // The entry goes in before the lookup, so an unknown person is remembered as null and not
        // searched for again during this walk.
        auto [it, fresh] = people_.try_emplace(id);
        if (fresh) {
            if (const auto* user = store_.user(id))
                it->second = std::make_shared<const model::User>(*user);
        }
        return it->second;
    }

    const Store& store_;
    const Conversation& c_;
    std::optional<ids::UserId> me_;
    DayOf day_of_;
    std::shared_ptr<const message::Actions> actions_;
    std::unordered_map<ids::UserId, Person> people_;
    // Points into the window's entries, which must therefore stay where they are for as long as
    // the walk goes on.
    const Entry* previous_ = nullptr;
    std::int32_t previous_day_ = 0;
    std::int32_t day_ = 0;
    bool divider_ = false;
};

void build_all(const Store& store, const Conversation& c, const Window& window, Walk& walk,
               Built& built) {
    auto& rows = built.rows;
    // Leaves a quarter more room for separators, and 2 for the intro and the divider: 100 entries
    // reserve 127 rows. Exceeding it costs just a reallocation.
    rows.reserve(window.entries.size() * 5 / 4 + 2);
    built.sources.reserve(window.entries.size());
    // The intro belongs above the first message of the channel, so it waits until the window is
    // loaded and has nothing earlier to fetch.
    if (window.loaded && !window.has_more_before) {
        row::Intro intro;
        if (auto facts = intro_of(store, c.channel)) {
            intro.intro = std::move(*facts);
            intro.known = true;
        }
        rows.push_back(std::make_unique<Row>(std::move(intro)));
    }
    for (const auto& entry : window.entries) {
        const int first = static_cast<int>(rows.size());
        if (const auto at = walk.step(entry, walk.shape(entry), &rows))
            built.divider_row = static_cast<int>(*at);
        // Records where the entry's rows begin, counting its day separator or divider if it has
        // one. build_changed() finds the old rows by this index.
        built.sources.push_back({entry.revision(), first});
    }
}

// The rows of the entries that changed since the record's rows were made, with those of their
// neighbours whose separator, divider or header changed with them.
void build_changed(const Conversation& c, const Window& window, Walk& walk, Built& built) {
    const auto& entries = window.entries;
    const auto& sources = c.sources;
    const std::size_t n = entries.size(), old_n = sources.size();
    const int old_rows = static_cast<int>(c.rows.size());
    const bool editing_moved = c.editing != c.made_editing;
    // Whether entry i still makes what old entry k made, given the same neighbours.
    const auto same = [&](std::size_t i, std::size_t k) {
        const Entry& e = entries[i];
        // Revision 0 matches nothing, so such an entry has its rows made again on each build.
        if (e.revision() == 0 || e.revision() != sources[k].revision) return false;
        if (!editing_moved) return true;
        // Editing is no part of an entry's revision. The message that was being edited and the one
        // that now is are both made again, and the rest stay.
        const auto& id = e.message().id;
        return !(c.editing && *c.editing == id) && !(c.made_editing && *c.made_editing == id);
    };
    const auto first_row = [&](std::size_t k) {
        // One past the last entry gives the number of rows, so the rows of entry k always run from
        // first_row(k) to first_row(k + 1).
        return k < old_n ? sources[k].first_row : old_rows;
    };
    const std::size_t common = std::min(n, old_n);
    std::size_t prefix = 0;
    while (prefix < common && same(prefix, prefix)) ++prefix;
    // Limited to what the prefix left, so no entry is counted at both ends. With old A B C and new
    // A B X C the prefix is 2 and the suffix 1, which leaves X to be made and nothing to be
    // removed.
    std::size_t suffix = 0;
    while (suffix < common - prefix && same(n - 1 - suffix, old_n - 1 - suffix)) ++suffix;

    built.partial = true;
    built.entry_prefix = prefix;
    // With no common prefix this is the row of the first old entry, which is 1 under an intro, so
    // the intro is left alone.
    built.row_prefix = first_row(prefix);
    // The walk starts as if it had gone through the kept entries: it gets the last of them and
    // whether the divider lies among their rows.
    walk.resume(prefix > 0 ? &entries[prefix - 1] : nullptr,
                c.divider_row >= 0 && c.divider_row < built.row_prefix);
    int new_divider = -1;
    const auto make = [&](std::size_t i) {
        const Entry& e = entries[i];
        const int first = built.row_prefix + static_cast<int>(built.rows.size());
        if (const auto at = walk.step(e, walk.shape(e), &built.rows))
            new_divider = built.row_prefix + static_cast<int>(*at);
        built.sources.push_back({e.revision(), first});
    };
    for (std::size_t i = prefix; i < n - suffix; ++i) make(i);
    // The entries that stayed after the change: from the first one whose rows come out as before
    // and that has the divider before it as before, every later one does too.
    std::size_t i = n - suffix, k = old_n - suffix;
    for (; i < n; ++i, ++k) {
        const bool divider_before = walk.divider();
        const Shape shape = walk.shape(entries[i]);
        const bool old_divider_before = c.divider_row >= 0 && c.divider_row < first_row(k);
        // If the first message of a group goes, the next one by that author now needs a header it
        // did not have: its shape differs and it is made again. The message after that one still
        // has none, so the shapes agree and the loop stops.
        if (divider_before == old_divider_before &&
            shape == shape_of(c.rows, first_row(k), first_row(k + 1)))
            break;
        make(i);
    }
    // Takes in the unchanged entries the loop had to make again as well as those that differ,
    // since their old rows are replaced too.
    built.entries_removed = k - prefix;
    const int row_end = first_row(k);
    built.rows_removed = row_end - built.row_prefix;
    const int delta = static_cast<int>(built.rows.size()) - built.rows_removed;
    // A divider below the replaced rows moves with them: at row 20, with 5 rows replaced by 7, it
    // comes to 22. One inside the replaced stretch is gone unless the walk placed it again, and
    // one above keeps its index.
    int divider = c.divider_row;
    if (divider >= row_end)
        divider += delta;
    else if (divider >= built.row_prefix)
        divider = -1;
    built.divider_row = new_divider >= 0 ? new_divider : divider;
}

// Replaces `removed` items of `list` from `at` on by the items [first, last).
template <class T, class It>
void replace_range(std::vector<T>& list, std::size_t at, std::size_t removed, It first, It last) {
    // Overwrites as many items as both sides have, then inserts or erases the rest in one go, so
    // the tail shifts at most once. Replacing 2 items by 5 assigns 2 and inserts 3; equal counts
    // leave the tail where it is. The source items are moved from.
    const auto inserted = static_cast<std::size_t>(std::distance(first, last));
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(at);
    if (inserted == removed) {
        std::move(first, last, begin);
        return;
    }
    const auto common = std::min(inserted, removed);
    std::move(first, first + static_cast<std::ptrdiff_t>(common), begin);
    const auto rest = begin + static_cast<std::ptrdiff_t>(common);
    if (inserted > removed) {
        list.insert(rest, std::make_move_iterator(first + static_cast<std::ptrdiff_t>(common)),
                    std::make_move_iterator(last));
    } else {
        list.erase(rest, rest + static_cast<std::ptrdiff_t>(removed - common));
    }
}

}  // namespace

Built build(const Store& store, const Conversation& c, const clock::Local& local) {
    Built built;
    built.me = store.me_id();
    built.editing = c.editing;
    const auto found = store.windows.find(c.channel);
    // Without a window the result holds no rows and has_window keeps its default; the viewer and
    // the edited message are already filled in.
    if (found == store.windows.end()) return built;
    const auto& window = found->second;
    built.has_window = true;
    built.loaded = window.loaded;
    built.generation = window.generation;
    built.more_after = window.has_more_after;

    const auto now = local.now_ms();
    const auto today = local.zone().civil(now).value_or(clock::CivilTime{}).julian_day;
    built.made_with = context_of(store, c, window, local, today);
    Walk walk(store, c, local, built.me, now);
    // Equal contexts mean the recorded sources still describe the held rows, so entries can be
    // compared by revision alone.
    if (c.made_with == built.made_with)
        build_changed(c, window, walk, built);
    else
        build_all(store, c, window, walk, built);
    return built;
}

namespace {

ListUpdate apply_changed(Conversation& c, Built built, bool following) {
    auto& fresh = built.rows;
    const int mid = static_cast<int>(fresh.size());
    const int removed = built.rows_removed;
    const int prefix = built.row_prefix;
    std::vector<RowKey> keys;
    keys.reserve(fresh.size());
    for (const auto& r : fresh) keys.push_back(key_of(*r));
    // Rows made again that came out as they were stay as they were, with their painted rows.
    int front = 0;
    while (front < mid && front < removed &&
           keys[static_cast<std::size_t>(front)] ==
               c.row_keys[static_cast<std::size_t>(prefix + front)])
        ++front;
    // Counts just what the front left over. If 3 rows replace 3 and the middle one alone has a new
    // key, front and back are 1 each and the splice covers one row.
    int back = 0;
    while (back < mid - front && back < removed - front &&
           keys[static_cast<std::size_t>(mid - 1 - back)] ==
               c.row_keys[static_cast<std::size_t>(prefix + removed - 1 - back)])
        ++back;
    const auto at = static_cast<std::size_t>(prefix + front);
    const auto gone = static_cast<std::size_t>(removed - front - back);
    const auto in_first = static_cast<std::ptrdiff_t>(front);
    const auto in_last = static_cast<std::ptrdiff_t>(mid - back);
    const std::size_t old_n = c.row_keys.size();
    replace_range(c.rows.held, at, gone, fresh.begin() + in_first, fresh.begin() + in_last);
    replace_range(c.row_keys, at, gone, keys.begin() + in_first, keys.begin() + in_last);

    const int delta = mid - removed;
    // The sources are replaced over the full stretch even where the rows were kept, because the
    // revisions have moved on. Keeping the old ones would have the same entries made again next
    // time.
    replace_range(c.sources, built.entry_prefix, built.entries_removed, built.sources.begin(),
                  built.sources.end());
    // The new sources already carry final positions, counted from the row prefix; just those after
    // them still need the shift.
    if (delta != 0) {
        for (std::size_t k = built.entry_prefix + built.sources.size(); k < c.sources.size(); ++k)
            c.sources[k].first_row += delta;
    }
    c.divider_row = built.divider_row;
    c.made_editing = built.editing;

    const auto inserted = static_cast<std::size_t>(in_last - in_first);
    // Decided after the bookkeeping above, so the record is up to date even when the view has
    // nothing to redraw.
    if (gone == 0 && inserted == 0) return Keep{};
    // Rows count as unseen only if the change reaches the end of the list, the window holds the
    // newest messages and the view is not following them. Older history coming in at the top adds
    // nothing.
    if (at + gone == old_n && !built.more_after && !following) {
        for (std::size_t i = at; i < c.rows.size(); ++i)
            if (counts_as_unseen(c.rows[i], built.me)) ++c.unseen;
    }
    return Splice{static_cast<int>(at), static_cast<int>(gone), static_cast<int>(inserted)};
}

// A few rows above the "NEW" divider, when enough rows follow it that what is new would not
// show at once from the end.
std::optional<rows::ScrollTarget> divider_target(const std::vector<HeldRow>& rows) {
    const int n = static_cast<int>(rows.size());
    for (int j = 0; j < n; ++j) {
        if (!std::holds_alternative<row::New>(*rows[static_cast<std::size_t>(j)])) continue;
        // The count includes the divider itself. A divider at row 40 scrolls to row 38, which
        // leaves two rows of context above it; near the top the target stops at row 0.
        if (n - j >= kDividerRows) return rows::ToRow{std::max(j - 2, 0), 0};
        break;
    }
    return std::nullopt;
}

}  // namespace

ListUpdate apply(Conversation& c, Built built, bool following, Instant now) {
    // The return visit stays pending through partial builds and windows not yet loaded. If a stale
    // generation was noted, it also waits until the window has a different one.
    const bool revisit = c.revisit && built.loaded && !built.partial &&
                         (!c.revisit_stale || built.generation != *c.revisit_stale);
    if (revisit) {
        c.revisit = false;
        c.revisit_stale.reset();
    }
    // The generation is part of the context, so a partial build belongs to the window already
    // shown and needs no reset.
    if (built.partial) return apply_changed(c, std::move(built), following);
    std::vector<RowKey> keys;
    keys.reserve(built.rows.size());
    for (const auto& r : built.rows) keys.push_back(key_of(*r));
    const int n = static_cast<int>(built.rows.size());
    const auto at = [&](int i) -> const Row& { return *built.rows[static_cast<std::size_t>(i)]; };

    ListUpdate update = Keep{};
    // The divider is where a first look begins: the first opening, and the first after the
    // person comes back.
    const bool first_look = !c.seen_loaded || revisit;
    const auto at_divider =
        first_look && !c.skip_divider ? divider_target(built.rows) : std::nullopt;
    if (built.generation != c.generation) {
        // A window the view showed loaded before came back anew (a gap the server could not
        // fill, say): the person stays where they were, and the end stays the end.
        const bool reloaded = c.seen_loaded;
        // Updated after reloaded was taken from it; the other way round, a first load would pass
        // for a reload and keep a place nobody had yet.
        c.seen_loaded = c.seen_loaded || built.loaded;
        c.generation = built.generation;
        rows::ScrollTarget target = at_divider.value_or(rows::ScrollTarget{rows::ToEnd{}});
        // The place is kept only in a reload with no divider to go to, when the view was not at
        // the end and no skip was asked for.
        const bool keep_place = reloaded && !at_divider && !following && !c.skip_divider;
        c.skip_divider = false;
        c.unseen = 0;
        // The request is used up here, whether or not a message is found for it. The first message
        // at or after the wanted sequence number is taken, so a missing one leads to its
        // successor, with one row shown above it.
        const auto jump = std::exchange(c.jump_to, std::nullopt);
        if (jump && n > 0) {
            for (int i = 0; i < n; ++i) {
                const auto* m = std::get_if<row::Message>(&at(i));
                if (!m || m->message.seq < *jump) continue;
                target = rows::ToRow{std::max(i - 1, 0), 0};
                c.flash = std::make_pair(m->message.id, now);
                break;
            }
        }
        update = Reset{target, keep_place && !jump};
    } else if (revisit && at_divider) {
        // The window is the same as before, but the person has come back to new messages, so the
        // view goes to the divider instead of splicing rows in place.
        update = Reset{*at_divider};
    } else if (keys == c.row_keys) {
        // A row that stayed keeps its painted row, and with it the text laid out before.
        for (std::size_t i = 0; i < keys.size(); ++i) built.rows[i] = std::move(c.rows.held[i]);
    } else {
        const std::size_t old_n = c.row_keys.size();
        if (old_n == 0) {
            // There is no earlier position to keep when the list was empty, so the view starts at
            // the end.
            update = Reset{rows::ToEnd{}};
        } else {
            const std::size_t limit = std::min(old_n, keys.size());
            std::size_t prefix = 0;
            while (prefix < limit && keys[prefix] == c.row_keys[prefix]) ++prefix;
            std::size_t suffix = 0;
            while (suffix < limit - prefix &&
                   keys[keys.size() - 1 - suffix] == c.row_keys[old_n - 1 - suffix])
                ++suffix;
            // A common suffix means the last row is an old one, so what came in lies above the end
            // and is not counted.
            if (suffix == 0 && !built.more_after && !following) {
                for (std::size_t i = prefix; i < keys.size(); ++i)
                    if (counts_as_unseen(*built.rows[i], built.me)) ++c.unseen;
            }
            // The matching rows at both ends are the held ones, moved over the newly made copies,
            // so that they keep what was painted for them.
            for (std::size_t i = 0; i < prefix; ++i) built.rows[i] = std::move(c.rows.held[i]);
            for (std::size_t i = 0; i < suffix; ++i)
                built.rows[keys.size() - 1 - i] = std::move(c.rows.held[old_n - 1 - i]);
            update = Splice{static_cast<int>(prefix), static_cast<int>(old_n - prefix - suffix),
                            static_cast<int>(keys.size() - prefix - suffix)};
        }
    }
    // The moves above may have emptied pointers in the old list, so the new list has to take its
    // place before anything reads the rows again.
    c.rows.held = std::move(built.rows);
    c.row_keys = std::move(keys);
    c.sources = std::move(built.sources);
    c.made_with = built.made_with;
    c.made_editing = built.editing;
    c.divider_row = built.divider_row;
    return update;
}

ListUpdate refresh(Conversation& c, const Store& store, bool following, Instant now,
                   const clock::Local& local) {
    // Nothing comes between the two calls, so the positions in a partial build still fit the lists
    // that apply() changes.
    return apply(c, build(store, c, local), following, now);
}

}  // namespace tamsel::ui::timeline

// The timeline on synthetic Store states: the rows a window makes (intro, day separators,
// groups, the divider), what a refresh tells the list (reset with its target, splice, nothing),
// the count of unseen messages, jumps, the row texts, and the render-time rules as a table.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "app/theme.hpp"
#include "session/views.hpp"
#include "tamsel_testing/manual_clock.hpp"
#include "ui/conversation/decide.hpp"
#include "ui/conversation/model.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"

namespace timeline_test {

namespace {

namespace tl = tamsel::ui::timeline;
namespace rows = tamsel::ui::rows;
namespace clock = tamsel::ui::clock;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

// Noon leaves twelve hours on each side: a test can go back one or three hours and stay on the
// same day, and kNow - 12 * 3600000 is exactly the midnight that began it.
constexpr std::int64_t kNow = 1709812800000;  // Thursday 2024-03-07 12:00 UTC
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kMinute = 60000;

// Builds a repeatable id: the kind goes in the first byte and n in the last two, high byte first.
// message_id(1000) ends in 3, 232, since 3 * 256 + 232 = 1000. Numbers 65536 apart would give the
// same id.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId user(int n) {
    return id_of<ids::UserId>(1, n);
}
ids::MessageId message_id(int n) {
    return id_of<ids::MessageId>(2, n);
}
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);

const ids::UserId kMe = user(1);
const ids::UserId kBen = user(2);
const ids::UserId kCy = user(3);

// One channel in a Store together with the conversation record made from it. Tests change the
// Store through window() and add(), call refresh(), then look at the returned update and at the
// rows in `c`. The wall clock is declared before `local` because members are built in that order
// and `local` is built from it.
struct Timeline {
    tamsel_testing::ManualClock wall{kNow};
    clock::Local local{wall, *clock::Zone::named("UTC")};
    Store store;
    tl::Conversation c;
    std::chrono::steady_clock::time_point now{};

    // last_read becomes the channel's read position, which decides where the divider goes: 0 gives
    // none, 1 puts it above the first later message that can carry it.
    explicit Timeline(std::int64_t last_read = 0,
                      model::ChannelKind kind = model::ChannelKind::Public) {
        // The empty first name makes the index equal the number given to user(). People 1 to 5 are
        // in the directory, so user(77) and user(99) serve as unknown people.
        const char* names[] = {"", "Ana Alves", "Ben Brown", "Cy Chen", "Dee Diaz", "Eve Eng"};
        for (int i = 1; i <= 5; ++i) {
            model::User u;
            u.id = user(i);
            u.name = names[i];
            store.users[u.id] = u;
        }
        // Copied from the directory, so the loop above has to fill it first.
        store.me = store.users[kMe];
        model::ChannelState state;
        state.channel.id = kChannel;
        state.channel.kind = kind;
        state.channel.name = "general";
        state.channel.members = {kMe, kBen, kCy};
        state.last_read_seq = last_read;
        store.channels.upsert(state);
        auto& w = store.windows[kChannel];
        w.loaded = true;
        // With older pages still to come there is no intro row; tests that want one set this to
        // false.
        w.has_more_before = true;
        w.generation = 1;
        // Comes last because the record is made from the Store, including the read position set
        // above.
        c = tl::make_conversation(store, kChannel, false);
    }
    tamsel_core::store::Window& window() { return store.windows[kChannel]; }
    // Appends a confirmed message.
    model::Message& add(int seq, const ids::UserId& author, std::int64_t at,
                        Delivery delivery = Delivery::Sent) {
        model::Message m;
        m.id = message_id(seq);
        m.channel = kChannel;
        // Only a sent message takes its number as its seq. A pending or failed one gets the
        // unconfirmed marker, and the number then shows just in its id and text.
        m.seq = delivery == Delivery::Sent ? seq : tamsel_core::store::kUnconfirmedSeq;
        m.author = author;
        m.created_at = at;
        m.text = "message " + std::to_string(seq);
        window().entries.push_back(Entry{m, delivery});
        // Returns the message held in the window, not the local copy, so that a caller's `.system
        // = ...` or `.client_msg_id = ...` changes what the next refresh reads.
        return window().entries.back().edit();
    }
    // Both clocks stand still between calls, so two refreshes in a row differ only by what the
    // test changed in the Store or in `c`.
    tl::ListUpdate refresh(bool following = true) {
        return tl::refresh(c, store, following, now, local);
    }
    // The rows as letters: I intro, D day, N divider, H message with a header, M without.
    std::string shape() const {
        std::string out;
        for (const auto& row : c.rows) {
            if (std::holds_alternative<tl::row::Intro>(row)) out += 'I';
            if (std::holds_alternative<tl::row::Day>(row)) out += 'D';
            if (std::holds_alternative<tl::row::New>(row)) out += 'N';
            // A system notice is a Message row as well. It has no header and comes out as 'M',
            // which is why a notice between two messages of one author reads "HMH".
            if (const auto* m = std::get_if<tl::row::Message>(&row))
                out += m->show_header ? 'H' : 'M';
        }
        return out;
    }
    std::vector<std::string> days() const {
        std::vector<std::string> out;
        for (const auto& row : c.rows)
            if (const auto* d = std::get_if<tl::row::Day>(&row)) out.push_back(d->label);
        return out;
    }
};

// The huddle ends at kNow and starts `duration` earlier, whatever the time of the message that
// carries it. A negative duration puts the start after the end.
model::SystemEvent huddle(std::int64_t duration, std::vector<ids::UserId> people) {
    return model::system_event::HuddleEnded{kNow - duration, kNow, std::move(people)};
}

TEST(TimelineRows, IntroDaysAndGroups) {
    const std::int64_t t = kNow - kDay;  // yesterday noon
    struct Case {
        const char* name;
        std::function<void(Timeline&)> fill;
        const char* shape;
    };
    const std::vector<Case> cases = {
        {"more before: no intro", [&](Timeline& x) { x.add(1, kBen, t); }, "DH"},
        {"first page: intro",
         [&](Timeline& x) {
             // The intro needs a loaded window with nothing before it. This case meets both
             // conditions; the "not loaded" case below drops the first and gets no rows.
             x.window().has_more_before = false;
             x.add(1, kBen, t);
         },
         "IDH"},
        {"not loaded: no intro",
         [&](Timeline& x) {
             x.window().has_more_before = false;
             x.window().loaded = false;
         },
         ""},
        {"300000 ms apart share a header",
         [&](Timeline& x) {
             // Five minutes exactly is still within the group; the next case adds one millisecond
             // and gets a second header.
             x.add(1, kBen, t);
             x.add(2, kBen, t + 300000);
         },
         "DHM"},
        {"300001 ms apart do not",
         [&](Timeline& x) {
             x.add(1, kBen, t);
             x.add(2, kBen, t + 300001);
         },
         "DHH"},
        {"another author",
         [&](Timeline& x) {
             x.add(1, kBen, t);
             x.add(2, kCy, t + kMinute);
         },
         "DHH"},
        {"a system notice breaks the group",
         [&](Timeline& x) {
             x.add(1, kBen, t);
             x.add(2, kBen, t + kMinute).system = huddle(kMinute, {kBen});
             // Only two minutes after the first message by the same author, so without the notice
             // in between this one would have no header.
             x.add(3, kBen, t + 2 * kMinute);
         },
         "DHMH"},
        {"after midnight: a separator and a header",
         [&](Timeline& x) {
             // The two messages are 60 seconds apart, well within the five minutes of a group, so
             // the second header comes from the day separator alone.
             const std::int64_t midnight = kNow - 12 * 3600000;
             x.add(1, kBen, midnight - 30000);
             x.add(2, kBen, midnight + 30000);
         },
         "DHDH"},
        {"a long burst stays one group",
         [&](Timeline& x) {
             // Messages at 0, 4, 8, 12, 16 and 20 minutes. The limit is measured from the previous
             // message: measured from the head of the group, the third would already be past five
             // minutes.
             for (int i = 0; i < 6; ++i) x.add(i + 1, kBen, t + i * 4 * kMinute);
         },
         "DHMMMMM"},
    };
    for (const auto& c : cases) {
        Timeline x;
        c.fill(x);
        x.refresh();
        EXPECT_EQ(x.shape(), c.shape) << c.name;
    }
}

TEST(TimelineRows, DividerRules) {
    // 11:00 on the same day as kNow, so each case has a single day separator and the other changes
    // in shape come from the divider and the authors.
    const std::int64_t t = kNow - 3600000;
    struct Case {
        const char* name;
        std::int64_t divider;
        std::function<void(Timeline&)> fill;
        const char* shape;
    };
    const std::vector<Case> cases = {
        {"above the first unread from another person", 1,
         [&](Timeline& x) {
             x.add(1, kBen, t);
             // Same author, one minute later: an 'M' if the divider did not stand between them.
             // The divider starts a new group.
             x.add(2, kBen, t + kMinute);
         },
         "DHNH"},
        {"divider 0: none", 0, [&](Timeline& x) { x.add(1, kBen, t); }, "DH"},
        {"own messages are passed over, the divider forces a header", 1,
         [&](Timeline& x) {
             x.add(1, kBen, t);
             x.add(2, kMe, t + kMinute);
             // Message 2 is unread by its number but is the user's own, so the divider waits for
             // this one. Message 4 then continues the group that starts here.
             x.add(3, kBen, t + 2 * kMinute);
             x.add(4, kBen, t + 3 * kMinute);
         },
         "DHHNHM"},
        {"system notices are passed over", 1,
         [&](Timeline& x) {
             x.add(1, kBen, t);
             x.add(2, kBen, t + kMinute).system = huddle(kMinute, {kBen, kCy});
             x.add(3, kCy, t + 2 * kMinute);
         },
         "DHMNH"},
        {"pending and failed messages never carry it", 1,
         [&](Timeline& x) {
             x.add(1, kBen, t);
             // Written by someone else and later than the read position, so the delivery state is
             // what keeps the divider away from these two.
             x.add(7, kBen, t + kMinute, Delivery::Pending);
             x.add(8, kBen, t + 2 * kMinute, Delivery::Failed);
         },
         "DHMM"},
        {"everything read: none", 5,
         [&](Timeline& x) {
             for (int i = 1; i <= 5; ++i) x.add(i, kBen, t + i * kMinute);
         },
         "DHMMMM"},
    };
    for (const auto& c : cases) {
        // The divider value goes in as the channel's read position, before the conversation is
        // made.
        Timeline x(c.divider);
        c.fill(x);
        x.refresh();
        EXPECT_EQ(x.shape(), c.shape) << c.name;
    }
}

TEST(TimelineRefresh, FreshPageShowsTheDividerWithNineRowsToTheEnd) {
    for (const int after : {6, 7}) {
        // Day, 1 read message, then the divider, and `after` unread messages with a header
        // each: 8 or 9 rows from the divider to the end, the divider included.
        Timeline x(1);
        x.add(1, kBen, kNow - 3600000);
        // The bound is inclusive: for `after` = 6 this adds messages 2 to 8, seven of them, and
        // with the divider that makes 8 rows. The authors alternate so that each message has its
        // own header.
        for (int i = 0; i <= after; ++i) x.add(2 + i, i % 2 ? kBen : kCy, kNow - 3000000 + i);
        const auto update = x.refresh();
        // The day separator and the read message are the two rows above the divider, so the
        // divider is row 2 and the rest of the list counts from there.
        const int rows_to_end = static_cast<int>(x.c.rows.size()) - 2;
        if (rows_to_end >= tl::kDividerRows) {
            // The target is row 0, not the divider's row 2, so the read message above it is in
            // view too.
            EXPECT_EQ(update, tl::ListUpdate(tl::Reset{rows::ToRow{0, 0}})) << rows_to_end;
        } else {
            EXPECT_EQ(update, tl::ListUpdate(tl::Reset{rows::ToEnd{}})) << rows_to_end;
        }
    }
    // With skip_divider the reset lands at the end and clears the flag.
    Timeline x(1);
    x.add(1, kBen, kNow - 3600000);
    for (int i = 0; i < 12; ++i) x.add(2 + i, i % 2 ? kBen : kCy, kNow - 3000000 + i);
    // Twelve unread messages and the divider make 13 rows, enough for the divider to be the
    // target. The flag is what sends this reset to the end.
    x.c.skip_divider = true;
    x.c.unseen = 4;
    EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Reset{rows::ToEnd{}}));
    EXPECT_FALSE(x.c.skip_divider);
    EXPECT_EQ(x.c.unseen, 0u);
}

TEST(TimelineRefresh, AWindowLoadedAgainKeepsThePlaceNotTheFirstOpeningsDivider) {
    Timeline x(1);
    x.add(1, kBen, kNow - 3600000);
    // Rows: day 0, message 1 at row 1, divider at row 2, then messages 2 to 13 from row 3 on.
    for (int i = 0; i < 12; ++i) x.add(2 + i, i % 2 ? kBen : kCy, kNow - 3000000 + i);
    ASSERT_EQ(x.refresh(), tl::ListUpdate(tl::Reset{rows::ToRow{0, 0}})) << "the first opening";
    // The engine replaced the window after a gap it could not fill.
    ++x.window().generation;
    EXPECT_EQ(x.refresh(true), tl::ListUpdate(tl::Reset{rows::ToEnd{}})) << "the end stays";
    ++x.window().generation;
    // The target is the same as while following. The second field is what tells the two apart, so
    // it has to be part of the comparison.
    EXPECT_EQ(x.refresh(false), tl::ListUpdate(tl::Reset{rows::ToEnd{}, true}))
        << "reading history: the message at the top stays there";
    // A jump asked for still lands where it was asked.
    ++x.window().generation;
    x.c.jump_to = 5;
    // Message 5 is at row 6, after the separator, messages 1 to 4 and the divider. A jump aims one
    // row above its target, which gives 5, and it wins over keeping the place.
    EXPECT_EQ(x.refresh(false), tl::ListUpdate(tl::Reset{rows::ToRow{5, 0}}));
}

TEST(TimelineRefresh, SplicesWhatChangedAndKeepsConfirmedSends) {
    Timeline x;
    for (int i = 1; i <= 5; ++i) x.add(i, kBen, kNow - 3600000 + i * kMinute);
    x.refresh();
    // Nothing changed since the first refresh, so the list is told nothing rather than given an
    // empty splice.
    EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Keep{}));

    // A pending send, then the server's copy with the same client id.
    auto& pending = x.add(99, kMe, kNow - 60000, Delivery::Pending);
    pending.client_msg_id = id_of<ids::ClientMsgId>(4, 1);
    // The separator and five messages are rows 0 to 5. The splice keeps those 6, removes none and
    // inserts the pending row.
    EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Splice{6, 0, 1}));
    // A copy, taken before the next refresh remakes the row keys.
    const auto identity = x.c.row_keys.back().identity;
    auto& confirmed = x.window().entries.back();
    confirmed.set_delivery(Delivery::Sent);
    confirmed.edit().seq = 6;
    // The message id goes from message_id(99) to message_id(6) while the client id stays. A row
    // identity made from the message id would change here, and the list would take the confirmed
    // send for another row.
    confirmed.edit().id = message_id(6);
    EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Splice{6, 1, 1}));
    EXPECT_EQ(x.c.row_keys.back().identity, identity);

    // What the message row draws besides its text changes the row's key too.
    const std::vector<std::function<void(model::Message&)>> edits = {
        [](model::Message& m) {
            m.pinned = model::Pin{kCy, kNow};
        },
        [](model::Message& m) { m.files.push_back(model::FileInfo{}); },
        [](model::Message& m) { m.last_reply_at = kNow; },
        [](model::Message& m) {
            model::LinkPreview p;
            p.url = "https://a.test";
            m.previews.push_back(p);
        },
        [](model::Message& m) { m.previews.clear(); },
    };
    // The edits pile up on one message: the last one clears the preview that the one before it
    // added, so the key has to change on removal as well as on arrival.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // entries[2] is message 3, which is row 3 because the day separator is row 0. Each splice
        // replaces just that row.
        edits[i](x.window().entries[2].edit());
        EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Splice{3, 1, 1})) << i;
    }
}

// A refresh that makes only the rows of what changed comes out as one that makes every row
// again: the same rows, the same update of the list, the same count of unseen messages, and the
// rows outside the update are the very rows held before.
TEST(TimelineRefresh, MakingOnlyWhatChangedMatchesMakingEveryRow) {
    const std::int64_t t = kNow - 3 * 3600000;  // today 09:00
    const std::int64_t yesterday = t - kDay;
    const auto cid = id_of<ids::ClientMsgId>(4, 1);
    using Entries = tamsel_core::store::Entries;
    const auto entries = [](Timeline& x) -> Entries& { return x.window().entries; };
    const auto erase = [&](Timeline& x, int seq) {
        erase_if(entries(x), [&](const Entry& e) { return e.message().id == message_id(seq); });
    };
    // Builds the message as add() would but leaves it out of the window, so that the case itself
    // decides whether it arrives by upsert, by insert or by confirm.
    const auto server_copy = [&](int seq, const ids::UserId& author, std::int64_t at) {
        model::Message m;
        m.id = message_id(seq);
        m.channel = kChannel;
        m.seq = seq;
        m.author = author;
        m.created_at = at;
        m.text = "message " + std::to_string(seq);
        return m;
    };
    const auto pending = [&](Timeline& x) {
        // Shares `cid` with the confirmed copy and with the refusal below, which find this send
        // through it. Its own id, message_id(95), differs from the copy's message_id(90).
        x.add(95, kMe, t + 5 * kMinute, Delivery::Pending).client_msg_id = cid;
    };
    // `before` prepares a state that the first refresh already includes, and `change` is what the
    // second refresh must pick up. The defaults let a case give just a name and a change.
    struct Case {
        const char* name;
        std::function<void(Timeline&)> change;
        std::function<void(Timeline&)> before = [](Timeline&) {};
        bool following = true;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Timeline&) {}},
        {"a message in the last group", [&](Timeline& x) { x.add(90, kBen, t + 5 * kMinute); }},
        {"a message from someone else", [&](Timeline& x) { x.add(90, kCy, t + 5 * kMinute); }},
        {"a message after midnight", [&](Timeline& x) { x.add(90, kBen, t + kDay); }},
        {"a message while reading history", [&](Timeline& x) { x.add(90, kCy, t + 5 * kMinute); },
         [](Timeline&) {}, false},
        {"a message in the middle",
         [&](Timeline& x) { upsert(entries(x), server_copy(45, kCy, t + 30000)); }},
        {"an edit",
         [&](Timeline& x) {
             // The fifth entry, message 50, changed in place: its position and its group stay as
             // they were.
             auto& m = entries(x)[4].edit();
             m.text = "edited";
             m.edited_at = t + kMinute;
         }},
        {"the server's copy of a message, unchanged",
         [&](Timeline& x) { upsert(entries(x), model::Message(entries(x)[2].message())); }},
        {"a reaction",
         [&](Timeline& x) {
             tamsel_core::store::react_in(entries(x), x.store.threads, message_id(30), "tada", kCy,
                                          true);
         }},
        {"a pin",
         [&](Timeline& x) {
             x.store.set_pin(kChannel, message_id(20), model::Pin{kCy, kNow});
         }},
        {"the head of a group deleted", [&](Timeline& x) { erase(x, 40); }},
        {"a whole day deleted",
         [&](Timeline& x) {
             // These are yesterday's only messages, so their day separator has to go with them.
             for (const int seq : {10, 20, 30}) erase(x, seq);
         }},
        {"the last message deleted", [&](Timeline& x) { erase(x, 80); }},
        {"the message under the divider deleted", [&](Timeline& x) { erase(x, 60); }},
        {"an older page of the same day",
         [&](Timeline& x) {
             auto& list = entries(x);
             // One minute before message 10 and by the same author, so message 10 loses its
             // header. An insertion can change the row below it as well.
             list.insert(list.begin(), Entry{server_copy(5, kBen, yesterday - kMinute)});
         }},
        {"a pending send", pending},
        {"a pending send confirmed",
         [&](Timeline& x) {
             auto m = server_copy(90, kMe, t + 5 * kMinute);
             m.client_msg_id = cid;
             // The pending entry and this copy have different message ids; the client id set above
             // is what ties them together.
             x.store.confirm(m);
         },
         pending},
        {"a pending send refused",
         [&](Timeline& x) { x.store.mark(kChannel, cid, Delivery::Failed); }, pending},
        {"an author's new name",
         [&](Timeline& x) {
             x.store.users[kBen].name = "Benjamin Brown";
             // The messages do not change when a name does. Raising this counter beside the new
             // name is what tells the refresh that rows showing people are out of date.
             ++x.c.people;
         }},
        {"editing starts", [&](Timeline& x) { x.c.editing = message_id(50); }},
        {"editing ends", [&](Timeline& x) { x.c.editing.reset(); },
         [&](Timeline& x) { x.c.editing = message_id(50); }},
        {"marked unread further up", [&](Timeline& x) { x.c.divider_seq = 20; }},
    };
    // Collects the addresses of the rows. Equal keys could also come from a row that was made
    // again, while an equal address shows that the row was kept.
    const auto held = [](const tl::Conversation& c) {
        std::vector<const tl::Row*> out;
        for (const auto& r : c.rows.held) out.push_back(r.get());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Before the change there are 11 rows: day, 10, 20, 30, day, 40, 50, divider, 60, 70, 80.
        // The changes below touch both days, both sides of the divider, and the heads and insides
        // of groups.
        Timeline x(50);
        x.add(10, kBen, yesterday);
        x.add(20, kBen, yesterday + 2 * kMinute);
        x.add(30, kCy, yesterday + 3 * kMinute);
        x.add(40, kBen, t);
        // Without a header, as it continues the group of message 40. Deleting 40 must therefore
        // remake this row too.
        x.add(50, kBen, t + kMinute);
        // The divider stands above this message. Deleted, it leaves the divider to message 80,
        // because 70 is the user's own.
        x.add(60, kCy, t + 2 * kMinute);
        x.add(70, kMe, t + 3 * kMinute);
        x.add(80, kBen, t + 4 * kMinute);
        c.before(x);
        // The same view, made from every entry at each refresh.
        auto full = tl::make_conversation(x.store, kChannel, false);
        const auto refresh_both = [&] {
            // Some cases change these two in the conversation, not in the Store. The second record
            // has to be given them or it would describe another view.
            full.editing = x.c.editing;
            full.divider_seq = x.c.divider_seq;
            // Makes the second record forget what it was made from, so that this refresh makes
            // each row anew and can serve as the reference.
            full.made_with = 0;
            // Taken before the refresh. These pointers are only compared later, not followed,
            // since rows that were replaced may be gone by then.
            const auto was = held(x.c);
            const auto update = x.refresh(c.following);
            EXPECT_EQ(update, tl::refresh(full, x.store, c.following, x.now, x.local));
            EXPECT_EQ(x.c.row_keys, full.row_keys);
            EXPECT_EQ(x.c.sources, full.sources);
            EXPECT_EQ(x.c.divider_row, full.divider_row);
            EXPECT_EQ(x.c.unseen, full.unseen);
            const auto now = held(x.c);
            // The starting values fit Keep: each row must be the one held before. A reset promises
            // nothing, so it sets the prefix to 0.
            std::size_t prefix = now.size(), suffix = 0;
            if (const auto* s = std::get_if<tl::Splice>(&update)) {
                prefix = static_cast<std::size_t>(s->prefix);
                // Counted on the old list: a splice of {6, 1, 1} over 11 rows leaves 11 - 6 - 1 =
                // 4 rows at the end that must be untouched.
                suffix = was.size() - prefix - static_cast<std::size_t>(s->removed);
            } else if (!std::holds_alternative<tl::Keep>(update)) {
                prefix = 0;
            }
            for (std::size_t i = 0; i < prefix; ++i) EXPECT_EQ(now[i], was[i]) << i;
            // Counts back from both ends, because a splice that inserts and removes different
            // numbers of rows shifts the indices of the tail.
            for (std::size_t i = 0; i < suffix; ++i)
                EXPECT_EQ(now[now.size() - 1 - i], was[was.size() - 1 - i]) << i;
            return update;
        };
        // Fills both records before the change; what follows compares partial work against full
        // work from the same starting point.
        refresh_both();
        c.change(x);
        refresh_both();
        // What the refresh kept of its sources serves the next one.
        x.add(100, kCy, t + 30 * kMinute);
        refresh_both();
        EXPECT_EQ(refresh_both(), tl::ListUpdate(tl::Keep{}));
    }
}

TEST(TimelineRefresh, UnseenCountsOthersMessagesWhileNotFollowing) {
    struct Case {
        const char* name;
        ids::UserId author;
        bool following;
        bool more_after;
        std::uint32_t unseen;
    };
    const std::vector<Case> cases = {
        {"reading history", kBen, false, false, 1},
        {"following the end", kBen, true, false, 0},
        {"own message", kMe, false, false, 0},
        {"window short of the end", kBen, false, true, 0},
    };
    for (const auto& c : cases) {
        Timeline x;
        // Set before the first refresh. When the window stops short of the newest messages, a
        // message added to it is not counted as unseen.
        x.window().has_more_after = c.more_after;
        for (int i = 1; i <= 5; ++i) x.add(i, kCy, kNow - 3600000 + i * kMinute);
        // The first refresh takes in five messages by another person without counting them, so the
        // expected 1 comes from message 6 alone.
        x.refresh(c.following);
        x.add(6, c.author, kNow - 60000);
        x.refresh(c.following);
        EXPECT_EQ(x.c.unseen, c.unseen) << c.name;
    }
}

TEST(TimelineRefresh, JumpScrollsAboveTheTargetAndFlashesIt) {
    Timeline x;
    // Message numbers are the even ones from 2 to 40. Message 8 is the fourth, at row 4, because
    // the separator is row 0.
    for (int i = 1; i <= 20; ++i) x.add(i * 2, i % 2 ? kBen : kCy, kNow - 3600000 + i);
    x.c.jump_to = 7;  // no message 7: the first at or after it is 8, at row 4
    x.window().generation = 2;
    // One row above the target, so the message is not cut off from what precedes it at the top
    // edge.
    EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Reset{rows::ToRow{3, 0}}));
    ASSERT_TRUE(x.c.flash);
    // The flash names the message that was found, not the 7 that was asked for.
    EXPECT_EQ(x.c.flash->first, message_id(8));
    // Used up by the refresh; left in place, it would also steer the next reset.
    EXPECT_FALSE(x.c.jump_to);

    // Past the last message: where the reset put it, no flash; the jump is used up.
    Timeline y;
    for (int i = 1; i <= 3; ++i) y.add(i, kBen, kNow - 3600000 + i);
    y.c.jump_to = 50;
    EXPECT_EQ(y.refresh(), tl::ListUpdate(tl::Reset{rows::ToEnd{}}));
    EXPECT_FALSE(y.c.flash);
    EXPECT_FALSE(y.c.jump_to);
}

TEST(TimelineRefresh, WindowThatVanishesEmptiesTheList) {
    Timeline x;
    x.add(1, kBen, kNow);
    x.refresh();
    // The channel itself stays in the Store; only its window goes. The refresh must answer with a
    // reset and drop the two rows it held.
    x.store.windows.erase(kChannel);
    EXPECT_EQ(x.refresh(), tl::ListUpdate(tl::Reset{rows::ToEnd{}}));
    EXPECT_TRUE(x.c.rows.empty());
}

TEST(TimelineRows, DayLabels) {
    struct Case {
        std::int64_t at;
        const char* label;
    };
    // Two to six days back give the weekday alone. At seven days that would be "Thursday", the
    // same as today, so the date is added. Days ahead get a date as well, and another year adds
    // the year: 365 days back crosses February 29 and lands on March 8, 2023.
    const std::vector<Case> cases = {
        {kNow, "Today"},
        {kNow - kDay, "Yesterday"},
        {kNow - 2 * kDay, "Tuesday"},
        {kNow - 6 * kDay, "Friday"},
        {kNow - 7 * kDay, "Thursday, February 29"},
        {kNow + kDay, "Friday, March 8"},
        {kNow - 365 * kDay, "Wednesday, March 8, 2023"},
        // Beyond the calendar: counts as now.
        {std::numeric_limits<std::int64_t>::max() - 1, "Today"},
        {std::numeric_limits<std::int64_t>::min() + 1, "Today"},
    };
    for (const auto& c : cases) {
        Timeline x;
        x.add(1, kBen, c.at);
        x.refresh();
        // One message makes one separator. Stopping here if there is none keeps the next line from
        // reading past the end.
        ASSERT_EQ(x.days().size(), 1u);
        EXPECT_EQ(x.days()[0], c.label) << c.at;
    }
}

TEST(TimelineRows, HuddleDurationsAndTexts) {
    // Minutes are rounded down, so 3599999 ms is still 59, and a zero part is left out: 7200000
    // gives "2 h". A huddle that ends before it starts counts as under a minute whatever its size.
    const std::vector<std::pair<std::int64_t, const char*>> durations = {
        {59000, "under a minute"},  {60000, "1 min"},           {3599999, "59 min"},
        {3600000, "1 h"},           {3660000, "1 h 1 min"},     {7200000, "2 h"},
        {-59999, "under a minute"}, {-60000, "under a minute"}, {-7200000, "under a minute"},
    };
    for (const auto& [ms, text] : durations) EXPECT_EQ(tl::huddle_duration(ms), text) << ms;

    // Not in the directory, so the texts must fall back to "Someone".
    const ids::UserId unknown = user(99);
    struct Case {
        model::ChannelKind kind;
        std::vector<ids::UserId> people;
        std::int64_t duration;
        const char* text;
    };
    // In a direct or group conversation a huddle with a single participant was not answered, and
    // the text depends on whether that was the user. In a channel the same huddle simply ended.
    // Names are first names, with "you" last; three people are all named, while five become two
    // names and a count of the other 3, which includes the user.
    const std::vector<Case> cases = {
        {model::ChannelKind::Dm, {kMe}, kMinute, "No answer"},
        {model::ChannelKind::Dm, {kBen}, kMinute, "Missed huddle from Ben"},
        {model::ChannelKind::Group, {unknown}, kMinute, "Missed huddle from Someone"},
        {model::ChannelKind::Public, {kBen}, 3660000, "Huddle ended · 1 h 1 min · Ben"},
        {model::ChannelKind::Public, {kMe}, 30000, "Huddle ended · under a minute · you"},
        {model::ChannelKind::Public,
         {kMe, kBen},
         -5 * kMinute,
         "Huddle ended · under a minute · Ben and you"},
        {model::ChannelKind::Public,
         {kBen, unknown, kMe},
         kMinute,
         "Huddle ended · 1 min · Ben, Someone and you"},
        {model::ChannelKind::Public,
         {kBen, kCy, user(4), user(5), kMe},
         kMinute,
         "Huddle ended · 1 min · Ben, Cy and 3 others"},
        {model::ChannelKind::Public, {}, kMinute, "Huddle ended · 1 min"},
    };
    for (const auto& c : cases) {
        Timeline x(0, c.kind);
        // The message's author is the same in each case, so the differences in text come from the
        // channel's kind, the participants and the duration.
        x.add(1, kBen, kNow).system = huddle(c.duration, c.people);
        x.refresh();
        EXPECT_EQ(std::get<tl::row::Message>(x.c.rows.back()).notice, c.text);
    }
}

TEST(TimelineRows, HuddleNoticeShowsFourFacesAndTheRestAsACount) {
    Timeline x;
    // The unknown person is third, inside the four that are shown, so the test also covers a face
    // without a directory entry.
    const std::vector<ids::UserId> six = {kBen, kCy, user(99), user(4), user(5), kMe};
    x.add(1, kBen, kNow).system = huddle(kMinute, six);
    x.refresh();
    const auto& pile = std::get<tl::row::Message>(x.c.rows.back()).notice_faces;
    ASSERT_EQ(pile.faces.size(), 4u);
    // The faces keep the order of the event's participants.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pile.faces[i].id, six[i]) << i;
    ASSERT_TRUE(pile.faces[0].user);
    EXPECT_EQ(pile.faces[0].user->name, "Ben Brown");
    // An unknown person still takes a place, with an id but no user, and is not skipped in favour
    // of the fifth.
    EXPECT_FALSE(pile.faces[2].user);
    EXPECT_EQ(tamsel::ui::huddle::more_label(pile.more), "+2");
}

TEST(TimelineRows, Intros) {
    struct Case {
        model::ChannelKind kind;
        std::vector<ids::UserId> members;
        std::string topic;
        tl::Intro::Visual visual;
        const char* title;
        const char* sentence;
        bool add_people;
    };
    // The user is left out of titles and sentences. A group uses first names in its title and full
    // names in its sentence, and its picture depends on how many others there are. A topic follows
    // the sentence, and adding people is offered in channels only.
    const std::vector<Case> cases = {
        {model::ChannelKind::Private,
         {kMe, kBen},
         "",
         tl::Intro::Visual::Lock,
         "#general",
         "This is the very beginning of the private channel #general.",
         true},
        {model::ChannelKind::Public,
         {kMe},
         "Plans",
         tl::Intro::Visual::Hash,
         "#general",
         "This is the very beginning of #general. Plans",
         true},
        {model::ChannelKind::Dm,
         {kMe, user(77)},
         "",
         tl::Intro::Visual::Avatar,
         "Someone",
         "This is the very beginning of your direct messages with Someone.",
         false},
        {model::ChannelKind::Dm,
         {kMe},
         "",
         tl::Intro::Visual::Avatar,
         "Your notes",
         "This space is just for you. Draft messages, keep links, and leave yourself reminders.",
         false},
        {model::ChannelKind::Group,
         {kMe, kBen},
         "",
         tl::Intro::Visual::Users,
         "Ben",
         "This is the very beginning of your conversation with Ben Brown.",
         false},
        {model::ChannelKind::Group,
         {kMe, kBen, kCy, user(4)},
         "",
         tl::Intro::Visual::Pair,
         "Ben, Cy, Dee",
         "This is the very beginning of your conversation with Ben Brown, Cy Chen and Dee Diaz.",
         false},
    };
    for (const auto& c : cases) {
        Timeline x(0, c.kind);
        // Works on a copy and puts it back with upsert, so the channel keeps the other settings
        // from the fixture.
        auto state = *x.store.channels.find(kChannel);
        state.channel.members = c.members;
        state.channel.topic = c.topic;
        x.store.channels.upsert(state);
        const auto intro = tl::intro_of(x.store, kChannel);
        ASSERT_TRUE(intro);
        EXPECT_EQ(intro->visual, c.visual) << c.title;
        EXPECT_EQ(intro->title, c.title);
        EXPECT_EQ(intro->sentence, c.sentence);
        EXPECT_EQ(intro->add_people, c.add_people) << c.title;
    }
    // A Store that does not know the channel has no intro to give.
    Store empty;
    EXPECT_FALSE(tl::intro_of(empty, kChannel));
}

// Rows 40 px high; `first` at the viewport's top edge, 400 px of viewport.
tl::Inputs geometry(int n, int first, std::function<std::optional<std::int64_t>(int)> seqs) {
    tl::Inputs in;
    in.n = n;
    in.first = first;
    in.list_bottom = 400;
    // With a bottom at 400, the ten rows from `first` to first + 9 begin in view; row first + 10
    // has its top exactly at 400 and does not count. `first` is captured by value because the
    // function outlives this call.
    in.row_top = [first](int k) -> std::optional<int> { return (k - first) * 40; };
    in.confirmed_seq = std::move(seqs);
    in.loaded = true;
    in.window_active = true;
    return in;
}

TEST(TimelineDecide, Table) {
    // Row k carries seq k * 10, so an expected mark can be read back to its row: 200 is row 20.
    auto every = [](int k) -> std::optional<std::int64_t> { return k * 10; };
    // Row 47 is a day separator, row 45 a pending send.
    auto gaps = [](int k) -> std::optional<std::int64_t> {
        if (k == 47 || k == 45) return std::nullopt;
        return k * 10;
    };
    struct Case {
        const char* name;
        std::function<tl::Inputs()> make;
        // Actions not named in a case keep their defaults, and the whole value is compared, so a
        // case also fails on an action that should not have been taken.
        tl::Actions expected;
    };
    // Older pages are asked for while the first visible row is below 12. With first = 11 the last
    // row that begins in view is 20, hence mark_read 200; with first = 12 it is row 21, hence 210.
    const std::vector<Case> cases = {
        {"few rows ask for older pages",
         [&] {
             auto in = geometry(8, 0, every);
             in.list_at_end = true;
             in.last_confirmed_seq = 70;
             in.marked_seq = 70;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true}},
        {"index 11 asks for older",
         [&] { return geometry(100, 11, every); },
         {.load_older = true, .mark_read = 200, .jump = "Jump to latest"}},
        {"index 12 does not",
         [&] { return geometry(100, 12, every); },
         {.mark_read = 210, .jump = "Jump to latest"}},
        {"newer: row n - 12 rises above the bottom",
         [&] {
             // Row 30 - 12 = 18 has its top at (18 - 9) * 40 = 360, above the bottom at 400, so
             // newer messages are asked for.
             auto in = geometry(30, 9, every);
             in.more_after = true;
             // Higher than any seq in these rows, which keeps mark_read out of a case about
             // something else.
             in.marked_seq = 1000;
             return in;
         },
         {.load_older = true, .load_newer = true, .jump = "Jump to latest"}},
        {"newer: row n - 12 still below",
         [&] {
             // One row less scrolled: row 18 now has its top at exactly 400, which is not above
             // the bottom.
             auto in = geometry(30, 8, every);
             in.more_after = true;
             in.marked_seq = 1000;
             return in;
         },
         {.load_older = true, .jump = "Jump to latest"}},
        {"at the end marks the last confirmed message",
         [&] {
             auto in = geometry(20, 10, every);
             in.list_at_end = true;
             // The last row in view would give 190 by `every`. The expected 180 shows that at the
             // end the mark comes from this field and not from the rows.
             in.last_confirmed_seq = 180;
             in.marked_seq = 150;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true, .mark_read = 180}},
        {"at the end, nothing newer than the mark",
         [&] {
             auto in = geometry(20, 10, every);
             in.list_at_end = true;
             in.last_confirmed_seq = 180;
             // Equal to the last confirmed message: marking needs a newer one, so nothing is sent
             // again.
             in.marked_seq = 180;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true}},
        {"at the end, counts left behind the read position still go",
         [&] {
             auto in = geometry(20, 10, every);
             in.list_at_end = true;
             in.last_confirmed_seq = 180;
             in.marked_seq = 200;  // the user's own reply in a thread moved it
             // The mark is already past 180, so comparing positions alone would send nothing. The
             // counts that remain are reason enough to mark 180.
             in.counted_unread = true;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true, .mark_read = 180}},
        {"mid-list: the newest confirmed row that begins in view",
         [&] {
             // Row 47 is the last that begins in view but has no seq, so the search steps back to
             // row 46 and marks 460.
             auto in = geometry(100, 38, gaps);  // rows 38 to 47 begin above the bottom
             in.marked_seq = 100;
             return in;
         },
         {.mark_read = 460, .jump = "Jump to latest"}},
        {"mid-list: not above the mark",
         [&] {
             auto in = geometry(100, 38, gaps);
             // The newest visible message is the marked one already. The mark moves forward only.
             in.marked_seq = 460;
             return in;
         },
         {.jump = "Jump to latest"}},
        {"held unread",
         [&] {
             auto in = geometry(20, 10, every);
             in.list_at_end = true;
             in.last_confirmed_seq = 180;
             // Holding stops the mark and nothing else: the count of unseen messages is still
             // cleared.
             in.hold_unread = true;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true}},
        {"window in the background",
         [&] {
             auto in = geometry(20, 10, every);
             in.list_at_end = true;
             in.last_confirmed_seq = 180;
             // What arrives while the window is inactive has not been seen, so being at the end is
             // not enough to mark it read.
             in.window_active = false;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true}},
        {"not loaded",
         [&] {
             auto in = geometry(20, 10, every);
             in.list_at_end = true;
             in.last_confirmed_seq = 180;
             // Stops the mark as well, though the position and the last confirmed message would
             // call for one.
             in.loaded = false;
             return in;
         },
         {.load_older = true, .at_end = true, .clear_unseen = true}},
        {"two unseen while reading history",
         [&] {
             auto in = geometry(100, 50, every);
             // The count replaces "Jump to latest" as the control's text. First row 50 is far
             // enough from the top that no older page is asked for.
             in.unseen = 2;
             in.marked_seq = 1000;
             return in;
         },
         {.jump = "2 new messages"}},
        {"one missed, rows near the end",
         [&] {
             auto in = geometry(20, 12, every);
             // Missed messages give the control a count even when nothing is counted as unseen.
             in.missed = 1;
             in.marked_seq = 1000;
             return in;
         },
         {.jump = "1 new message"}},
        {"short of the newest at the bottom of the loaded rows",
         [&] {
             auto in = geometry(20, 12, every);
             in.more_after = true;
             // The list is scrolled to its bottom, but more messages follow the loaded ones. That
             // is not the end: the unseen count stays, the control shows and a newer page is asked
             // for.
             in.list_at_end = true;
             in.marked_seq = 1000;
             return in;
         },
         {.load_newer = true, .jump = "Jump to latest"}},
        {"at the end the control never shows",
         [&] {
             auto in = geometry(20, 12, every);
             in.list_at_end = true;
             // Both counts are set to show that being at the end hides the control whatever they
             // say.
             in.unseen = 3;
             in.missed = 2;
             in.marked_seq = 1000;
             in.last_confirmed_seq = 190;
             return in;
         },
         {.at_end = true, .clear_unseen = true, .jump = std::nullopt}},
        {"before the first layout",
         [&] {
             tl::Inputs in;
             in.n = 30;
             // One past the last row, 29, and no row positions are given. Without a layout neither
             // page is asked for, although more_after is set.
             in.first = 30;
             in.loaded = true;
             in.window_active = true;
             in.more_after = true;
             return in;
         },
         {.jump = "Jump to latest"}},
        {"no rows, no window", [&] { return tl::Inputs{}; }, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tl::decide(c.make()), c.expected) << c.name;
}

TEST(TimelineDecide, JumpTexts) {
    // Zero means no count to show, one takes the singular, and large numbers are written out in
    // full without separators.
    EXPECT_EQ(tl::jump_text(0), "Jump to latest");
    EXPECT_EQ(tl::jump_text(1), "1 new message");
    EXPECT_EQ(tl::jump_text(2), "2 new messages");
    EXPECT_EQ(tl::jump_text(12345), "12345 new messages");
}

// The timeline widget over the rows: older pages keep what the person reads in place, a new
// message at the end is followed, the intro's button reports its click.
struct Shown {
    // Declared before the widget, so it is destroyed after it. Once the constructor has run, the
    // record lives in the widget: tests read widget->conversation(), while x.c has been moved
    // from.
    Timeline x;
    std::unique_ptr<tl::TimelineWidget> widget;

    Shown() {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        x.window().has_more_before = true;
        // Messages 72 seconds apart from 08:40 to about 12:39, so they share one day separator.
        // Two authors in an uneven pattern give rows with and without headers.
        for (int i = 0; i < 200; ++i)
            x.add(1000 + i, i % 3 ? kBen : kCy, kNow - 200 * kMinute + i * 6 * kMinute / 5);
        x.refresh();
        widget = std::make_unique<tl::TimelineWidget>(std::move(x.c));
        widget->resize(500, 400);
        widget->show();
        // The update from the refresh above was dropped because no widget existed yet, so the list
        // is given its reset here, after it has a size.
        widget->take(tl::Reset{rows::ToEnd{}});
    }
    // Refreshes the widget's record from the Store, as the view does.
    void refresh(bool following) {
        // Read before the refresh, which changes the rows this place refers to. It needs its own
        // statement because the order in which call arguments are evaluated is not fixed.
        const auto place = widget->reading_place();
        widget->take(tl::refresh(widget->conversation(), x.store, following, x.now, x.local),
                     place);
    }
    // An older page of `count` messages of the same day as the first one.
    void older_page(int count) {
        auto& entries = x.window().entries;
        // A copy of the time, since each insertion below puts another message at the front.
        const auto first = entries.front().message().created_at;
        for (int i = 0; i < count; ++i) {
            model::Message m;
            m.id = message_id(500 + i);
            m.seq = 500 - i;
            m.author = kCy;
            // Ten minutes apart, so each older message gets its own header. Thirty of them reach
            // from 08:40 back to 03:40, still the same day.
            m.created_at = first - (i + 1) * 10 * kMinute;
            m.text = "older " + std::to_string(i);
            entries.insert(entries.begin(), Entry{m, Delivery::Sent});
        }
    }
};

TEST(TimelineWidget, KeepsItsPlaceWhenOlderPagesArriveAndFollowsTheEnd) {
    Shown s;
    auto& list = s.widget->list();
    EXPECT_TRUE(list.at_end());
    // Starts inside a row, with an offset of 5, so that keeping the place means keeping the pixels
    // and not just the row.
    list.scroll_to(rows::ToRow{10, 5});
    const int top = list.visible().first;
    // The key follows the row when its index changes; the index alone would name another message
    // after the insertion.
    const auto key = list.placed().front().key;
    const int y = list.placed().front().rect.top();

    // An older page of 50 messages and the intro come in above.
    std::vector<Entry> older;
    for (int i = 0; i < 50; ++i) {
        model::Message m;
        m.id = message_id(500 + i);
        m.seq = 500 + i;
        m.author = kCy;
        m.created_at = kNow - 400 * kMinute + i * kMinute;
        m.text = "older " + std::to_string(i);
        older.push_back(Entry{m, Delivery::Sent});
    }
    auto& entries = s.x.window().entries;
    // Inserted from the newest to the oldest, each at the front, which leaves them in ascending
    // order.
    for (auto it = older.rbegin(); it != older.rend(); ++it) entries.insert(entries.begin(), *it);
    s.x.window().has_more_before = false;
    s.refresh(false);
    // Fifty messages and the intro come in above, so the index must grow. This guards the next two
    // checks, which would also pass if nothing had been inserted.
    ASSERT_GT(list.visible().first, top);
    EXPECT_EQ(list.placed().front().key, key);
    EXPECT_EQ(list.placed().front().rect.top(), y);

    list.scroll_to(rows::ToEnd{});
    ASSERT_TRUE(list.at_end());
    s.x.add(2000, kBen, kNow);
    s.refresh(true);
    EXPECT_TRUE(list.at_end());
    EXPECT_EQ(list.visible().last, list.count() - 1);
}

TEST(TimelineWidget, AtTheTopAnOlderPageOfTheSameDayKeepsTheReadMessage) {
    Shown s;
    auto& list = s.widget->list();
    list.scroll_to(rows::ToRow{0, 0});
    // The day separator stays the first row; the first message below it is what is read.
    ASSERT_TRUE(std::holds_alternative<tl::row::Day>(s.widget->conversation().rows[0]));
    // A copy of the row's placement, because the refresh lays the list out again.
    const auto read = list.placed()[1];
    s.older_page(30);
    s.refresh(false);
    const auto& rows_now = s.widget->conversation().rows;
    int index = -1;
    for (std::size_t i = 0; i < rows_now.size(); ++i) {
        const auto* m = std::get_if<tl::row::Message>(&rows_now[i]);
        // Found by its message id: the row has moved down by the number of older messages above
        // it.
        if (m && m->message.id == message_id(1000)) index = static_cast<int>(i);
    }
    // Row 1 was its place before, so a higher index shows that the older page went in between it
    // and the separator.
    ASSERT_GT(index, 1);
    const QRect now = list.row_rect(index);
    // Holding on to the separator, which is still row 0, would have pushed this message far below
    // the viewport. It has to stay in view, no lower than it was.
    EXPECT_GE(now.top(), 0);
    EXPECT_LE(now.top(), read.rect.top());
}

TEST(TimelineWidget, TheScrollBarLooksAsTheApplicationsStyleDrawsIt) {
    Shown s;
    auto* bar = s.widget->list().verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // If the bar already used the application's style, the comparison below would compare it with
    // itself and prove nothing.
    ASSERT_NE(bar->style(), QApplication::style()) << "the timeline's bar is painted in bands";
    const QImage own = bar->grab().toImage();
    // The same bar at the same size and position, so the two images can differ only through the
    // style.
    bar->setStyle(QApplication::style());
    EXPECT_EQ(own, bar->grab().toImage());
}

TEST(TimelineWidget, IntroButtonReportsItsClick) {
    Shown s;
    s.x.window().has_more_before = false;
    // Following puts the list at the end, so the next line scrolls to the intro, the first row,
    // before its button is looked up.
    s.refresh(true);
    s.widget->list().scroll_to(rows::ToRow{0, 0});
    int clicks = 0;
    QObject::connect(s.widget.get(), &tl::TimelineWidget::add_people_clicked, [&] { ++clicks; });
    const auto* target = s.widget->targets().find(QStringLiteral("intro-add-people"));
    ASSERT_NE(target, nullptr);
    target->activate();
    EXPECT_EQ(clicks, 1);
}

TEST(TimelineWidget, AMessageWithAMentionAPictureAndAReactionIsDrawnByTheMessageRow) {
    Timeline x;
    auto& m = x.add(10, kBen, kNow - kMinute);
    // A mention is stored as the person's id in angle brackets; the row has to turn it into a
    // name.
    m.text = "look <@" + kCy.to_string() + ">";
    model::FileInfo picture;
    picture.id = id_of<ids::FileId>(4, 1);
    picture.name = "beach.png";
    picture.mime = "image/png";
    picture.size = 120000;
    picture.width = 200;
    picture.height = 100;
    m.files.push_back(picture);
    m.reactions.push_back(model::Reaction{"👍", {kCy}});
    // A copy, for use after the record has been moved into the widget.
    const auto id = m.id;

    // The view's mapping of a picture click to its event.
    std::vector<tamsel::session::ConversationEvent> events;
    auto actions = std::make_shared<tamsel::ui::message::Actions>();
    actions->open_pictures = [&](const ids::MessageId& message, std::size_t index) {
        events.emplace_back(tamsel::session::conversation_event::OpenPictures{message, index});
    };
    // Set before the refresh that makes the row, so the row is made with these actions in place.
    x.c.actions = actions;
    x.refresh();
    const auto& row = std::get<tl::row::Message>(x.c.rows.back());
    ASSERT_NE(row.view, nullptr);
    // The mention is drawn as the name the directory has.
    EXPECT_EQ(row.view->model().names.at(kCy), "Cy Chen");

    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    // Takes the record over; `row` above refers into it and is not used from here on.
    tl::TimelineWidget widget(std::move(x.c));
    widget.resize(600, 400);
    widget.show();
    widget.take(tl::Reset{rows::ToEnd{}});
    const auto& targets = widget.targets();
    namespace msg = tamsel::ui::message;
    const auto* pic = targets.find(msg::Ids::prefix(id) + QStringLiteral("-pic-0"));
    ASSERT_NE(pic, nullptr);
    // The picture fits within the widget's 600 by 400, so it is drawn at its own size.
    EXPECT_EQ(pic->rect.size(), QSizeF(200, 100));
    const auto* pill = targets.find(msg::Ids::reaction(id, "👍"));
    ASSERT_NE(pill, nullptr);
    // Pills go below the picture, not over it; the next check makes sure the row's height includes
    // them.
    EXPECT_GE(pill->rect.top(), pic->rect.bottom());
    // The row is as tall as the header, the picture and the pills need.
    const auto& placed = widget.list().placed().back();
    EXPECT_GE(placed.rect.bottom(), pill->rect.bottom());

    // The target's rectangle serves directly as a viewport position, so this goes through the real
    // mouse path from the click to the event.
    QTest::mouseClick(widget.list().viewport(), Qt::LeftButton, {}, pic->rect.center().toPoint());
    ASSERT_EQ(events.size(), 1u);
    const auto* opened = std::get_if<tamsel::session::conversation_event::OpenPictures>(&events[0]);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->message, id);
    EXPECT_EQ(opened->index, 0u);
}

TEST(TimelineRows, ARowIsRebuiltOnceTheCustomEmojiItShowsHasItsPicture) {
    namespace emoji = tamsel::ui::emoji;
    model::FileInfo file;
    file.id = id_of<ids::FileId>(9, 1);
    // The emoji is known by name but has no picture yet, the state while its file is still on the
    // way.
    emoji::customs::CUSTOM.replace({{"party", emoji::Custom{file, nullptr}}});
    Timeline x;
    x.add(10, kBen, kNow - kMinute).reactions.push_back(model::Reaction{":party:", {kCy}});
    x.refresh();
    const auto* before = std::get<tl::row::Message>(x.c.rows.back()).view.get();
    ASSERT_NE(before, nullptr);
    // Nothing changed: the row and its layout are kept.
    x.refresh();
    EXPECT_EQ(std::get<tl::row::Message>(x.c.rows.back()).view.get(), before);
    // The picture arrives after the row was drawn without it.
    QImage image(8, 8, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::red);
    ASSERT_TRUE(emoji::customs::CUSTOM.set_picture("party", emoji::make_picture(image)));
    // Neither the message nor the window has changed since the last refresh; the picture's arrival
    // alone must lead to a new layout.
    x.refresh();
    EXPECT_NE(std::get<tl::row::Message>(x.c.rows.back()).view.get(), before);
    // The table of custom emoji is shared by the whole program, so it is emptied again for the
    // tests that run later.
    emoji::customs::CUSTOM.replace({});
}

}  // namespace

}  // namespace timeline_test

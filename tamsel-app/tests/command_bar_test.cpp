// The command bar: its groups for a query from a small workspace, ranks, the cut and showing a
// group in full, the action table's conditions, moving the selection and what choosing a row
// asks of the window; the message excerpt and emphasis on multi-byte text; the view's keys,
// mouse, debounced search with stale answers dropped and late channel lists; and the bar over
// the real engine and the development server.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "qt_wait.hpp"
#include "ui/command_bar/command_bar.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/command_bar/model.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/overlay/host.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/search/snippet.hpp"
#include "ui/shadow.hpp"

// The events compare by their fields here, so that a test can name the event it expects.
namespace tamsel::ui::overlay::event {
// Two Close events carry nothing to tell them apart, so any two are equal. These operators sit in
// the events' own namespace because the variant's comparison finds them by argument-dependent
// lookup; moved into the test's namespace, EXPECT_EQ on an OverlayEvent would not compile.
bool operator==(const Close&, const Close&) {
    return true;
}
bool operator==(const Select& a, const Select& b) {
    return a.channel == b.channel;
}
bool operator==(const Join& a, const Join& b) {
    return a.channel == b.channel;
}
bool operator==(const OpenWith& a, const OpenWith& b) {
    return a.users == b.users;
}
bool operator==(const Show& a, const Show& b) {
    return a.kind == b.kind;
}
bool operator==(const Run& a, const Run& b) {
    return a.command == b.command;
}
bool operator==(const Search& a, const Search& b) {
    return a.query == b.query;
}
// All three fields count: a hit in the right channel but at another sequence number, or with the
// wrong thread root, is a different place to go.
bool operator==(const GoTo& a, const GoTo& b) {
    return a.channel == b.channel && a.seq == b.seq && a.root == b.root;
}
}  // namespace tamsel::ui::overlay::event

namespace command_bar_test {

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ov = tamsel::ui::overlay;
using namespace tamsel::ui::command_bar;
using Kind = model::ChannelKind;

// Builds a readable id: the first byte tells the family of ids apart and the last is the number
// within it, with zeros between. The tests use 1 for channels, 2 for users and 3 for messages, so
// cid(1) and uid(1) never share their bytes.
ids::UuidBytes bytes(std::uint8_t a, std::uint8_t b) {
    ids::UuidBytes out{};
    out[0] = a;
    out[15] = b;
    return out;
}
ids::ChannelId cid(std::uint8_t n) {
    return ids::ChannelId(bytes(1, n));
}
ids::UserId uid(std::uint8_t n) {
    return ids::UserId(bytes(2, n));
}

// A small workspace, built straight into a snapshot.
struct Workspace {
    Snapshot s;

    // The signed-in person is uid(0), so tests number other people from 1. The record is copied
    // into both s.me and s.users; changing one afterwards leaves the other as it was.
    Workspace() {
        model::User me;
        me.id = uid(0);
        me.name = "Ana Alves";
        me.handle = "ana.alves";
        me.role = model::Role::Admin;
        s.me = me;
        s.users[me.id] = me;
    }
    // Using a number again overwrites the earlier person, and person(0, ...) would replace the
    // users entry of the signed-in one but not s.me.
    model::User& person(std::uint8_t n, std::string name, std::string handle) {
        model::User u;
        u.id = uid(n);
        u.name = std::move(name);
        u.handle = std::move(handle);
        return s.users[u.id] = u;
    }
    // Adds a conversation and works out its label. A direct or group conversation is named after
    // its members, so each of them must have been added with person() first, or users.at() throws.
    // The returned reference is for use at once, as in channel(3, "random").muted = true; a later
    // call adds to the same container and may move the entry.
    model::ChannelState& channel(std::uint8_t n, std::string name, Kind kind = Kind::Public,
                                 std::uint32_t unread = 0, std::vector<ids::UserId> members = {}) {
        model::ChannelState st;
        st.channel.id = cid(n);
        st.channel.kind = kind;
        st.channel.name = name;
        st.channel.members = std::move(members);
        st.unread = unread;
        std::string label = name;
        if (kind == Kind::Dm || kind == Kind::Group) {
            label.clear();
            for (const auto& m : st.channel.members) {
                // Oneself is left out of the label unless nobody else is there: members uid(0) and
                // uid(1) give "Ben Okafor", while uid(0) alone gives "Ana Alves (you)".
                if (m == s.me->id && st.channel.members.size() > 1) continue;
                if (!label.empty()) label += ", ";
                label += m == s.me->id ? s.me->name + " (you)" : s.users.at(m).name;
            }
        }
        // The index must be written before the push: the size at this moment is the position the
        // new entry is about to take.
        s.index[st.channel.id] = s.channels.size();
        s.channels.push_back({st, label});
        return s.channels.back().state;
    }
};

std::vector<std::string> labels(const Group& g) {
    std::vector<std::string> out;
    for (const auto& r : g.rows) out.push_back(r.label);
    return out;
}
std::vector<GroupKind> kinds(const Model& m) {
    std::vector<GroupKind> out;
    for (const auto& g : m.groups()) out.push_back(g.kind);
    return out;
}
// Finds the group of a kind, or null when the model has none. The pointer leads into the model's
// own groups, so fetch it again after a rebuild or after a group is shown in full instead of
// keeping the old one.
const Group* group(const Model& m, GroupKind kind) {
    for (const auto& g : m.groups())
        if (g.kind == kind) return &g;
    return nullptr;
}

// Gives a model that holds the snapshot but has not been asked for rows yet; each test calls
// rebuild or input_changed next.
Model made(const Workspace& w, std::optional<ids::ChannelId> current = std::nullopt,
           std::vector<ids::ChannelId> recent = {}) {
    Model m(current, std::move(recent));
    m.set_snapshot(w.s);
    return m;
}

// The sixteen entries an administrator gets without a current conversation, in the order the table
// must keep. Other tests count from this list: five shown leave "Show 11 more", and a conversation
// adds its own on top.
const std::vector<std::string> kAlwaysActions = {
    "New message",  "Browse channels", "Create a channel", "Inbox",
    "Threads",      "Later",           "Drafts & sent",    "People",
    "New group",    "Invite people",   "Search messages",  "Set a status",
    "Add an emoji", "Browse files",    "Mark all as read", "Sign out"};

TEST(CommandBarModel, EmptyFieldShowsRecentThenEveryActionInTableOrder) {
    Workspace w;
    w.channel(1, "general");
    w.channel(2, "random", Kind::Public, 4);
    w.channel(3, "design");
    w.channel(4, "ops", Kind::Public, 2);
    // Blank means more than empty: spaces, a tab and the ideographic space U+3000 must all give
    // the same rows as no text.
    for (const std::string blank : {"", "   ", "\t \u3000"}) {
        // The current conversation and one no longer held count among the six looked at.
        auto m = made(w, cid(1), {cid(1), cid(3), cid(9), cid(1)});
        m.rebuild(blank);
        ASSERT_EQ(kinds(m), (std::vector{GroupKind::Recent, GroupKind::Actions})) << blank;
        // "design" comes from the recent list, where cid(1) is the current conversation and cid(9)
        // is not in the snapshot. "random" and "ops" follow because they have unread messages.
        // "general" is missing although it is listed twice.
        EXPECT_EQ(labels(m.groups()[0]), (std::vector<std::string>{"design", "random", "ops"}));
        EXPECT_EQ(m.groups()[0].rows[1].detail, "4 new");
        EXPECT_EQ(m.groups()[0].rows[1].target, Target(target::Select{cid(2)}));
    }
    // Without a current conversation the table's always-entries, cut to five.
    auto m = made(w);
    m.rebuild("");
    const auto& actions = *group(m, GroupKind::Actions);
    // Five actions and the row that offers the rest, which takes a place of its own: 16 - 5 = 11
    // are still hidden.
    ASSERT_EQ(actions.rows.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(actions.rows[i].label, kAlwaysActions[i]);
    EXPECT_EQ(actions.rows[5].label, "Show 11 more");
    // Actions is the last group here, so the last row of the whole model is its "Show 11 more".
    const std::size_t more = m.row_count() - 1;
    m.select(more);
    // Showing a group in full is settled inside the model, so there is no event to pass to the
    // window.
    EXPECT_EQ(m.activate(), std::nullopt);
    EXPECT_EQ(labels(*group(m, GroupKind::Actions)), kAlwaysActions);
    // The index is kept, not the row: the place of "Show 11 more" is now taken by the sixth
    // action, "Later".
    EXPECT_EQ(m.selected(), more) << "the selection stays where it was";
}

TEST(CommandBarModel, ActionTableConditions) {
    Workspace w;
    w.person(1, "Ben Okafor", "ben");
    w.channel(1, "general");
    w.channel(2, "", Kind::Dm, 0, {uid(0), uid(1)});
    w.channel(3, "random").muted = true;
    // Lists the actions for a conversation and a role as "label | detail". It works on a copy of
    // the workspace, so a role set for one call does not reach the next. The empty query filters
    // nothing out, and the rows come from action_rows directly, without the cut to five that the
    // model makes.
    auto all = [&](std::optional<ids::ChannelId> current, bool admin = true) {
        auto copy = w;
        copy.s.me->role = admin ? model::Role::Admin : model::Role::Member;
        std::vector<std::string> out;
        for (const auto& r :
             action_rows("", current ? copy.s.conversation_name(*current) : std::nullopt,
                         action_table(copy.s, current)))
            out.push_back(r.label + (r.detail ? " | " + *r.detail : ""));
        return out;
    };
    const auto none = all(std::nullopt);
    EXPECT_EQ(none.size(), kAlwaysActions.size());
    const auto channel = all(cid(1));
    EXPECT_NE(std::find(channel.begin(), channel.end(), "Add people | #general"), channel.end());
    EXPECT_NE(std::find(channel.begin(), channel.end(), "Leave channel | #general"), channel.end());
    EXPECT_NE(std::find(channel.begin(), channel.end(), "Conversation details"), channel.end());
    EXPECT_NE(std::find(channel.begin(), channel.end(), "Mute conversation | #general"),
              channel.end());
    const auto dm = all(cid(2));
    // A direct conversation adds five actions to the sixteen, 21 in all. Those that need a
    // channel, such as "Add people", must not be among them.
    EXPECT_EQ(dm.size(), kAlwaysActions.size() + 5);
    EXPECT_EQ(std::find(dm.begin(), dm.end(), "Add people | Ben Okafor"), dm.end());
    EXPECT_NE(std::find(dm.begin(), dm.end(), "Start a huddle | Ben Okafor"), dm.end());
    // The channel was muted when the workspace was built, so the same table entry has to offer the
    // opposite action.
    const auto muted = all(cid(3));
    EXPECT_NE(std::find(muted.begin(), muted.end(), "Unmute conversation | #random"), muted.end());
    // A conversation the store no longer holds: its actions, none of the channel's, no detail.
    const auto gone = all(cid(9));
    EXPECT_EQ(gone.size(), kAlwaysActions.size() + 5);
    EXPECT_NE(std::find(gone.begin(), gone.end(), "Mute conversation"), gone.end());
    const auto member = all(std::nullopt, false);
    EXPECT_EQ(std::find(member.begin(), member.end(), "Invite people"), member.end());
    // "Invite people" is the one entry that asks for an administrator, which leaves a member
    // fifteen.
    EXPECT_EQ(member.size(), kAlwaysActions.size() - 1);
}

TEST(CommandBarModel, RanksUnreadJoinableAndOwnRows) {
    Workspace w;
    w.person(1, "Ana Alves", "ana.a");
    w.person(2, "Bruno Lima", "bruno");
    w.channel(1, "ops-x");
    w.channel(2, "ops-y", Kind::Public, 3);
    w.channel(3, "plan-a");
    // This conversation has only the signed-in person in it, so its label becomes "Ana Alves
    // (you)" and can compete with the other Ana Alves below.
    w.channel(4, "", Kind::Dm, 0, {uid(0)});  // with oneself
    w.channel(5, "", Kind::Dm, 0, {uid(0), uid(2)});
    auto m = made(w);
    model::Channel joinable;
    joinable.id = cid(20);
    joinable.name = "plan-b";
    joinable.member_count = 1;
    model::Channel many = joinable;
    many.id = cid(21);
    many.name = "plan-c";
    many.member_count = 12;
    model::Channel joined = joinable;
    // This one keeps the name "plan-b" but has the id of "plan-a", which is already held. If the
    // model did not drop it, a second "plan-b" row would show up below.
    joined.id = cid(3);
    model::Channel archived = joinable;
    archived.id = cid(22);
    archived.archived = true;
    model::Channel secret = joinable;
    secret.id = cid(23);
    secret.kind = Kind::Private;
    // Five channels go in and two may come out: the one already joined, the archived one and the
    // private one are not offered.
    m.set_joinable({joinable, many, joined, archived, secret});

    m.rebuild("ops");
    const auto& ops = *group(m, GroupKind::Channels);
    EXPECT_EQ(labels(ops), (std::vector<std::string>{"ops-y", "ops-x"}));
    // Both names match "ops" equally well, so the one point of difference is what unread messages
    // add. It lifts "ops-y" over "ops-x", although "ops-x" was added first.
    EXPECT_EQ(ops.rows[0].score, ops.rows[1].score + 1);
    EXPECT_EQ(ops.rows[0].detail, "3 new");

    m.rebuild("plan");
    const auto& plan = *group(m, GroupKind::Channels);
    ASSERT_EQ(labels(plan), (std::vector<std::string>{"plan-a", "plan-b", "plan-c"}));
    // A channel still to be joined stands two points below an equally good match among one's own
    // channels, so "plan-a" stays first.
    EXPECT_EQ(plan.rows[1].score, plan.rows[0].score - 2);
    EXPECT_EQ(plan.rows[1].detail, "Join · 1 member");
    EXPECT_EQ(plan.rows[2].detail, "Join · 12 members");
    EXPECT_EQ(plan.rows[1].target, Target(target::Join{cid(20)}));

    m.rebuild("ana");
    const auto& people = *group(m, GroupKind::People);
    ASSERT_EQ(labels(people), (std::vector<std::string>{"Ana Alves", "Ana Alves (you)"}));
    // The names match alike, and one's own row gives up a point, so the other Ana Alves comes
    // first. She has no direct conversation yet and is opened by user id, while the own row
    // selects the existing conversation cid(4).
    EXPECT_EQ(people.rows[1].score, people.rows[0].score - 1);
    EXPECT_EQ(people.rows[0].target, Target(target::OpenWith{uid(1)}));
    EXPECT_EQ(people.rows[1].target, Target(target::Select{cid(4)}));
    EXPECT_EQ(people.rows[0].detail, "@ana.a");
    EXPECT_EQ(people.rows[0].leading, Leading(leading::Avatar{uid(1)}));

    // The handle wins: no emphasis in the name; a direct conversation is selected.
    m.rebuild("bruno");
    const auto& bruno = *group(m, GroupKind::People);
    EXPECT_EQ(bruno.rows[0].target, Target(target::Select{cid(5)}));
    m.rebuild("@bru");
    // Ranges are half-open byte positions in the label: 0 to 3 is the "Bru" of "Bruno Lima". The @
    // of the query takes no part in them.
    EXPECT_EQ(group(m, GroupKind::People)->rows[0].ranges,
              (std::vector<tamsel::ui::fuzzy::Range>{{0, 3}}));
}

TEST(CommandBarModel, TypedGroupsOrderAndTheMessagesGroup) {
    Workspace w;
    w.person(1, "Greta Lind", "greta");
    w.channel(1, "general");
    w.channel(2, "growth");
    auto m = made(w);
    struct Case {
        std::string text;
        std::vector<GroupKind> groups;
    };
    // Each case gives the whole order of groups. The messages group must come last and be there
    // even when nothing else matches, as with "zzqx" and with the ten thousand letters, which also
    // show that a very long query is carried into the label and the target uncut.
    const std::vector<Case> cases = {
        // A prefix of a channel ranks the channels first, people next, then the actions.
        {"g", {GroupKind::Channels, GroupKind::People, GroupKind::Actions, GroupKind::Messages}},
        {"inbox", {GroupKind::Actions, GroupKind::Messages}},
        {"zzqx", {GroupKind::Messages}},
        {std::string(10'000, 'x'), {GroupKind::Messages}},
    };
    for (const auto& c : cases) {
        m.rebuild(c.text);
        EXPECT_EQ(kinds(m), c.groups) << c.text.substr(0, 20);
        const auto& messages = m.groups().back();
        ASSERT_EQ(messages.rows.size(), 1u);
        EXPECT_EQ(messages.rows[0].label, "Search messages for “" + c.text + "”");
        EXPECT_EQ(messages.rows[0].target, Target(target::Search{c.text}));
    }
    // One character searches no messages; two do.
    EXPECT_EQ(m.input_changed(" g "), std::nullopt);
    // Length is counted in characters, not bytes or UTF-16 units: "gé" is three bytes but two
    // characters and is searched, while the emoji is four bytes and two units but one character
    // and is not.
    EXPECT_EQ(m.input_changed("gé"), "gé");
    EXPECT_EQ(m.input_changed("😀"), std::nullopt);
}

TEST(CommandBarModel, SevenMatchesShowFiveAndTheRestOnRequestUntilTheTextChanges) {
    Workspace w;
    for (std::uint8_t i = 0; i < 7; ++i) w.channel(i, "team-" + std::to_string(i));
    auto m = made(w);
    m.input_changed("team");
    const auto* channels = group(m, GroupKind::Channels);
    // Seven matches leave five rows and one more that offers the remaining 7 - 5 = 2.
    ASSERT_EQ(channels->rows.size(), 6u);
    EXPECT_EQ(channels->rows[5].label, "Show 2 more");
    EXPECT_EQ(channels->rows[5].leading, Leading(leading::Icon{"icons/chevron-down.svg"}));
    m.select(5);
    EXPECT_EQ(m.activate(), std::nullopt);
    // Fetched again because showing the group in full has changed the model's rows.
    channels = group(m, GroupKind::Channels);
    EXPECT_EQ(channels->rows.size(), 7u);
    EXPECT_EQ(channels->rows[6].label, "team-6");
    // Position 5 held "Show 2 more" and now holds the sixth channel, so the person goes on from
    // where they were.
    EXPECT_EQ(m.selected(), 5u);
    // New text undoes the showing in full and puts the selection back on the first row, even
    // though the same seven channels still match.
    m.input_changed("team-");
    EXPECT_EQ(group(m, GroupKind::Channels)->rows.size(), 6u);
    EXPECT_EQ(m.selected(), 0u);
}

TEST(CommandBarModel, StepAndJumpWrap) {
    Workspace w;
    w.channel(1, "alpha", Kind::Public, 1);
    w.channel(2, "beta", Kind::Public, 1);
    auto m = made(w);
    m.rebuild("");
    // Recent: alpha, beta; Actions: five and "Show 11 more".
    ASSERT_EQ(m.row_count(), 8u);
    EXPECT_EQ(m.selection_line(), 0u) << "the first row shows its group's title";
    // Stepping up from the first row wraps round to the last, 7, and stepping down from there
    // wraps back.
    m.step(-1);
    EXPECT_EQ(m.selected(), 7u);
    m.step(1);
    EXPECT_EQ(m.selected(), 0u);
    m.step(1);
    EXPECT_EQ(m.selection_line(), 2u);
    m.jump_group(false);
    EXPECT_EQ(m.selected(), 2u) << "backward from the first group goes to the last";
    // Row 2 is the first of its group, so the line given is that of the title, 3, and not the
    // row's own, 4; scrolling to it brings the title into view as well.
    EXPECT_EQ(m.selection_line(), 3u);
    m.jump_group(true);
    EXPECT_EQ(m.selected(), 0u);
    m.step(3);
    // From the middle of Actions, at row 3, a backward jump goes to the first row of the group
    // before and not to the first row of its own.
    m.jump_group(false);
    EXPECT_EQ(m.selected(), 0u);
    // A model without rows has nothing to move to, and step reports that by returning false.
    EXPECT_FALSE(Model(std::nullopt, {}).step(1));
}

TEST(CommandBarModel, ActivateEmitsTheRowsEvent) {
    Workspace w;
    w.person(1, "Ben Okafor", "ben");
    w.channel(1, "general");
    auto m = made(w, cid(1));
    model::Channel j;
    j.id = cid(7);
    j.name = "general-two";
    m.set_joinable({j});
    model::Message hit;
    hit.channel = cid(1);
    hit.seq = 41;
    hit.author = uid(1);
    hit.thread_root = ids::MessageId(bytes(3, 1));
    hit.text = "We should ship **onboarding** today";
    // The hits are stored under the query they answer, so this text has to equal the one rebuild
    // gets next, or their rows would not appear.
    m.set_hits("gen", {hit});
    m.rebuild("gen");
    // Selects the row with this label and activates it, as a person would. A label that is not
    // found fails the test by name instead of passing for a row without an event.
    auto event_of = [&](const std::string& label) -> std::optional<ov::OverlayEvent> {
        for (std::size_t i = 0; i < m.row_count(); ++i) {
            if (m.row(i)->label == label) {
                m.select(i);
                return m.activate();
            }
        }
        ADD_FAILURE() << label;
        return std::nullopt;
    };
    EXPECT_EQ(event_of("general"), ov::OverlayEvent(ov::event::Select{cid(1)}));
    EXPECT_EQ(event_of("general-two"), ov::OverlayEvent(ov::event::Join{cid(7)}));
    EXPECT_EQ(event_of("Search messages for “gen”"), ov::OverlayEvent(ov::event::Search{"gen"}));
    // The row is looked up by its plain text: the asterisks of the message's bold are gone from
    // the label. The event still carries the sequence number and the thread root, so that a reply
    // can be shown inside its thread.
    EXPECT_EQ(event_of("We should ship onboarding today"),
              ov::OverlayEvent(ov::event::GoTo{cid(1), 41, hit.thread_root}));
    m.rebuild("ben");
    // Ben has no direct conversation in this workspace, so the event names the user and not a
    // channel.
    EXPECT_EQ(event_of("Ben Okafor"), ov::OverlayEvent(ov::event::OpenWith{{uid(1)}}));
    m.rebuild("new mess");
    EXPECT_EQ(event_of("New message"), ov::OverlayEvent(ov::event::Show{ov::kind::NewMessage{}}));
    m.rebuild("details");
    EXPECT_EQ(event_of("Conversation details"), ov::OverlayEvent(ov::event::Run{5}));
    // With no rows there is nothing to activate, and the answer is empty.
    EXPECT_EQ(Model(std::nullopt, {}).activate(), std::nullopt);
}

TEST(CommandBarModel, MessageHitsBelongToTheirQuery) {
    Workspace w;
    w.person(1, "Ben Okafor", "ben");
    w.channel(1, "general");
    auto m = made(w);
    model::Message known;
    known.channel = cid(1);
    known.author = uid(1);
    // One message with a quote, a mention and a list, to see each mark turned into plain text: the
    // quote sign goes, the mention becomes a name and each list item is set off by a bullet on the
    // same line.
    known.text = "> quoted <@" + uid(1).to_string() + ">\n- first\n- second";
    model::Message stranger;
    stranger.channel = cid(9);
    stranger.author = uid(99);
    stranger.text = "hello";
    m.set_hits("quoted", {known, stranger});
    m.rebuild("quoted");
    const auto& rows = group(m, GroupKind::Messages)->rows;
    // The search row always stands first, followed by the two hits in the order they were given.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].label, "quoted @Ben Okafor • first • second");
    EXPECT_EQ(rows[1].detail, "Ben · #general");
    // Neither the author nor the channel is in the snapshot. The row is still shown, with
    // "Someone" for the name and nothing after the dot, and its avatar keeps the author's id.
    EXPECT_EQ(rows[2].detail, "Someone · ");
    EXPECT_EQ(rows[2].leading, Leading(leading::Avatar{uid(99)}));
    // Another query keeps only the search row.
    m.rebuild("quote");
    EXPECT_EQ(group(m, GroupKind::Messages)->rows.size(), 1u);
}

TEST(CommandBarModel, MultiByteQueriesGiveRangesOnCharacterBoundaries) {
    Workspace w;
    w.person(1, "Zoë Åsa Müller", "zoe");
    w.channel(1, "café-☕-chat");
    auto m = made(w);
    m.rebuild("ÅSA");
    const auto& person = group(m, GroupKind::People)->rows[0];
    // Capitals match small letters outside ASCII too. "Zoë " takes five bytes and "Åsa" four, so
    // the range is 5 to 9; an end counted in characters would cut the name short.
    ASSERT_EQ(person.ranges.size(), 1u);
    EXPECT_EQ(
        person.label.substr(person.ranges[0].start, person.ranges[0].end - person.ranges[0].start),
        "Åsa");
    m.rebuild("☕");
    const auto& channel = group(m, GroupKind::Channels)->rows[0];
    ASSERT_EQ(channel.ranges.size(), 1u);
    // The cup is three bytes in UTF-8, hence the fixed length here. It begins at byte 6, since the
    // é before it takes two.
    EXPECT_EQ(channel.label.substr(channel.ranges[0].start, 3), "☕");
}

TEST(CommandBarText, Excerpt) {
    const std::vector<std::string> terms = {"ship"};
    // The match is put far from the start and followed by a long run without spaces, so the
    // excerpt has to be cut on both sides.
    std::string far;
    for (int i = 0; i < 40; ++i) far += "word" + std::to_string(i) + " ";
    far += "we ship it " + std::string(200, 'z');
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
    };
    // The limit counts the characters kept and not the ellipses: "nothing he" is ten, and "word37
    // word38 word39 we ship i" is thirty between its two ellipses. Runs of spaces and line breaks
    // become one space, and text that fits gets no ellipsis.
    const std::vector<Case> cases = {
        {"  we   ship\n\ntoday ", 90, "we ship today"},
        {"nothing here matches at all", 10, "nothing he…"},
        {"short", 90, "short"},
        {far, 30, "…word37 word38 word39 we ship i…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tamsel::ui::search::snippet(c.text, terms, c.max).text, c.want) << c.text;
}

TEST(CommandBarText, HighlightedRangesAreUtf16Positions) {
    const std::string label = "😀 Zoë Åsa";
    QTextCharFormat strong;
    strong.setFontWeight(700);
    // "Zoë" is bytes 5..9, "Åsa" bytes 10..14; then one going back and one past the end.
    const std::vector<tamsel::ui::fuzzy::Range> ranges = {{5, 9}, {10, 14}, {3, 4}, {14, 99}};
    // Byte positions have to become UTF-16 positions for Qt. The emoji is four bytes but two
    // units, so "Zoë" moves from byte 5 to position 3 and "Åsa" from byte 10 to position 7, each
    // three units long.
    const auto styled = tamsel::ui::fuzzy::highlighted(label, ranges, strong);
    EXPECT_EQ(styled.text, QString::fromUtf8(label.c_str()));
    // The range that goes back, {3, 4}, falls inside the emoji, and {14, 99} starts where the
    // fourteen bytes of the label end. Both are left out, which leaves two formats.
    ASSERT_EQ(styled.formats.size(), 2);
    EXPECT_EQ(styled.text.mid(styled.formats[0].start, styled.formats[0].length),
              QString::fromUtf8("Zoë"));
    EXPECT_EQ(styled.text.mid(styled.formats[1].start, styled.formats[1].length),
              QString::fromUtf8("Åsa"));
    EXPECT_EQ(styled.formats[1].format.fontWeight(), 700);
}

// The view over answers the test gives.
struct Fake {
    struct Search {
        std::string query;
        std::function<void(Services::Messages)> done;
    };
    // Each search asked for is kept with its callback, so a test decides when to answer it, in
    // which order, or never.
    std::vector<Search> searches;
    std::function<void(Services::Channels)> browse;
    std::vector<ov::OverlayEvent> events;
    Workspace w;

    // The closures hold a pointer to this Fake, so it must outlive the bar made from it; the tests
    // declare it first. The receiver object passed in is ignored, which means a callback can still
    // be called after the bar is gone and the bar has to cope with that. Each snapshot is a fresh
    // copy of the workspace.
    Services services() {
        Services s;
        s.search = [this](QObject*, std::string q, std::function<void(Services::Messages)> done) {
            searches.push_back({std::move(q), std::move(done)});
        };
        s.browse = [this](QObject*, std::function<void(Services::Channels)> done) {
            browse = std::move(done);
        };
        s.snapshot = [this] { return w.s; };
        return s;
    }
    // Makes the bar and shows it with its own preferred height and the focus in the field, ready
    // for keystrokes. What the bar asks of the window ends up in events. Without a key map the bar
    // has to handle the moving keys itself.
    std::unique_ptr<CommandBar> bar(std::optional<ids::ChannelId> current = std::nullopt,
                                    tamsel::ui::KeyMap* keys = nullptr) {
        auto b = std::make_unique<CommandBar>(
            services(), current, std::vector<ids::ChannelId>{},
            [this](ov::OverlayEvent e) { events.push_back(std::move(e)); }, keys);
        b->resize(kWidth, b->sizeHint().height());
        b->show();
        b->activateWindow();
        b->input()->setFocus();
        return b;
    }
};

TEST(CommandBarView, KeysMoveChooseAndClose) {
    Fake f;
    f.w.channel(1, "general", Kind::Public, 2);
    auto bar = f.bar();
    auto* input = bar->input();
    const std::size_t rows = bar->model().row_count();
    ASSERT_GT(rows, 2u);
    QTest::keyClick(input, Qt::Key_Up);
    EXPECT_EQ(bar->model().selected(), rows - 1);
    QTest::keyClick(input, Qt::Key_Down);
    EXPECT_EQ(bar->model().selected(), 0u);
    // Shift+Tab goes back a group and wraps from Recent to Actions. Recent has one row, so Actions
    // begins at row 1.
    QTest::keyClick(input, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(bar->model().selected(), 1u) << "the first row of the last group, Actions";
    QTest::keyClick(input, Qt::Key_Tab);
    EXPECT_EQ(bar->model().selected(), 0u);
    // Control letters are the window's keys here, and plain letters are typed.
    QTest::keyClick(input, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(bar->model().selected(), 0u);
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0], ov::OverlayEvent(ov::event::Select{cid(1)}));
    QTest::keyClick(input, Qt::Key_Escape);
    ASSERT_EQ(f.events.size(), 2u);
    // The bar only asks to be closed; taking it away is the window's part. It is still there
    // afterwards, so the letters below can be typed into it.
    EXPECT_EQ(f.events[1], ov::OverlayEvent(ov::event::Close{}));
    QTest::keyClicks(input, "jk");
    EXPECT_EQ(input->text(), QStringLiteral("jk"));
}

TEST(CommandBarView, TheKeyMapRunsTheGroupActionsAndCtrlKTogglesTheBar) {
    // Declared before the bar so that it outlives it: the bar registers its actions here and takes
    // them back when it is destroyed.
    tamsel::ui::KeyMap keys;
    keys.bind(tamsel::ui::window_bindings());
    int toggles = 0;
    // The test stands in for the window, which owns this action; the bar itself must not answer
    // Ctrl+K.
    keys.register_action("tamsel::ToggleCommandBar", [&] { ++toggles; });
    Fake f;
    f.w.channel(1, "general", Kind::Public, 2);
    auto bar = f.bar(std::nullopt, &keys);
    QTest::keyClick(bar->input(), Qt::Key_Tab);
    EXPECT_EQ(bar->model().selected(), 1u);
    QTest::keyClick(bar->input(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(toggles, 1);
    // The shortcut was used up by the key map, so no letter reached the field.
    EXPECT_TRUE(bar->input()->text().isEmpty());
    bar.reset();
    EXPECT_FALSE(keys.dispatch("command_bar::NextGroup")) << "the actions go with the bar";
}

TEST(CommandBarView, OneSearchAfterQuickTypingAndStaleAnswersDropped) {
    Fake f;
    f.w.person(1, "Ben Okafor", "ben");
    f.w.channel(1, "general");
    auto bar = f.bar();
    QTest::keyClicks(bar->input(), "onbo");
    // The search waits for a pause in the typing, so right after the keystrokes it is still due
    // and nothing has been asked.
    EXPECT_TRUE(bar->search_waiting());
    ASSERT_TRUE(wait_with_events([&] { return !f.searches.empty(); }));
    model::Message hit;
    hit.channel = cid(1);
    hit.author = uid(1);
    hit.text = "the onboarding mock-ups";
    // Typing on before the answer: the answer for the older query is never shown.
    QTest::keyClick(bar->input(), Qt::Key_A);
    ASSERT_TRUE(wait_with_events([&] { return f.searches.size() == 2; }));
    ASSERT_EQ(f.searches[0].query, "onbo");
    EXPECT_EQ(f.searches[1].query, "onboa");
    // The older answer comes while "onboa" is in the field. Only the search row may remain, or
    // hits for another text would show under this one.
    f.searches[0].done(std::vector{hit});
    EXPECT_EQ(group(bar->model(), GroupKind::Messages)->rows.size(), 1u);
    // An empty answer stands for a search that failed, which is different from a list without
    // hits. It must leave the search row alone in the group.
    f.searches[1].done(std::nullopt);
    EXPECT_EQ(group(bar->model(), GroupKind::Messages)->rows.size(), 1u) << "a failed search";
    // One search after the last of a quick run of keystrokes.
    QTest::keyClicks(bar->input(), "rd");
    // Two more letters make one more search and not two: the third query is the full "onboard".
    ASSERT_TRUE(wait_with_events([&] { return f.searches.size() == 3; }));
    EXPECT_FALSE(bar->search_waiting());
    EXPECT_EQ(f.searches[2].query, "onboard");
    f.searches[2].done(std::vector{hit});
    const auto& rows = group(bar->model(), GroupKind::Messages)->rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].label, "the onboarding mock-ups");
    // Below two characters the hits go and nothing is searched.
    bar->input()->setText("o");
    EXPECT_FALSE(bar->search_waiting());
    EXPECT_TRUE(bar->model().hits().empty());
    // An answer after the bar closed is dropped.
    bar->input()->setText("onboard");
    ASSERT_TRUE(wait_with_events([&] { return f.searches.size() == 4; }));
    bar.reset();
    // The bar is destroyed and its callback is called all the same. There is nothing left to
    // compare; the test passes if the call does not touch the destroyed bar.
    f.searches[3].done(std::vector{hit});
}

TEST(CommandBarView, JoinableChannelsArrivingLateJoinTheRows) {
    Fake f;
    f.w.channel(1, "general");
    auto bar = f.bar();
    QTest::keyClicks(bar->input(), "gen");
    // The bar asks for the channels to join by itself, without being told, and the test holds back
    // the answer until text has been typed.
    ASSERT_TRUE(f.browse);
    model::Channel later;
    later.id = cid(5);
    later.name = "gen-z";
    later.member_count = 3;
    f.browse(std::vector{later});
    const auto* channels = group(bar->model(), GroupKind::Channels);
    ASSERT_NE(channels, nullptr);
    // The late list is matched against the text already in the field, and the channel still to be
    // joined goes below the one already held.
    EXPECT_EQ(labels(*channels), (std::vector<std::string>{"general", "gen-z"}));
}

TEST(CommandBarView, HoverSelectsAndAClickChooses) {
    Fake f;
    f.w.channel(1, "general", Kind::Public, 1);
    f.w.channel(2, "random", Kind::Public, 1);
    auto bar = f.bar();
    auto* viewport = bar->list()->viewport();
    // A row's rectangle can be read only once the row is among the targets, so the test lets
    // events run until the second row is there.
    ASSERT_TRUE(wait_with_events([&] { return bar->targets().find("cmd-row1") != nullptr; }));
    const QPoint first = bar->targets().find("cmd-row0")->rect.center().toPoint();
    const QPoint second = bar->targets().find("cmd-row1")->rect.center().toPoint();
    // From somewhere else: a move to where the pointer already is moves nothing.
    QTest::mouseMove(viewport, first);
    QTest::mouseMove(viewport, second);
    ASSERT_TRUE(wait_with_events([&] { return bar->model().selected() == 1; }));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, second);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0], ov::OverlayEvent(ov::event::Select{cid(2)}));
}

TEST(CommandBarView, TheQueryFieldKeepsTheFocusAfterAClickOnShowMore) {
    Fake f;
    auto bar = f.bar();
    ASSERT_TRUE(wait_with_events([&] { return QApplication::focusWidget() == bar->input(); }));
    // Without a current conversation the actions are cut to five and "Show 11 more".
    const std::size_t more = bar->model().row_count() - 1;
    const QString id = QStringLiteral("cmd-row%1").arg(more);
    ASSERT_TRUE(wait_with_events([&] { return bar->targets().find(id) != nullptr; }));
    auto* viewport = bar->list()->viewport();
    const QPoint at = bar->targets().find(id)->rect.center().toPoint();
    QTest::mouseMove(viewport, at);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    EXPECT_GT(bar->model().row_count(), more + 1) << "the group shows in full";
    EXPECT_EQ(QApplication::focusWidget(), bar->input());
    // Keys go where the person sees the cursor: to the field, and Escape closes the bar.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClicks(focused, "mark");
    EXPECT_EQ(bar->input()->text(), QStringLiteral("mark"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back(), ov::OverlayEvent(ov::event::Close{}));
}

TEST(CommandBarView, TheHeightFollowsTheRowsAsTheTextChanges) {
    Fake f;
    f.w.channel(1, "general", Kind::Public, 1);
    f.w.channel(2, "genomics");
    f.w.person(1, "Ben Okafor", "ben");
    auto bar = f.bar();
    // The empty field fills the list to its most; a few matches, then none, then many again.
    for (const char* text : {"", "genom", "general", "zzzzqx", "", "ben"}) {
        bar->input()->setText(QString::fromUtf8(text));
        // The expected height is worked out from the model's rows: padding above and below, then a
        // title for each group and a height for each of its rows. The list stops growing at its
        // maximum and scrolls from there.
        int content = 2 * kListPadding;
        for (const auto& g : bar->model().groups())
            content += kTitleHeight + kRowHeight * static_cast<int>(g.rows.size());
        if (bar->model().row_count() == 0) content += kEmptyHeight;
        const int list = std::min(kListMaxHeight, content);
        EXPECT_EQ(bar->height(), static_cast<int>(kInputHeight + kFooterHeight) + list) << text;
        EXPECT_EQ(bar->sizeHint().height(), bar->height()) << text;
        // QRect's bottom() is the last row of pixels inside, one less than top plus height, hence
        // the 1. The list must end one padding above the footer.
        EXPECT_EQ(bar->list()->geometry().bottom() + 1 + kListPadding,
                  static_cast<int>(kInputHeight) + list)
            << text;
    }
}

TEST(CommandBarView, TheListsScrollBarPaintsAsTheStyleDoes) {
    Fake f;
    auto bar = f.bar();
    auto* scroll_bar = bar->list()->verticalScrollBar();
    QStyle* own = scroll_bar->style();
    QStyle* plain = QApplication::style();
    // The comparison below means something only if the scroll bar really has a style of its own;
    // with the application's style it would compare a picture with itself.
    ASSERT_NE(own, plain) << "the list's scroll bar is painted in bands";
    const int extent = plain->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_bar);
    struct Case {
        int height;
        int maximum;
        int value;
        QStyle::SubControl active;
        bool sunken;
        qreal ratio;
    };
    // The cases cover a short track, the handle at both ends and between, a very long list, a bar
    // with nothing to scroll, pressed and hovered parts, and screens scaled by 2 and by the uneven
    // 1.5, where edges can fall between pixels.
    const Case cases[] = {
        {40, 100, 0, QStyle::SC_None, false, 1},
        {408, 308, 0, QStyle::SC_None, false, 1},
        {408, 308, 308, QStyle::SC_ScrollBarSlider, true, 1},
        {408, 5000, 1234, QStyle::SC_ScrollBarAddLine, true, 1},
        {1000, 20, 10, QStyle::SC_ScrollBarSubPage, false, 1},
        {129, 0, 0, QStyle::SC_None, false, 1},
        {408, 308, 150, QStyle::SC_ScrollBarSlider, false, 2},
        {408, 308, 150, QStyle::SC_ScrollBarSlider, false, 1.5},
    };
    for (const auto& c : cases) {
        QStyleOptionSlider option;
        option.initFrom(scroll_bar);
        option.rect = QRect(0, 0, extent, c.height);
        option.orientation = Qt::Vertical;
        // The option is made upright by hand, and a horizontal state left over from initFrom would
        // contradict the orientation set above.
        option.state &= ~QStyle::State_Horizontal;
        option.minimum = 0;
        option.maximum = c.maximum;
        // Both values are set because a style may draw from the position while dragging and from
        // the value otherwise.
        option.sliderPosition = option.sliderValue = c.value;
        option.pageStep = c.height;
        option.singleStep = 20;
        option.subControls = QStyle::SC_All;
        option.activeSubControls = c.active;
        if (c.sunken) option.state |= QStyle::State_Sunken;
        auto paint = [&](QStyle* style) {
            QImage image(QSize(extent, c.height) * c.ratio, QImage::Format_ARGB32_Premultiplied);
            // Set before the painter is opened, so that the style draws in logical units and the
            // picture has the pixels of a scaled screen.
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::white);
            QPainter painter(&image);
            style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, scroll_bar);
            return image;
        };
        // The pictures are compared pixel by pixel, with nothing allowed for rounding.
        EXPECT_TRUE(paint(own) == paint(plain)) << c.height << " px at " << c.ratio;
    }
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
  public:
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

  protected:
    // Returning false lets the paint go on to the widget. The filter sees the events of this
    // widget only and not those of its children, so each layer can be counted on its own.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// What the offscreen screen shows of `window`: what its backing store holds.
QImage shown_on_screen(QWidget& window) {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A shown window of `size` filled by one widget, with the overlay layer over it.
struct LayeredWindow {
    // Members are built in the order they are declared: the window, the widget that fills it, then
    // the host. Made last, the host is stacked above the widget, and the window already has its
    // size by then.
    explicit LayeredWindow(QSize size) : beneath(filled(window, size)), host(&window) {
        window.show();
    }
    // Shows the command bar in the layer, risen.
    bool open(CommandBar& bar) {
        host.show_view(ov::OverlayType::CommandBar, &bar);
        // Waits until the rise has stopped, so that no frame of the animation is taken for a
        // repaint by the tests.
        return wait_with_events([&] { return !host.rise().moving(); });
    }

    QWidget window;
    QWidget* beneath;
    ov::Host host;

  private:
    static QWidget* filled(QWidget& window, QSize size) {
        window.resize(size);
        auto* beneath = new QWidget(&window);
        beneath->setGeometry(window.rect());
        beneath->setAutoFillBackground(true);
        return beneath;
    }
};

// A keystroke that keeps the bar's height repaints the field and the rows; the window beneath
// the frame, the scrim and the frame itself keep their pixels. One that changes its height
// repaints the scrim's shadows, never the window beneath.
TEST(CommandBarView, AKeystrokeRepaintsNothingBeneathTheFrame) {
    Fake f;
    f.w.channel(1, "general", Kind::Public, 1);
    f.w.person(1, "Ben Okafor", "ben");
    LayeredWindow l(QSize(1000, 700));
    QWidget& window = l.window;
    ov::Host& host = l.host;
    CommandBar bar(f.services(), std::nullopt, {}, [](ov::OverlayEvent) {});
    ASSERT_TRUE(l.open(bar));
    PaintCount under(l.beneath), scrim(&host), frame(host.panel()), rows(bar.list()->viewport());
    // Nothing matches any of these texts: the bar keeps its height from the first on.
    for (const auto key : {Qt::Key_Z, Qt::Key_Q}) {
        rows.paints = 0;
        QTest::keyClick(bar.input(), key);
        ASSERT_TRUE(wait_with_events([&] { return rows.paints > 0; }));
    }
    // Taken once the text matches nothing. The first letter may still have changed the height
    // coming from the empty field.
    const int height = bar.height();
    under.paints = scrim.paints = frame.paints = rows.paints = 0;
    QTest::keyClick(bar.input(), Qt::Key_X);
    ASSERT_TRUE(wait_with_events([&] { return rows.paints > 0; }));
    ASSERT_EQ(bar.height(), height);
    // The third letter changes only the text and the search row's label, so the paints must stay
    // within the field and the list.
    EXPECT_EQ(under.paints, 0);
    EXPECT_EQ(scrim.paints, 0);
    EXPECT_EQ(frame.paints, 0);

    // "g" finds the channel, then nothing again: the bar grows and shrinks. Taking the window's
    // picture to compare paints it too; those paints are not counted.
    int grabbed = 0;
    // True once the screen holds what a whole repaint draws. The grab paints the widget beneath as
    // well, so the paints it causes are added up and taken off later. The screen is read first,
    // before the grab can have any effect on it.
    const auto settled = [&] {
        const QImage shown = shown_on_screen(window);
        const int before = under.paints;
        const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        grabbed += under.paints - before;
        return shown == whole;
    };
    under.paints = 0;
    for (const auto key : {Qt::Key_G, Qt::Key_Z}) {
        rows.paints = 0;
        // The selected text is replaced, which leaves "g" alone in the field; the "z" after it
        // makes "gz", which matches nothing again.
        if (key == Qt::Key_G) bar.input()->selectAll();
        QTest::keyClick(bar.input(), key);
        ASSERT_TRUE(wait_with_events([&] { return rows.paints > 0; }));
        // The height must differ after "g" and be back to the earlier one after "gz", or the case
        // would not test a change of height at all.
        ASSERT_EQ(bar.height() == height, key == Qt::Key_Z);
        ASSERT_TRUE(wait_with_events(settled, std::chrono::seconds(5)));
        EXPECT_EQ(under.paints - grabbed, 0) << "after " << bar.input()->text().toStdString();
    }
    // The bar is declared after the window and so is destroyed before it; the layer is cleared
    // while the bar still exists.
    host.clear();
}

// Under the scrim the window shows as it was when the bar opened, dimmed, and again after the
// window changed its size.
TEST(CommandBarView, TheWindowBeneathShowsDimmedUnderTheScrim) {
    Fake f;
    f.w.channel(1, "general", Kind::Public, 1);
    LayeredWindow l(QSize(1000, 700));
    QWidget& window = l.window;
    ov::Host& host = l.host;
    // Something to see beneath: a few coloured blocks, one across the bar's place.
    const std::pair<QRect, Qt::GlobalColor> blocks[] = {{{10, 10, 200, 120}, Qt::darkGreen},
                                                        {{300, 150, 400, 300}, Qt::red},
                                                        {{600, 500, 390, 190}, Qt::blue}};
    for (const auto& [rect, colour] : blocks) {
        auto* block = new QWidget(l.beneath);
        block->setGeometry(rect);
        QPalette palette = block->palette();
        palette.setColor(QPalette::Window, colour);
        block->setPalette(palette);
        block->setAutoFillBackground(true);
    }
    ASSERT_TRUE(wait_with_events([&] { return window.isVisible(); }));
    CommandBar bar(f.services(), std::nullopt, {}, [](ov::OverlayEvent) {});
    // What the window shows under the scrim, outside the frame and its shadows.
    const auto expect_dimmed = [&](const char* when) {
        // The window without the layer is what lies beneath.
        host.hide();
        QImage expected = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        host.show();
        {
            QPainter p(&expected);
            p.fillRect(host.geometry(), tamsel::theme::tokens().palette().scrim.color());
        }
        // The frame and its shadows are left out of the comparison. The wrapper's place is in the
        // host's coordinates and is moved into the window's; toAlignedRect rounds outwards, so a
        // partly covered pixel counts as covered.
        const QRect frame = tamsel::ui::shadow_bounds(QRectF(host.rise_wrapper()->geometry()))
                                .toAlignedRect()
                                .translated(host.pos());
        const auto matches = [&] {
            const QImage shown = shown_on_screen(window);
            // After a resize the screen may still hold the old size, and reading pixels by the new
            // one would go out of bounds. It counts as no match yet and is tried again.
            if (shown.size() != expected.size()) return false;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (!frame.contains(x, y) && shown.pixel(x, y) != expected.pixel(x, y))
                        return false;
            return true;
        };
        EXPECT_TRUE(wait_with_events(matches, std::chrono::seconds(5))) << when;
    };
    ASSERT_TRUE(l.open(bar));
    expect_dimmed("opened");
    window.resize(900, 640);
    // No layout holds the widget beneath, so the test has to resize it with the window.
    l.beneath->setGeometry(window.rect());
    expect_dimmed("resized");
    host.clear();
}

// The repaints of only what changed leave the window as a whole repaint draws it: after the
// bar grows and shrinks with its rows, and after keystrokes that keep its height.
TEST(CommandBarView, PartialRepaintsLeaveTheWindowAsAWholeRepaintDrawsIt) {
    Fake f;
    // Eight channels that all match "gen", more than the five a group shows, so the first text
    // gives a tall bar.
    for (std::uint8_t n = 1; n <= 8; ++n) f.w.channel(n, "general-" + std::to_string(n));
    f.w.person(1, "Ben Okafor", "ben");
    LayeredWindow l(QSize(1000, 800));
    QWidget& window = l.window;
    CommandBar bar(f.services(), std::nullopt, {}, [](ov::OverlayEvent) {});
    ASSERT_TRUE(l.open(bar));
    PaintCount rows(bar.list()->viewport());
    // The order makes the bar shrink, keep its height from "zz" to "zzq", and grow again, so that
    // leftovers of an earlier height would be seen.
    for (const char* text : {"gen", "general-3", "zz", "zzq", "general", "", "b"}) {
        rows.paints = 0;
        bar.input()->setText(QString::fromUtf8(text));
        ASSERT_TRUE(wait_with_events([&] { return rows.paints > 0; })) << text;
        // The offscreen screen's picture of a window is what its backing store holds; it
        // comes to match a whole repaint once the repaints still due have run.
        const auto whole = [&] {
            return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        EXPECT_TRUE(wait_with_events([&] { return shown_on_screen(window) == whole(); },
                                     std::chrono::seconds(5)))
            << text;
    }
    l.host.clear();
}

// A window with no size yet (one being built) shows the bar; the scrim's picture of it is taken
// once it has a size.
TEST(CommandBarView, TheScrimTakesItsPictureOnceTheWindowHasASize) {
    Fake f;
    QWidget window;
    window.resize(0, 0);
    ov::Host host(&window);
    CommandBar bar(f.services(), std::nullopt, {}, [](ov::OverlayEvent) {});
    host.show_view(ov::OverlayType::CommandBar, &bar);
    // The attribute tells Qt that the widget fills every pixel itself, so what lies beneath need
    // not be painted. Without a picture of the window that would not be true, so it must be off
    // here.
    EXPECT_FALSE(host.testAttribute(Qt::WA_OpaquePaintEvent));
    window.resize(800, 600);
    window.show();
    EXPECT_TRUE(wait_with_events([&] { return host.testAttribute(Qt::WA_OpaquePaintEvent); }));
    host.clear();
    // With the view gone there is no picture to paint, and the attribute has to go with it.
    EXPECT_FALSE(host.testAttribute(Qt::WA_OpaquePaintEvent));
}

class CommandBarEngine : public app_testing::AppTest {};

TEST_F(CommandBarEngine, FindsMessagesAndOffersChannelsToJoin) {
    // Hiro is in neither the design channel nor the leadership channel.
    const auto session = stored("hiro@tamsel.test");
    auto client = tamsel_core::client::Client::start_with_cache(session.server, session.token,
                                                                std::nullopt, app_testing::quick());
    // The view is made only once the client is connected and its store knows the person and some
    // channels; before that there would be too little to search.
    ASSERT_TRUE(app_testing::settle([&] {
        return client.status() == tamsel_core::client::kConnected && client.store()->me &&
               !client.store()->channels.empty();
    }));
    std::vector<ov::OverlayEvent> events;
    tamsel::session::OverlaySpec spec;
    spec.kind = ov::kind::CommandBar{};
    // Made from a spec, the way the application makes its overlays, so the real services are
    // behind the bar. The cast below holds because the spec asks for the command bar.
    auto view = make_view(
        client, spec, [&](ov::OverlayEvent e) { events.push_back(std::move(e)); }, nullptr);
    auto* bar = static_cast<CommandBar*>(view->widget());
    bar->show();
    QTest::keyClicks(bar->input(), "design");
    // The channels to join come from the server some time after the bar is shown, so the test
    // waits for the first row to be one of them.
    ASSERT_TRUE(app_testing::settle([&] {
        const auto* channels = group(bar->model(), GroupKind::Channels);
        return channels && !channels->rows.empty() &&
               std::holds_alternative<target::Join>(channels->rows[0].target);
    }));
    EXPECT_EQ(group(bar->model(), GroupKind::Channels)->rows[0].label, "product-design");
    bar->input()->setText("onboarding");
    ASSERT_TRUE(app_testing::settle(
        [&] { return group(bar->model(), GroupKind::Messages)->rows.size() > 1; }));
    const auto& hit = group(bar->model(), GroupKind::Messages)->rows[1];
    EXPECT_NE(hit.label.find("onboarding"), std::string::npos) << hit.label;
    // Back from the first group to the last, Messages, which lands on its search row; one step
    // further is the first hit.
    bar->jump_group(false);
    bar->step(1);
    bar->activate();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ov::event::GoTo>(events[0]));
    // The view goes first, while the client it was made over is still running.
    view.reset();
    client.shutdown();
}

}  // namespace

}  // namespace command_bar_test

// The details panel and its pins view: the words and small rules apart from drawing, the rows
// laid out per kind of conversation over a Store filled by hand, and the loads, the topic,
// notifications, pins and leaving over the real engine and the development server.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QTest>

#include "app/theme.hpp"
#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "session/session.hpp"
#include "tamsel_testing/manual_clock.hpp"
#include "ui/clock/clock.hpp"
#include "ui/details/details_panel.hpp"
#include "ui/details/model.hpp"
#include "ui/spawn.hpp"
#include "ui/switch.hpp"

namespace app_testing {
namespace details_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
namespace d = tamsel::ui::details;
namespace s = tamsel::session;
using d::Item;
using model::ChannelKind;
using model::NotifyLevel;
using tamsel_core::client::Client;
using tamsel_core::client::ClientError;
using K = Item::Kind;

// Builds fixed, readable ids. The first byte keeps the families apart (1 people, 2 messages, 3
// channels, 4 bookmarks) and the last two hold n, high byte first: 300 becomes 0x01 0x2C. Numbers
// above 65535 would repeat.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId person(int n) {
    return id_of<ids::UserId>(1, n);
}

TEST(DetailsWords, SubtitlesCountsAndLeaveTexts) {
    struct Case {
        ChannelKind kind;
        std::uint32_t members;
        const char* subtitle;
    };
    // A count of 0 leaves the count out of the subtitle instead of saying "0 members", and 1 takes
    // the singular.
    const std::vector<Case> cases = {
        {ChannelKind::Public, 0, "Public channel"},
        {ChannelKind::Public, 1, "Public channel \u00b7 1 member"},
        {ChannelKind::Private, 12, "Private channel \u00b7 12 members"},
        {ChannelKind::Group, 5, "Group conversation \u00b7 5 members"},
    };
    for (const auto& c : cases) EXPECT_EQ(d::subtitle(c.kind, c.members), c.subtitle);
    // Zero is worded, other counts are plain digits: 1200 gets no thousands separator.
    EXPECT_EQ(d::pin_count(0), "None yet");
    EXPECT_EQ(d::pin_count(12), "12");
    EXPECT_EQ(d::pin_count(1200), "1200");
    EXPECT_EQ(d::leave_noun(ChannelKind::Public), "channel");
    EXPECT_EQ(d::leave_noun(ChannelKind::Group), "conversation");
    // The text follows from how one gets back in: by oneself to a public channel, through someone
    // inside for a private one, and through a new conversation for a group.
    EXPECT_EQ(d::leave_consequence(ChannelKind::Public),
              "You can join again from the channel browser.");
    EXPECT_EQ(d::leave_consequence(ChannelKind::Private),
              "Someone in it will need to add you back.");
    EXPECT_EQ(d::leave_consequence(ChannelKind::Group),
              "Someone in it will need to start a new one with you.");
    // Owners are badged in channels only.
    EXPECT_TRUE(d::owner_badge(ChannelKind::Public, true));
    EXPECT_TRUE(d::owner_badge(ChannelKind::Private, true));
    EXPECT_FALSE(d::owner_badge(ChannelKind::Group, true));
    EXPECT_FALSE(d::owner_badge(ChannelKind::Public, false));
}

TEST(DetailsWords, NotificationChoicesByKind) {
    // A direct conversation offers two choices, and its "Every message" is stored as the Mentions
    // level, not as Everything. Code that maps labels to levels must not assume the two names
    // match.
    const auto direct = d::choices(ChannelKind::Dm);
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].label, "Every message");
    EXPECT_EQ(direct[0].level, NotifyLevel::Mentions);
    EXPECT_EQ(direct[1].label, "Nothing");
    EXPECT_EQ(direct[1].level, NotifyLevel::Nothing);
    // A direct conversation at `everything` has no choice marked.
    for (const auto& c : direct) EXPECT_NE(c.level, NotifyLevel::Everything);
    // The other three kinds share one list, whose order (everything, mentions, nothing) is also
    // what the row names "notify-0" to "notify-2" count along.
    for (const auto kind : {ChannelKind::Public, ChannelKind::Private, ChannelKind::Group}) {
        const auto all = d::choices(kind);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].label, "All new messages");
        EXPECT_EQ(all[0].level, NotifyLevel::Everything);
        EXPECT_EQ(all[1].level, NotifyLevel::Mentions);
        EXPECT_EQ(all[2].description, "Mentions still show in the Inbox.");
    }
}

TEST(DetailsWords, BookmarkDomains) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://www.example.com/docs/intro?lang=en", "example.com"},
        {"example.com/path?q=1", "example.com"},
        {"example.com", "example.com"},
        {"https://example.com#part", "example.com"},
        {"https://www.www.example.com", "example.com"},
        {"", ""},
        // A "://" inside the path or the query names no scheme: the host stays the real one.
        {"example.com/out?to=https://elsewhere.test/", "example.com"},
        {"https://example.com/a?b=http://c.test", "example.com"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
    };
    for (const auto& [url, domain] : cases) EXPECT_EQ(d::bookmark_domain(url), domain) << url;
}

TEST(DetailsWords, PinsLoadAgainOnceForEachChangedCount) {
    struct Case {
        const char* name;
        std::optional<std::size_t> loaded;
        std::uint32_t count;
        std::optional<std::uint32_t> asked_for;
        bool reload;
    };
    // A difference between loaded and count asks again unless that count was already asked for;
    // otherwise a reply that still has 3 of 4 pins would cause a new request at each render. With
    // 100 loaded a larger count is not chased, while 99 of 150 is. A smaller count, 1 against 2
    // loaded, reloads too.
    const std::vector<Case> cases = {
        {"not loaded yet", std::nullopt, 4, 3, false},
        {"3 loaded, count 3", 3, 3, 3, false},
        {"3 loaded, count now 4", 3, 4, 3, true},
        {"asked for 4, the reply still has 3", 3, 4, 4, false},
        {"100 loaded, asked for 100, count 150", 100, 150, 100, false},
        {"99 loaded of 150", 99, 150, 99, true},
        {"a pin removed elsewhere", 2, 1, 2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d::reload_pins(c.loaded, c.count, c.asked_for), c.reload) << c.name;
}

TEST(DetailsWords, PinnedByAndStatusLines) {
    // The texts depend on how much time has passed, so time is moved by hand and the zone is fixed
    // to UTC.
    tamsel_testing::ManualClock clock;
    const tamsel::ui::clock::Local local(clock, *tamsel::ui::clock::Zone::named("UTC"));
    tamsel_core::store::Store store;
    model::User me;
    me.id = person(0);
    me.name = "Ana Alves";
    // "You" is decided by comparing the pin's person with `store.me`; names come from
    // `store.users`. Ana is therefore entered in both.
    store.me = me;
    store.users[me.id] = me;
    model::User ben;
    ben.id = person(1);
    ben.name = "Ben Okafor";
    store.users[ben.id] = ben;
    // Five minutes in milliseconds, which reads "5m ago" in the three lines below. Ben Okafor is
    // shortened to "Ben", and person 9, who is not in the Store, becomes "Someone".
    const auto at = clock.now_ms() - 5 * 60 * 1000;
    EXPECT_EQ(d::pinned_by(store, model::Pin{me.id, at}, local), "Pinned by you \u00b7 5m ago");
    EXPECT_EQ(d::pinned_by(store, model::Pin{ben.id, at}, local), "Pinned by Ben \u00b7 5m ago");
    EXPECT_EQ(d::pinned_by(store, model::Pin{person(9), at}, local),
              "Pinned by Someone \u00b7 5m ago");

    model::User u;
    // A user with neither text nor emoji has no status line at all, rather than an empty one.
    EXPECT_FALSE(d::status_line(u, local));
    u.status_text = "In a meeting";
    u.status_emoji = "\U0001F4C5";
    ASSERT_TRUE(d::status_line(u, local));
    EXPECT_EQ(d::status_line(u, local)->text, "In a meeting");
    // The end lies two hours ahead, so it is added to the text. Advancing the clock by three hours
    // passes it, and the line disappears although the user record still holds the status.
    u.status_until = clock.now_ms() + 2 * 60 * 60 * 1000;
    EXPECT_EQ(d::status_line(u, local)->text,
              "In a meeting \u00b7 until " + tamsel::ui::clock::moment(*u.status_until, local));
    clock.advance(std::chrono::hours(3));
    EXPECT_FALSE(d::status_line(u, local));
    EXPECT_EQ(d::handle_line([] {
                  model::User a;
                  a.handle = "ana";
                  a.role = model::Role::Admin;
                  return a;
              }()),
              "@ana \u00b7 Workspace admin");
}

TEST(DetailsWords, FailureLines) {
    namespace re = rpc::rpc_error;
    // Forbidden and Invalid show the server's own sentence. NotFound carries text as well, but
    // "channel" falls back to the caller's wording, as do internal errors and failures of the
    // connection.
    const std::vector<std::pair<ClientError, std::string>> cases = {
        {ClientError::from_rpc(re::Forbidden{"Only owners can do that."}),
         "Only owners can do that."},
        {ClientError::from_rpc(re::Invalid{"`topic` is too long"}), "`topic` is too long"},
        {ClientError::from_rpc(re::NotFound{"channel"}), std::string(d::kTopicFailed)},
        {ClientError::from_rpc(re::Internal{}), std::string(d::kTopicFailed)},
        {ClientError::not_connected(), std::string(d::kTopicFailed)},
        {ClientError::timeout(), std::string(d::kTopicFailed)},
        {ClientError::transfer("reset"), std::string(d::kTopicFailed)},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(d::failure_text(error, d::kTopicFailed), text) << error.debug();
}

TEST(DetailsSwitch, OnAndOff) {
    const auto& p = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    // On and off take both their colours from different palette entries, so the knob has to be
    // checked along with its track.
    const auto on = tamsel::ui::switch_look(p, true);
    const auto off = tamsel::ui::switch_look(p, false);
    EXPECT_EQ(on.track, p.strong.color());
    EXPECT_EQ(on.knob, p.on_strong.color());
    EXPECT_EQ(off.track, p.outline.color());
    EXPECT_EQ(off.knob, p.bg.color());
    // The knob is 14 by 14, set 2 in from the top; switching on moves it from x = 2 to x = 16.
    EXPECT_EQ(on.knob_rect, QRectF(16, 2, 14, 14));
    EXPECT_EQ(off.knob_rect, QRectF(2, 2, 14, 14));
}

// The panel over a Store of the test's own; its engine has no server, so every call fails.
class DetailsLayoutTest : public AppTest {
  protected:
    DetailsLayoutTest()
        : client_(Client::start_with_cache("http://127.0.0.1:9", "t", std::nullopt, quick())) {
        // Set before a panel exists, so that the tests draw with a known palette.
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        const char* names[] = {"Ana Alves", "Ben Okafor", "Chloé Martin", "Dario Rossi"};
        for (int i = 0; i < 4; ++i) {
            model::User u;
            u.id = person(i);
            u.name = names[i];
            u.handle = "user" + std::to_string(i);
            store_.users[u.id] = u;
        }
        // Has to come after the loop: indexing the map earlier would insert and copy an empty
        // user. Person 0, Ana, is "me" in the tests on this fixture.
        store_.me = store_.users[person(0)];
        // The tests name conversations by these numbers. Number 5 is a direct conversation holding
        // nobody but me, and other numbers are unknown to the Store unless a test adds them.
        add(1, ChannelKind::Public, "general", {0, 1, 2, 3});
        add(2, ChannelKind::Private, "leadership", {0, 1});
        add(3, ChannelKind::Dm, "", {0, 1});
        add(4, ChannelKind::Group, "", {0, 1, 2});
        add(5, ChannelKind::Dm, "", {0});
    }
    // The panel was built on `client_` and reads `store_`, so it goes first, and the engine is
    // shut down after it.
    ~DetailsLayoutTest() override {
        panel_.reset();
        client_.shutdown();
    }

    // The member count is taken from the list, so the two agree at the start. The reference
    // returned is to the Store's own record, not to the local `state`, so changes made through it
    // reach the panel.
    model::ChannelState& add(int n, ChannelKind kind, std::string name, std::vector<int> members) {
        model::ChannelState state;
        state.channel.id = id_of<ids::ChannelId>(3, n);
        state.channel.kind = kind;
        state.channel.name = std::move(name);
        for (int m : members) state.channel.members.push_back(person(m));
        state.channel.member_count = static_cast<std::uint32_t>(members.size());
        store_.channels.upsert(state);
        return *store_.channels.find(state.channel.id);
    }
    // The result of find is dereferenced unchecked: `n` must be a conversation that add() has put
    // in.
    model::ChannelState& state(int n) { return *store_.channels.find(id_of<ids::ChannelId>(3, n)); }

    // Assigning `panel_` destroys the panel before it, so a reference from an earlier open() must
    // not be used after the next one.
    d::DetailsPanel& open(int n, d::Calls calls = {}) {
        d::PanelOptions options;
        // The panel reads the test's Store in place of the engine's. A change made to `store_`
        // shows at the panel's next render, not by itself.
        options.read_store = [this](const auto& read) { read(store_); };
        // `list_members` stands for the whole set: without it the options keep their default
        // calls. A test that replaces one call must therefore start from Calls::of(client_), or
        // its replacement is dropped here.
        if (calls.list_members) options.calls = std::move(calls);
        panel_ = std::make_unique<d::DetailsPanel>(
            client_, id_of<ids::ChannelId>(3, n),
            [this](s::DetailsEvent e) { events_.push_back(std::move(e)); }, options);
        // A fixed size gives the rows and click targets a known room, and the visibility checks
        // need a panel that is shown.
        panel_->resize(380, 800);
        panel_->show();
        return *panel_;
    }
    // The row kinds from top to bottom, so that a test can compare the whole layout in one go.
    std::vector<K> kinds() const {
        std::vector<K> out;
        for (const auto& item : panel_->items()) out.push_back(item.kind);
        return out;
    }
    static std::vector<rpc::Member> members(std::vector<int> people, int owner) {
        std::vector<rpc::Member> out;
        for (int p : people) out.push_back({person(p), p == owner});
        return out;
    }
    // `seq` equals n, which lets a test recognise a message by its link. Without `by` there is no
    // pin record; with it, the pin is dated one minute (60,000 ms) after the message.
    model::Message pinned(int n, int author, std::optional<int> by) {
        model::Message m;
        m.id = id_of<ids::MessageId>(2, n);
        m.channel = id_of<ids::ChannelId>(3, 1);
        m.seq = n;
        m.author = person(author);
        m.text = "message " + std::to_string(n);
        m.created_at = 1'700'000'000'000;
        if (by) m.pinned = model::Pin{person(*by), 1'700'000'060'000};
        return m;
    }

    Client client_;
    tamsel_core::store::Store store_;
    std::unique_ptr<d::DetailsPanel> panel_;
    std::vector<s::DetailsEvent> events_;
};

TEST_F(DetailsLayoutTest, SectionsPerKindOfConversation) {
    // Given to channel 1 alone, so a Bookmark row is expected there and in neither of the other
    // two cases.
    state(1).bookmarks = {{id_of<ids::BookmarkId>(4, 1), "Docs", "https://docs.test/a", person(0)}};
    struct Case {
        int channel;
        std::vector<K> kinds;
    };
    // The differences carry the rules: a topic and "add people" appear for the channel, not the
    // group; the direct conversation has two notification rows instead of three, and neither
    // members nor a leave row.
    const std::vector<Case> cases = {
        {1,
         {K::Identity, K::Section, K::Topic, K::Section, K::PinsRow, K::Bookmark, K::AddBookmark,
          K::Section, K::Notify, K::Notify, K::Notify, K::Mute, K::Section, K::AddPeople, K::Member,
          K::Member, K::Leave, K::End}},
        {3,
         {K::Person, K::Section, K::PinsRow, K::AddBookmark, K::Section, K::Notify, K::Notify,
          K::Mute, K::End}},
        {4,
         {K::Identity, K::Section, K::PinsRow, K::AddBookmark, K::Section, K::Notify, K::Notify,
          K::Notify, K::Mute, K::Section, K::Member, K::Member, K::Leave, K::End}},
    };
    for (const auto& c : cases) {
        auto& panel = open(c.channel);
        // The members are handed in directly because this engine has no server to load them from.
        // The direct conversation receives them too and still shows no Member rows.
        panel.take_members(members({0, 1}, 0));
        EXPECT_EQ(kinds(), c.kinds) << c.channel;
        // The panel opens at its top.
        EXPECT_EQ(panel.list().scroll_top(), 0) << c.channel;
        // Every row paints, whatever it shows.
        EXPECT_FALSE(panel.grab().isNull());
    }
}

TEST_F(DetailsLayoutTest, TitlesCountsAndTheMembersHeader) {
    auto& panel = open(1);
    EXPECT_EQ(panel.snapshot().title, "#general");
    EXPECT_EQ(panel.snapshot().name, "general");
    // Finds the header by how its text begins, since the count after it changes. An empty string
    // means that no such section is there.
    const auto header = [&] {
        for (const auto& item : panel.items())
            if (item.kind == K::Section && item.text.startsWith("Members")) return item.text;
        return QString();
    };
    // Before the members come, the header counts nothing and the subtitle the channel's count.
    EXPECT_EQ(header(), "Members");
    EXPECT_EQ(panel.snapshot().state.channel.member_count, 4u);
    // Three people come while the channel's count says 4: the header follows the list that
    // arrived. Person 9 is not in the Store, and person 1 is the owner.
    panel.take_members(members({0, 1, 9}, 1));
    EXPECT_EQ(header(), QStringLiteral("Members \u00b7 3"));
    // A member the Store does not know keeps its row, without a user.
    ASSERT_EQ(panel.snapshot().members.size(), 3u);
    EXPECT_TRUE(panel.snapshot().members[0].me);
    EXPECT_FALSE(panel.snapshot().members[2].user);
    EXPECT_TRUE(panel.snapshot().members[1].owner);

    // A direct conversation with oneself is about oneself.
    auto& self = open(5);
    // open() has replaced the panel, so `panel` is no longer valid from here on. With nobody else
    // in conversation 5, the person shown falls back to me; conversation 3 below has Ben and shows
    // him.
    EXPECT_EQ(self.snapshot().person, person(0));
    ASSERT_TRUE(self.snapshot().person_user);
    EXPECT_EQ(self.snapshot().person_user->name, "Ana Alves");
    auto& direct = open(3);
    EXPECT_EQ(direct.snapshot().person, person(1));
}

TEST_F(DetailsLayoutTest, AConversationMissingFromTheStoreIsAnEmptyPanel) {
    auto& panel = open(42);
    EXPECT_TRUE(panel.items().empty());
    // No rows means nothing to click either, and the list itself is hidden.
    EXPECT_TRUE(panel.targets().all().empty());
    EXPECT_FALSE(panel.list().isVisible());
    // A channel that goes away while shown empties the panel at the next render.
    auto& general = open(1);
    EXPECT_FALSE(general.items().empty());
    // Erasing changes just the Store. The rows stay until rerender() looks the channel up again
    // and does not find it.
    store_.channels.erase(id_of<ids::ChannelId>(3, 1));
    general.rerender();
    EXPECT_TRUE(general.items().empty());
}

TEST_F(DetailsLayoutTest, BookmarksOpenWebLinksOnlyAndTheirEditButtonsDoNot) {
    state(1).bookmarks = {
        {id_of<ids::BookmarkId>(4, 1), "Docs", "https://docs.test/a", person(0)},
        {id_of<ids::BookmarkId>(4, 2), "", "javascript:alert(1)", person(0)},
        {id_of<ids::BookmarkId>(4, 3), "Share", "file:///etc/passwd", person(0)},
    };
    auto& panel = open(1);
    // The three clicks all report a row that was hit, but a single address reaches the desktop:
    // the javascript and file links are taken by their rows and go no further.
    ASSERT_TRUE(panel.click("details-bookmark-0"));
    ASSERT_TRUE(panel.click("details-bookmark-1"));
    ASSERT_TRUE(panel.click("details-bookmark-2"));
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].url, "https://docs.test/a");

    // Row names count from 0 and the ids in this test from 1, so "edit-bookmark-2" is the bookmark
    // with id 3. Adding sends the same event without an id.
    ASSERT_TRUE(panel.click("edit-bookmark-2"));
    ASSERT_TRUE(panel.click("details-add-bookmark"));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(std::get<s::details_event::Bookmark>(events_[0]).id, id_of<ids::BookmarkId>(4, 3));
    EXPECT_EQ(std::get<s::details_event::Bookmark>(events_[1]).id, std::nullopt);
    // The edit buttons sit on rows that open links, so the count is checked again: editing must
    // not open the link beneath.
    EXPECT_EQ(handed_.size(), 1u);
}

TEST_F(DetailsLayoutTest, ThePinsViewLoadingEmptyAndRows) {
    auto& panel = open(1);
    // Opening the view starts its load. The event loop has not run since, so the loading row is
    // still what shows.
    EXPECT_TRUE(panel.click("details-pins"));
    EXPECT_TRUE(panel.showing_pins());
    EXPECT_EQ(kinds(), (std::vector<K>{K::PinsLoading, K::End}));
    EXPECT_EQ(panel.list().objectName(), "pins-scroll");
    // An empty list is not the same as no list yet: it means loaded with nothing in it, and the
    // row changes from loading to empty.
    panel.take_pins({});
    EXPECT_EQ(kinds(), (std::vector<K>{K::PinsEmpty, K::End}));

    auto reply = pinned(1, 1, 0);
    // Makes the first pin a reply in a thread whose root is message 99, for the link check further
    // down.
    reply.thread_root = id_of<ids::MessageId>(2, 99);
    // Flattened to one line, the quote mark and blank lines go, the number of an ordered item
    // stays, and a dash becomes a bullet sign.
    reply.text = "First paragraph\n\n> a quote\n\n3. third item\n- bullet";
    std::vector<model::Message> pins = {reply, pinned(2, 2, 1), pinned(3, 7, std::nullopt)};
    panel.take_pins(pins);
    ASSERT_EQ(panel.snapshot().pins.size(), 3u);
    const auto& rows = panel.snapshot().pins;
    EXPECT_EQ(rows[0].text, "First paragraph a quote 3. third item \u2022 bullet");
    // Just the beginning is compared, because the age that follows depends on the current time.
    EXPECT_TRUE(rows[0].pinned.startsWith("Pinned by you \u00b7 "));
    EXPECT_TRUE(rows[1].pinned.startsWith("Pinned by Ben \u00b7 "));
    // No pin record, no pin line; an author the Store does not know is "Someone".
    EXPECT_TRUE(rows[2].pinned.isEmpty());
    EXPECT_EQ(rows[2].name, "Someone");
    EXPECT_FALSE(panel.grab().isNull());

    // A pinned reply is reached through its thread, so its link carries the root; the second pin
    // is an ordinary message and its link has none.
    ASSERT_TRUE(panel.click("pin-0"));
    ASSERT_TRUE(panel.click("pin-1"));
    ASSERT_EQ(events_.size(), 2u);
    const auto& thread = std::get<s::details_event::GoTo>(events_[0]).link;
    EXPECT_EQ(thread.seq, 1);
    EXPECT_EQ(thread.thread, id_of<ids::MessageId>(2, 99));
    EXPECT_EQ(std::get<s::details_event::GoTo>(events_[1]).link.thread, std::nullopt);

    // Unpinning removes the row at once, opens nothing, and the rows after it move up.
    ASSERT_TRUE(panel.click("unpin-0"));
    EXPECT_EQ(events_.size(), 2u);
    ASSERT_EQ(panel.pins()->size(), 2u);
    // Row names are positions, not identities: after the first row is gone "pin-0" is the message
    // with seq 2.
    ASSERT_TRUE(panel.click("pin-0"));
    EXPECT_EQ(std::get<s::details_event::GoTo>(events_.back()).link.seq, 2);

    ASSERT_TRUE(panel.click("pins-back"));
    EXPECT_FALSE(panel.showing_pins());
    // The view is opened again because its two buttons differ: "pins-back" returns to the details,
    // while "close-pins" asks for the whole panel to close.
    ASSERT_TRUE(panel.click("details-pins"));
    ASSERT_TRUE(panel.click("close-pins"));
    EXPECT_TRUE(std::holds_alternative<s::details_event::Close>(events_.back()));
}

// Presses and releases as the pointer makes them, on the rows and on the header.
TEST_F(DetailsLayoutTest, PointerClicksReachTheRowsAndTheHeader) {
    auto& panel = open(1);
    // Lets the pending layout finish, so that the target rectangles read below match what is on
    // screen.
    QCoreApplication::processEvents();
    const auto click_at = [&](const QString& id) {
        // Kept in a local because `t` points into it; finding in a temporary would leave the
        // pointer dangling.
        const auto all = panel.targets();
        const auto* t = all.find(id);
        if (!t) return false;
        const QPoint at = t->rect.center().toPoint();
        QWidget* viewport = panel.list().viewport();
        // Targets are in the panel's coordinates. QTest sends the click straight to the widget it
        // is given, so a row must be clicked on the list's viewport, in its coordinates, and a
        // header button on the panel itself.
        const QPoint local = viewport->mapFrom(&panel, at);
        if (viewport->rect().contains(local)) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, local);
        } else {
            QTest::mouseClick(&panel, Qt::LeftButton, {}, at);
        }
        return true;
    };
    ASSERT_TRUE(click_at("details-pins"));
    EXPECT_TRUE(panel.showing_pins());
    ASSERT_TRUE(click_at("pins-back"));
    EXPECT_FALSE(panel.showing_pins());
    ASSERT_TRUE(click_at("edit-topic"));
    EXPECT_TRUE(panel.topic_editor());
    ASSERT_TRUE(click_at("close-details"));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<s::details_event::Close>(events_[0]));
}

TEST_F(DetailsLayoutTest, ManyMembersAndPinsAndLongTopics) {
    state(1).channel.topic =
        "Line one\nline two\n\nand a very long third line that wraps "
        "across the width of the panel more than once, surely";
    // More pins than the 100 rows handed over below, so the count and the loaded list disagree on
    // purpose.
    state(1).pins = 150;
    auto& panel = open(1);
    std::vector<rpc::Member> many;
    // The ids start over after 300, so people repeat; a repeated member still gets a row of its
    // own.
    for (int i = 0; i < 5000; ++i) many.push_back({person(i % 300), i == 0});
    panel.take_members(many);
    // The other 15 rows are the channel's fixed ones: 4 section headers, identity, topic, pins,
    // add bookmark, 3 notification choices, mute, add people, leave and the end row.
    EXPECT_EQ(panel.items().size(), 5000u + 15u);
    EXPECT_FALSE(panel.grab().isNull());
    std::vector<model::Message> pins;
    // `i % 3` may be 0, which still counts as a pinner: the optional then holds person 0 and is
    // not empty.
    for (int i = 0; i < 100; ++i) pins.push_back(pinned(i + 1, i % 4, i % 3));
    panel.take_pins(pins);
    panel.show_pins();
    // The 100 pins and the end row. The pins given before the view opened are shown straight away,
    // with no loading row.
    EXPECT_EQ(panel.items().size(), 101u);
    EXPECT_FALSE(panel.grab().isNull());
}

// A server that takes the topic.
boost::asio::awaitable<d::Outcome<std::monostate>> taken() {
    co_return std::monostate{};
}

TEST_F(DetailsLayoutTest, TheTopicEditorSendsOnceAndOnlyItsTopic) {
    state(1).channel.topic = "Company news";
    std::vector<std::string> sent;
    // Starts from the complete set of calls, as open() requires, and then replaces one.
    d::Calls calls = d::Calls::of(client_);
    // This lambda is not a coroutine itself: the topic is recorded as soon as the panel makes the
    // call, and the returned coroutine carries just the answer. That is why `sent` can be checked
    // without running events.
    calls.set_topic = [&sent](ids::ChannelId, std::string topic) {
        sent.push_back(topic);
        return taken();
    };
    auto& panel = open(1, calls);
    ASSERT_TRUE(panel.click("edit-topic"));
    // The panel deletes its editor when it closes, and QPointer then turns null instead of
    // dangling.
    QPointer<QLineEdit> editor = panel.topic_editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "Company news");
    EXPECT_EQ(editor->placeholderText(), "What's this channel about?");
    // While it is open the "Edit" link is gone.
    EXPECT_EQ(panel.targets().find("edit-topic"), nullptr);
    // Leaving it open and looking elsewhere sends nothing.
    panel.setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(panel.topic_editor());

    // Blank text is trimmed to an empty topic, which is sent and clears the old one. The second
    // Return comes while the first call is still on its way and sends nothing.
    editor->setText("   \t ");
    Q_EMIT editor->returnPressed();
    Q_EMIT editor->returnPressed();
    EXPECT_EQ(sent, std::vector<std::string>{""});
    // It closes once the server took the topic.
    ASSERT_TRUE(settle([&] { return !panel.topic_editor(); }));
    // Closing the editor brings back the "Edit" link that was hidden while it was open.
    EXPECT_NE(panel.targets().find("edit-topic"), nullptr);
}

TEST_F(DetailsLayoutTest, ARefusedTopicKeepsTheEditorAndTheTextWithTheServersWordsBeside) {
    d::Calls calls = d::Calls::of(client_);
    // A coroutine lambda without captures: nothing in it refers to the test's locals while it
    // waits.
    calls.set_topic = [](ids::ChannelId,
                         std::string) -> boost::asio::awaitable<d::Outcome<std::monostate>> {
        co_return tamsel_proto::Err<ClientError>{
            ClientError::from_rpc(rpc::rpc_error::Forbidden{"Guests can't change the topic."})};
    };
    auto& panel = open(1, calls);
    ASSERT_TRUE(panel.click("edit-topic"));
    panel.topic_editor()->setText("Plans for the spring");
    Q_EMIT panel.topic_editor()->returnPressed();
    ASSERT_TRUE(settle([&] { return panel.topic_error().has_value(); }));
    EXPECT_EQ(*panel.topic_error(), "Guests can't change the topic.");
    // The panel keeps separate places for errors, and a refused topic must not fill the general
    // one as well.
    EXPECT_FALSE(panel.error());
    ASSERT_TRUE(panel.topic_editor());
    EXPECT_EQ(panel.topic_editor()->text(), "Plans for the spring");
    // Read-only would block a second try; after the refusal the text can be corrected and sent
    // again.
    EXPECT_FALSE(panel.topic_editor()->isReadOnly());
    // The error sits right under the editor's row.
    const auto& items = panel.items();
    // Finds the topic row first and asserts that another follows it, since the next two checks
    // read that neighbour.
    const auto topic = std::find_if(items.begin(), items.end(),
                                    [](const d::Item& i) { return i.kind == K::Topic; });
    ASSERT_NE(topic, items.end());
    ASSERT_NE(topic + 1, items.end());
    EXPECT_EQ((topic + 1)->kind, K::Error);
    EXPECT_EQ((topic + 1)->index, 1);
}

// The panel over the real engine and the development server, its calls counted.
class DetailsEngineTest : public AppTest {
  protected:
    // `failures`: operations the server refuses.
    explicit DetailsEngineTest(
        std::map<std::string, tamsel_devserver::Failure, std::less<>> failures = {}) {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        tamsel_devserver::Config config;
        // Port 0 lets the system pick a free port, so runs side by side do not collide.
        config.port = 0;
        config.failures = std::move(failures);
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // Waits for the connection and for the first data: the tests look up channels and "me"
        // right away. GoogleTest's ASSERT macros cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
    }
    ~DetailsEngineTest() override {
        // The panel goes before the engine it calls. The engine is checked because it lives in an
        // optional that is filled late in the constructor.
        panel_.reset();
        if (client_) client_->shutdown();
    }

    // An unknown name fails the test and returns an empty id, so the caller goes on with a channel
    // that does not exist; the failure reported here is the one to read first.
    ids::ChannelId named(const std::string& name) {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.name == name) return state.channel.id;
        ADD_FAILURE() << "no channel " << name;
        return {};
    }
    // A copy: the engine may change the Store as soon as its lock is let go.
    std::optional<model::ChannelState> state_of(const ids::ChannelId& id) {
        const auto store = client_->store();
        const auto* state = store->channels.find(id);
        if (!state) return std::nullopt;
        return *state;
    }

    d::DetailsPanel& open(const ids::ChannelId& channel) {
        d::Calls calls = d::Calls::of(*client_);
        // `real` takes a copy of the original call before the member is overwritten, so the
        // wrapper passes on to the engine and not to itself. The counter rises when the panel
        // asks, before there is an answer.
        calls.list_members = [this, real = calls.list_members](ids::ChannelId c) {
            ++members_asked_;
            return counted(real(c), answered_);
        };
        calls.list_pins = [this, real = calls.list_pins](ids::ChannelId c) {
            ++pins_asked_;
            return real(c);
        };
        calls.leave = [this, real = calls.leave](ids::ChannelId c) {
            ++leaves_;
            return real(c);
        };
        d::PanelOptions options;
        options.calls = calls;
        panel_ = std::make_unique<d::DetailsPanel>(
            *client_, channel, [this](s::DetailsEvent e) { events_.push_back(std::move(e)); },
            options);
        panel_->resize(380, 800);
        panel_->show();
        // Starts the first load of members, so the tests find one request already counted after
        // open().
        panel_->reload();
        return *panel_;
    }

    std::optional<Client> client_;
    std::unique_ptr<d::DetailsPanel> panel_;
    std::vector<s::DetailsEvent> events_;
    // Counts the answers on the engine's side.
    template <class T>
    static boost::asio::awaitable<T> counted(boost::asio::awaitable<T> work,
                                             std::shared_ptr<std::atomic<int>> answered) {
        // The count rises after the real call has answered. The panel receives the answer later,
        // through its own event loop, so a raised count does not mean it has shown the result.
        T answer = co_await std::move(work);
        ++*answered;
        co_return answer;
    }

    int members_asked_ = 0;
    // Atomic because the engine's side raises it while the test reads it, and shared so that a
    // call still running keeps the counter alive even if the fixture is gone.
    std::shared_ptr<std::atomic<int>> answered_ = std::make_shared<std::atomic<int>>(0);
    int pins_asked_ = 0;
    int leaves_ = 0;
};

TEST_F(DetailsEngineTest, MembersLoadAtOpenAndPinsOnlyInThePinsView) {
    auto& panel = open(named("product-design"));
    ASSERT_TRUE(settle([&] { return panel.members().has_value(); }));
    EXPECT_EQ(members_asked_, 1);
    EXPECT_EQ(pins_asked_, 0);
    EXPECT_EQ(panel.members()->size(), 5u);
    std::size_t owners = 0;
    // Adds up the owner marks: exactly one of the five members must carry it.
    for (const auto& m : *panel.members()) owners += m.owner ? 1 : 0;
    EXPECT_EQ(owners, 1u);

    // The second call comes while the first load is still running and does not ask again.
    panel.show_pins();
    panel.show_pins();
    EXPECT_EQ(pins_asked_, 1);
    ASSERT_TRUE(settle([&] { return panel.pins().has_value(); }));
    EXPECT_EQ(panel.pins()->size(), 2u);
    EXPECT_EQ(pins_asked_, 1);
    // After the reply a new load asks again.
    panel.load_pins();
    EXPECT_EQ(pins_asked_, 2);
    // Waits for the load just started, so that the test does not end with it in progress.
    ASSERT_TRUE(settle([&] { return !panel.loading_pins(); }));
}

class DetailsRefusedTest : public DetailsEngineTest {
  protected:
    // The operations named here are refused with a code and a text. The others, loading the
    // members among them, work as usual, so the panel opens normally.
    DetailsRefusedTest()
        : DetailsEngineTest(
              {{"list_pins", {"internal", ""}},
               {"update_channel", {"forbidden", "Only members can change the topic."}},
               {"set_notify", {"invalid", "Not for this channel."}}}) {}
};

TEST_F(DetailsRefusedTest, RefusalsShowBesideWhatThePersonDid) {
    const auto general = named("general");
    auto& panel = open(general);
    ASSERT_TRUE(settle([&] { return panel.members().has_value(); }));
    // A copy from before the clicks, to compare with once the refusals have come in.
    const auto before = *state_of(general);
    // `act` does what the person does and `shown` reads the place where its error belongs, so one
    // loop can check different corners of the panel.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<std::optional<std::string>()> shown;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a topic",
         [&] {
             ASSERT_TRUE(panel.click("edit-topic"));
             panel.topic_editor()->setText("Spring plans");
             Q_EMIT panel.topic_editor()->returnPressed();
         },
         [&] { return panel.topic_error(); }, "Only members can change the topic."},
        {"a notification level", [&] { ASSERT_TRUE(panel.click("notify-2")); },
         [&] { return panel.notify_error(); }, "Not for this channel."},
        {"muting", [&] { ASSERT_TRUE(panel.click("mute")); }, [&] { return panel.notify_error(); },
         "Not for this channel."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        ASSERT_TRUE(settle([&] { return c.shown().has_value(); }));
        EXPECT_EQ(*c.shown(), c.text);
        EXPECT_FALSE(panel.error()) << "nothing shows under the members";
    }
    // The choices are back as they were, the typed topic still in its editor.
    EXPECT_TRUE(settle([&] {
        // A choice shows at once, before the server has answered, so a refusal has to undo it.
        // Level and mute are compared together because the two clicks changed one each.
        const auto now = state_of(general);
        return now && now->notify == before.notify && now->muted == before.muted;
    }));
    // The editor was opened by the first case and must have survived the two refusals after it.
    ASSERT_TRUE(panel.topic_editor());
    EXPECT_EQ(panel.topic_editor()->text(), "Spring plans");
}

TEST_F(DetailsRefusedTest, PinsThatDoNotLoadSayWhyAndAreAskedForAgainWhenReopened) {
    auto& panel = open(named("product-design"));
    panel.show_pins();
    ASSERT_TRUE(settle([&] { return !panel.loading_pins(); }));
    // Guards the front() calls that follow, which need at least one row.
    ASSERT_FALSE(panel.items().empty());
    EXPECT_EQ(panel.items().front().kind, K::PinsFailed);
    EXPECT_EQ(pins_asked_, 1);
    ASSERT_TRUE(panel.click("pins-back"));
    ASSERT_TRUE(panel.click("details-pins"));
    // A failed load leaves nothing to show, so opening the view again sends a second request, and
    // the loading row replaces the failure before that reply comes.
    EXPECT_EQ(pins_asked_, 2);
    EXPECT_EQ(panel.items().front().kind, K::PinsLoading);
    ASSERT_TRUE(settle([&] { return !panel.loading_pins(); }));
    EXPECT_EQ(panel.items().front().kind, K::PinsFailed);
}

TEST_F(DetailsEngineTest, ReloadsWhileOneRunsQueueOneMore) {
    auto& panel = open(named("general"));
    // Together with the load from open() that makes 21 requests for a reload while none has been
    // answered; they become two calls, the running one and one queued.
    for (int i = 0; i < 20; ++i) panel.reload();
    EXPECT_EQ(members_asked_, 1);
    // The queued load runs once the first has answered, and nothing after it.
    ASSERT_TRUE(settle([&] { return *answered_ == 2; }));
    // The answers were counted on the engine's side. Running the events lets the panel take the
    // last one before its members are read, and would bring out a third call if one were queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(members_asked_, 2);
    EXPECT_EQ(panel.members()->size(), 8u);
    // With nothing running, a reload asks at once.
    panel.reload();
    EXPECT_EQ(members_asked_, 3);
}

TEST_F(DetailsEngineTest, APinMadeElsewhereLoadsTheOpenPinsViewOnce) {
    const auto design = named("product-design");
    // Loads the channel's messages into the Store, where the test looks for one to pin.
    client_->open_channel(design);
    std::optional<model::Message> unpinned;
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        // The window may be absent or still loading; the lambda then returns false and settle
        // tries again.
        const auto w = store->windows.find(design);
        if (w == store->windows.end() || !w->second.loaded) return false;
        // The last match wins. The message must be confirmed, because the request below names it
        // to the server by its id.
        for (const auto& e : w->second.entries)
            if (!e.message().pinned && e.confirmed()) unpinned = e.message();
        return unpinned.has_value();
    }));
    auto& panel = open(design);
    panel.show_pins();
    ASSERT_TRUE(settle([&] { return panel.pins() && !panel.loading_pins(); }));
    ASSERT_EQ(panel.pins()->size(), 2u);
    EXPECT_EQ(pins_asked_, 1);

    // Pinned as another device would: once the server has answered, its event raises the count
    // and the pins the view asks for include the new one.
    bool answered = false;
    // Declared after `answered`, so it is destroyed first, before the flag that the reply's
    // callback writes to.
    QObject context;
    tamsel::ui::spawn(&context, *client_,
                      client_->request(rpc::op::PinMessage{design, unpinned->id, true}),
                      [&](const auto&) { answered = true; });
    // The reply and the event that raises the count are waited for together, so it does not matter
    // which comes first.
    ASSERT_TRUE(settle([&] { return answered && state_of(design)->pins == 3u; }));
    // The count is now 3 with 2 loaded, and 3 has not been asked for yet, so this render loads the
    // pins. The three renders after the reply find 3 against 3 and ask nothing.
    panel.rerender();
    EXPECT_EQ(pins_asked_, 2);
    ASSERT_TRUE(settle([&] { return panel.pins()->size() == 3u && !panel.loading_pins(); }));
    for (int i = 0; i < 3; ++i) panel.rerender();
    EXPECT_EQ(pins_asked_, 2);

    // Unpinning takes the row out at once; the counts agree again, nothing is asked.
    ASSERT_TRUE(panel.click("unpin-0"));
    // Checked without waiting: the row goes before the server has confirmed. The render that
    // follows must not mistake the change for one made elsewhere.
    EXPECT_EQ(panel.pins()->size(), 2u);
    panel.rerender();
    EXPECT_EQ(pins_asked_, 2);
}

TEST_F(DetailsEngineTest, NotificationChoicesAndTheMuteSwitch) {
    const auto general = named("general");
    auto& panel = open(general);
    // Each choice shows at once; the server's news of an earlier one may still pass over it on
    // the way, so each is read once that news is in.
    const auto shows = [&](NotifyLevel level, bool muted) {
        // Both values are compared each time, so muting must leave the level alone and unmuting
        // must bring back the same one.
        return settle([&] {
            const auto state = state_of(general);
            return state->notify == level && state->muted == muted;
        });
    };
    ASSERT_TRUE(panel.click("notify-0"));
    EXPECT_TRUE(shows(NotifyLevel::Everything, false));
    ASSERT_TRUE(panel.click("mute"));
    EXPECT_TRUE(shows(NotifyLevel::Everything, true));
    // The panel's own snapshot has to agree with the Store, not just the Store with the server.
    EXPECT_TRUE(panel.snapshot().state.muted);
    ASSERT_TRUE(panel.click("mute"));
    EXPECT_TRUE(shows(NotifyLevel::Everything, false));
    ASSERT_TRUE(panel.click("notify-2"));
    EXPECT_TRUE(shows(NotifyLevel::Nothing, false));
}

TEST_F(DetailsEngineTest, WithoutAConnectionTheTopicAndLeavingSaySo) {
    // Opened while the connection still works; the server goes away afterwards, under a panel
    // already on screen.
    auto& panel = open(named("random"));
    stop_server();
    // Waits until the client has noticed the loss, so that the calls below meet a client that
    // knows it is offline.
    ASSERT_TRUE(settle([&] { return client_->status() != tamsel_core::client::kConnected; }));
    ASSERT_TRUE(panel.click("edit-topic"));
    panel.topic_editor()->setText("Anything at all");
    Q_EMIT panel.topic_editor()->returnPressed();
    ASSERT_TRUE(settle([&] { return panel.topic_error().has_value(); }));
    // Without a connection there are no server words to show, so the panel's own sentence stands
    // in.
    EXPECT_EQ(*panel.topic_error(), d::kTopicFailed);
    EXPECT_FALSE(panel.error());

    ASSERT_TRUE(panel.click("leave"));
    EXPECT_TRUE(panel.confirming_leave());
    // The question is in view, whole.
    const auto targets = panel.targets();
    // `confirm` points into `targets`, which is why the list was kept in a local first.
    const auto* confirm = targets.find("leave-confirm");
    ASSERT_NE(confirm, nullptr);
    // QRect::bottom() is top + height - 1, one less than the true lower edge that a QRectF gives;
    // the 1 makes the two comparable.
    EXPECT_LE(confirm->rect.bottom(), panel.list().geometry().bottom() + 1);
    ASSERT_TRUE(panel.click("leave-confirm"));
    EXPECT_TRUE(panel.leaving());
    // "Leaving…" ignores further clicks.
    ASSERT_TRUE(panel.click("leave-confirm"));
    // The second click hits its row and returns true, but no second call is made while the first
    // one runs.
    EXPECT_EQ(leaves_, 1);
    ASSERT_TRUE(settle([&] { return !panel.leaving(); }));
    EXPECT_EQ(*panel.error(), d::kLeaveFailed);
    // After a failure the question stays open for another try, and no event has told the owner to
    // close the panel.
    EXPECT_TRUE(panel.confirming_leave());
    EXPECT_TRUE(events_.empty());
    ASSERT_TRUE(panel.click("leave-cancel"));
    EXPECT_FALSE(panel.confirming_leave());
}

TEST_F(DetailsEngineTest, ASavedTopicReachesTheStoreTrimmedAndBlankClearsIt) {
    const auto random = named("random");
    auto& panel = open(random);
    ASSERT_TRUE(panel.click("edit-topic"));
    panel.topic_editor()->setText("  Launch week  ");
    Q_EMIT panel.topic_editor()->returnPressed();
    // An error ends the wait too, so a refused save fails on the next check instead of running
    // into the time limit. On success both the trimmed text in the Store and the closed editor are
    // required.
    ASSERT_TRUE(settle([&] {
        return panel.topic_error().has_value() ||
               (state_of(random)->channel.topic == "Launch week" && !panel.topic_editor());
    }));
    EXPECT_FALSE(panel.topic_error());
    ASSERT_TRUE(panel.click("edit-topic"));
    panel.topic_editor()->setText("   ");
    Q_EMIT panel.topic_editor()->returnPressed();
    // An empty topic in the Store shows that the blank text was sent as a change and not ignored.
    ASSERT_TRUE(settle([&] { return state_of(random)->channel.topic.empty(); }));
    EXPECT_FALSE(panel.topic_error());
}

TEST_F(DetailsEngineTest, LeavingTheSelectedChannelClosesThePanelAndSelectsTheDefault) {
    // A whole session on the same engine, with the application's own views. It is local to the
    // test and so is gone before the fixture shuts the engine down.
    s::Session session(*client_, tamsel::app::view_factory());
    const auto random = named("random");
    session.select(random);
    session.open_details(random);
    ASSERT_TRUE(session.details);
    // The session holds its details view by a general type; the cast reaches the concrete handle,
    // and through it the panel to click on.
    auto* handle = dynamic_cast<d::DetailsHandle*>(session.details.get());
    ASSERT_NE(handle, nullptr);
    auto* panel = handle->panel();
    ASSERT_TRUE(panel->click("leave"));
    ASSERT_TRUE(panel->click("leave-confirm"));
    // The order of the two conditions matters: once the session has dropped its details, `panel`
    // may no longer exist, and the short circuit keeps error() from being called on it.
    ASSERT_TRUE(settle([&] { return !session.details || panel->error().has_value(); }));
    EXPECT_FALSE(session.details);
    EXPECT_FALSE(state_of(random));
    // The session must end up on some channel, and on a different one from the channel just left.
    ASSERT_TRUE(session.current);
    EXPECT_NE(*session.current, random);
}

}  // namespace details_test
}  // namespace app_testing

// The sidebar: its rows, tones and counts built from a small hand-made Store, and the painted
// view over the real engine, the development server and a Session, clicked through its hit
// targets.

#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include "app_fixture.hpp"
#include "session/session.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "testing/stub_views.hpp"
#include "ui/sidebar/model.hpp"
#include "ui/sidebar/sidebar_view.hpp"

namespace app_testing {
namespace sidebar_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace sb = tamsel::ui::sidebar;
namespace ov = tamsel::ui::overlay;
using tamsel_core::store::Store;

// A fixed present, so that the ends of statuses and pauses can be placed just before or after it
// without reading a clock.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The number fills the first byte of a channel id but the second byte of a user id, so cid(1) and
// uid(1) never share the same bytes.
ids::ChannelId cid(std::uint8_t n) {
    return ids::ChannelId(ids::UuidBytes{n});
}
ids::UserId uid(std::uint8_t n) {
    return ids::UserId(ids::UuidBytes{0, n});
}

model::User person(std::uint8_t n, std::string name) {
    model::User u;
    u.id = uid(n);
    u.name = std::move(name);
    return u;
}

model::ChannelState channel(std::uint8_t n, std::string name, std::uint32_t unread = 0,
                            std::uint32_t mentions = 0, bool muted = false) {
    model::ChannelState s;
    s.channel.id = cid(n);
    s.channel.kind = model::ChannelKind::Public;
    s.channel.name = std::move(name);
    s.unread = unread;
    s.mentions = mentions;
    s.muted = muted;
    return s;
}

// More than two members make a group; two, one or none make a Dm. The count is taken before the
// vector is moved into the channel.
model::ChannelState direct(std::uint8_t n, std::vector<ids::UserId> members,
                           std::uint32_t unread = 0, std::uint32_t mentions = 0,
                           bool muted = false) {
    model::ChannelState s = channel(n, "", unread, mentions, muted);
    s.channel.kind = members.size() > 2 ? model::ChannelKind::Group : model::ChannelKind::Dm;
    s.channel.members = std::move(members);
    return s;
}

// User 2 is always known and user 1 only together with `me`. Tests use uid(9) for a member whom
// the store doesn't know. `me` is stored twice, in store.me and in users, so changing one copy
// later leaves the other as it was.
Store store_with(std::vector<model::ChannelState> states, bool with_me = true) {
    Store store;
    if (with_me) {
        store.me = person(1, "Ana Lima");
        store.users[store.me->id] = *store.me;
    }
    store.users[uid(2)] = person(2, "Ben Ortiz");
    store.workspace = "Tamsel Dev";
    for (auto& s : states) store.channels.upsert(std::move(s));
    return store;
}

sb::Inputs inputs() {
    sb::Inputs in;
    in.now = kNow;
    return in;
}

// The pointer leads into the model's own rows, so it is good only while that model lives. With a
// model built inside the same expression, it must be used before that expression ends. Null means
// that the model has no such row.
const sb::Row* row(const sb::Model& m, const QString& id) {
    for (const auto& r : m.rows)
        if (r.id == id) return &r;
    return nullptr;
}
QString ch(std::uint8_t n) {
    return QStringLiteral("ch-") + QString::fromStdString(cid(n).to_string());
}
QString dm(std::uint8_t n) {
    return QStringLiteral("dm-") + QString::fromStdString(cid(n).to_string());
}
std::vector<QString> ids_of(const sb::Model& m) {
    std::vector<QString> out;
    for (const auto& r : m.rows) out.push_back(r.id);
    return out;
}
// A missing badge and a badge of zero both give an empty string, so the tables below needn't tell
// them apart.
QString badge_text(const sb::Row& r) {
    return r.badge && *r.badge > 0 ? sb::count_label(*r.badge) : QString();
}

// Each case is built alone in its own store. A channel's badge counts mentions while a direct
// conversation's counts unread messages: 7 unread and no mention leave channel 6 without a badge,
// yet 3 unread give conversation 9 a "3".
TEST(SidebarModel, TonesBadgesAndOpacity) {
    struct Case {
        model::ChannelState state;
        QString id;
        sb::Tone tone;
        QString badge;
        bool muted_mark;
        double opacity;
    };
    // Muting fades the row to 0.6 whatever its counts, and plain unread then leaves the tone
    // normal. A mention breaks through: muted channel 5 shows its 2 mentions, and muted
    // conversation 10 shows all 3 unread messages, not its 1 mention. The label changes between 99
    // and 100, and the largest 32-bit count must not wrap.
    const std::vector<Case> cases = {
        {channel(1, "a", 100, 100), ch(1), sb::Tone::Unread, "99+", false, 1},
        {channel(2, "b", 99, 99), ch(2), sb::Tone::Unread, "99", false, 1},
        {channel(3, "c", 0xFFFFFFFFu, 0xFFFFFFFFu), ch(3), sb::Tone::Unread, "99+", false, 1},
        {channel(4, "d", 7, 0, true), ch(4), sb::Tone::Normal, "", true, 0.6},
        {channel(5, "e", 7, 2, true), ch(5), sb::Tone::Unread, "2", true, 0.6},
        {channel(6, "f", 7, 0), ch(6), sb::Tone::Unread, "", false, 1},
        {channel(7, "g"), ch(7), sb::Tone::Normal, "", false, 1},
        {direct(8, {uid(1), uid(2)}, 3, 0, true), dm(8), sb::Tone::Normal, "", true, 0.6},
        {direct(9, {uid(1), uid(2)}, 3, 0), dm(9), sb::Tone::Unread, "3", false, 1},
        {direct(10, {uid(1), uid(2)}, 3, 1, true), dm(10), sb::Tone::Unread, "3", true, 0.6},
    };
    for (const auto& c : cases) {
        const auto m = sb::build(store_with({c.state}), inputs());
        const auto* r = row(m, c.id);
        ASSERT_NE(r, nullptr) << c.id.toStdString();
        EXPECT_EQ(r->tone, c.tone) << c.id.toStdString();
        EXPECT_EQ(badge_text(*r), c.badge) << c.id.toStdString();
        EXPECT_EQ(r->muted_mark, c.muted_mark) << c.id.toStdString();
        EXPECT_DOUBLE_EQ(r->opacity, c.opacity) << c.id.toStdString();
    }
}

TEST(SidebarModel, NavigationCountsAndTheDraftsPill) {
    Store store = store_with({});
    // The read items (110 to 119) and the done ones (0 to 3) don't overlap, so 120 - 10 - 4 = 106
    // count for the inbox. Odd numbers are threads: 60 of them, less 5 read and 2 done, leave 53.
    for (int i = 0; i < 120; ++i) {
        model::InboxItem item;
        item.key = std::to_string(i);
        item.kind = i % 2 ? model::InboxKind::Thread : model::InboxKind::Mention;
        item.read = i >= 110;  // ten read, five of them threads
        item.done = i < 4;     // four done, two of them threads
        store.inbox.push_back(item);
    }
    // Every key is different, so the map ends with 1234 entries. The pill must carry that whole
    // number, where a badge label would stop at "99+".
    for (int i = 0; i < 1234; ++i) store.drafts[std::string("d").append(std::to_string(i))] = {};
    const auto m = sb::build(store, inputs());
    EXPECT_EQ(badge_text(*row(m, "inbox")), "99+");
    EXPECT_EQ(*row(m, "inbox")->badge, 106u);
    EXPECT_EQ(*row(m, "threads")->badge, 53u);
    EXPECT_EQ(row(m, "threads")->tone, sb::Tone::Unread);
    EXPECT_EQ(badge_text(*row(m, "later")), "");
    EXPECT_EQ(row(m, "later")->tone, sb::Tone::Normal);
    const auto* drafts = row(m, "drafts");
    EXPECT_EQ(badge_text(*drafts), "");
    ASSERT_TRUE(drafts->pill);
    // The count sits in the pill and the badge text stays empty, so drafts can't be taken for
    // unread messages.
    EXPECT_EQ(*drafts->pill, 1234u);
    // Drafts never read as unread, however many there are.
    EXPECT_EQ(drafts->tone, sb::Tone::Normal);
    EXPECT_EQ(drafts->icon_tone, sb::IconTone::Muted);
}

TEST(SidebarModel, ChannelsSortByTheirBytesAndArchivedShowOnlyWhileOpen) {
    auto archived = channel(4, "old");
    archived.channel.archived = true;
    auto in = inputs();
    Store store = store_with({channel(1, "beta"), channel(2, "Zeta"), channel(3, "alpha"), archived,
                              direct(5, {uid(1), uid(2)})});
    // By bytes the capital in "Zeta" (2) sorts before "alpha" (3) and "beta" (1). The list also
    // fixes the frame around them: five navigation rows first, then each section as its header,
    // its conversations and its closing action row. Archived channel 4 is absent, since it isn't
    // open yet.
    const std::vector<QString> expected = {
        "inbox", "threads", "later",        "drafts",     "people", "sec-channels", ch(2),
        ch(3),   ch(1),     "add-channels", "sec-direct", dm(5),    "new-message"};
    EXPECT_EQ(ids_of(sb::build(store, in)), expected);
    // Opening the archived channel is the only change between the two builds, so its row appears
    // for that reason alone.
    in.current = cid(4);
    const auto m = sb::build(store, in);
    ASSERT_NE(row(m, ch(4)), nullptr);
    EXPECT_EQ(row(m, ch(4))->tone, sb::Tone::Current);
    EXPECT_EQ(ch(4).size(), 39);  // "ch-" and the 36-character id
}

TEST(SidebarModel, CollapsedSectionsKeepUnreadAndTheOpenConversation) {
    Store store = store_with({channel(1, "quiet"), channel(2, "busy", 4), channel(3, "open"),
                              direct(4, {uid(1), uid(2)}), direct(5, {uid(1), uid(2)}, 1)});
    auto in = inputs();
    // Only the channels are collapsed, so the direct section works as the control: its header
    // stays expanded and its "new-message" row stays, while "add-channels" goes away with its
    // section.
    in.collapsed = {sb::Section::Channels};
    in.current = cid(3);
    auto m = sb::build(store, in);
    EXPECT_TRUE(row(m, "sec-channels")->collapsed);
    EXPECT_FALSE(row(m, "sec-direct")->collapsed);
    EXPECT_EQ(row(m, ch(1)), nullptr);
    EXPECT_NE(row(m, ch(2)), nullptr);
    EXPECT_NE(row(m, ch(3)), nullptr);  // open, though read
    EXPECT_EQ(row(m, "add-channels"), nullptr);
    EXPECT_NE(row(m, "new-message"), nullptr);

    // Another conversation opened: the read channel leaves the collapsed section.
    in.current = cid(4);
    m = sb::build(store, in);
    EXPECT_EQ(row(m, ch(3)), nullptr);

    // Both collapsed and nothing unread: the navigation rows, the headers and the open row.
    Store calm = store_with({channel(1, "quiet"), direct(4, {uid(1), uid(2)})});
    in.collapsed = {sb::Section::Channels, sb::Section::Direct};
    // With no conversation open, nothing is left to keep a row in either section. Setting the
    // current one to 4 afterwards must add exactly one row, below the direct header.
    in.current.reset();
    const std::vector<QString> bare = {"inbox",  "threads",      "later",     "drafts",
                                       "people", "sec-channels", "sec-direct"};
    EXPECT_EQ(ids_of(sb::build(calm, in)), bare);
    in.current = cid(4);
    auto with_open = bare;
    with_open.push_back(dm(4));
    EXPECT_EQ(ids_of(sb::build(calm, in)), with_open);
}

TEST(SidebarModel, NoRowIsCurrentWhileAListFillsTheMainArea) {
    Store store = store_with({channel(1, "general")});
    auto in = inputs();
    in.current = cid(1);
    EXPECT_EQ(row(sb::build(store, in), ch(1))->tone, sb::Tone::Current);
    // The current conversation stays set while the list is shown, so the model must give the list
    // precedence rather than rely on `current` being cleared. Tab 2 is the "later" row.
    in.home_shown = true;
    in.home_tab = 2;
    auto m = sb::build(store, in);
    EXPECT_EQ(row(m, ch(1))->tone, sb::Tone::Normal);
    EXPECT_EQ(row(m, "later")->tone, sb::Tone::Current);
    EXPECT_EQ(row(m, "inbox")->tone, sb::Tone::Normal);
    // A collapsed section hides the read conversation, open or not.
    in.collapsed = {sb::Section::Channels};
    // This is the opposite of the collapsed test above: being current keeps a read channel visible
    // only while the conversation itself fills the main area.
    EXPECT_EQ(row(sb::build(store, in), ch(1)), nullptr);
    in = inputs();
    in.current = cid(1);
    in.directory_shown = true;
    m = sb::build(store, in);
    EXPECT_EQ(row(m, "people")->tone, sb::Tone::Current);
    EXPECT_EQ(row(m, ch(1))->tone, sb::Tone::Normal);
}

TEST(SidebarModel, DirectRowsLeadingLabelAndTrailing) {
    auto ben = person(2, "Ben Ortiz");
    ben.status_emoji = "\U0001F4C5";
    Store store = store_with({direct(1, {uid(1), uid(2)}, 0, 0, true),  // muted, partner has status
                              direct(2, {uid(1), uid(9)}),              // partner unknown
                              direct(3, {uid(1)}),                      // with oneself
                              direct(4, {uid(1), uid(2), uid(1)})});    // a group of only me
    // With a single member direct() would have made a Dm, so the group is built with three entries
    // and cut down to `me` afterwards. The count on the row leaves `me` out, which is why 0 is
    // expected below.
    store.channels.find(cid(4))->channel.members = {uid(1)};
    store.channels.find(cid(4))->channel.kind = model::ChannelKind::Group;
    store.users[uid(2)] = ben;
    const auto m = sb::build(store, inputs());

    const auto* muted = row(m, dm(1));
    ASSERT_TRUE(muted->emoji);
    EXPECT_EQ(muted->emoji->text, QStringLiteral("\U0001F4C5"));
    EXPECT_FALSE(muted->muted_mark);  // the status wins the one trailing place

    const auto* unknown = row(m, dm(2));
    EXPECT_EQ(unknown->label, "Someone");
    EXPECT_EQ(unknown->leading, sb::Leading::Avatar);
    EXPECT_FALSE(unknown->person);
    // The id of the unknown member is still passed on, though there is no person to go with it and
    // the label falls back to "Someone".
    EXPECT_EQ(unknown->person_id, uid(9));

    const auto* self = row(m, dm(3));
    EXPECT_EQ(self->leading, sb::Leading::Avatar);
    EXPECT_EQ(self->person_id, uid(1));

    const auto* group = row(m, dm(4));
    EXPECT_EQ(group->leading, sb::Leading::Group);
    EXPECT_EQ(group->group_count, 0u);

    // An ended status is no status.
    ben.status_until = kNow - 1;
    // The store holds its own copy of the person, so the changed one has to be stored again before
    // the next build. With the status over, the trailing place is free and the muted mark returns.
    store.users[uid(2)] = ben;
    const auto ended = sb::build(store, inputs());
    EXPECT_FALSE(row(ended, dm(1))->emoji);
    EXPECT_TRUE(row(ended, dm(1))->muted_mark);

    // While `me` is unknown: no footer, and the conversation with oneself has an empty box.
    Store anonymous = store_with({direct(3, {})}, false);
    const auto none = sb::build(anonymous, inputs());
    EXPECT_FALSE(none.me);
    EXPECT_EQ(row(none, dm(3))->leading, sb::Leading::Empty);
}

TEST(SidebarModel, ADirectRowsPauseFollowsTheModelsTime) {
    // The moon on the partner's avatar is the row's own, so that the row repaints when the pause
    // ends although the person did not change.
    auto ben = person(2, "Ben Ortiz");
    // The pause ends 60,000 after kNow. The store stays untouched between the builds and only the
    // inputs' time moves to 60,001 after it, so the moon must be worked out from that time, not
    // from a change to the person.
    ben.dnd_until = kNow + 60'000;
    Store store = store_with({direct(1, {uid(1), uid(2)}), direct(2, {uid(1), uid(9)})});
    store.users[uid(2)] = ben;
    auto in = inputs();
    EXPECT_TRUE(row(sb::build(store, in), dm(1))->dnd);
    EXPECT_FALSE(row(sb::build(store, in), dm(2))->dnd);  // unknown: no moon
    in.now = kNow + 60'001;
    EXPECT_FALSE(row(sb::build(store, in), dm(1))->dnd);
}

TEST(SidebarModel, NamesBecomeOnePlainLine) {
    // A newline, a tab and the control byte \x01 each become one space, hence the two spaces
    // before "!". The right-to-left override U+202E is dropped without leaving a space, while the
    // line separator U+2028 becomes one.
    Store store = store_with({channel(1, "bad\nname\t\x01!"), channel(2, std::string(300, 'x')),
                              channel(3, "ops\u202Egnp.exe\u2028x")});
    const auto m = sb::build(store, inputs());
    EXPECT_EQ(row(m, ch(1))->label, QStringLiteral("bad name  !"));
    EXPECT_EQ(row(m, ch(3))->label, QStringLiteral("opsgnp.exe x"));
    EXPECT_EQ(row(m, ch(2))->label.size(), 300);  // elided when drawn
}

TEST(SidebarModel, MeCardSubtitle) {
    struct Case {
        std::uint8_t status;
        std::string text, emoji;
        std::optional<std::int64_t> until, dnd_until;
        sb::Subtitle subtitle;
        QString line;
    };
    // The cases fix an order of precedence. The connection comes first: statuses 0 and 2 hide even
    // "Lunch" behind "Reconnecting…", and 3 says signed out. With status 1, a running pause beats
    // the status text, and a status counts only until its end: kNow - 1 is over, kNow + 1 still
    // shows. An emoji alone is a status with an empty line.
    const std::vector<Case> cases = {
        {0, "Lunch", "", {}, {}, sb::Subtitle::Reconnecting, "Reconnecting…"},
        {2, "", "", {}, {}, sb::Subtitle::Reconnecting, "Reconnecting…"},
        {3, "", "", {}, {}, sb::Subtitle::SignedOut, "Signed out"},
        {1, "Lunch", "", {}, kNow + 3'600'000, sb::Subtitle::Paused, ""},
        {1, "", "", {}, {}, sb::Subtitle::SetStatus, "Set a status"},
        {1, "Lunch", "", kNow - 1, {}, sb::Subtitle::SetStatus, "Set a status"},
        {1, "Lunch", "", kNow + 1, {}, sb::Subtitle::Status, "Lunch"},
        {1, "", "\U0001F4C5", {}, {}, sb::Subtitle::Status, ""},
    };
    for (const auto& c : cases) {
        Store store = store_with({});
        store.me->status_text = c.text;
        store.me->status_emoji = c.emoji;
        store.me->status_until = c.until;
        store.me->dnd_until = c.dnd_until;
        auto in = inputs();
        in.status = c.status;
        const auto m = sb::build(store, in);
        ASSERT_TRUE(m.me);
        EXPECT_EQ(m.me->subtitle, c.subtitle) << int(c.status) << c.text;
        // The paused line goes on with the end of the pause, so only its beginning is compared and
        // the table leaves its line empty.
        if (c.subtitle == sb::Subtitle::Paused)
            EXPECT_TRUE(m.me->text.startsWith("Paused until ")) << m.me->text.toStdString();
        else
            EXPECT_EQ(m.me->text, c.line) << int(c.status) << c.text;
        EXPECT_EQ(m.me->emoji.has_value(), !c.emoji.empty() && c.status == 1);
    }
}

// The painted view over a Session of the development server's first person.
class SidebarViewTest : public AppTest {
  protected:
    // Builds from the bottom up: server, client, session, view. The session takes the client by
    // reference and the view takes the session's raw pointer, so each must exist before the next
    // one.
    SidebarViewTest() {
        server();
        const auto stored_session = stored();
        client_ = tamsel_core::client::Client::start_with_cache(
            stored_session.server, stored_session.token, std::nullopt, quick());
        // Tests look up `me` and the channels straight away, so the client must have loaded both,
        // not merely connected. A fatal assertion can't be used in a constructor, so a failure
        // here is recorded and the set-up carries on.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        session_ =
            std::make_unique<tamsel::session::Session>(*client_, tamsel::session::stub_factory());
        view_ = std::make_unique<sb::SidebarView>(session_.get());
        view_->resize(sb::kColumnWidth, 900);
        view_->show();
        // Handles the events that showing the view has queued before a test asks for hit targets
        // or sends the mouse anywhere.
        QCoreApplication::processEvents();
    }
    // Takes things down in the opposite order, so that nothing still uses the client when it shuts
    // down. One test destroys the session itself; resetting the empty pointer again does nothing.
    ~SidebarViewTest() override {
        view_.reset();
        session_.reset();
        client_->shutdown();
    }

    // Takes the first match in the store's order. Without a match the test is marked as failed and
    // goes on with a default id.
    ids::ChannelId first(model::ChannelKind kind) {
        const auto store = client_->store();
        for (const auto& s : store->channels)
            if (s.channel.kind == kind) return s.channel.id;
        ADD_FAILURE() << "no conversation of that kind";
        return {};
    }

    // The hit target's rectangle is in the view's coordinates. An unknown id fails the test but
    // still returns the point (0, 0), so the caller's click then lands in the view's top left
    // corner.
    QPoint centre_of(const QString& id) {
        const auto* target = view_->hits().find(id);
        EXPECT_NE(target, nullptr) << id.toStdString();
        return target ? target->rect.center().toPoint() : QPoint();
    }
    // The widget under the point, and the point in its coordinates.
    std::pair<QWidget*, QPoint> under(QPoint p) {
        // childAt() gives null where no child lies under the point, and the view itself then takes
        // the event. Qt expects mouse positions relative to the widget that receives them, hence
        // the mapping.
        QWidget* w = view_->childAt(p);
        if (!w) w = view_.get();
        return {w, w->mapFrom(view_.get(), p)};
    }
    void click(const QString& id) {
        const auto [w, p] = under(centre_of(id));
        QTest::mouseClick(w, Qt::LeftButton, {}, p);
    }
    // Sends the move directly to the widget without moving the real pointer. It is delivered
    // before sendEvent() returns, so the event can live on the stack.
    void hover(QPoint at) {
        const auto [w, p] = under(at);
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
    // Points into the session's current overlay, so it must be fetched again after every click or
    // dismissal. Null means that none is open.
    const ov::OverlayKind* overlay() const {
        return session_->overlay ? &session_->overlay->kind : nullptr;
    }

    std::optional<tamsel_core::client::Client> client_;
    std::unique_ptr<tamsel::session::Session> session_;
    std::unique_ptr<sb::SidebarView> view_;
};

TEST_F(SidebarViewTest, ClickTable) {
    auto& s = *session_;
    // The number is the tab which the home list must report once the row has been clicked.
    const std::vector<std::pair<QString, tamsel::session::HomeTab>> tabs = {
        {"inbox", 0}, {"threads", 1}, {"later", 2}, {"drafts", 3}};
    for (const auto& [id, tab] : tabs) {
        click(id);
        ASSERT_TRUE(s.home_shown && s.home) << id.toStdString();
        EXPECT_EQ(s.home->tab(), tab) << id.toStdString();
    }
    click("people");
    EXPECT_TRUE(s.directory_shown);

    const auto public_channel = first(model::ChannelKind::Public);
    click(QStringLiteral("ch-") + QString::fromStdString(public_channel.to_string()));
    EXPECT_EQ(s.current, public_channel);
    // Choosing a conversation must also close the directory that the click on "people" opened.
    EXPECT_FALSE(s.directory_shown);
    const auto dm_channel = first(model::ChannelKind::Dm);
    click(QStringLiteral("dm-") + QString::fromStdString(dm_channel.to_string()));
    EXPECT_EQ(s.current, dm_channel);

    const std::vector<std::pair<QString, ov::OverlayKind>> shows = {
        {"add-channels", ov::kind::BrowseChannels{}},
        {"sec-channels-add", ov::kind::BrowseChannels{}},
        {"new-message", ov::kind::NewMessage{}},
        {"sec-direct-add", ov::kind::NewMessage{}},
        {"compose", ov::kind::NewMessage{}},
        {"me-card", ov::kind::SetStatus{}},
    };
    for (const auto& [id, kind] : shows) {
        // Each element starts with no overlay open, so one left over from the element before can't
        // satisfy the check.
        s.dismiss_overlay();
        click(id);
        ASSERT_NE(overlay(), nullptr) << id.toStdString();
        EXPECT_EQ(*overlay(), kind) << id.toStdString();
        // The same element again shows a fresh one instead of closing it.
        click(id);
        ASSERT_NE(overlay(), nullptr) << id.toStdString();
    }
    // The "+" buttons opened overlays without collapsing their sections.
    EXPECT_TRUE(s.collapsed.empty());

    s.dismiss_overlay();
    click("jump-to");
    ASSERT_NE(overlay(), nullptr);
    EXPECT_EQ(*overlay(), ov::OverlayKind(ov::kind::CommandBar{}));
    // Unlike the elements in the table, this one toggles: a second click closes what the first one
    // opened.
    click("jump-to");
    EXPECT_EQ(overlay(), nullptr);
}

TEST_F(SidebarViewTest, HeadersCollapseAndExpand) {
    auto& s = *session_;
    ASSERT_NE(view_->hits().find("add-channels"), nullptr);
    click("sec-channels");
    EXPECT_EQ(s.collapsed, (std::unordered_set<sb::Section>{sb::Section::Channels}));
    EXPECT_EQ(view_->hits().find("add-channels"), nullptr);
    // Rows 0 to 4 are the navigation rows, so row 5 is the channels header while it stays directly
    // below them.
    EXPECT_TRUE(view_->model().rows[5].collapsed);
    click("sec-direct");
    EXPECT_EQ(view_->hits().find("new-message"), nullptr);
    click("sec-channels");
    click("sec-direct");
    EXPECT_TRUE(s.collapsed.empty());
    EXPECT_NE(view_->hits().find("add-channels"), nullptr);
    EXPECT_NE(view_->hits().find("new-message"), nullptr);
}

// The same small rectangle is grabbed three times: with the pointer elsewhere, over the header,
// and elsewhere again. The first and last pictures must be identical, so the button leaves nothing
// behind.
TEST_F(SidebarViewTest, ThePlusButtonShowsOnlyWhileTheHeaderIsHovered) {
    const QRect button = view_->hits().find("sec-channels-add")->rect.toRect();
    hover(centre_of("inbox"));
    const QImage before = view_->grab(button).toImage();
    // The point is 60 pixels left of the header's centre. The next check makes sure that it still
    // counts as hovering the header's group; otherwise equal pictures would say nothing about the
    // button.
    hover(centre_of("sec-channels") - QPoint(60, 0));
    EXPECT_TRUE(view_->hovered().contains("sec-channels-group"));
    const QImage during = view_->grab(button).toImage();
    EXPECT_NE(before, during);
    // Hovering the header shows no other header's button.
    hover(centre_of("inbox"));
    EXPECT_EQ(view_->grab(button).toImage(), before);
}

TEST_F(SidebarViewTest, CursorsFollowTheElements) {
    EXPECT_EQ(view_->hits().find("inbox")->cursor, Qt::PointingHandCursor);
    EXPECT_EQ(view_->hits().find("sec-direct")->cursor, Qt::PointingHandCursor);
    const auto public_channel = first(model::ChannelKind::Public);
    const auto id = QStringLiteral("ch-") + QString::fromStdString(public_channel.to_string());
    // Conversation rows keep the plain arrow, while navigation rows and headers show the hand. The
    // hit target only records the cursor, so the checks below also move the mouse and read the
    // cursor of the widget beneath it.
    EXPECT_EQ(view_->hits().find(id)->cursor, Qt::ArrowCursor);
    hover(centre_of(id));
    EXPECT_EQ(view_->childAt(centre_of(id))->cursor().shape(), Qt::ArrowCursor);
    hover(centre_of("people"));
    EXPECT_EQ(view_->childAt(centre_of("people"))->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(SidebarViewTest, TheUpdateCardOpensOnlyWebLinks) {
    EXPECT_EQ(view_->hits().find("update-card"), nullptr);
    // The card exists only once a release is set. handed_ gathers what is passed to the desktop,
    // so its size tells whether a click opened anything.
    view_->set_release(tamsel_core::account::AppRelease{"2.4.0", 311, "https://tamsel.test/get"});
    click("update-card");
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].request, tamsel::platform::desktop::Request::Browse);
    EXPECT_EQ(handed_[0].url, "https://tamsel.test/get");

    for (const auto& [url, scheme] : std::vector<std::pair<std::string, std::string>>{
             {"javascript:alert(1)", "javascript"}, {"file:///etc/passwd", "file"}}) {
        // A new capture for each link, made before the click, so a refusal logged for one link
        // can't pass for the other's.
        tamsel_testing::LogCapture log;
        view_->set_release(tamsel_core::account::AppRelease{"2.4.0", 311, url});
        click("update-card");
        EXPECT_TRUE(log.contains({"refusing to open a link", scheme})) << url;
    }
    // Still the one request from the web link: neither of the other two schemes reached the
    // desktop.
    EXPECT_EQ(handed_.size(), 1u);
}

// Gathers what a widget and the widgets inside it paint, in the widget's coordinates.
class PaintedRegion : public QObject {
  public:
    explicit PaintedRegion(QWidget* root) : root_(root) {
        root->installEventFilter(this);
        // Only widgets that exist now are watched; painting by a child added later would go
        // unrecorded.
        for (auto* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
    }
    QRegion region;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            // A paint event gives its region in the painted widget's own coordinates, so it is
            // moved into the root's before being added. Regions pile up over all events, and
            // overlaps merge.
            region += static_cast<QPaintEvent*>(event)->region().translated(
                widget->mapTo(root_, QPoint(0, 0)));
        }
        // Returning false lets the event go on to the widget, so watching doesn't stop the
        // painting.
        return false;
    }

  private:
    QWidget* root_;
};

TEST_F(SidebarViewTest, ASelectionRepaintsOnlyTheRowsItChanges) {
    auto& s = *session_;
    // Nothing unread: visiting a conversation changes no count. The read marks reach the
    // server after a pause, and its news of the inbox items read by them comes later still.
    s.mark_all_read();
    // A count that changed later would repaint a row the selection had nothing to do with. Unread
    // inbox items that belong to a thread are not waited for.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.unread != 0 || state.mentions != 0) return false;
        for (const auto& item : store->inbox)
            if (!item.read && !item.done && !item.thread_root) return false;
        return true;
    }));
    std::vector<ids::ChannelId> publics;
    {
        const auto store = client_->store();
        // Muted channels are left out; the test then switches between the first two that remain.
        for (const auto& state : store->channels)
            if (state.channel.kind == model::ChannelKind::Public && !state.muted)
                publics.push_back(state.channel.id);
    }
    ASSERT_GE(publics.size(), 2u);
    // Looks the index up afresh on each call, because a row's place is known only from the present
    // model. A missing row fails the test and yields 0.
    const auto row_of = [&](const ids::ChannelId& channel) {
        const auto id = QStringLiteral("ch-") + QString::fromStdString(channel.to_string());
        const auto& rows = view_->model().rows;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id) return static_cast<int>(i);
        ADD_FAILURE() << "no row " << id.toStdString();
        return 0;
    };
    const auto current = [&](const ids::ChannelId& channel) {
        return view_->model().rows[static_cast<std::size_t>(row_of(channel))].tone ==
               sb::Tone::Current;
    };
    // The row's rectangle is relative to the list's viewport, and PaintedRegion records in the
    // view's coordinates, so it is moved there for comparison.
    const auto area_of = [&](int index) {
        return view_->list().row_rect(index).translated(
            view_->list().viewport()->mapTo(view_.get(), QPoint(0, 0)));
    };
    s.select(publics[0]);
    ASSERT_TRUE(settle([&] {
        QCoreApplication::processEvents();
        return current(publics[0]);
    }));
    // Lets repaints left from the first selection run before recording starts, since they would
    // otherwise count as painted by the next one.
    QCoreApplication::processEvents();

    // Goes there and back, so each of the two rows both gains and loses the highlight.
    for (const auto& [from, to] :
         {std::pair(publics[0], publics[1]), std::pair(publics[1], publics[0])}) {
        PaintedRegion painted(view_.get());
        s.select(to);
        ASSERT_TRUE(current(to));
        ASSERT_FALSE(current(from));
        const QRegion rows = QRegion(area_of(row_of(from))) + QRegion(area_of(row_of(to)));
        // Together with the next check this demands an exact match: first wait until both rows are
        // fully painted, then require that nothing outside them was.
        ASSERT_TRUE(settle([&] { return rows.subtracted(painted.region).isEmpty(); }));
        EXPECT_TRUE(painted.region.subtracted(rows).isEmpty())
            << "painted " << painted.region.boundingRect().height() << " px high";
        // What shows on screen is what a new sidebar paints, once the repaints that a change
        // arriving meanwhile asks for have run.
        sb::SidebarView fresh(session_.get());
        fresh.resize(view_->size());
        // Both pictures are converted to one pixel format, so that they can differ only in what
        // they show.
        QImage shown, drawn;
        EXPECT_TRUE(settle([&] {
            QCoreApplication::processEvents();
            // Reads the pixels already on the screen. Grabbing the view itself would paint it anew
            // and hide a row that had missed its repaint.
            shown = view_->screen()
                        ->grabWindow(view_->winId())
                        .toImage()
                        .convertToFormat(QImage::Format_RGB32);
            drawn = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
            return shown == drawn;
        }));
        EXPECT_EQ(shown, drawn);
    }
}

TEST_F(SidebarViewTest, AClickAfterTheSessionHasGoneDoesNothing) {
    const auto id = QStringLiteral("ch-") +
                    QString::fromStdString(first(model::ChannelKind::Public).to_string());
    // The point is taken while the session still exists, so that the click goes where a live row
    // was.
    const QPoint row = centre_of(id);
    // This reverses the order of the fixture's destructor: the session goes first, while the view
    // that was given its raw pointer stays open and still receives clicks.
    session_.reset();
    const auto [w, p] = under(row);
    QTest::mouseClick(w, Qt::LeftButton, {}, p);
    // The view keeps what it showed and asks nothing of the gone session.
    EXPECT_NE(view_->hits().find(id), nullptr);
}

}  // namespace sidebar_test
}  // namespace app_testing

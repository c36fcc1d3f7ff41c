// The conversation header and the bookmark shelf: what they show for each kind of conversation,
// the events their controls emit, and where a bookmark's link goes.

#include <cmath>

#include <QFontMetricsF>
#include <QTest>

#include "app/links.hpp"
#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "ui/clock/clock.hpp"
#include "ui/conversation/header.hpp"
#include "ui/conversation/shelf.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/permalink/permalink.hpp"

namespace app_testing {
namespace conversation_header_test {

namespace ch = tamsel::ui::conversation_header;
namespace ce = tamsel::session::conversation_event;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace clock = tamsel::ui::clock;
using tamsel::session::ConversationEvent;
using tamsel_core::store::Store;
using Mark = ch::HeaderModel::Mark;

// The header tests pass this fixed instant instead of reading a clock, so expiry and local-time
// results don't depend on when they run. Times are in milliseconds, as the length of kHour shows.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// Builds a repeatable id: the kind goes in byte 0, n in byte 15, and the rest stays zero. Equal
// arguments give equal ids, and different kinds never collide: person 1 starts with 1, kChannel
// with 3. The cast keeps only the low eight bits of n, so 256 would give the same id as 0.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId person(int n) {
    return id_of<ids::UserId>(1, n);
}
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);

clock::Zone utc() {
    return *clock::Zone::named("UTC");
}

// Builds a store with users 0 to 3, user 0 as the viewer, and a single channel, kChannel. Members
// are person() indices and need not be among those four users: an index of 7 gives a member the
// store has no user for.
Store workspace(model::ChannelKind kind, std::vector<int> members, std::string topic = {}) {
    Store store;
    const char* names[] = {"Ana Alves", "Ben Brown", "Cy Chen", "Dee Diaz"};
    for (int i = 0; i < 4; ++i) {
        model::User u;
        u.id = person(i);
        u.name = names[i];
        u.handle = "user" + std::to_string(i);
        store.users[u.id] = u;
    }
    store.me = store.users[person(0)];
    model::ChannelState state;
    state.channel.id = kChannel;
    state.channel.kind = kind;
    state.channel.name = "design";
    state.channel.topic = std::move(topic);
    // Differs from the length of the member lists used in these tests, so a header count shows
    // which of the two sources it came from.
    state.channel.member_count = 17;
    for (int m : members) state.channel.members.push_back(person(m));
    store.channels.upsert(state);
    return store;
}

// Lets a test change the channel in place after workspace() has stored it, since find() hands out
// a const pointer. The pointer is dereferenced unchecked, so the store must hold kChannel.
model::ChannelState& state_of(Store& store) {
    return *const_cast<model::ChannelState*>(store.channels.find(kChannel));
}

class Theme : public testing::Test {
  protected:
    // The palette is set in the constructor, before a test body builds its widgets. GoogleTest
    // makes a new fixture object for each test, so each one starts from the light palette.
    Theme() { tamsel::theme::apply_variant(tamsel::theme::Variant::Light); }
};

// ---- header ----

struct KindCase {
    const char* name;
    model::ChannelKind kind;
    // Indices for person(). Index 0 is the viewer.
    std::vector<int> members;
    bool archived;
    Mark mark;
    const char* title;
    // Empty when the header should give no member count at all, as in direct conversations.
    std::optional<std::uint32_t> count;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderKinds : public testing::TestWithParam<KindCase> {};

TEST_P(HeaderKinds, MarkTitleAndMembersFollowTheKind) {
    const auto& c = GetParam();
    auto store = workspace(c.kind, c.members, "Shipping the new flow");
    // workspace() has no archived parameter, so the flag is set on the stored channel before the
    // model is derived from it.
    state_of(store).channel.archived = c.archived;
    const auto m = ch::header_model(store, kChannel, kNow, utc());
    EXPECT_EQ(m.mark, c.mark);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.members, c.count);
    // A direct conversation fills this line from the other person's status rather than from the
    // topic, and status_line() has its own test.
    if (c.kind != model::ChannelKind::Dm) {
        EXPECT_EQ(m.subtitle, "Shipping the new flow");
    }
}

// Titles of groups and direct conversations leave the viewer out: members 0 to 3 give "Ben, Cy,
// Dee", while the count of 4 still includes Ana. With nobody else in the conversation, the
// viewer's own name is used with "(you)". The lambda turns each case name into the test's suffix,
// so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HeaderKinds,
    testing::Values(
        KindCase{"public", model::ChannelKind::Public, {0, 1}, false, Mark::Hash, "design", 17},
        KindCase{"private", model::ChannelKind::Private, {0, 1}, false, Mark::Lock, "design", 17},
        KindCase{"archived", model::ChannelKind::Public, {0, 1}, true, Mark::Hash, "design", 17},
        // A group counts its member list, whatever the server's count says.
        KindCase{"group",
                 model::ChannelKind::Group,
                 {0, 1, 2, 3},
                 false,
                 Mark::Users,
                 "Ben, Cy, Dee",
                 4u},
        KindCase{
            "direct", model::ChannelKind::Dm, {0, 2}, false, Mark::Avatar, "Cy Chen", std::nullopt},
        KindCase{"self",
                 model::ChannelKind::Dm,
                 {0},
                 false,
                 Mark::Avatar,
                 "Ana Alves (you)",
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Header, AMissingChannelLeavesTheMarkTitleAndMembersOut) {
    Store store = workspace(model::ChannelKind::Public, {0});
    // Channel 9 was never stored, so the model has to come out empty rather than fail on the
    // lookup.
    const auto m = ch::header_model(store, id_of<ids::ChannelId>(3, 9), kNow, utc());
    EXPECT_EQ(m.mark, Mark::None);
    EXPECT_TRUE(m.title.empty());
    EXPECT_TRUE(m.subtitle.empty());
    EXPECT_FALSE(m.members);
}

TEST(Header, ADirectConversationWithAMissingUserShowsTheirIdAndNoSubtitle) {
    // User 7 is a member without a user record. The avatar id comes from the member list and is
    // still set, while the avatar user and the status line, which need the record, stay empty.
    Store store = workspace(model::ChannelKind::Dm, {0, 7});
    const auto m = ch::header_model(store, kChannel, kNow, utc());
    EXPECT_EQ(m.mark, Mark::Avatar);
    EXPECT_EQ(m.avatar_id, person(7));
    EXPECT_FALSE(m.avatar_user);
    EXPECT_TRUE(m.subtitle.empty());
}

TEST(Header, TheStatusLineOfADirectConversation) {
    model::User u;
    u.handle = "cy";
    EXPECT_EQ(ch::status_line(u, kNow, utc()), "@cy");
    u.status_text = "Travelling";
    u.status_emoji = ":airplane:";
    u.status_until = kNow + 24 * kHour;
    EXPECT_EQ(ch::status_line(u, kNow, utc()), "✈️ Travelling");
    // An end time equal to now already counts as expired, so the line falls back to the handle.
    u.status_until = kNow;  // expired
    EXPECT_EQ(ch::status_line(u, kNow, utc()), "@cy");

    // Three hours ahead and paused: handle, local time, pause.
    u.status_text.clear();
    // Etc zone names carry the reversed POSIX sign, so GMT-3 is three hours ahead of UTC: kNow is
    // 08:00 in UTC and 11:00 there.
    u.time_zone = "Etc/GMT-3";
    u.dnd_until = kNow + kHour;
    // The expected line is put together from the clock's own helpers, so this test checks which
    // parts appear and in what order, not how a time is formatted.
    const auto time = clock::local_time(u.time_zone, kNow, utc());
    const auto pause = clock::dnd_until_label(u, kNow, utc());
    // The assertion has to stop the test here, because both optionals are dereferenced in the next
    // check.
    ASSERT_TRUE(time && time->difference && pause);
    EXPECT_EQ(ch::status_line(u, kNow, utc()),
              "@cy · " + time->time + " local time · notifications paused " + *pause);
    // The viewer's own offset has no local-time part.
    u.time_zone = "UTC";
    u.dnd_until.reset();
    EXPECT_EQ(ch::status_line(u, kNow, utc()), "@cy");
}

TEST(Header, TheHuddleButtonFollowsTheCall) {
    Store store = workspace(model::ChannelKind::Public, {0, 1, 2});
    EXPECT_FALSE(ch::header_model(store, kChannel, kNow, utc()).live);
    model::CallState call;
    call.channel = kChannel;
    // The viewer, person 0, is not among them, so the call is live without being joined.
    call.participants = {person(1), person(2), person(3)};
    store.calls[kChannel] = call;
    auto m = ch::header_model(store, kChannel, kNow, utc());
    EXPECT_TRUE(m.live);
    EXPECT_FALSE(m.joined);
    EXPECT_EQ(m.participants, 3u);
    store.calls[kChannel].participants.push_back(person(0));
    EXPECT_TRUE(ch::header_model(store, kChannel, kNow, utc()).joined);
    // Person 0 is still in the call, but without a known viewer there is nobody to match against
    // the participants.
    store.me.reset();
    EXPECT_FALSE(ch::header_model(store, kChannel, kNow, utc()).joined);
}

using HeaderWidget = Theme;

TEST_F(HeaderWidget, EachControlEmitsItsEvent) {
    std::vector<ConversationEvent> events;
    ch::HeaderWidget header(nullptr, kChannel, [&](ConversationEvent e) { events.push_back(e); });
    // The widget is never shown, and Qt holds back the resize event of a hidden widget, so the
    // width is in place before the model arrives.
    header.resize(720, ch::kHeaderHeight);
    auto store = workspace(model::ChannelKind::Public, {0, 1}, std::string(10 * 1024, 'x'));
    header.set_model(ch::header_model(store, kChannel, kNow, utc()));

    // The click order fixes the event order checked below. The title and the members button both
    // toggle the details, which is why the first two events have the same type.
    for (const char* id : {"conversation-title", "members", "huddle", "search-here"})
        EXPECT_TRUE(header.click(id)) << id;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<ce::ToggleDetails>(events[0]));
    EXPECT_TRUE(std::holds_alternative<ce::ToggleDetails>(events[1]));
    EXPECT_TRUE(std::holds_alternative<ce::Huddle>(events[2]));
    EXPECT_TRUE(std::holds_alternative<ce::Find>(events[3]));
    EXPECT_EQ(header.targets().find("search-here")->tooltip,
              QStringLiteral("Search in this conversation  Ctrl+F"));

    // A 10 KiB topic stays inside the title block, which ends before the buttons.
    const auto title = header.targets().find("conversation-title")->rect;
    EXPECT_LE(title.right(), header.targets().find("members")->rect.left());
    EXPECT_LE(title.height(), ch::kHeaderHeight);

    // A real click on the search button.
    const QPoint at = header.targets().find("search-here")->rect.center().toPoint();
    QTest::mouseClick(&header, Qt::LeftButton, {}, at);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<ce::Find>(events[4]));
}

TEST_F(HeaderWidget, ADirectConversationHasNoMembersButton) {
    ch::HeaderWidget header(nullptr, kChannel, [](ConversationEvent) {});
    header.resize(720, ch::kHeaderHeight);
    auto store = workspace(model::ChannelKind::Dm, {0, 1});
    header.set_model(ch::header_model(store, kChannel, kNow, utc()));
    EXPECT_FALSE(header.targets().find("members"));
    EXPECT_TRUE(header.targets().find("huddle"));
    EXPECT_TRUE(header.targets().find("search-here"));
}

// A live huddle in a narrow header: the button's words go before the conversation's name.
TEST_F(HeaderWidget, ANarrowHeaderElidesTheHuddleLabelBeforeTheName) {
    ch::HeaderWidget header(nullptr, kChannel, [](ConversationEvent) {});
    auto store = workspace(model::ChannelKind::Public, {0, 1, 2});
    state_of(store).channel.name = "release-planning";
    model::CallState call;
    call.channel = kChannel;
    call.participants = {person(1), person(2), person(3)};
    store.calls[kChannel] = call;
    header.set_model(ch::header_model(store, kChannel, kNow, utc()));
    header.show();  // a shown widget lays out on each resize
    const QString full = QStringLiteral("Join huddle \u00b7 3");
    // The narrowest title block that shows the whole name: 34 pixels of fixed widths plus the
    // text's advance, rounded up. The font and the widths must match what the header lays out, so
    // a change there has to be repeated here. The comparisons below allow one pixel of slack.
    const double name_w = std::ceil(
        6 + 16 + 6 +
        QFontMetricsF(tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 15, 600))
            .horizontalAdvance(QStringLiteral("release-planning")) +
        6);
    // The checks in the loop are conditional and would pass without running if no width cut the
    // label. These two flags record that the sweep met both an elided label and an empty one.
    bool elided = false, gone = false;
    // Goes down in steps of 10, which gives 57 widths. The widest must show the full label.
    for (int width = 720; width >= 160; width -= 10) {
        header.resize(width, ch::kHeaderHeight);
        const QString label = header.huddle_label(true);
        const double title_w = header.targets().find("conversation-title")->rect.width();
        // The name is cut only once the label has gone; the label is cut only to keep the name.
        if (title_w < name_w - 1) {
            EXPECT_TRUE(label.isEmpty()) << width;
        }
        if (!label.isEmpty() && label != full) {
            EXPECT_GE(title_w, name_w - 1) << width << " " << label.toStdString();
        }
        EXPECT_LE(header.targets().find("conversation-title")->rect.right(),
                  header.targets().find("members")->rect.left())
            << width;
        if (width == 720) {
            EXPECT_EQ(label, full);
        }
        elided = elided || (!label.isEmpty() && label != full);
        gone = gone || label.isEmpty();
    }
    EXPECT_TRUE(elided) << "some width shows the label elided";
    EXPECT_TRUE(gone) << "a narrow header shows the button without words";
}

// The live huddle's wave is drawn in the palette's live colour.
TEST_F(HeaderWidget, TheLiveWaveTakesTheLiveColour) {
    ch::HeaderWidget header(nullptr, kChannel, [](ConversationEvent) {});
    header.resize(720, ch::kHeaderHeight);
    auto store = workspace(model::ChannelKind::Public, {0, 1});
    model::CallState call;
    call.channel = kChannel;
    call.participants = {person(1)};
    store.calls[kChannel] = call;
    header.set_model(ch::header_model(store, kChannel, kNow, utc()));
    // Rendering into an image lets the test read the drawn pixels. The loop below uses widget
    // coordinates as image pixels, which match at a device pixel ratio of 1.
    const QImage image = header.grab().toImage();
    const QRect button = header.targets().find("huddle")->rect.toAlignedRect();
    const auto& pal = tamsel::theme::tokens().palette();
    // Counts exact matches in the first 32 pixel columns of the button, which keeps the rest of it
    // out of the result. Antialiased pixels blend with the background and don't match, so the
    // check below asks for only a few solid ones.
    const auto count = [&](const QColor& want) {
        int n = 0;
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x < button.left() + 12 + 20; ++x)
                n += image.pixelColor(x, y).rgb() == want.rgb();
        return n;
    };
    EXPECT_GT(count(pal.accent_3.color()), 4);
    EXPECT_EQ(count(pal.green.color()), 0);
}

// ---- shelf ----

model::Bookmark bookmark(int n, std::string title, std::string url) {
    model::Bookmark b;
    // The same kind, 5, as in chip_id(), so one n names both a bookmark and its chip.
    b.id = id_of<ids::BookmarkId>(5, n);
    b.title = std::move(title);
    b.url = std::move(url);
    return b;
}

// Rebuilds the target id the shelf gives a bookmark's chip: a fixed prefix followed by the
// bookmark id as text.
QString chip_id(int n) {
    return QStringLiteral("bookmark-") +
           QString::fromStdString(id_of<ids::BookmarkId>(5, n).to_string());
}

TEST(Shelf, PresentOnlyWithPinsOrBookmarks) {
    Store store = workspace(model::ChannelKind::Public, {0});
    EXPECT_FALSE(ch::shelf_model(store, kChannel).present);
    EXPECT_FALSE(ch::shelf_model(store, id_of<ids::ChannelId>(3, 9)).present);
    // A single pin is enough, even with no bookmarks.
    state_of(store).pins = 1;
    EXPECT_TRUE(ch::shelf_model(store, kChannel).present);
    EXPECT_EQ(ch::pins_text(1), "1 pinned");
    EXPECT_EQ(ch::pins_text(2), "2 pinned");
}

using ShelfWidget = Theme;

TEST_F(ShelfWidget, ChipsInOrderWithTheDividerOnlyBetweenPinsAndBookmarks) {
    std::vector<ConversationEvent> events;
    std::vector<std::string> opened;
    // The last callback receives the links that chips open, apart from the conversation events. It
    // gets a view, so the text is copied into an owned string before the call ends.
    ch::ShelfWidget shelf(
        nullptr, kChannel, [&](ConversationEvent e) { events.push_back(e); }, nullptr,
        [&](std::string_view url) { opened.emplace_back(url); });
    shelf.resize(900, ch::kShelfHeight);

    ch::ShelfModel m{true, 2, {}};
    shelf.set_model(m);
    // A QWidget without a parent starts out hidden and the test never calls show(), so set_model()
    // itself must have made the shelf visible.
    EXPECT_TRUE(shelf.isVisibleTo(nullptr) || !shelf.isHidden());
    EXPECT_TRUE(shelf.targets().find("shelf-pins"));
    EXPECT_TRUE(shelf.targets().find("shelf-add"));

    // The second title is split into two literals because a hex escape takes every hex digit after
    // it: the "e" of "esc" would otherwise become part of \x1b. The fourth holds a right-to-left
    // override, which would make "gnp.exe" read as "exe.png" if it were drawn.
    m = {true,
         1,
         {bookmark(1, "Roadmap", "https://acme.test/roadmap"),
          bookmark(2,
                   "Line\nbreak\ttab\x1b"
                   "esc",
                   "https://acme.test/2"),
          bookmark(3, "", "https://www.acme.test/3"),
          bookmark(4, "ops\u202Egnp.exe", "https://acme.test/4")}};
    shelf.set_model(m);
    std::vector<double> lefts;
    for (int n : {1, 2, 3, 4}) {
        const auto* t = shelf.targets().find(chip_id(n));
        ASSERT_TRUE(t);
        lefts.push_back(t->rect.left());
    }
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end()));
    EXPECT_EQ(shelf.targets().find(chip_id(1))->tooltip,
              QStringLiteral("https://acme.test/roadmap\nRight-click to edit"));
    // Control characters of a title are drawn as spaces, direction controls not at all, each
    // title isolated; an empty title shows the link's domain.
    EXPECT_EQ(shelf.drawn_title(m.bookmarks[1].id),
              QStringLiteral("\u2068Line break tab esc\u2069"));
    EXPECT_EQ(shelf.drawn_title(m.bookmarks[2].id), QStringLiteral("\u2068acme.test\u2069"));
    EXPECT_EQ(shelf.drawn_title(m.bookmarks[3].id), QStringLiteral("\u2068opsgnp.exe\u2069"));

    EXPECT_TRUE(shelf.click("shelf-pins"));
    EXPECT_TRUE(shelf.click("shelf-add"));
    EXPECT_TRUE(shelf.right_press(chip_id(2)));
    // A left click opens the link and never the editor.
    EXPECT_TRUE(shelf.click(chip_id(1)));
    // Three events from four clicks: the left click on chip 1 reaches only the opened list.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ce::ShowPins>(events[0]));
    // No id means a new bookmark is to be added. The right press below carries the id of the
    // bookmark to edit.
    EXPECT_EQ(std::get<ce::Bookmark>(events[1]).id, std::nullopt);
    EXPECT_EQ(std::get<ce::Bookmark>(events[2]).id, m.bookmarks[1].id);
    EXPECT_EQ(opened, std::vector<std::string>{"https://acme.test/roadmap"});

    // Real presses: the right button edits, the left one opens.
    const QPoint at = shelf.targets().find(chip_id(3))->rect.center().toPoint();
    // Press and release are sent separately. The count of 4 below shows that the press and release
    // together emit one event and the left click after them none.
    QTest::mousePress(&shelf, Qt::RightButton, {}, at);
    QTest::mouseRelease(&shelf, Qt::RightButton, {}, at);
    QTest::mouseClick(&shelf, Qt::LeftButton, {}, at);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<ce::Bookmark>(events[3]).id, m.bookmarks[2].id);
    EXPECT_EQ(opened.back(), "https://www.acme.test/3");

    // Without pins there is neither pins chip nor divider; without anything the shelf hides.
    shelf.set_model({true, 0, {m.bookmarks[0]}});
    EXPECT_FALSE(shelf.targets().find("shelf-pins"));
    shelf.set_model({});
    EXPECT_TRUE(shelf.isHidden());
}

TEST_F(ShelfWidget, LongTitlesAreElidedAndManyChipsScrollBesideTheAddButton) {
    ch::ShelfWidget shelf(
        nullptr, kChannel, [](ConversationEvent) {}, nullptr, [](std::string_view) {});
    shelf.resize(600, ch::kShelfHeight);
    ch::ShelfModel m{true, 3, {}};
    // The first title, at 400 characters, is far too wide for a chip and tests eliding; the 49
    // short ones overfill the 600-pixel shelf.
    for (int n = 0; n < 50; ++n)
        m.bookmarks.push_back(bookmark(n, std::string(n == 0 ? 400 : 12, 'w'), "https://x.test"));
    shelf.set_model(m);

    const auto first = shelf.targets().find(chip_id(0))->rect;
    EXPECT_LE(first.width(), ch::kChipMaxWidth);
    EXPECT_TRUE(shelf.drawn_title(m.bookmarks[0].id).contains(QChar(0x2026)));

    const auto add = shelf.targets().find("shelf-add")->rect;
    // The button ends 12 pixels before the shelf's right edge, at 588, both here and after
    // scrolling.
    EXPECT_NEAR(add.right(), 600 - 12, 0.5);
    // Chips beyond the strip are not reachable and never reach over the add button.
    EXPECT_FALSE(shelf.targets().find(chip_id(49)));
    for (const auto& t : shelf.targets().all())
        if (t.id.startsWith("bookmark-")) {
            EXPECT_LE(t.rect.right(), add.left());
        }

    ASSERT_GT(shelf.scroll_limit(), 0);
    // Far beyond the content, to show that the offset is clamped to the limit.
    shelf.scroll_by(1e9);
    EXPECT_EQ(shelf.scroll(), shelf.scroll_limit());
    EXPECT_TRUE(shelf.targets().find(chip_id(49)));
    // The pins chip scrolls away together with the bookmarks, while the add button stays in place.
    EXPECT_FALSE(shelf.targets().find("shelf-pins"));
    EXPECT_NEAR(shelf.targets().find("shelf-add")->rect.right(), 600 - 12, 0.5);
}

// A bookmark's link goes through the program's link handling.
class ShelfLinks : public AppTest {
  protected:
    ShelfLinks() { tamsel::theme::apply_variant(tamsel::theme::Variant::Light); }
};

TEST_F(ShelfLinks, PermalinksNavigateWebLinksBrowseAndOtherSchemesAreIgnored) {
    tamsel::app::start(stored());
    auto& g = tamsel::app::global();
    std::vector<tamsel::ui::permalink::Permalink> shown;
    // Replaces the program's navigation with a recorder, so following a permalink only adds to the
    // list.
    g.go_to = [&](const tamsel::ui::permalink::Permalink& link) { shown.push_back(link); };

    // Built on the test server's own address, so the link is recognised as pointing into this
    // workspace rather than to the web.
    const auto link =
        tamsel::ui::permalink::write(server().base_url() + "/", kChannel, 42, std::nullopt);
    // No link callback is given here, unlike in the tests above, so clicks take the program's own
    // route for links.
    ch::ShelfWidget shelf(nullptr, kChannel, [](ConversationEvent) {});
    shelf.resize(900, ch::kShelfHeight);
    shelf.set_model(
        {true,
         0,
         {bookmark(1, "evil", "javascript:alert(1)"), bookmark(2, "files", "file:///etc/passwd"),
          bookmark(3, "web", "https://acme.test/doc"), bookmark(4, "message", link)}});
    // A click succeeds for each chip that is hit, even when its link is then ignored, so the
    // result says nothing about the scheme.
    for (int n : {1, 2, 3, 4}) EXPECT_TRUE(shelf.click(chip_id(n)));
    // Navigation may arrive after the click returns, so the test waits for it before reading the
    // first entry.
    ASSERT_TRUE(settle([&] { return !shown.empty(); }));
    EXPECT_EQ(shown[0], (tamsel::ui::permalink::Permalink{kChannel, 42, std::nullopt}));
    // Exactly one link is handed out to be opened outside the program: the javascript and file
    // links are dropped, and the permalink went to go_to instead.
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].url, "https://acme.test/doc");
}

}  // namespace conversation_header_test
}  // namespace app_testing

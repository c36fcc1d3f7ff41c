// The huddle card and the live marks: the card's lines, faces and controls from hand-made
// huddle state, its clicks through the sidebar over the real engine and a huddle on the
// loopback hub, the facepile, `who`, the live lines of the sidebar's list, and waves that
// hold still under reduced motion.

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include "call/huddle.hpp"
#include "platform/fake/motion.hpp"
#include "session_fixture.hpp"
#include "ui/huddle/animation.hpp"
#include "ui/huddle/card.hpp"
#include "ui/huddle/marks.hpp"
#include "ui/huddle/ring_banner.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/sidebar/model.hpp"
#include "ui/sidebar/sidebar_view.hpp"
#include "ui/stage/tip.hpp"

namespace app_testing {
namespace huddle_card_test {

using namespace std::chrono_literals;
namespace call = tamsel::call;
namespace huddle = tamsel::ui::huddle;
namespace sb = tamsel::ui::sidebar;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
using tamsel_core::store::Store;
using S = huddle::ControlState;

// Wall-clock time in milliseconds. It serves as both the huddle's start and, by default, the
// present, so a card built without other times reads "0:00".
constexpr std::int64_t kStart = 1'800'000'000'000;
// A second clock, apart from the wall time, against which the age of a decline is measured.
// Starting 1000 hours in leaves room to subtract ages from it without going below zero.
const tamsel_core::store::Instant kMono = tamsel_core::store::Instant{} + 1000h;

// The number goes into the first byte here and into the second byte in uid(), so cid(1) and uid(1)
// are different byte strings and a mix-up of the two can't match by chance.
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

// Users 1 to 4 exist, the fourth with an empty name. Tests use uid(9) for someone outside the
// workspace and cid(7) for a channel that isn't there, so adding either here would break them. The
// direct message lists both me and Ben, which is why its huddle can be titled "Ben Ortiz".
Store workspace() {
    Store store;
    store.me = person(1, "Ana Lima");
    for (auto u : {*store.me, person(2, "Ben Ortiz"), person(3, "Chloe"), person(4, "")})
        store.users[u.id] = u;
    model::ChannelState general;
    general.channel.id = cid(1);
    general.channel.kind = model::ChannelKind::Public;
    general.channel.name = "general";
    store.channels.upsert(general);
    model::ChannelState dm;
    dm.channel.id = cid(2);
    dm.channel.kind = model::ChannelKind::Dm;
    dm.channel.members = {uid(1), uid(2)};
    store.channels.upsert(dm);
    return store;
}

// Passing nullopt leaves the participant without a user: someone who counts as being in the huddle
// but for whom the card has no face to draw.
call::Person in_call(std::optional<std::uint8_t> n, bool speaking = false, bool hand = false) {
    call::Person p;
    if (n) p.user = uid(*n);
    p.speaking = speaking;
    p.hand = hand;
    return p;
}

// The smallest huddle: only me in #general, with the status left at its default. Tests change
// single fields of this view, so a new default here reaches nearly all the card tests.
huddle::CallView alone() {
    huddle::CallView view;
    view.channel = cid(1);
    view.people = {in_call(1)};
    view.started_at = kStart;
    return view;
}

// Two clocks go in because they answer different questions: `wall` gives the running time since
// started_at, and `now` gives the age of a decline.
huddle::Card card_of(const huddle::CallView& view, const Store& store, bool stage = false,
                     std::int64_t wall = kStart, tamsel_core::store::Instant now = kMono) {
    return huddle::card(view, store, stage, {wall, now});
}

// The order under test is failure, then a recent decline, then sharing, then waiting alone, then
// nothing. The first case meets the conditions of all four lines at once, so it fails if any of
// the others gets ahead of the failure.
TEST(HuddleCard, StatusLineTakesTheFirstThatApplies) {
    struct Case {
        const char* what;
        call::Status status;
        std::optional<std::pair<std::uint8_t, std::chrono::milliseconds>> decline;  // by, age
        ids::ChannelId declined_in;
        bool sharing;
        std::size_t people;
        QString line;
        bool failed;
    };
    // A decline shows for less than eight seconds: at 7999 ms Ben's still wins over sharing, at 8
    // s the line falls through to "Sharing your screen". It also has to belong to the card's own
    // channel, so the one in cid(2) leaves "Waiting for others…" in place.
    const std::vector<Case> cases = {
        {"failed",
         call::Status::failed("no room"),
         {{2, 1s}},
         cid(1),
         true,
         1,
         "Couldn't join: no room",
         true},
        {"decline", call::Status::live(), {{2, 7999ms}}, cid(1), true, 1, "Ben declined", false},
        {"unknown decliner",
         call::Status::live(),
         {{9, 0ms}},
         cid(1),
         false,
         3,
         "Someone declined",
         false},
        {"one-word decliner",
         call::Status::live(),
         {{3, 0ms}},
         cid(1),
         false,
         3,
         "Chloe declined",
         false},
        {"decline over",
         call::Status::live(),
         {{2, 8s}},
         cid(1),
         true,
         1,
         "Sharing your screen",
         false},
        {"decline elsewhere",
         call::Status::live(),
         {{2, 1s}},
         cid(2),
         false,
         1,
         "Waiting for others…",
         false},
        {"sharing", call::Status::live(), {}, cid(1), true, 3, "Sharing your screen", false},
        {"waiting", call::Status{}, {}, cid(1), false, 1, "Waiting for others…", false},
        {"two people", call::Status::live(), {}, cid(1), false, 2, "", false},
        {"joining", call::Status{}, {}, cid(1), false, 2, "", false},
    };
    for (const auto& c : cases) {
        Store store = workspace();
        // The stop is dated back from kMono by the case's age, and card_of() looks at it from
        // kMono, so the age in the table is exactly the age the card sees.
        if (c.decline)
            store.ring_stop = tamsel_core::store::RingStop{c.declined_in, uid(c.decline->first),
                                                           kMono - c.decline->second};
        auto view = alone();
        view.status = c.status;
        view.sharing = c.sharing;
        // Growing the list adds copies of Ben after me, and a size of 1 leaves me alone. Repeated
        // users still count as people, so a size of 3 is enough to end the waiting line.
        view.people.resize(c.people, in_call(2));
        const auto card = card_of(view, store);
        EXPECT_EQ(card.status, c.line) << c.what;
        EXPECT_EQ(card.failed, c.failed) << c.what;
        // Others may be in the huddle whatever this join's fate: the time is the huddle's.
        EXPECT_EQ(card.time, "0:00") << c.what;
        // retime() updates a card that is already built, without the store or the view. 61,000 ms
        // after the start is one minute and one second, so "1:01".
        auto later = card;
        huddle::retime(later, kStart, kStart + 61'000);
        EXPECT_EQ(later.time, "1:01") << c.what;
    }
    // A reason too long for the line shows whole on hover.
    {
        Store store = workspace();
        auto view = alone();
        const std::string reason =
            "invalid request: Room 3f0c1f6e-0000-4000-8000-000000000001 "
            "already exists";
        view.status = call::Status::failed(reason);
        const auto card = card_of(view, store);
        // Targets are laid out inside the rectangle given, so it needs the height that
        // card_height() reports for this same card. The status line is a target too, and its
        // tooltip carries the uncut text.
        const auto targets =
            huddle::card_targets(card, QRectF(0, 0, 232, huddle::card_height(card)));
        const auto status = std::find_if(targets.begin(), targets.end(),
                                         [](const auto& t) { return t.id == "huddle-status"; });
        ASSERT_NE(status, targets.end());
        EXPECT_EQ(status->tooltip.toStdString(), "Couldn't join: " + reason);
    }
    // A clock that reads earlier than the decline's arrival still tells it.
    Store store = workspace();
    // The decline lies one second ahead of `now`, so its age is negative. It has to count as
    // fresh; a comparison that took it for a huge age would drop the line.
    store.ring_stop = tamsel_core::store::RingStop{cid(1), uid(2), kMono + 1s};
    EXPECT_EQ(card_of(alone(), store).status, "Ben declined");
}

TEST(HuddleCard, RunningTime) {
    struct Case {
        std::int64_t started, now;
        const char* text;
    };
    // Part seconds are dropped, not rounded: 3,723,999 ms is 1 h 2 min 3.999 s and reads
    // "1:02:03". The hours field appears from 3,600,000 ms and doesn't wrap at a day, so
    // 108,000,000 ms is "30:00:00". Negative spans are held at zero.
    const std::vector<Case> cases = {
        {kStart, kStart, "0:00"},
        {kStart, kStart + 247'000, "4:07"},
        {kStart, kStart + 3'599'000, "59:59"},
        {kStart, kStart + 3'600'000, "1:00:00"},
        {kStart, kStart + 3'723'999, "1:02:03"},
        {kStart, kStart + 36'000'000 * 3, "30:00:00"},
        {kStart + 60'000, kStart, "0:00"},  // a start in the future
        {kStart, -5, "0:00"},               // a clock before the epoch
    };
    for (const auto& c : cases) EXPECT_EQ(huddle::running_time(c.started, c.now), c.text) << c.now;
}

TEST(HuddleCard, TitleFacesAndCount) {
    Store store = workspace();
    auto view = alone();
    // Eight rows, one without a user: five faces of the first six, then "+2".
    view.people = {in_call(1, true),
                   in_call(2, false, true),
                   in_call(std::nullopt),
                   in_call(9),
                   in_call(3),
                   in_call(4),
                   in_call(2),
                   in_call(3)};
    auto card = card_of(view, store);
    EXPECT_EQ(card.title, "#general");
    EXPECT_TRUE(card.live);
    // The person without a user gets no face but still uses up one of the six places. That is why
    // faces[2] is the fourth person, uid(9), and why `more` is 8 - 6 = 2 and not 3.
    ASSERT_EQ(card.faces.size(), 5u);
    EXPECT_EQ(card.more, 2u);
    EXPECT_TRUE(card.faces[0].speaking);
    EXPECT_TRUE(card.faces[1].hand);
    EXPECT_FALSE(card.faces[0].hand);
    EXPECT_FALSE(card.faces[2].user);  // not in the workspace: an avatar by the id alone
    EXPECT_EQ(card.faces[2].id, uid(9));

    // The same user 200 times over: entries are not merged, so six faces show and 194 remain. The
    // channel changes as well, to take the title from the other member of a direct message and
    // then, for an unknown channel, from the fallback "Huddle".
    view.people.assign(200, in_call(2));
    view.channel = cid(2);
    card = card_of(view, store);
    EXPECT_EQ(card.title, "Ben Ortiz");
    EXPECT_FALSE(card.live);
    EXPECT_EQ(card.faces.size(), 6u);
    EXPECT_EQ(card.more, 194u);
    view.channel = cid(7);
    EXPECT_EQ(card_of(view, store).title, "Huddle");

    // Six faces and a long count fit inside the card, drawn at the sidebar's width.
    store.users[uid(2)].name = std::string(1000, 'x');
    card = card_of(view, store);
    const QRectF rect(0, 0, 232, huddle::card_height(card));
    // Painting into an image needs no window. The painter is declared after the image so that it
    // is destroyed first; Qt requires a paint device to outlive the painter working on it.
    QImage image(240, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    huddle::paint_card(painter, rect, card,
                       tamsel::theme::palette_for(tamsel::theme::Variant::Dark), {}, 0);
    for (const auto& target : huddle::card_targets(card, rect))
        EXPECT_TRUE(rect.contains(target.rect)) << target.id.toStdString();
}

// Four controls change with the state of the call and are compared in full, in their order on the
// card. The fifth, leaving, is the same in every case and is checked by itself after them.
TEST(HuddleCard, ControlsAndTheViewRow) {
    struct Case {
        bool mic, camera, sharing, stage;
        std::array<huddle::Control, 4> controls;
    };
    // Ids are plain ASCII, while tooltips are read as UTF-8. The icon is passed as a view without
    // a copy, which holds here because the callers give string literals.
    const auto c = [](const char* id, std::string_view icon, S state, const char* tip) {
        return huddle::Control{QString::fromLatin1(id), icon, state, QString::fromUtf8(tip)};
    };
    const std::vector<Case> cases = {
        {true,
         true,
         false,
         false,
         {c("huddle-mic", "icons/mic.svg", S::Normal, "Mute  Ctrl+Shift+A"),
          c("huddle-camera", "icons/video.svg", S::Normal, "Turn camera off  Ctrl+Shift+V"),
          c("huddle-share", "icons/monitor-up.svg", S::Normal, "Share your screen  Ctrl+Shift+S"),
          c("huddle-stage", "icons/maximize.svg", S::Normal, "Open the stage")}},
        {false,
         false,
         true,
         true,
         {c("huddle-mic", "icons/mic-off.svg", S::Off, "Unmute  Ctrl+Shift+A"),
          c("huddle-camera", "icons/video-off.svg", S::Off, "Turn camera on  Ctrl+Shift+V"),
          c("huddle-share", "icons/monitor-up.svg", S::On, "Stop sharing  Ctrl+Shift+S"),
          c("huddle-stage", "icons/maximize.svg", S::On, "Back to the conversation")}},
    };
    const Store store = workspace();
    for (const auto& k : cases) {
        auto view = alone();
        view.mic = k.mic;
        view.camera = k.camera;
        view.sharing = k.sharing;
        const auto card = card_of(view, store, k.stage);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(card.controls[i], k.controls[i]) << i;
        EXPECT_EQ(card.controls[4],
                  c("huddle-leave", "icons/phone-off.svg", S::Danger, "Leave the huddle"));
    }

    auto view = alone();
    // With two screens shared the row names only the first, by first name. It adds 36 to the
    // card's height, and it is left out while the stage is open, as the last check shows.
    view.screens = {call::Screen{"Ben Ortiz", std::nullopt}, call::Screen{"Chloe", std::nullopt}};
    const auto shown = card_of(view, store);
    EXPECT_EQ(shown.view, QStringLiteral("Ben is sharing"));
    EXPECT_EQ(huddle::card_height(shown), huddle::card_height(card_of(alone(), store)) + 36);
    EXPECT_FALSE(card_of(view, store, true).view);
}

TEST(HuddleMarks, FacepileWhoAndLiveLine) {
    Store store = workspace();
    // A pile holds four faces, so seven people leave three over. Ben and Chloe come twice and are
    // not merged, and uid(9) keeps a place with its id alone.
    const std::vector<ids::UserId> seven = {uid(1), uid(2), uid(9), uid(3), uid(4), uid(2), uid(3)};
    const auto pile = huddle::facepile(store.users, seven);
    ASSERT_EQ(pile.faces.size(), 4u);
    EXPECT_EQ(pile.more, 3u);
    EXPECT_EQ(huddle::more_label(pile.more), "+3");
    EXPECT_FALSE(pile.faces[2].user);
    EXPECT_EQ(pile.faces[2].id, uid(9));
    // Exactly four people is the edge: all have faces, nothing is left over, and the label is
    // empty rather than "+0".
    const auto four = huddle::facepile(store.users, std::span(seven).first(4));
    EXPECT_EQ(four.faces.size(), 4u);
    EXPECT_EQ(huddle::more_label(four.more), "");

    // who() leaves out `me` when given and shortens the rest to first names. A known user with an
    // empty name stays empty, whereas one missing from the store becomes "Someone"; callers have
    // to expect both.
    const std::vector<ids::UserId> people = {uid(1), uid(2), uid(4), uid(9)};
    const auto names = [&](std::optional<ids::UserId> me) {
        std::vector<std::string> out;
        for (auto name : huddle::who(people, me, store.users)) out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(uid(1)), (std::vector<std::string>{"Ben", "", "Someone"}));
    EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"Ana", "Ben", "", "Someone"}));
    // Taken lazily: only as many names as asked for.
    auto first = huddle::who(people, uid(1), store.users);
    EXPECT_EQ(*first.begin(), "Ben");

    // "In the huddle" needs me among the people. subspan(1) takes uid(1) away, and clearing
    // store.me later leaves nobody to look for, so both fall back to "Huddle". The reset comes
    // last because it changes the store for good.
    EXPECT_EQ(huddle::live_line(store, people, cid(1)).label, "In the huddle");
    EXPECT_EQ(huddle::live_line(store, std::span(people).subspan(1), cid(1)).label, "Huddle");
    store.me.reset();
    EXPECT_EQ(huddle::live_line(store, people, cid(1)).label, "Huddle");
}

TEST(HuddleMarks, LiveLinesFollowConversationsWithPeopleInTheirHuddle) {
    Store store = workspace();
    // Both conversations have a running call, but only the first has people in it. One live row in
    // the whole model, directly below #general, is therefore the expected result.
    store.calls[cid(1)].participants = {uid(2), uid(3)};
    store.calls[cid(2)].participants = {};  // running, but nobody in it: only the wave
    sb::Inputs in;
    in.now = kStart;
    const auto m = sb::build(store, in);
    const QString general = QStringLiteral("ch-") + QString::fromStdString(cid(1).to_string());
    const auto at = std::find_if(m.rows.begin(), m.rows.end(),
                                 [&](const sb::Row& r) { return r.id == general; });
    ASSERT_NE(at + 1, m.rows.end());
    const auto& live = *(at + 1);
    EXPECT_EQ(live.kind, sb::RowKind::Live);
    EXPECT_EQ(live.id, huddle::live_line_id(cid(1)));
    EXPECT_EQ(live.id, QStringLiteral("live-") + QString::fromStdString(cid(1).to_string()));
    EXPECT_EQ(live.label, "Huddle");
    EXPECT_EQ(live.live->faces.faces.size(), 2u);
    EXPECT_EQ(live.click, sb::Click(sb::click::JoinHuddle{cid(1)}));
    EXPECT_EQ(sb::row_height(live), 26);
    EXPECT_EQ(std::count_if(m.rows.begin(), m.rows.end(),
                            [](const sb::Row& r) { return r.kind == sb::RowKind::Live; }),
              1);
    // A call in the store belongs to the workspace. The card is for a huddle of one's own, and
    // these inputs carry none.
    EXPECT_FALSE(m.card);

    // Without a session the sidebar shows just the model handed to it, which lets the row's size
    // and cursor be checked without an engine.
    sb::SidebarView view(nullptr);
    view.resize(sb::kColumnWidth, 700);
    view.set_model(m);
    view.show();
    const auto* target = view.hits().find(live.id);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->cursor, Qt::PointingHandCursor);
    EXPECT_EQ(target->rect.height(), huddle::kLiveLineHeight);
}

TEST(HuddleMarks, WavesHoldStillUnderReducedMotion) {
    const huddle::WaveHeights rest = {4, 10, 7, 5};
    // The first argument says whether the wave moves. At time 0 a moving wave is already away from
    // its resting heights, the first bar at 2.0 instead of 4, so the two states can be told apart
    // without waiting.
    const auto start = huddle::wave_at(true, 0);
    EXPECT_NEAR(start[0], 2.0, 1e-6);
    EXPECT_NEAR(start[1], 9.6338, 1e-4);
    EXPECT_EQ(huddle::wave_at(false, 0), rest);
    // Reduced motion lasts as long as this object lives, here to the end of the test. Checks of
    // the moving wave have to come before it.
    tamsel::platform::fake::ReducedMotion reduced;
    EXPECT_EQ(huddle::wave_at(true, 0), rest);
    EXPECT_EQ(huddle::wave_at(true, 550), rest);
}

TEST(HuddleMarks, TheClockRunsOnlyWhileSomethingMoves) {
    std::int64_t now = 0;
    huddle::AnimationClock clock([&] { return now; });
    QWidget window;
    window.resize(900, 600);
    // The banner is a child of the window yet lives on the stack. Declared after the window, it is
    // destroyed first and removes itself from its parent; the other way round the window would
    // delete it a second time.
    huddle::RingBanner banner(&window, &clock);
    window.show();
    EXPECT_FALSE(clock.running());
    Store store = workspace();
    banner.set_ring(huddle::ring_text(store, {cid(2), {}, uid(2), kMono}));
    EXPECT_TRUE(clock.running());
    {
        // The desktop asks for reduced motion while the banner shows: the wave stops.
        tamsel::platform::fake::ReducedMotion reduced;
        EXPECT_FALSE(clock.running());
    }
    // Motion is allowed again once the object above is gone, and the clock resumes without a new
    // set_ring(): it follows the setting as well as the banner.
    EXPECT_TRUE(clock.running());
    banner.set_ring(std::nullopt);
    EXPECT_FALSE(clock.running());
}

// Admits every join to the loopback hub as the signed-in user.
boost::asio::awaitable<tamsel_core::client::Outcome<rpc::Response>> admit(std::string who) {
    // `who` is taken by value because a coroutine may run after its caller has returned. Its frame
    // then owns the string, where a reference could be left dangling.
    co_return rpc::Response{rpc::response::CallToken{
        rpc::CallToken{"loopback:huddle", tamsel_proto::mp::Secret{std::move(who)}, "room"}}};
}

class HuddleCardViewTest : public SessionTest {
  protected:
    void SetUp() override {
        const std::string me = client_->store()->me->id.to_string() + "|Ana";
        auto media = call::default_media();
        media.join = [me](const tamsel_core::client::Client&, rpc::Request) { return admit(me); };
        // The hub is captured by value, so the connector shares ownership of it and doesn't depend
        // on the fixture. Each connection gets that same hub.
        media.connector = [hub = hub_](const std::string&)
            -> tamsel_media::Result<std::shared_ptr<tamsel_media::room::Connector>> {
            return std::shared_ptr<tamsel_media::room::Connector>(hub);
        };
        // No camera is opened. `done` is called at once with a stand-alone int as the capture, and
        // the deleter casts back to int* because a void pointer can't be deleted.
        media.start_capture = [](std::shared_ptr<tamsel_media::VideoSource>, bool,
                                 tamsel_media::camera::Hooks,
                                 std::function<void(tamsel_media::Result<call::Capture>)> done) {
            done(call::Capture(new int(0), [](void* p) { delete static_cast<int*>(p); }));
        };
        // The picker fails on purpose; its reason is the text that the test later finds in the
        // huddle's notice.
        media.present_picker = [] {
            return tamsel_media::Outcome(tamsel_media::failure("screen sharing is unavailable"));
        };
        tamsel::session::Hooks hooks;
        hooks.main_active = [] { return true; };
        hooks.make_call = call::make_huddle(media);
        session_ = std::make_unique<tamsel::session::Session>(
            *client_, std::make_unique<session_fakes::FakeFactory>(record_), nullptr, hooks);
        view_ = std::make_unique<sb::SidebarView>(session_.get());
        view_->resize(sb::kColumnWidth, 800);
        view_->show();
    }
    void TearDown() override {
        // The view goes first because it points at the session. The call may already be gone if
        // the test left the huddle; otherwise the wait keeps `left`, which the callback writes to,
        // alive until the huddle has ended.
        view_.reset();
        if (session_ && session_->call) {
            bool left = false;
            session_->call->leave_and_wait([&] { left = true; });
            EXPECT_TRUE(settle([&] { return left; }));
        }
    }
    // A real mouse press at the middle of the target, so hit areas are tested along with the
    // actions. The assertion ends only this helper: a missing target fails the test but doesn't
    // stop it.
    void click(const QString& id) {
        const auto* target = view_->hits().find(id);
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(view_.get(), Qt::LeftButton, {}, target->rect.center().toPoint());
    }
    // Needs a card to be showing. The reference points into the current model, so callers ask
    // again after each click instead of keeping it.
    const huddle::Control& control(std::size_t i) { return view_->model().card->controls[i]; }

    std::shared_ptr<tamsel_media::room::LoopbackHub> hub_ =
        std::make_shared<tamsel_media::room::LoopbackHub>();
    std::unique_ptr<sb::SidebarView> view_;
};

TEST_F(HuddleCardViewTest, TheCardDrawsAndControlsTheHuddle) {
    auto& session = *session_;
    const auto general = named("general");
    const auto random = named("random");
    EXPECT_FALSE(view_->model().card);
    EXPECT_EQ(view_->hits().find("huddle-card"), nullptr);
    session.join_huddle(general);
    ASSERT_TRUE(session.call);
    // The call exists as soon as join_huddle() returns, but it becomes live only after events have
    // run, hence the wait before the card is read.
    ASSERT_TRUE(settle([&] { return session.call->status() == call::Status::live(); }))
        << session.call->status().text;
    ASSERT_TRUE(view_->model().card);
    const auto& card = *view_->model().card;
    EXPECT_EQ(card.title, "#general");
    EXPECT_EQ(card.status, "Waiting for others…");
    ASSERT_EQ(card.faces.size(), 1u);
    EXPECT_EQ(card.faces[0].id, client_->store()->me->id);
    EXPECT_EQ(view_->hits().find("huddle-mic")->tooltip, "Mute  Ctrl+Shift+A");
    EXPECT_EQ(view_->hits().find("huddle-leave")->cursor, Qt::PointingHandCursor);

    click("huddle-mic");
    EXPECT_EQ(control(0).state, S::Off);
    EXPECT_EQ(view_->hits().find("huddle-mic")->tooltip, "Unmute  Ctrl+Shift+A");
    click("huddle-camera");
    // Muting shows at once, but the camera's new state may take some turns of the event loop, so
    // this one is waited for.
    EXPECT_TRUE(settle([&] { return control(1).state == S::Normal; }));
    EXPECT_EQ(control(1).tooltip, "Turn camera off  Ctrl+Shift+V");
    click("huddle-share");  // nothing to pick from here: the huddle says so
    EXPECT_EQ(control(2).state, S::Normal);
    {
        // The notice is shared state and is read under its mutex. The block ends before the next
        // click so that the huddle can take the lock again.
        std::lock_guard lock(session.call->shared()->mutex);
        EXPECT_EQ(session.call->shared()->notice, "Can't share: screen sharing is unavailable");
    }
    click("huddle-stage");
    EXPECT_TRUE(session.stage);
    EXPECT_EQ(control(3), (huddle::Control{"huddle-stage", "icons/maximize.svg", S::On,
                                           "Back to the conversation"}));
    click("huddle-stage");
    EXPECT_FALSE(session.stage);
    // Moving to another conversation first gives the click on the card's place something to do: it
    // has to bring #general back.
    session.select(random);
    click("huddle-place");
    EXPECT_EQ(session.current, general);
    click("huddle-leave");
    EXPECT_FALSE(session.call);
    EXPECT_FALSE(view_->model().card);
    EXPECT_EQ(view_->hits().find("huddle-card"), nullptr);
}

TEST_F(SessionTest, TheViewRowShowsTheStageAndLiveLinesJoinOrOpen) {
    auto& session = make();
    const auto general = named("general");
    sb::SidebarView view(&session);
    view.resize(sb::kColumnWidth, 800);
    // The live line joins a huddle…
    sb::run(session, sb::click::JoinHuddle{general});
    ASSERT_TRUE(session.call);
    EXPECT_EQ(record_->call_specs.size(), 1u);
    EXPECT_FALSE(session.stage);
    {
        std::lock_guard lock(session.call->shared()->mutex);
        // Ben's screen share is written straight into the shared state, under the lock. Nothing
        // announces the change, so the view has to be refreshed by hand before the row appears.
        session.call->shared()->participants["x"] = {"Ben Ortiz", {}, {}, true, false, false};
    }
    view.refresh();
    ASSERT_TRUE(view.model().card);
    EXPECT_EQ(view.model().card->view, QStringLiteral("Ben is sharing"));
    const auto* row = view.hits().find("huddle-view-screen");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, {}, row->rect.center().toPoint());
    EXPECT_TRUE(session.stage);
    EXPECT_FALSE(view.model().card->view);
    EXPECT_EQ(view.hits().find("huddle-view-screen"), nullptr);
    // …and opens the one joined rather than joining twice.
    session.set_stage(false);
    // Joining the huddle one is already in opens the stage. The count of call specs stays at 1 and
    // nothing was left, so the first call was kept and not replaced.
    sb::run(session, sb::click::JoinHuddle{general});
    EXPECT_TRUE(session.stage);
    EXPECT_EQ(record_->call_specs.size(), 1u);
    EXPECT_TRUE(record_->left.empty());
}

// The paints a widget receives, by the rects they cover.
class Paints : public QObject {
  public:
    explicit Paints(QWidget& widget) { widget.installEventFilter(this); }
    std::vector<QRect> rects;

  protected:
    // Returning false lets the event go on to the widget, so watching doesn't change what is
    // drawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

TEST_F(SessionTest, EachSecondOfTheHuddleRepaintsOnlyTheCardsTime) {
    auto& session = make();
    sb::SidebarView view(&session);
    view.resize(sb::kColumnWidth, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto wall = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Set before joining so that the card's first time is close to zero. The check for "0:0" then
    // allows up to nine seconds for a slow machine.
    record_->call_started = wall();
    session.join_huddle(named("general"));
    ASSERT_TRUE(view.model().card);
    EXPECT_TRUE(view.model().card->time.startsWith("0:0"));
    // Only the window's paints are delivered from here on: the engine may still be telling the
    // session of its sync, which would redraw the sidebar by itself.
    const auto paint_pending = [&] {
        // Limiting this to UpdateRequest delivers the window's repaint and leaves other posted
        // events in the queue.
        QCoreApplication::sendPostedEvents(&view, QEvent::UpdateRequest);
    };
    // Everything still queued is handled and painted before the counters are set up, so that what
    // they record comes from the tick alone.
    QCoreApplication::processEvents();
    paint_pending();

    int rebuilds = 0;
    QObject::connect(&session, &tamsel::session::Session::changed, [&] { ++rebuilds; });
    // The address of the rows serves as their identity: if it is unchanged after the tick, the
    // list was kept.
    const auto* rows = view.model().rows.data();
    // A scrolling list receives its paints on its viewport, so the filter has to sit there and not
    // on the list itself.
    Paints sidebar(view), list(*view.list().viewport());
    // The start moves back by 12,300 seconds, three hours and 25 minutes, and the tick is sent by
    // hand. The text changes visibly without waiting for a real second.
    record_->call_started = wall() - (3 * 3600 + 25 * 60) * 1000;
    Q_EMIT session.call->ticked();
    paint_pending();
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(view.model().rows.data(), rows);  // the rows were not made again
    EXPECT_TRUE(view.model().card->time.startsWith("3:25:"))
        << view.model().card->time.toStdString();
    // Painted again: the card, and nothing of the list above it.
    const QRect card = view.hits().find("huddle-card")->rect.toAlignedRect();
    // Without this check the loop below would pass even if nothing had been painted.
    ASSERT_FALSE(sidebar.rects.empty());
    for (const QRect& rect : sidebar.rects) EXPECT_TRUE(card.contains(rect)) << rect.y();
    EXPECT_TRUE(list.rects.empty());
}

TEST(HuddleTip, LabelAndKeycap) {
    // The modifiers are put in a fixed order, Ctrl before Shift, whatever the order in the
    // binding, and `cmd` reads as Ctrl. Two spaces part the label from the keys; with no binding
    // the label stands alone.
    EXPECT_EQ(tamsel::ui::stage::tip("Mute", "shift-cmd-a"), "Mute  Ctrl+Shift+A");
    EXPECT_EQ(tamsel::ui::stage::tip("Open the stage"), "Open the stage");
}

}  // namespace huddle_card_test
}  // namespace app_testing

// The huddle stage: the grid's columns and rows, the screen beside its strip, the subtitle,
// the dock's controls, the notice pill and the tray; and the stage over a huddle on the
// loopback hub, whose every button reaches the huddle or the session.

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "call/huddle.hpp"
#include "platform/fake/motion.hpp"
#include "session_fixture.hpp"
#include "ui/huddle/animation.hpp"
#include "ui/stage/stage.hpp"
#include "ui/stage/stage_view.hpp"

namespace app_testing {
namespace stage_test {

using namespace std::chrono_literals;
namespace call = tamsel::call;
namespace stage = tamsel::ui::stage;
namespace huddle = tamsel::ui::huddle;
namespace ids = tamsel_proto::ids;
namespace rpc = tamsel_proto::rpc;
using S = stage::ControlState;

// Wall time in milliseconds. The tests use its distance from the start of the huddle, so the exact
// moment doesn't matter.
constexpr std::int64_t kStart = 1'800'000'000'000;
const call::Clock::time_point kT0 = call::Clock::time_point{} + 1000h;
const QSizeF kSize(1000, 700);

// Number 0 is the local person, whose id "me" gives the tile "tile-me"; the others become "p1",
// "p2" and so on.
call::Person someone(int n) {
    if (n == 0) return call::Person{"me", "You", std::nullopt, std::nullopt, false, false, false};
    const std::string id = "p" + std::to_string(n);
    return call::Person{
        id, "Person " + std::to_string(n), std::nullopt, std::nullopt, false, false, false};
}

// The count includes the local person, who comes first in the list.
stage::StageInput with_people(std::size_t n) {
    stage::StageInput in;
    in.status = call::Status::live();
    in.title = "Huddle in #general";
    in.started_at = kStart;
    for (std::size_t i = 0; i < n; ++i) in.people.push_back(someone(static_cast<int>(i)));
    return in;
}

// With the wall time left at its default, the huddle has been running for zero seconds.
stage::Stage build(const stage::StageInput& in, std::int64_t wall = kStart) {
    return stage::build(in, {}, {wall, kT0});
}

TEST(Stage, GridColumnsAndRows) {
    struct Case {
        std::size_t people;
        int columns;
        std::vector<std::size_t> rows;  // tiles in each row
    };
    // Two columns serve up to four people, five and nine get three, and ten gets four. From there
    // the grid grows only downwards: 200 people make 50 rows of four.
    const std::vector<Case> cases = {
        {1, 1, {1}},        {2, 2, {2}},
        {3, 2, {2, 1}},     {4, 2, {2, 2}},
        {5, 3, {3, 2}},     {9, 3, {3, 3, 3}},
        {10, 4, {4, 4, 2}}, {200, 4, std::vector<std::size_t>(50, 4)},
    };
    // What is left for tiles in a 1000 by 700 window: 12 at either side, 52 for the header and 88
    // for the footer, which makes 976 by 560.
    const QRectF body(12, 52, kSize.width() - 24, kSize.height() - 52 - 88);
    for (const auto& c : cases) {
        const auto s = build(with_people(c.people));
        EXPECT_EQ(s.columns, c.columns) << c.people;
        EXPECT_FALSE(s.screen);
        const auto at = stage::layout(s, kSize);
        ASSERT_EQ(at.tiles.size(), c.people);
        // Rows share the height after the gaps of 8 between them. Five people make two rows, so
        // (560 - 8) / 2 = 276 each.
        const double row_h = (body.height() - 8.0 * (c.rows.size() - 1)) / c.rows.size();
        std::size_t i = 0;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            // A row shares the width among its own tiles, so a short last row has wider ones. For
            // five people the first row gives (976 - 16) / 3 = 320 and the second (976 - 8) / 2 =
            // 484.
            const double w = (body.width() - 8.0 * (c.rows[r] - 1)) / c.rows[r];
            for (std::size_t k = 0; k < c.rows[r]; ++k, ++i) {
                const QRectF& t = at.tiles[i];
                EXPECT_NEAR(t.top(), body.top() + r * (row_h + 8), 1e-6) << c.people << "/" << i;
                EXPECT_NEAR(t.height(), row_h, 1e-6) << c.people << "/" << i;
                EXPECT_NEAR(t.left(), body.left() + k * (w + 8), 1e-6) << c.people << "/" << i;
                EXPECT_NEAR(t.width(), w, 1e-6) << c.people << "/" << i;
            }
        }
        EXPECT_EQ(s.tiles.front().id, "tile-me");
        EXPECT_TRUE(s.tiles.front().large);
    }
    // Alone, the one tile fills the body; three people leave the third alone and twice as wide.
    EXPECT_EQ(stage::layout(build(with_people(1)), kSize).tiles[0], body);
    const auto three = stage::layout(build(with_people(3)), kSize);
    // Two tiles of 484 and the gap of 8 make the 976 of the third.
    EXPECT_NEAR(three.tiles[2].width(), 2 * three.tiles[0].width() + 8, 1e-6);
}

TEST(Stage, TheFirstScreenBesideAStripOfFive) {
    // Seven people against a strip that holds five: the first five in order are kept, the local
    // person among them.
    auto in = with_people(7);
    // Two people share, and the first in the list gets the panel. Its label uses only the first
    // word of the name.
    in.screens = {call::Screen{"Ben Ortiz", std::nullopt}, call::Screen{"Chloe", std::nullopt}};
    auto s = build(in);
    ASSERT_TRUE(s.screen);
    EXPECT_EQ(s.screen->label, "Ben's screen");
    EXPECT_FALSE(s.screen->frame);  // "Connecting to the screen…"
    ASSERT_EQ(s.tiles.size(), 5u);
    EXPECT_EQ(s.tiles[0].id, "tile-me");
    EXPECT_EQ(s.tiles[4].id, "tile-p4");
    for (const auto& t : s.tiles) EXPECT_FALSE(t.large);
    // The height left is 960 - 52 - 88 = 820, enough for five tiles of 150 and four gaps of 8,
    // which take 782, so the tiles keep their full size.
    const QSizeF tall(1000, 960);
    const auto at = stage::layout(s, tall);
    // The screen takes the width the strip leaves: 1000 less the margins of 24, the gap of 8 and
    // the strip's 240, so 728.
    EXPECT_EQ(at.screen, QRectF(12, 52, tall.width() - 24 - 8 - 240, tall.height() - 52 - 88));
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(at.tiles[i], QRectF(tall.width() - 12 - 240, 52 + i * 158.0, 240, 150)) << i;
    // A strip too short for five shares its height among them.
    const auto short_at = stage::layout(s, QSizeF(1000, 600));
    EXPECT_EQ(short_at.tiles[4].bottom(), 600 - 88);
    // Here 460 are left; less four gaps of 8 that is 428, so each tile is 85.6 high and the last
    // one ends exactly at the footer.
    EXPECT_NEAR(short_at.tiles[0].height(), (600 - 52 - 88 - 32) / 5.0, 1e-9);
    EXPECT_TRUE(at.screen.contains(at.screen_label));
    EXPECT_EQ(at.screen_label.left(), at.screen.left() + 8);
    EXPECT_EQ(at.screen_label.bottom(), at.screen.bottom() - 8);

    // A frame without pixels is still no picture; a name of one word is used whole.
    auto empty = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::nv12, 0, 0);
    // Allocating a frame of no size may itself fail. Then the screen simply keeps having no frame,
    // and the same result is expected below.
    if (empty) in.screens[0].frame = *empty;
    in.screens[0].name = "Ben";
    s = build(in);
    EXPECT_EQ(s.screen->label, "Ben's screen");
    EXPECT_FALSE(s.screen->frame);
    // With real pixels the frame goes through to the stage, so it is the size that decides, not
    // merely whether a frame is set.
    in.screens[0].frame = *tamsel_media::Frame::allocate(tamsel_media::PixelFormat::nv12, 64, 36);
    EXPECT_TRUE(build(in).screen->frame);
}

TEST(Stage, Subtitle) {
    struct Case {
        call::Status status;
        std::size_t people;
        std::int64_t wall;
        const char* text;
    };
    // Joining and failed ignore the clock and the number of people. The running time is cut down
    // to whole seconds, so 3,599,999 ms is still 59:59 and one more starts the hours. A wall clock
    // set back to before the start shows 0:00, not a negative time.
    const std::vector<Case> cases = {
        {call::Status{}, 1, kStart + 9000, "Joining…"},
        {call::Status::live(), 1, kStart + 5000, "0:05 · Waiting for others"},
        {call::Status::live(), 3, kStart + 247'000, "4:07 · 3 people"},
        {call::Status::live(), 2, kStart + 3'599'999, "59:59 · 2 people"},
        {call::Status::live(), 2, kStart + 3'600'000, "1:00:00 · 2 people"},
        {call::Status::live(), 1, kStart - 60'000, "0:00 · Waiting for others"},
        {call::Status::failed("no room"), 4, kStart, "Couldn't join: no room"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stage::subtitle(c.status, c.people, kStart, c.wall), QString::fromUtf8(c.text))
            << c.text;
}

TEST(Stage, TextsCutShortShowWholeOnHover) {
    auto in = with_people(2);
    const std::string reason =
        "invalid request: Room 3f0c1f6e-0000-4000-8000-000000000001 "
        "already exists on the media server";
    in.status = call::Status::failed(reason);
    // Far longer than the pill can show in a window 1000 wide, so the text drawn has to be cut and
    // only the tooltip holds all of it.
    in.notice = "Couldn't share the screen: " + std::string(300, 'x');
    const auto s = build(in);
    const auto targets = stage::stage_targets(s, stage::layout(s, kSize));
    // A missing target gives "(none)", so a failure tells that apart from a target with the wrong
    // text.
    const auto tip = [&](const char* id) {
        for (const auto& t : targets)
            if (t.id == id) return t.tooltip.toStdString();
        return std::string("(none)");
    };
    EXPECT_EQ(tip("subtitle"), "Couldn't join: " + reason);
    EXPECT_EQ(tip("notice"), *in.notice);
    // A running huddle's subtitle is its clock: nothing to add.
    in.status = call::Status::live();
    const auto live = build(in);
    // The live subtitle gives no hover target at all, not one with an empty tooltip.
    for (const auto& t : stage::stage_targets(live, stage::layout(live, kSize)))
        EXPECT_NE(t.id, "subtitle");
}

TEST(Stage, DockControls) {
    const auto c = [](const char* id, std::string_view icon, S state, const char* tip) {
        return stage::Control{QString::fromLatin1(id), icon, state, QString::fromUtf8(tip)};
    };
    auto in = with_people(1);
    auto s = build(in);
    // The order is fixed, and the view tests further down pick controls by their index. Off marks
    // a microphone or camera that is switched off; it is not a disabled button, since its tooltip
    // offers to turn it on.
    const std::array<stage::Control, 5> normal = {
        c("mic", "icons/mic.svg", S::Normal, "Mute  Ctrl+Shift+A"),
        c("camera", "icons/video-off.svg", S::Off, "Turn camera on  Ctrl+Shift+V"),
        c("share", "icons/monitor-up.svg", S::Normal, "Share your screen  Ctrl+Shift+S"),
        c("hand", "icons/hand.svg", S::Normal, "Raise your hand  Ctrl+Shift+R"),
        c("react", "icons/face-slightly-smiling.svg", S::Normal, "React"),
    };
    EXPECT_EQ(s.controls, normal);
    // Each input is turned round. Microphone and camera swap icon and move between Normal and Off,
    // while share, hand and react keep their icon and show On.
    in.mic = false;
    in.camera = true;
    in.sharing = true;
    in.hand = true;
    in.tray_open = true;
    s = build(in);
    const std::array<stage::Control, 5> flipped = {
        c("mic", "icons/mic-off.svg", S::Off, "Unmute  Ctrl+Shift+A"),
        c("camera", "icons/video.svg", S::Normal, "Turn camera off  Ctrl+Shift+V"),
        c("share", "icons/monitor-up.svg", S::On, "Stop sharing  Ctrl+Shift+S"),
        c("hand", "icons/hand.svg", S::On, "Lower your hand  Ctrl+Shift+R"),
        c("react", "icons/face-slightly-smiling.svg", S::On, "React"),
    };
    EXPECT_EQ(s.controls, flipped);
    EXPECT_TRUE(s.sharing);  // the stop-sharing pill, and no panel of one's own screen
    EXPECT_FALSE(s.screen);
}

TEST(Stage, FooterStacksTheNoticeTheTrayAndTheDock) {
    auto in = with_people(2);
    auto at = stage::layout(build(in), kSize);
    // The dock ends 20 above the window's edge, at 680, and is 58 high, so its top is at 622. The
    // tray and the notice are measured from there.
    EXPECT_EQ(at.dock.bottom(), kSize.height() - 20);
    EXPECT_NEAR(at.dock.center().x(), kSize.width() / 2, 1e-6);
    EXPECT_EQ(at.dock.height(), 58);
    for (const auto& r : at.controls) EXPECT_EQ(r.size(), QSizeF(40, 40));
    EXPECT_EQ(at.leave.height(), 40);
    EXPECT_TRUE(at.dock.contains(at.leave));
    // A null rectangle stands for a part that is not shown, so it takes no room in the stack.
    EXPECT_TRUE(at.notice.isNull());
    EXPECT_TRUE(at.tray.isNull());

    in.notice = "Can't share: screen sharing is unavailable";
    in.tray_open = true;
    const auto s = build(in);
    ASSERT_TRUE(s.notice);
    at = stage::layout(s, kSize);
    // With the dock's top at 622, the tray ends at 614, and the notice ends 8 above the tray's
    // top. The notice is thus moved up by an open tray and not covered by it.
    EXPECT_EQ(at.tray.bottom(), at.dock.top() - 8);
    EXPECT_EQ(at.notice.bottom(), at.tray.top() - 8);
    EXPECT_NEAR(at.notice.center().x(), kSize.width() / 2, 1e-6);
    for (std::size_t i = 0; i < at.reactions.size(); ++i) {
        EXPECT_EQ(at.reactions[i].size(), QSizeF(36, 36));
        EXPECT_TRUE(at.tray.contains(at.reactions[i]));
    }
    const auto targets = stage::stage_targets(s, at);
    const auto has = [&](const QString& id) {
        return std::any_of(targets.begin(), targets.end(),
                           [&](const stage::StageTarget& t) { return t.id == id; });
    };
    EXPECT_TRUE(has("reaction-tray"));
    // A reaction's target id is "react-" and the emoji itself in UTF-8.
    EXPECT_TRUE(has(QString::fromUtf8("react-\xF0\x9F\x8E\x89")));
    EXPECT_TRUE(has("stage-back"));
    // Nothing is being shared, so there is no pill to click.
    EXPECT_FALSE(has("stop-sharing"));

    // Drawn at a size too small for it, nothing breaks.
    stage::Pictures pictures;
    // At this size the tile area has a negative height, 120 - 52 - 88 = -20, so layout and
    // painting must cope with empty and inverted rectangles. Getting to the end is the whole
    // check.
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    stage::paint_stage(painter, QSizeF(200, 120), s, stage::layout(s, QSizeF(200, 120)),
                       tamsel::theme::palette_for(tamsel::theme::Variant::Light), {}, 0, pictures);
}

// Admits every join to the loopback hub as the signed-in user.
boost::asio::awaitable<tamsel_core::client::Outcome<rpc::Response>> admit(std::string who) {
    // The name is taken by value so that it lives in the coroutine's own frame; a reference could
    // dangle by the time the coroutine is resumed.
    co_return rpc::Response{rpc::response::CallToken{
        rpc::CallToken{"loopback:huddle", tamsel_proto::mp::Secret{std::move(who)}, "room"}}};
}

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               call::Clock::now().time_since_epoch())
        .count();
}

class StageViewTest : public SessionTest {
  protected:
    void SetUp() override {
        // The identity is the user's id and name joined by a bar, and admit hands it out as the
        // token of the call.
        const std::string me = client_->store()->me->id.to_string() + "|Ana";
        auto media = call::default_media();
        // The identity is copied into the hook, because the hook is called long after SetUp has
        // returned.
        media.join = [me](const tamsel_core::client::Client&, rpc::Request) { return admit(me); };
        // The copied pointer gives every connection the same hub as the fixture.
        media.connector = [hub = hub_](const std::string&)
            -> tamsel_media::Result<std::shared_ptr<tamsel_media::room::Connector>> {
            return std::shared_ptr<tamsel_media::room::Connector>(hub);
        };
        // Capture succeeds at once with a dummy handle and no device. The handle's deleter
        // receives a plain void pointer, so it casts back to int before deleting.
        media.start_capture = [](std::shared_ptr<tamsel_media::VideoSource>, bool,
                                 tamsel_media::camera::Hooks,
                                 std::function<void(tamsel_media::Result<call::Capture>)> done) {
            done(call::Capture(new int(0), [](void* p) { delete static_cast<int*>(p); }));
        };
        tamsel::session::Hooks hooks;
        hooks.main_active = [] { return true; };
        hooks.make_call = call::make_huddle(media);
        session_ = std::make_unique<tamsel::session::Session>(
            *client_, std::make_unique<session_fakes::FakeFactory>(record_), nullptr, hooks);
        // The view reads the wall time through wall_ for the subtitle and the animation time
        // through clock_ for reactions. The two can be moved separately.
        view_ = std::make_unique<stage::StageView>(
            nullptr, stage::ViewClocks{[this] { return wall_; }, &clock_});
        view_->resize(1000, 700);
        view_->show();
    }
    void TearDown() override {
        // The view holds a pointer to the call, so it goes first.
        view_.reset();
        if (session_ && session_->call) {
            bool left = false;
            // Leaving finishes later, and its callback writes to the local flag, so the flag is
            // awaited before it goes out of scope.
            session_->call->leave_and_wait([&] { left = true; });
            EXPECT_TRUE(settle([&] { return left; }));
        }
    }
    // Sends a real mouse event to the middle of the target, so the view's own hit testing is
    // exercised along with the action. A failed ASSERT here ends only this helper, not the test
    // that called it.
    void click(const QString& id) {
        const auto* target = view_->hits().find(id);
        ASSERT_NE(target, nullptr) << id.toStdString();
        ASSERT_TRUE(target->activate) << id.toStdString();
        QTest::mouseClick(view_.get(), Qt::LeftButton, {}, target->rect.center().toPoint());
    }
    // The indexes follow the dock: 0 microphone, 1 camera, 2 share, 3 hand, 4 react.
    const stage::Control& control(std::size_t i) { return view_->model().controls[i]; }

    std::shared_ptr<tamsel_media::room::LoopbackHub> hub_ =
        std::make_shared<tamsel_media::room::LoopbackHub>();
    // Milliseconds added to the steady clock, so a test can jump past an animation.
    std::int64_t ahead_ = 0;
    std::int64_t wall_ = kStart;
    huddle::AnimationClock clock_{[this] { return steady_ms() + ahead_; }};
    // Declared after the clock it points to, so it is destroyed before it.
    std::unique_ptr<stage::StageView> view_;
};

TEST_F(StageViewTest, TheStageDrawsAndControlsAHuddleOnTheHub) {
    auto& session = *session_;
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    auto& huddle_call = *session.call;
    // No events have been handled since the join, so the huddle can't be live yet and the subtitle
    // says so.
    view_->set_call(&huddle_call, *client_);
    EXPECT_EQ(view_->model().subtitle, "Joining…");
    ASSERT_TRUE(settle([&] { return huddle_call.status() == call::Status::live(); }))
        << huddle_call.status().text;
    // The huddle takes its start from the real clock, not from kStart, so the test's wall time is
    // set relative to it.
    wall_ = huddle_call.started_at() + 5000;
    // Changing wall_ tells the view nothing; it reads the time when it is refreshed or the huddle
    // ticks.
    view_->refresh();
    EXPECT_EQ(view_->model().title, "Huddle in #general");
    EXPECT_EQ(view_->model().subtitle, "0:05 · Waiting for others");
    // Each second of the huddle moves the time on.
    wall_ += 1000;
    // Sent by hand in place of waiting a second for the huddle's own timer.
    Q_EMIT huddle_call.ticked();
    EXPECT_EQ(view_->model().subtitle, "0:06 · Waiting for others");
    ASSERT_EQ(view_->model().tiles.size(), 1u);
    EXPECT_EQ(view_->model().tiles[0].id, "tile-me");
    ASSERT_TRUE(view_->model().tiles[0].user);
    EXPECT_EQ(view_->model().tiles[0].user->id, client_->store()->me->id);
    EXPECT_EQ(view_->hits().find("tile-me")->rect, view_->placed().tiles[0]);
    EXPECT_EQ(view_->hits().find("mic")->tooltip, "Mute  Ctrl+Shift+A");
    EXPECT_EQ(view_->hits().find("leave")->cursor, Qt::PointingHandCursor);

    // Muting: the mic-off icon on the light fill, and the mark on the local tile.
    click("mic");
    EXPECT_EQ(control(0).state, S::Off);
    EXPECT_EQ(control(0).icon, "icons/mic-off.svg");
    EXPECT_EQ(view_->hits().find("mic")->tooltip, "Unmute  Ctrl+Shift+A");
    EXPECT_TRUE(view_->model().tiles[0].muted);
    click("hand");
    EXPECT_EQ(control(3).state, S::On);
    EXPECT_TRUE(view_->model().tiles[0].hand);
    click("camera");
    // The camera has to start first, so its state is awaited, while mute and hand show straight
    // after the click.
    EXPECT_TRUE(settle([&] { return control(1).state == S::Normal; }));
    click("share");  // nothing to pick from on this system: the notice pill says so
    ASSERT_TRUE(view_->model().notice);
    EXPECT_EQ(*view_->model().notice, "Can't share: screen sharing is unavailable");
    EXPECT_NE(view_->hits().find("notice"), nullptr);

    // The tray: 🎉 floats over the local tile, the tray closes, the clock runs while it floats.
    EXPECT_FALSE(clock_.running());
    click("react");
    EXPECT_TRUE(huddle_call.tray_open());
    EXPECT_EQ(control(4).state, S::On);
    const QString party = QString::fromUtf8("react-\xF0\x9F\x8E\x89");
    click(party);
    EXPECT_FALSE(huddle_call.tray_open());
    EXPECT_EQ(control(4).state, S::Normal);
    // The tray's buttons leave the hit list with it, so a click there can't react again.
    EXPECT_EQ(view_->hits().find(party), nullptr);
    ASSERT_EQ(view_->model().tiles[0].reactions.size(), 1u);
    // A copy, since the model is made anew as the animation moves on.
    const auto floating = view_->model().tiles[0].reactions[0];
    EXPECT_EQ(floating.emoji, QString::fromUtf8("\xF0\x9F\x8E\x89"));
    // A floating reaction's id carries the person's id after "react-", which keeps it apart from
    // the tray button of the same emoji.
    EXPECT_TRUE(floating.id.startsWith("react-me-"));
    const auto* mark = view_->hits().find(floating.id);
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(view_->placed().tiles[0].contains(mark->rect));
    EXPECT_TRUE(clock_.running());
    // A reaction is over by 2.6 seconds. One tick after that removes it and, with nothing else
    // moving, stops the clock, so an idle stage doesn't keep repainting.
    ahead_ = 2600;
    Q_EMIT clock_.tick();
    EXPECT_FALSE(clock_.running());
    EXPECT_TRUE(view_->model().tiles[0].reactions.empty());

    // Back to chat only hides the stage; Leave leaves.
    session.set_stage(true);
    click("stage-back");
    // Hiding takes effect only once events are handled, and the call is checked afterwards to be
    // still there.
    EXPECT_TRUE(settle([&] { return !session.stage; }));
    EXPECT_TRUE(session.call);
    click("leave");
    EXPECT_TRUE(settle([&] { return !session.call; }));
    // The view lets go of its pointer when the call ends and shows an empty stage, so nothing is
    // drawn from a call that is gone.
    EXPECT_EQ(view_->call(), nullptr);
    EXPECT_TRUE(view_->model().tiles.empty());
}

TEST_F(StageViewTest, RemotePeopleTheirScreensAndReducedMotion) {
    auto& session = *session_;
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    auto& huddle_call = *session.call;
    view_->set_call(&huddle_call, *client_);
    {
        // The people are written straight into the huddle's shared state, so its mutex is held as
        // for any other writer.
        std::lock_guard lock(huddle_call.shared()->mutex);
        auto& ps = huddle_call.shared()->participants;
        // The three flags are sharing, speaking and hand raised, in that order. Ben and Chloe both
        // share here, so the label below also shows that the first one wins.
        ps["b"] = {"Ben Ortiz", {}, {}, true, true, false};
        ps["c"] = {"Chloe", {}, {}, true, false, true};
        huddle_call.shared()->react("b", call::REACTION_EMOJI[0]);
    }
    // Writing to the shared state sends no signal, so the view has to be told to read it.
    view_->refresh();
    const auto& s = view_->model();
    ASSERT_TRUE(s.screen);
    EXPECT_EQ(s.screen->label, "Ben's screen");
    EXPECT_NE(view_->hits().find("screen"), nullptr);
    ASSERT_EQ(s.tiles.size(), 3u);
    EXPECT_TRUE(s.tiles[1].speaking);
    EXPECT_TRUE(s.tiles[2].hand);
    EXPECT_FALSE(s.tiles[1].muted);  // only the local row shows the mark
    EXPECT_TRUE(s.tiles[0].reactions.empty());
    // The reaction belongs to the tile of the person who sent it and not to the local one.
    ASSERT_EQ(s.tiles[1].reactions.size(), 1u);
    EXPECT_TRUE(s.live);
    // Ben's speaking wave and his reaction both need the clock.
    EXPECT_TRUE(clock_.running());
    // Painting runs through the screen panel, the wave and the reaction together.
    view_->grab();

    // Under reduced motion the reaction holds its place and only fades; the wave stops, but
    // the clock runs on while something fades.
    tamsel::platform::fake::ReducedMotion reduced;
    // Halfway through its life a floating reaction would have risen; here it is still 12 above the
    // bottom of its tile.
    ahead_ = 1300;
    Q_EMIT clock_.tick();
    EXPECT_EQ(view_->model().tiles[1].reactions[0].bottom, 12);
    EXPECT_TRUE(clock_.running());
    // Ben is still marked as speaking, yet the clock stops once the reaction has faded, because
    // the wave no longer asks for it.
    ahead_ = 2600;
    Q_EMIT clock_.tick();
    EXPECT_FALSE(clock_.running());
}

// A new picture goes into the tile that shows it, and the screen's into the screen, without
// the rest of the stage being made again; the running time moves only the subtitle.
TEST_F(StageViewTest, NewPicturesGoWhereTheyShow) {
    auto& session = *session_;
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    auto& huddle_call = *session.call;
    view_->set_call(&huddle_call, *client_);
    // The widths differ so the pictures are easy to tell apart; the checks below compare frames by
    // identity with same_as.
    const auto picture = [](std::uint32_t w) {
        return tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, w, 8).value();
    };
    {
        std::lock_guard lock(huddle_call.shared()->mutex);
        auto& ps = huddle_call.shared()->participants;
        ps["b"] = {"Ben Ortiz", {}, {}, true, false, false};
        // Chloe has a camera picture from the start and shares nothing; Ben shares but has no
        // picture yet. The refresh below therefore makes a screen panel without a frame.
        ps["c"] = {"Chloe", picture(8), {}, false, false, false};
    }
    view_->refresh();
    ASSERT_EQ(view_->model().tiles.size(), 3u);
    ASSERT_TRUE(view_->model().screen);
    EXPECT_FALSE(view_->model().screen->frame);
    EXPECT_FALSE(view_->model().tiles[1].frame);
    // Kept as a copy, to show later that Chloe's tile still holds the very same frame.
    const auto kept = view_->model().tiles[2].frame;
    ASSERT_TRUE(kept);

    const auto ben = picture(16), screen = picture(32);
    {
        std::lock_guard lock(huddle_call.shared()->mutex);
        auto& ps = huddle_call.shared()->participants;
        ps["b"].camera = ben;
        ps["b"].screen = screen;
        // Only the pictures are taken: a name changed meanwhile waits for the next refresh.
        ps["c"].name = "Chloé";
    }
    // This signal asks for the new pictures only, unlike refresh, which builds the whole model
    // from the shared state.
    Q_EMIT huddle_call.pictured();
    const auto& s = view_->model();
    ASSERT_TRUE(s.tiles[1].frame);
    EXPECT_TRUE(s.tiles[1].frame->same_as(ben));
    ASSERT_TRUE(s.screen->frame);
    EXPECT_TRUE(s.screen->frame->same_as(screen));
    ASSERT_TRUE(s.tiles[2].frame);
    // Her picture did not change, so the update must leave it in place and not clear it.
    EXPECT_TRUE(s.tiles[2].frame->same_as(*kept));
    // The old name proves that the tile was not built again.
    EXPECT_EQ(s.tiles[2].name, "Chloe");

    // A camera that stops gives its tile back to the avatar.
    {
        std::lock_guard lock(huddle_call.shared()->mutex);
        huddle_call.shared()->participants["b"].camera.reset();
    }
    // The same signal has to carry a picture's absence as well, or the last frame of a stopped
    // camera would stay on the tile.
    Q_EMIT huddle_call.pictured();
    EXPECT_FALSE(view_->model().tiles[1].frame);
    // Paints the mixed state: a screen with a frame, one tile with a picture and the others
    // without.
    view_->grab();
}

}  // namespace stage_test
}  // namespace app_testing

// The huddle's mini window: where it settles, what it features, its pill and buttons, a click
// on its body against a click on a button, a drag, and when the session opens and closes it as
// the application's activity changes.

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "call/huddle.hpp"
#include "platform/fake/app_activity.hpp"
#include "platform/fake/motion.hpp"
#include "session_fixture.hpp"
#include "ui/huddle/card.hpp"
#include "ui/mini/mini_call.hpp"

namespace app_testing {
namespace mini_call_test {

namespace call = tamsel::call;
namespace mini = tamsel::ui::mini;
namespace huddle = tamsel::ui::huddle;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Store;

// Counted in milliseconds. The tests pass the current time as this start plus an offset, so the
// shown durations do not depend on the real clock.
constexpr std::int64_t kStart = 1'800'000'000'000;

// The number goes into the first byte and the rest stays zero. uid() uses the second byte instead,
// so a channel and a user made from the same number still have different bytes.
ids::ChannelId cid(std::uint8_t n) {
    return ids::ChannelId(ids::UuidBytes{n});
}
ids::UserId uid(std::uint8_t n) {
    return ids::UserId(ids::UuidBytes{0, n});
}

// The identity "me" stands for the local user, who is shown as "You". Others are named by their
// identity, so an empty identity gives an empty name as well.
call::Person row(std::string identity, bool speaking = false) {
    call::Person p;
    p.identity = std::move(identity);
    p.name = p.identity == "me" ? "You" : p.identity;
    p.speaking = speaking;
    return p;
}

TEST(MiniSnap, SettlesInTheNearestCorner) {
    const QRectF screen(0, 0, 800, 600);
    struct Case {
        const char* what;
        QRectF frame, visible;
        std::optional<QPointF> to;
    };
    // The window settles 16 px inside the visible area. On a screen of 800 by 600, a window of 320
    // by 200 has its right position at 800 - 16 - 320 = 464 and its lower one at 600 - 16 - 200 =
    // 384. In the first case its centre (260, 150) lies left of and above the screen's centre
    // (400, 300), so it goes to (16, 16).
    const std::vector<Case> cases = {
        {"upper left", {100, 50, 320, 200}, screen, QPointF(16, 16)},
        {"upper right", {400, 40, 320, 200}, screen, QPointF(464, 16)},
        {"lower left", {10, 380, 320, 200}, screen, QPointF(16, 384)},
        {"lower right", {470, 390, 320, 200}, screen, QPointF(464, 384)},
        // Centred on both axes: the right and the upper side.
        {"centred", {240, 200, 320, 200}, screen, QPointF(464, 16)},
        {"within tolerance", {16.4, 15.6, 320, 200}, screen, std::nullopt},
        {"just beyond tolerance", {16.6, 16, 320, 200}, screen, QPointF(16, 16)},
        {"below a top panel", {100, 50, 320, 200}, {0, 28, 800, 572}, QPointF(16, 44)},
        {"a screen left of the primary",
         {-1000, 700, 320, 200},
         {-1280, 0, 1280, 1024},
         QPointF(-1264, 808)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No target means that the window is already in place. Being 0.4 px off on both axes
        // counts as there, 0.6 px on one axis does not. The last two cases show that the corner is
        // measured from the visible area's own origin: 28 + 16 = 44 below the panel, and -1280 +
        // 16 = -1264 on the left screen.
        EXPECT_EQ(mini::snap_to(c.frame, c.visible), c.to);
    }
}

TEST(MiniContent, FeaturesTheSpeakerTheFirstRemoteOrYou) {
    struct Case {
        const char* what;
        std::vector<call::Person> people;
        std::optional<std::size_t> featured;
    };
    // The result is an index into the list. A remote speaker wins over the order of the rows, and
    // the local user is featured when there is nobody else. In the last case you are the one who
    // speaks, yet ana is shown.
    const std::vector<Case> cases = {
        {"nobody", {}, std::nullopt},
        {"alone", {row("me", true)}, 0},
        {"nobody speaks", {row("me"), row("ana"), row("ben")}, 1},
        {"a remote speaker", {row("me"), row("ana"), row("ben", true)}, 2},
        {"only the local user speaks", {row("me", true), row("ana")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mini::featured(c.people), c.featured);
    }
}

// Fills in what the content tests share. Microphone, camera and screens keep their defaults, and
// the people keep the order given, which matters because the featured person is chosen by
// position.
huddle::CallView view_with(std::vector<call::Person> people) {
    huddle::CallView view;
    view.channel = cid(1);
    view.people = std::move(people);
    view.started_at = kStart;
    return view;
}

TEST(MiniContent, ScreenTimeButtonsAndUser) {
    auto view = view_with({row("me"), row("ana", true)});
    // The row carries a user id, and the tile's user is found by it in the map passed in below.
    // The identity "ana" alone would not lead to the name "Ana Lima".
    view.people[1].user = uid(2);
    view.mic = false;
    view.camera = true;
    model::User ana;
    ana.id = uid(2);
    ana.name = "Ana Lima";
    const huddle::Users found = {{ana.id, ana}};
    const auto now = call::Clock::now();
    // 247 seconds after the start is 4 minutes and 7 seconds, with the seconds padded to two
    // digits.
    auto m = mini::content_of("#general", view, {}, kStart + 247'000, found, now);
    EXPECT_EQ(m.time, "4:07");
    EXPECT_TRUE(m.live);
    ASSERT_TRUE(m.tile);
    EXPECT_EQ(m.tile->id, "tile-ana");
    EXPECT_FALSE(m.tile->large);
    ASSERT_TRUE(m.tile->user);
    EXPECT_EQ(m.tile->user->name, "Ana Lima");
    EXPECT_FALSE(m.screen);
    // The icon and the state show how things are, while the tooltip names what a click would do:
    // the microphone is off, so it offers to unmute. The camera, which is on, offers the opposite.
    EXPECT_EQ(m.buttons[0].icon, "icons/mic-off.svg");
    EXPECT_EQ(m.buttons[0].state, huddle::ControlState::Off);
    EXPECT_EQ(m.buttons[0].tooltip, "Unmute  Ctrl+Shift+A");
    EXPECT_EQ(m.buttons[1].icon, "icons/video.svg");
    EXPECT_EQ(m.buttons[1].tooltip, "Turn camera off  Ctrl+Shift+V");
    EXPECT_EQ(m.buttons[2].id, "mini-leave");
    EXPECT_EQ(m.buttons[2].tooltip, "Leave the huddle");
    // The featured person's reactions float over the tile; nobody else's.
    const std::vector<call::Reaction> reactions = {{"ben", now, call::REACTION_EMOJI[0], 6},
                                                   {"ana", now, call::REACTION_EMOJI[1], 7}};
    m = mini::content_of("#general", view, reactions, kStart, found, now);
    ASSERT_TRUE(m.tile);
    ASSERT_EQ(m.tile->reactions.size(), 1u);
    // The id is made of the person's identity and the reaction's number, so two reactions of the
    // same person stay apart.
    EXPECT_EQ(m.tile->reactions[0].id, "react-ana-7");

    // A shared screen takes the place of every person, with or without a frame yet; a start
    // in the future reads 0:00, an hour on reads with hours.
    view.screens.push_back(call::Screen{"Ben", std::nullopt});
    // The clock is set 5 seconds before the start, as can happen when two machines disagree. The
    // time stops at zero and does not go negative.
    m = mini::content_of("#general", view, {}, kStart - 5'000, found, now);
    EXPECT_TRUE(m.screen);
    EXPECT_FALSE(m.tile);
    EXPECT_EQ(m.time, "0:00");
    // 3723 seconds are 3600 + 120 + 3. From an hour on the minutes are padded as well.
    EXPECT_EQ(mini::content_of("#general", view, {}, kStart + 3'723'000, found, now).time,
              "1:02:03");
}

TEST(MiniContent, TheTitleOfTheHuddle) {
    Store store;
    model::User me;
    me.id = uid(1);
    me.name = "Ana Lima";
    model::User ben;
    ben.id = uid(2);
    ben.name = "Ben Ortiz";
    // The store has to know who is signed in: the title of a direct conversation is the name of
    // the other member, and both are in the member list.
    store.me = me;
    store.users[me.id] = me;
    store.users[ben.id] = ben;
    const auto add = [&](std::uint8_t n, model::ChannelKind kind, std::string name) {
        model::ChannelState state;
        state.channel.id = cid(n);
        state.channel.kind = kind;
        state.channel.name = std::move(name);
        state.channel.members = {me.id, ben.id};
        store.channels.upsert(state);
    };
    add(1, model::ChannelKind::Public, "general");
    add(2, model::ChannelKind::Private, "secret");
    // A direct conversation has no name of its own, so its title comes from its members. Channel 9
    // in the cases below is never added and gets the general title.
    add(3, model::ChannelKind::Dm, "");
    struct Case {
        std::uint8_t channel;
        QString title;
    };
    for (const auto& c :
         std::vector<Case>{{1, "#general"}, {2, "#secret"}, {3, "Ben Ortiz"}, {9, "Huddle"}}) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(huddle::huddle_title(store, cid(c.channel)), c.title);
    }
}

TEST(MiniContent, LongAndEmptyNamesStayInsideTheWindow) {
    const QRectF window(0, 0, 320, 200);
    // Nobody speaks, so the second person, the one without a name, is featured.
    auto view = view_with({row("me"), row("")});
    const QString long_title = QStringLiteral("#") + QString(1000, QLatin1Char('w'));
    for (const QString& title : {long_title, QString()}) {
        const auto m = mini::content_of(title, view, {}, kStart, {}, call::Clock::now());
        const QRectF pill = mini::pill_rect(m, window);
        EXPECT_EQ(pill.topLeft(), QPointF(12, 12));
        // The pill starts 12 px from the left and may reach at most 12 px from the right, whatever
        // the title's length. The 0.01 leaves room for rounding in the measured text.
        EXPECT_LE(pill.right(), 320 - 12 + 0.01);
    }
    // A raised hand's badge stays in sight: 8 px in from the picture's top right corner.
    view.people[1].hand = true;
    const auto m = mini::content_of(long_title, view, {}, kStart, {}, call::Clock::now());
    // The limit comes to 278, against 308 without the raised hand, so the longest title gives way
    // to the badge.
    EXPECT_LE(mini::pill_rect(m, window).right(), 320 - 6 - 8 - 28);
}

// A huddle that records what the window asks of it.
class RecordingCall : public call::CallHandle {
  public:
    // The shared state exists from the start, so a test can fill in participants before the window
    // is opened.
    RecordingCall() : shared_(std::make_shared<call::Shared>()) {}
    const ids::ChannelId& channel() const override { return channel_; }
    void leave() override { ++left; }
    // Counts as a leave and reports back at once, before it returns, so a caller does not have to
    // wait for a real huddle to end.
    void leave_and_wait(std::function<void()> done) override {
        leave();
        done();
    }
    void toggle_mic() override { ++mic; }
    void toggle_camera() override { ++camera; }
    void toggle_share() override {}
    void toggle_hand() override {}
    const std::shared_ptr<call::Shared>& shared() const override { return shared_; }
    std::int64_t started_at() const override { return kStart; }

    // The tests read these counters to tell whether a button acted, and how often. Sharing and
    // raising a hand are not counted.
    int left = 0, mic = 0, camera = 0;

  private:
    ids::ChannelId channel_ = cid(1);
    std::shared_ptr<call::Shared> shared_;
};

class MiniWindow : public AppTest {
  protected:
    // The caller owns the window. A test keeps it in a local variable, so it is destroyed before
    // call_, which belongs to the fixture and which the window refers to.
    std::unique_ptr<mini::MiniCall> open(const std::string& title = "#general") {
        mini::MiniCall::Options options;
        options.show_main = [this] { ++mains_; };
        // The clock reads the fixture's variable each time it is asked, so a test moves time on by
        // changing wall_ and then letting the huddle tick.
        options.wall_ms = [this] { return wall_; };
        // With no delay a snap starts as soon as the event loop runs, so the tests need not wait
        // for the pause that follows a move.
        options.snap_delay = std::chrono::milliseconds(0);
        std::unique_ptr<mini::MiniCall> window(mini::MiniCall::open(call_, title, options));
        EXPECT_TRUE(window);
        if (window) {
            // Without this the first clicks could reach a window that is not on screen yet. The
            // check is skipped when opening failed, and the caller's own assertion then ends the
            // test.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return window;
    }
    QPointF centre_of(const mini::MiniCall& window, const char* id) {
        const auto* target = window.targets().find(QString::fromUtf8(id));
        EXPECT_TRUE(target) << id;
        return target ? target->rect.center() : QPointF();
    }
    // The events are built by hand because the tests need single steps, such as a press without
    // its release. held is the set of buttons down after the event: the left one for a press, none
    // for a release.
    void send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        const QPointF global = w.mapToGlobal(at);
        QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &event);
    }
    void click(QWidget& w, QPointF at) {
        send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
        send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
        // Runs what the click has queued, so that the checks after it see the result.
        QCoreApplication::processEvents();
    }

    RecordingCall call_;
    int mains_ = 0;
    std::int64_t wall_ = kStart + 61'000;
};

TEST_F(MiniWindow, OpensFramelessOnTopAtTheTopRight) {
    // The title contains a control character that reverses the direction of the text. It must be
    // gone from the title handed to the window system.
    const auto window = open("#gen\u202Eeral");
    ASSERT_TRUE(window);
    const auto flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    const QRect display = QGuiApplication::primaryScreen()->geometry();
    // The window is 320 px wide and keeps 16 px from the screen's right edge, hence 336. It opens
    // 40 px below the top, which is not a place where a drag would settle.
    EXPECT_EQ(window->geometry(),
              QRect(display.x() + display.width() - 336, display.y() + 40, 320, 200));
    // The bidi control does not reach the window system's title.
    EXPECT_EQ(window->windowTitle(), "#general");
    EXPECT_EQ(window->content().time, "1:01");
    // Each second of the huddle moves the time on.
    wall_ += 60'000;
    // Changing the clock alone does not move the shown time. The tick makes the window read it
    // again, and 121 seconds show as 2:01.
    Q_EMIT call_.ticked();
    EXPECT_EQ(window->content().time, "2:01");
    // Opening is no move: nothing snaps.
    QCoreApplication::processEvents();
    // With the fixture's delay of zero, a snap set off by the opening would have started by now.
    EXPECT_FALSE(window->snap_pending());
    EXPECT_FALSE(window->gliding());
}

TEST_F(MiniWindow, ABodyClickBringsTheMainWindowTheButtonsDoNot) {
    const auto window = open();
    ASSERT_TRUE(window);
    std::vector<call::CallEvent> events;
    QObject::connect(&call_, &call::CallHandle::call_event,
                     [&](call::CallEvent event) { events.push_back(event); });

    click(*window, centre_of(*window, "mini-mic"));
    // The button's action may run after the click has been delivered, so the test waits for the
    // count to change.
    EXPECT_TRUE(settle([&] { return call_.mic == 1; }));
    click(*window, centre_of(*window, "mini-camera"));
    EXPECT_TRUE(settle([&] { return call_.camera == 1; }));
    EXPECT_EQ(mains_, 0);
    EXPECT_FALSE(window->pressed());

    click(*window, centre_of(*window, "mini-picture"));
    EXPECT_EQ(mains_, 1);
    EXPECT_FALSE(window->pressed());
    // The wave is a target of its own but belongs to the body: a click on it brings the main
    // window just like one on the picture.
    click(*window, centre_of(*window, "mini-wave"));
    EXPECT_EQ(mains_, 2);

    // Pressed on a button and let go on the body: neither acts.
    send(*window, QEvent::MouseButtonPress, centre_of(*window, "mini-mic"), Qt::LeftButton);
    send(*window, QEvent::MouseButtonRelease, QPointF(40, 100), Qt::NoButton);
    // Anything the release had queued gets its chance to run, so the unchanged counts below really
    // mean that nothing happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(call_.mic, 1);
    EXPECT_EQ(mains_, 2);

    click(*window, centre_of(*window, "mini-leave"));
    // The event is awaited, not the count, as it is what tells listeners that the user chose to
    // leave.
    ASSERT_TRUE(settle([&] { return events.size() == 1; }));
    EXPECT_EQ(call_.left, 1);
    EXPECT_EQ(events[0], call::CallEvent::Leave);
    EXPECT_EQ(mains_, 2);
}

TEST_F(MiniWindow, ADragMovesWithoutClickingAndThenSnaps) {
    // In force until the end of the test, and set before the window opens. With it the window
    // jumps to its corner, so the test need not follow a glide.
    tamsel::platform::fake::ReducedMotion reduced;
    const auto window = open();
    ASSERT_TRUE(window);
    const QPoint start = window->pos();
    send(*window, QEvent::MouseButtonPress, QPointF(60, 100), Qt::LeftButton);
    EXPECT_TRUE(window->pressed());
    // One pixel is enough to turn the press into a drag. From then on the release no longer counts
    // as a click on the body.
    send(*window, QEvent::MouseMove, QPointF(61, 100), Qt::LeftButton);
    EXPECT_FALSE(window->pressed());
    // Without a move of the window system's own, the window follows the pointer.
    const QPoint upper_left(100, 60);
    // The global point is the wanted window position plus the place where the pointer holds the
    // window. A window that follows the pointer therefore ends up with its corner at (100, 60).
    QMouseEvent drag(QEvent::MouseMove, QPointF(61, 100), upper_left + QPointF(61, 100),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drag);
    // Some window systems do not let an application place its own window. The rest of the test
    // depends on such a move, so it is skipped there.
    if (window->pos() == start) GTEST_SKIP() << "this window system places windows itself";
    send(*window, QEvent::MouseButtonRelease, QPointF(61, 100), Qt::NoButton);
    EXPECT_EQ(mains_, 0);
    // Dropped in the upper left quarter, it jumps there under reduced motion.
    const QRect visible = window->screen()->availableGeometry();
    EXPECT_TRUE(
        settle([&] { return window->pos() == QPoint(visible.left() + 16, visible.top() + 16); }));
}

TEST_F(MiniWindow, ItGlidesUnlessMotionIsReduced) {
    const auto window = open();
    ASSERT_TRUE(window);
    const QRect visible = window->screen()->availableGeometry();
    // 30 px from the left and 50 px from the bottom is close to the lower left corner but not on
    // it, so there is a way left to glide. No drag is needed: a move made by code sets off the
    // snap as well.
    window->move(visible.left() + 30, visible.bottom() - 250);
    ASSERT_TRUE(settle([&] { return window->gliding(); }));
    // QRect::bottom() is the last visible row, so 1 is added to get the edge before the window's
    // height of 200 and the margin of 16 are taken off.
    EXPECT_EQ(window->glide_end(), QPoint(visible.left() + 16, visible.bottom() + 1 - 200 - 16));
    EXPECT_TRUE(settle([&] { return !window->gliding(); }));
    EXPECT_EQ(window->pos(), QPoint(visible.left() + 16, visible.bottom() + 1 - 200 - 16));
    // Already there: nothing more.
    window->snap();
    EXPECT_FALSE(window->gliding());
}

TEST_F(MiniWindow, PaintsWithoutFramesAndWithEmptyOrLongNames) {
    {
        // The lock ends with its block, before the window is opened. The window reads the same
        // participants, so holding on to the mutex here could block it.
        std::lock_guard lock(call_.shared()->mutex);
        call_.shared()->participants["ana"].name = std::string(1000, 'a');
        call_.shared()->participants["ben"].name = "";
        call_.shared()->participants["ben"].sharing = true;
    }
    const auto window = open(std::string(1000, 'x'));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->content().screen);
    // Sharing is on but no picture has arrived. The screen still takes the place of the people,
    // and painting has to cope with the missing frame.
    EXPECT_FALSE(window->content().screen->frame);
    QImage image(window->size(), QImage::Format_ARGB32);
    // No pixels are compared. The test is that painting gets through a very long title and a
    // screen without a frame.
    window->render(&image);
    {
        std::lock_guard lock(call_.shared()->mutex);
        call_.shared()->participants.erase("ben");
    }
    // The window does not notice the changed participants by itself here. refresh() builds the
    // content again, and with the shared screen gone ana is featured.
    window->refresh();
    ASSERT_TRUE(window->content().tile);
    EXPECT_EQ(window->content().identity, "ana");
    window->render(&image);
}

TEST_F(MiniWindow, AScreenIsConvertedAtTheSizeItIsShown) {
    auto frame = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::nv12, 1920, 1080);
    ASSERT_TRUE(frame);
    {
        std::lock_guard lock(call_.shared()->mutex);
        auto& ben = call_.shared()->participants["ben"];
        ben.name = "Ben";
        ben.sharing = true;
        ben.screen = *frame;
    }
    const auto window = open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->content().screen);
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    // The frame is converted while painting, so the window has no picture of it to report before
    // this call.
    window->render(&image);
    // The picture's place inside the 6 px inset.
    const QSizeF box(call::kMiniWidth - 12, call::kMiniHeight - 12);
    // The size of the converted picture. It has to be the size shown, not the 1920 by 1080 of the
    // frame. In a window of 320 by 200 the box is 308 by 188; the width is the tighter limit, and
    // the height comes to about 173.
    const QSize held = window->pictures().held("mini-picture");
    EXPECT_EQ(held,
              tamsel::ui::stage::shown_pixels(*frame, box, tamsel::ui::stage::Fit::Contain, 1));
    // A picture has whole pixels, so rounding may take it up to one pixel beyond the box.
    EXPECT_LE(held.width(), box.width() + 1);
    EXPECT_LE(held.height(), box.height() + 1);
}

// The session opens the window when the application goes to the background with a huddle
// joined, and closes it when the application is active again or the huddle ends.
class MiniSession : public SessionTest {};

TEST_F(MiniSession, FollowsTheApplicationsActivity) {
    tamsel::platform::fake::Activity activity;
    tamsel::session::Hooks hooks;
    hooks.activity = activity.source();
    auto& session = make(std::move(hooks));
    // viewing tells whether the huddle's pictures are on screen anywhere. It is shared state, so
    // it is read under the mutex, which is released again before the next step.
    const auto viewing = [&] {
        std::lock_guard lock(session.call->shared()->mutex);
        return session.call->shared()->viewing;
    };

    // No huddle: nothing opens in the background.
    activity.set(false);
    EXPECT_FALSE(session.mini);
    activity.set(true);

    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    // Joining while the application is active opens nothing. The window waits for the change to
    // the background.
    EXPECT_FALSE(session.mini);
    activity.set(false);
    ASSERT_TRUE(session.mini);
    // The session holds the window through a more general pointer, so the cast also checks that it
    // is the expected kind.
    EXPECT_TRUE(qobject_cast<mini::MiniCall*>(session.mini.data()));
    EXPECT_EQ(session.mini->windowTitle(), "#general");
    EXPECT_TRUE(viewing());
    // The stage hidden while the window shows: still on screen.
    session.set_stage(false);
    EXPECT_TRUE(viewing());

    activity.set(true);
    EXPECT_FALSE(session.mini);
    // Both the stage and the window are hidden now. This is the one combination in which nobody is
    // looking.
    EXPECT_FALSE(viewing());
    // The other way round: with the stage shown, closing the window leaves viewing on. Either of
    // the two is enough.
    session.set_stage(true);
    activity.set(false);
    ASSERT_TRUE(session.mini);
    EXPECT_TRUE(viewing());
    activity.set(true);
    EXPECT_TRUE(viewing()) << "the stage still shows";
    session.set_stage(false);

    // Leaving from the window ends the huddle and closes the window.
    activity.set(false);
    auto* window = qobject_cast<mini::MiniCall*>(session.mini.data());
    ASSERT_TRUE(window);
    const auto* leave = window->targets().find(QStringLiteral("mini-leave"));
    ASSERT_TRUE(leave);
    // Runs the button's action directly, without a mouse event. The session lets go of the huddle
    // some time later, so the test waits for that before it checks the window.
    leave->activate();
    ASSERT_TRUE(settle([&] { return !session.call; }));
    EXPECT_FALSE(session.mini);
    ASSERT_FALSE(record_->left.empty());
    EXPECT_EQ(record_->left.front(), named("general"));
}

// An activation that changes neither the application's activity nor the mini window, such as
// the first one at the start, is no change of the session; one that does is.
TEST_F(MiniSession, AnActivationThatChangesNothingIsNoChange) {
    tamsel::platform::fake::Activity activity;
    tamsel::session::Hooks hooks;
    hooks.activity = activity.source();
    auto& session = make(std::move(hooks));
    int changes = 0;
    // Connected after the session is built, so changes made while it was being set up are not
    // counted.
    QObject::connect(&session, &tamsel::session::Session::changed, [&] { ++changes; });
    activity.set(true);
    // The application counts as active from the start, so being told so again alters nothing.
    EXPECT_EQ(changes, 0);
    activity.set(false);
    // No huddle is joined and no window opens, but the activity itself has changed, which is
    // enough for one signal.
    EXPECT_EQ(changes, 1);
    activity.set(true);
    EXPECT_EQ(changes, 2);
}

// Admits every join to the loopback hub as the signed-in user.
boost::asio::awaitable<tamsel_core::client::Outcome<tamsel_proto::rpc::Response>> admit(
    std::string who) {
    // The name is taken by value, so the coroutine owns it even when it starts after the caller's
    // string is gone. It travels in the secret's place and tells the hub who is joining.
    co_return tamsel_proto::rpc::Response{
        tamsel_proto::rpc::response::CallToken{tamsel_proto::rpc::CallToken{
            "loopback:huddle", tamsel_proto::mp::Secret{std::move(who)}, "room"}}};
}

TEST_F(MiniSession, DrawsAndControlsAHuddleOnTheHub) {
    auto hub = std::make_shared<tamsel_media::room::LoopbackHub>();
    const auto me = client_->store()->me->id;
    auto media = call::default_media();
    // Each join gets the same answer, whatever client and request are passed. The token puts the
    // signed-in user's id before the bar and a display name after it.
    media.join = [token = me.to_string() + "|Ana"](const tamsel_core::client::Client&,
                                                   tamsel_proto::rpc::Request) {
        return admit(token);
    };
    // The connector holds its own reference to the hub, so the hub lives as long as the huddle may
    // need it, and it ignores the address it is given.
    media.connector = [hub](const std::string&)
        -> tamsel_media::Result<std::shared_ptr<tamsel_media::room::Connector>> {
        return std::shared_ptr<tamsel_media::room::Connector>(hub);
    };
    tamsel::platform::fake::Activity activity;
    tamsel::session::Hooks hooks;
    hooks.activity = activity.source();
    hooks.make_call = call::make_huddle(media);
    // The session is built here because this test needs its own way of making calls. It goes into
    // the fixture's member, just as the client comes from there.
    session_ = std::make_unique<tamsel::session::Session>(
        *client_, std::make_unique<session_fakes::FakeFactory>(record_), nullptr, hooks);
    auto& session = *session_;
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    // The window's content depends on the room being joined, so the test waits for the live status
    // first and prints the status text if it does not come.
    ASSERT_TRUE(settle([&] { return session.call->status() == call::Status::live(); }))
        << session.call->status().text;

    activity.set(false);
    auto* window = qobject_cast<mini::MiniCall*>(session.mini.data());
    ASSERT_TRUE(window);
    // Alone: the local row, named by the Store.
    ASSERT_TRUE(window->content().tile);
    // The local row keeps the identity "me" although the hub was told the user's id. The user
    // attached to the tile is what ties the row to the account.
    EXPECT_EQ(window->content().identity, "me");
    ASSERT_TRUE(window->content().tile->user);
    EXPECT_EQ(window->content().tile->user->id, me);
    EXPECT_EQ(window->content().title, "#general");

    window->targets().find(QStringLiteral("mini-mic"))->activate();
    // The new state reaches the window only after the huddle has handled the toggle. The tile's
    // mark and the shared flag are checked once the icon has changed.
    ASSERT_TRUE(settle([&] { return window->content().buttons[0].icon == "icons/mic-off.svg"; }));
    EXPECT_TRUE(window->content().tile->muted);
    {
        std::lock_guard lock(session.call->shared()->mutex);
        EXPECT_FALSE(session.call->shared()->mic);
    }
    window->targets().find(QStringLiteral("mini-leave"))->activate();
    // Leaving goes through the real huddle here, so its end has to be awaited. The window must be
    // gone along with the call.
    ASSERT_TRUE(settle([&] { return !session.call; }));
    EXPECT_FALSE(session.mini);
}

}  // namespace mini_call_test
}  // namespace app_testing

// The session's huddles, file previews and update check over the real engine and the
// development server, its views and the huddle replaced by recording fakes.

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include "../../tamsel-core/src/client/inner.hpp"
#include "scoped_env.hpp"
#include "session_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/test_server.hpp"
#include "ui/names/names.hpp"
#include "ui/spawn.hpp"

namespace app_testing {
namespace session_huddles_test {

using namespace session_fakes;
using namespace std::chrono_literals;
namespace ov = tamsel::ui::overlay;
using tamsel::call::CallEvent;
using tamsel_core::store::Ring;

// Drives a Session through its own calls and checks two things: the fields it keeps (call, stage,
// mini, overlay, release) and what the fakes wrote to record_. State that would come from the
// server is either written into the client's store or answered by a test server. Effects that
// arrive later are awaited with settle, while immediate ones are checked directly after the call.
// Store guards are held only in short scopes, because the session reads the same store. The ring
// and release rules are also tested alone, as tables over free functions.
class SessionHuddles : public SessionTest {
  protected:
    // Gives null without a huddle. The pointer belongs to session.call, so fetch it anew after a
    // leave or another join.
    FakeCall* joined(Session& session) { return static_cast<FakeCall*>(session.call.get()); }
    template <class F>
    void write(F change) {
        // The write guard lives until the function returns, so change runs under it and must not
        // ask for the store again. Callers emit events only after write has returned.
        auto store = client_->inner()->store.write();
        change(*store);
    }
    // The direct conversation with Ben.
    ids::ChannelId dm() {
        const auto ben = user("Ben");
        const auto store = client_->store();
        // The members other than the signed-in user must be exactly Ben, so a conversation with
        // Ben and a third person does not match.
        for (const auto& state : store->channels)
            if (state.channel.kind == model::ChannelKind::Dm &&
                tamsel::ui::names::others(store->me_id(), state.channel.members) ==
                    std::vector<ids::UserId>{ben})
                return state.channel.id;
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded and the test runs on with a default id.
        ADD_FAILURE() << "no conversation with Ben";
        return {};
    }
};

TEST_F(SessionHuddles, JoiningLeavingTheStageAndTheMiniWindow) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    session.select(random);
    session.set_stage(true);
    // Without a huddle there is no stage to show, so the request is dropped and not kept for the
    // join that follows.
    EXPECT_FALSE(session.stage);

    // Joining selects the conversation and does not open the stage.
    session.join_huddle(general);
    EXPECT_EQ(session.current, general);
    ASSERT_TRUE(session.call);
    EXPECT_EQ(session.call->channel(), general);
    EXPECT_FALSE(session.stage);
    ASSERT_EQ(record_->call_specs.size(), 1u);
    EXPECT_EQ(record_->call_specs[0].title, "Huddle in #general");
    EXPECT_FALSE(joined(session)->on_screen());
    // The same huddle again: the stage, nothing new.
    session.join_huddle(general);
    EXPECT_TRUE(session.stage);
    EXPECT_TRUE(joined(session)->on_screen());
    EXPECT_EQ(record_->call_specs.size(), 1u);
    // The fake raises the event a user's click would cause. The session handles it later, hence
    // the settle before the checks.
    joined(session)->ask(CallEvent::BackToChat);
    ASSERT_TRUE(settle([&] { return !session.stage; }));
    EXPECT_FALSE(joined(session)->on_screen());

    // In the background the mini window opens once, at the top right of the display.
    session.app_active = false;
    // Writing app_active alone opens nothing; update_mini compares it with the huddle and opens or
    // closes the window.
    session.update_mini();
    ASSERT_TRUE(session.mini);
    QWidget* mini = session.mini;
    session.update_mini();
    // The same pointer shows that a repeated update leaves the open window alone.
    EXPECT_EQ(session.mini, mini);
    const QRect display = QGuiApplication::primaryScreen()->geometry();
    // 336 is the window's width of 320 plus a margin of 16 at the right. On a display at 0,0 that
    // is 1920 wide, x becomes 1584 and y 40.
    EXPECT_EQ(mini->geometry(),
              QRect(display.x() + display.width() - 336, display.y() + 40, 320, 200));
    EXPECT_EQ(mini->windowTitle(), "#general");
    // The huddle counts as on screen when either the stage or the mini window shows it; here the
    // stage is closed.
    EXPECT_TRUE(joined(session)->on_screen());
    session.app_active = true;
    session.update_mini();
    EXPECT_FALSE(session.mini);
    EXPECT_FALSE(joined(session)->on_screen());

    // Another huddle: the first is left before the second exists.
    session.join_huddle(random);
    EXPECT_EQ(record_->left, std::vector<ids::ChannelId>{general});
    EXPECT_EQ(record_->call_specs.size(), 2u);
    EXPECT_EQ(session.current, random);
    // The mini window is opened before leaving, so that the leave has to close it as well.
    session.app_active = false;
    session.update_mini();
    ASSERT_TRUE(session.mini);
    joined(session)->ask(CallEvent::Leave);
    ASSERT_TRUE(settle([&] { return !session.call; }));
    EXPECT_EQ(record_->left, (std::vector<ids::ChannelId>{general, random}));
    EXPECT_FALSE(session.mini);
    EXPECT_FALSE(session.stage);
    // Without a huddle nothing opens in the background.
    session.update_mini();
    // app_active is still false from above, so the missing huddle is the one thing that keeps the
    // window closed.
    EXPECT_FALSE(session.mini);
}

TEST_F(SessionHuddles, AHuddleThatEndedIsJoinedAnew) {
    auto& session = make();
    const auto general = named("general");
    session.join_huddle(general);
    ASSERT_TRUE(session.call);
    // A join that failed shows its stage, with the reason.
    {
        // The huddle's shared state is guarded by its mutex. The scope gives it back before
        // join_huddle, which has to look at that state.
        std::lock_guard lock(session.call->shared()->mutex);
        session.call->shared()->status = tamsel::call::Status::failed("no media server");
    }
    session.join_huddle(general);
    EXPECT_TRUE(session.stage);
    // A failed status with ended still false counts as the same huddle, so the second join opens
    // the stage and makes no new call.
    EXPECT_EQ(record_->call_specs.size(), 1u);
    {
        std::lock_guard lock(session.call->shared()->mutex);
        session.call->shared()->status = tamsel::call::Status::failed("The huddle ended.");
        // The status is failed in both steps; ended is what makes the next join leave the old
        // huddle and build a new one.
        session.call->shared()->ended = true;
    }
    session.join_huddle(general);
    EXPECT_EQ(record_->left, std::vector<ids::ChannelId>{general});
    EXPECT_EQ(record_->call_specs.size(), 2u);
    ASSERT_TRUE(session.call);
    // The new huddle starts with a default status, so the old reason is not carried over.
    EXPECT_EQ(session.call->status(), tamsel::call::Status{});
}

TEST_F(SessionHuddles, TheServerEndingTheCallEndsTheHuddle) {
    auto& session = make();
    const auto general = named("general");
    session.join_huddle(general);
    ASSERT_TRUE(session.call);
    // Puts the call in the store or takes it out, announces the change and delivers it, so each
    // use is one complete server update.
    const auto calls = [&](bool running) {
        write([&](tamsel_core::store::Store& store) {
            if (!running) return void(store.calls.erase(general));
            model::CallState state;
            // The id is the same each time, so running twice in a row describes one call that goes
            // on, not a new one.
            state.id = ids::CallId(ids::UuidBytes{7});
            state.channel = general;
            store.calls.insert_or_assign(general, state);
        });
        // The announcement comes after write has released the store, so that whoever handles it
        // can read the new state.
        client_->emit(Change::calls());
        // Events are run here because several checks expect that nothing happened, and there is no
        // condition to wait for in that case.
        QCoreApplication::processEvents();
    };
    // Not yet seen on the server: nothing ends.
    calls(false);
    // A huddle is joined locally before the server lists it. If a missing entry counted as the end
    // at this point, every fresh join would be cut off.
    EXPECT_EQ(record_->ended_elsewhere, 0);
    calls(true);
    calls(true);
    EXPECT_EQ(record_->ended_elsewhere, 0);
    calls(false);
    // The step from listed to not listed is what ends the huddle. The next calls(false) repeats
    // the absence without that step, so the count stays 1.
    EXPECT_EQ(record_->ended_elsewhere, 1);
    calls(false);
    EXPECT_EQ(record_->ended_elsewhere, 1);
}

TEST_F(SessionHuddles, ChoosingAnywhereToGoLeavesTheStage) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    // The list includes the conversation that is already current when its turn comes or was the
    // huddle's own: going there must close the stage too, not only a change of conversation.
    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"another conversation", [&] { session.select(random); }},
        {"the huddle's conversation", [&] { session.select(general); }},
        {"home", [&] { session.show_home(0); }},
        {"search", [&] { session.show_search(std::string("hello"), 0); }},
        {"the directory", [&] { session.show_directory(); }},
    };
    session.join_huddle(general);
    ASSERT_TRUE(session.call);
    for (const auto& [name, go] : ways) {
        // Joining the current huddle again opens the stage, so each way starts from an open one.
        // Had the previous way ended the huddle, this would be a first join, the stage would stay
        // closed and the next assertion would fail.
        session.join_huddle(general);
        ASSERT_TRUE(session.stage) << name;
        go();
        EXPECT_FALSE(session.stage) << name;
        EXPECT_FALSE(joined(session)->on_screen()) << name;
        // The huddle goes on.
        EXPECT_TRUE(session.call) << name;
    }
}

TEST_F(SessionHuddles, TheMiniWindowTakingTheActivationStaysOpen) {
    auto& session = make();
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    // activity both stores the new state and updates the mini window, so no separate update_mini
    // is needed.
    session.activity(false);
    ASSERT_TRUE(session.mini);
    // QPointer turns null when the widget is destroyed, which lets the test tell a window that was
    // let go from one already deleted.
    QPointer<QWidget> mini = session.mini;
    // A click in it makes it the active window, and the application active with it.
    QApplication::setActiveWindow(mini);
    ASSERT_EQ(QApplication::activeWindow(), mini.data());
    session.activity(true);
    EXPECT_EQ(session.mini, mini);
    // While the mini window is the active one, the activation is not taken as a return to the
    // application. Otherwise a click in it would close it.
    EXPECT_FALSE(session.app_active);
    // Another of the application's windows taking it: the mini window goes, after the signal.
    QWidget main;
    main.show();
    QApplication::setActiveWindow(&main);
    session.activity(true);
    // The session drops its pointer at once, while the widget itself lives on until its deferred
    // deletion.
    EXPECT_FALSE(session.mini);
    EXPECT_TRUE(session.app_active);
    EXPECT_TRUE(mini) << "deleted later, not inside the activity signal";
    EXPECT_TRUE(settle([&] {
        // Qt does not run deferred deletions in a plain processEvents call outside an event loop,
        // so they are sent explicitly. The null receiver means those of all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !mini;
    }));
}

// A press on the mini window: the window system gives it the focus, and the application hears
// that it is active before it has named its active window.
TEST_F(SessionHuddles, APressOnTheMiniWindowKeepsItOpen) {
    auto& session = make();
    session.join_huddle(named("general"));
    session.activity(false);
    ASSERT_TRUE(session.mini);
    QPointer<QWidget> mini = session.mini;
    // The handle exists only once the native window has been created, and the activation request
    // below goes through it.
    ASSERT_TRUE(mini->windowHandle());
    mini->windowHandle()->requestActivate();
    // requestActivate is only a request to the window system, so the focus has to be awaited.
    ASSERT_TRUE(settle([&] { return QGuiApplication::focusWindow() == mini->windowHandle(); }));
    // The moment between the two.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    // The active window is empty and the focus window is already the mini window. The session must
    // go by the second here, or it would close the window under the press.
    ASSERT_EQ(QGuiApplication::focusWindow(), mini->windowHandle());
    session.activity(true);
    EXPECT_FALSE(session.app_active);
    EXPECT_EQ(session.mini, mini);
}

TEST_F(SessionHuddles, TheEnvironmentChoosesTheMicrophoneAndTheCamera) {
    auto& session = make();
    const auto general = named("general");
    struct Case {
        std::optional<std::string> mic, camera;
        bool mic_on, fake_camera;
    };
    // Only the exact text "0" turns the microphone off and only the exact text "1" turns the fake
    // camera on. Thus "00", "false" and an empty value leave the microphone on, and "true" leaves
    // the camera off.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, true, false},
        {"0", "1", false, true},
        {"00", "true", true, false},
        {"false", "", true, false},
        {"", "0", true, false},
    };
    for (const auto& c : cases) {
        // The session already exists when the variables change, so this also shows that they are
        // read at the join and not once at construction.
        ScopedEnv mic("TAMSEL_MIC", c.mic);
        ScopedEnv camera("TAMSEL_FAKE_CAMERA", c.camera);
        // Without leaving first, joining the same channel would only open the stage and record no
        // new spec. In the first round there is no huddle to leave.
        session.leave_huddle();
        session.join_huddle(general);
        const auto& spec = record_->call_specs.back();
        EXPECT_EQ(spec.mic, c.mic_on) << c.mic.value_or("unset");
        EXPECT_EQ(spec.fake_camera, c.fake_camera) << c.camera.value_or("unset");
        const auto& shared = session.call->shared();
        // The choice must reach both the spec given to the new huddle and the state it shares with
        // the views.
        EXPECT_EQ(shared->mic, c.mic_on);
        EXPECT_EQ(shared->camera, c.fake_camera);
        EXPECT_FALSE(shared->viewing || shared->hand || shared->sharing || shared->speaking);
        EXPECT_GT(spec.joined_at, 0);
    }
}

TEST_F(SessionHuddles, TitlesNameTheChannelOrSayHuddle) {
    auto& session = make();
    const auto conversation = dm();
    // With the application in the background beforehand, the join itself opens the mini window;
    // this test never calls update_mini.
    session.app_active = false;
    struct Case {
        ids::ChannelId channel;
        std::string call_title, mini_title;
    };
    // A channel is named in both titles. A direct conversation names the person in the mini window
    // only, and an id the store does not know falls back to "Huddle" in both.
    const std::vector<Case> cases = {
        {named("product-design"), "Huddle in #product-design", "#product-design"},
        {conversation, "Huddle", "Ben Okafor"},
        {ids::ChannelId(ids::UuidBytes{9}), "Huddle", "Huddle"},
    };
    for (const auto& c : cases) {
        // Each join replaces the previous huddle, so the mini window's title has to follow it.
        session.join_huddle(c.channel);
        EXPECT_EQ(record_->call_specs.back().title, c.call_title);
        ASSERT_TRUE(session.mini);
        EXPECT_EQ(session.mini->windowTitle().toStdString(), c.mini_title);
    }
}

TEST(RingToShow, FreshRingsOfOtherHuddlesOnly) {
    // One fixed time serves all cases and each age is added to it, so the results do not depend on
    // how fast the test runs.
    const auto at = std::chrono::steady_clock::now();
    const ids::ChannelId a(ids::UuidBytes{1}), b(ids::UuidBytes{2});
    const Ring ring{a, ids::CallId(ids::UuidBytes{3}), ids::UserId(ids::UuidBytes{4}), at};
    struct Case {
        std::optional<Ring> ring;
        std::optional<ids::ChannelId> joined;
        std::chrono::steady_clock::duration age;
        bool shown;
    };
    // A ring shows while its age is below 30 s: 29 s passes, exactly 30 s does not, and a negative
    // age counts as fresh. Being in the ring's own huddle a hides it, being in b does not.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0s, false},
        {ring, std::nullopt, 29s, true},
        {ring, std::nullopt, 30s, false},
        {ring, std::nullopt, -5s, true},
        {ring, a, 1s, false},
        {ring, b, 1s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tamsel::session::ring_to_show(c.ring, c.joined, at + c.age).has_value(), c.shown)
            << std::chrono::duration_cast<std::chrono::seconds>(c.age).count();
}

TEST_F(SessionHuddles, TheRingAgesOnTheSessionsClock) {
    auto& session = make();
    const auto conversation = dm();
    const auto at = std::chrono::steady_clock::now();
    const auto ben = user("Ben");
    {
        // dm() and user() were called before this guard because they read the store, and the scope
        // ends before ringing() needs it.
        auto store = client_->inner()->store.write();
        store->ring = Ring{conversation, ids::CallId(ids::UuidBytes{3}), ben, at};
    }
    record_->now = at + 29s;
    EXPECT_TRUE(session.ringing());
    record_->now = at + 30s;
    EXPECT_FALSE(session.ringing());
    // The clock goes back to the moment of the ring, where it would show again, so the silence
    // below can only come from having joined.
    record_->now = at;
    session.join_huddle(conversation);
    EXPECT_FALSE(session.ringing());
}

TEST_F(SessionHuddles, HuddlingWithAPersonUsesTheirConversationOrOpensOne) {
    auto& session = make();
    session.huddle_with(user("Ben"));
    ASSERT_TRUE(session.call);
    // The conversation with Ben exists, so the huddle is there as soon as huddle_with returns.
    // Dario's has to be opened first, which is why that case is awaited.
    EXPECT_EQ(session.call->channel(), dm());

    const auto dario = user("Dario");
    session.huddle_with(dario);
    // The call with Ben is still set at this point, so a mere check for a call would pass too
    // early; the channel must differ.
    ASSERT_TRUE(settle([&] { return session.call && session.call->channel() != dm(); }));
    {
        // The guard keeps the pointer from find valid and is released before the next huddle_with.
        const auto store = client_->store();
        const auto* state = store->channels.find(session.call->channel());
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->channel.kind, model::ChannelKind::Dm);
    }
    const auto before = session.call->channel();
    // The capture starts before the request, so the failure cannot be logged ahead of it.
    tamsel_testing::LogCapture logs("info");
    session.huddle_with(ids::UserId(ids::UuidBytes{7}));
    ASSERT_TRUE(settle([&] { return logs.contains({"couldn't open the conversation", "err="}); }));
    // A conversation that could not be opened leaves the current huddle as it was.
    EXPECT_EQ(session.call->channel(), before);
}

// Makes file records and puts messages and files through the real engine. file() only builds a
// record, so its ids are not stored anywhere until a message carries them; upload() sends actual
// bytes.
class SessionFiles : public SessionTest {
  protected:
    static model::FileInfo file(std::uint8_t id, const char* name, bool picture) {
        model::FileInfo f;
        f.id = ids::FileId(ids::UuidBytes{id});
        f.name = name;
        // Only a picture gets a size; other files keep the defaults.
        if (picture) {
            f.width = 40;
            f.height = 30;
        }
        return f;
    }
    // Sends a message with the files and waits for it in the window.
    ids::MessageId sent(const ids::ChannelId& channel, std::vector<model::FileInfo> files) {
        // Sending returns the client's own id for the message. It is the key for finding the entry
        // in the window, from which the message's id is then read.
        const auto local = client_->send_inner(channel, "look", std::nullopt, false, files);
        ids::MessageId id;
        EXPECT_TRUE(settle([&] {
            // The guard is taken anew on each try, so the engine can write to the store between
            // tries.
            const auto store = client_->store();
            auto it = store->windows.find(channel);
            if (it == store->windows.end()) return false;
            for (const auto& entry : it->second.entries)
                if (entry.message().client_msg_id == local) {
                    id = entry.message().id;
                    return true;
                }
            return false;
        }));
        return id;
    }
    std::optional<model::FileInfo> upload(const std::string& name, std::string bytes) {
        QObject context;
        // The outer optional says that the upload has finished, the Outcome inside whether it
        // succeeded.
        std::optional<tamsel_core::client::Outcome<model::FileInfo>> done;
        tamsel::ui::spawn(
            &context, *client_,
            client_->upload(name, "application/octet-stream",
                            std::vector<std::uint8_t>(bytes.begin(), bytes.end()), {}),
            [&](tamsel_core::client::Outcome<model::FileInfo> r) { done = r; });
        EXPECT_TRUE(settle([&] { return done.has_value(); }));
        // A timeout and a refused upload both give nothing. Only the timeout is recorded as a
        // failure here, so callers must check the result before using it.
        if (!done || !*done) return std::nullopt;
        return done->value();
    }
};

TEST_F(SessionFiles, ThePicturesOfAMessageOpenInTheViewerAtTheChosenOne) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    // The first file is no picture, so the viewer gets three, and indexes count pictures alone: 2
    // means c.png although that is the message's fourth file.
    const auto message = sent(general, {file(1, "plan.pdf", false), file(2, "a.png", true),
                                        file(3, "b.png", true), file(4, "c.png", true)});
    const auto text_only = sent(general, {file(5, "notes.txt", false)});
    const std::string me = client_->store()->me->name;
    // An overlay is already open, so opening the pictures must replace it.
    session.show_overlay(ov::kind::CommandBar{});
    // An index past the end stops at the last picture: 7 becomes 2.
    for (const auto& [asked, shown] :
         std::vector<std::pair<std::size_t, std::size_t>>{{2, 2}, {7, 2}, {0, 0}}) {
        session.open_pictures(general, message, asked);
        ASSERT_TRUE(session.overlay);
        EXPECT_EQ(session.overlay->type, ov::OverlayType::Viewer);
        const auto& spec = record_->overlay_specs.back();
        ASSERT_EQ(spec.pictures.size(), 3u);
        EXPECT_EQ(spec.pictures[0].name, "a.png");
        EXPECT_EQ(spec.index, shown);
        // rfind from position 0 tests for a prefix; the rest of the caption is left unchecked.
        EXPECT_EQ(spec.caption.rfind(me + " \u00b7 ", 0), 0u) << spec.caption;
    }
    // No pictures, or a message the Store does not hold: nothing opens.
    session.overlay.reset();
    session.open_pictures(general, text_only, 0);
    session.open_pictures(general, ids::MessageId(ids::UuidBytes{9}), 0);
    EXPECT_FALSE(session.overlay);
    // A search hit for a picture opens all pictures of its message, at that one.
    model::Message hit;
    // No user has this id, which brings out the caption's "Someone".
    hit.author = ids::UserId(ids::UuidBytes{8});
    hit.files = {file(1, "plan.pdf", false), file(2, "a.png", true), file(3, "b.png", true)};
    // The search page has to be shown first, because the event below is sent through the callback
    // it registers.
    session.show_search(std::string("png"), 1);
    // files[2] is b.png, the message's third file but its second picture, so the expected index is
    // 1. The message is not in the store; its pictures come from the hit itself.
    record_->search_events(s::search_event::PreviewFile{hit.files[2], hit});
    ASSERT_TRUE(settle([&] { return session.overlay.has_value(); }));
    const auto& spec = record_->overlay_specs.back();
    EXPECT_EQ(spec.pictures.size(), 2u);
    EXPECT_EQ(spec.index, 1u);
    EXPECT_EQ(spec.caption.rfind("Someone \u00b7 ", 0), 0u);
}

TEST_F(SessionFiles, APreviewOpensOnlyAllowedTypesAndShowsTheRestInTheFolder) {
    using tamsel::platform::desktop::Request;
    const auto pdf = upload("report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
    // The explicit length keeps the zero bytes, at which a plain literal would be cut. The literal
    // is split so that the E is not read as part of the hexadecimal escape before it.
    const auto program = upload("run", std::string("\x7f"
                                                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                                   16));
    // Both were uploaded with the same general content type, so that type cannot be what tells
    // them apart below.
    ASSERT_TRUE(pdf && program);
    struct Case {
        model::FileInfo file;
        Request request;
    };
    for (const auto& c : {Case{*pdf, Request::OpenFile}, Case{*program, Request::ShowInFolder}}) {
        // Emptied each round, or the wait would be satisfied by the previous file's request.
        handed_.clear();
        Session::preview_file(*client_, c.file);
        ASSERT_TRUE(settle([&] { return !handed_.empty(); })) << c.file.name;
        EXPECT_EQ(handed_.back().request, c.request) << c.file.name;
    }
    tamsel_testing::LogCapture logs("info");
    // This file was never uploaded, so its download fails. The log line is the sign that is
    // awaited.
    Session::preview_file(*client_, file(9, "gone.pdf", false));
    EXPECT_TRUE(settle([&] { return logs.contains({"couldn't open the file", "other="}); }));
}

TEST(StoreRelease, KeepsTheStoredRecordForTheSameBuild) {
    using tamsel_core::account::AppRelease;
    const AppRelease a{"1.2", 40, "https://a"}, a_renamed{"1.2.1", 40, "https://b"},
        b{"1.3", 41, "https://c"};
    struct Case {
        std::optional<AppRelease> stored, result;
        bool changed;
        std::optional<AppRelease> after;
    };
    // Records are compared by build alone. a_renamed has build 40 like a, so the stored version
    // and address stay and no change is reported; build 41 replaces them. An empty result clears a
    // stored record, and clearing nothing is no change.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, std::nullopt},
        {a, std::nullopt, true, std::nullopt},
        {std::nullopt, a, true, a},
        {a, a_renamed, false, a},
        {a, b, true, b},
    };
    for (const auto& c : cases) {
        // A copy, because store_release changes its first argument in place.
        auto stored = c.stored;
        EXPECT_EQ(tamsel::session::store_release(stored, c.result), c.changed);
        EXPECT_EQ(stored.has_value(), c.after.has_value());
        if (stored && c.after) {
            // The version is compared because a and a_renamed share their build number, which
            // could not show which of the two was kept.
            EXPECT_EQ(stored->version, c.after->version);
        }
    }
    // Only a greater build than the running one counts.
    for (const auto& [build, kept] :
         std::vector<std::pair<std::uint64_t, bool>>{{tamsel::session::kRunningBuild - 1, false},
                                                     {tamsel::session::kRunningBuild, false},
                                                     {tamsel::session::kRunningBuild + 1, true}})
        EXPECT_EQ(tamsel::session::newer_release(AppRelease{"x", build, "u"}).has_value(), kept);
}

// Runs the update check either against the development server, through make(), or against a server
// of the test's choice, through over(). Only one session exists at a time.
class SessionUpdates : public SessionTest {
  protected:
    // Build 38 is just above the running one: the table further down shows 37 not being kept,
    // while this one is.
    SessionUpdates() : SessionTest(tamsel_devserver::Release{"2.0", 38, "https://dl/2.0"}) {}
    // A session over an engine whose server is `server`; the checks come every 50 ms.
    Session& over(const std::string& server, std::chrono::milliseconds step = 5s) {
        // The session refers to the engine in other_, so it goes first, then the engine is shut
        // down, and only then is the engine replaced.
        session_.reset();
        if (other_) other_->shutdown();
        other_ = Client::start_with_cache(server, "token", std::nullopt, quick());
        s::Hooks hooks;
        hooks.update_every = 50ms;
        // Limits how long one check waits for an answer; a short step lets a silent server count
        // as a failure quickly.
        hooks.release_options.http_timeout = step;
        session_ = std::make_unique<Session>(*other_, std::make_unique<FakeFactory>(record_),
                                             nullptr, hooks);
        return *session_;
    }
    // Members of this class are destroyed before those of the base. Without the reset, session_
    // would outlive the engine it refers to.
    ~SessionUpdates() override {
        session_.reset();
        if (other_) other_->shutdown();
    }
    std::optional<Client> other_;
};

TEST_F(SessionUpdates, TheServersNewerBuildIsKept) {
    auto& session = make();
    // Nothing asks for the check here; the session starts it by itself.
    ASSERT_TRUE(settle([&] { return session.release.has_value(); }));
    EXPECT_EQ(session.release->version, "2.0");
    EXPECT_EQ(session.release->build, 38u);
    EXPECT_EQ(session.release->download_url, "https://dl/2.0");
}

TEST_F(SessionUpdates, AnswersAreStoredAndFailuresKeepTheNotice) {
    // Build 39 differs from each build the servers answer with, so a kept notice cannot be
    // mistaken for a stored answer.
    const tamsel_core::account::AppRelease stored{"1.9", 39, "https://dl/1.9"};
    struct Case {
        const char* name;
        std::optional<tamsel_testing::HttpAnswer> answer;  // none: the server never answers
        std::optional<std::uint64_t> build;                // what is stored after the check
        bool fails;
    };
    const auto json = [](unsigned status, std::string body) {
        return std::optional(tamsel_testing::HttpAnswer{status, std::move(body)});
    };
    // An unknown key is ignored, and an array is read in the order version, build, address. A 404
    // or a build that is not newer is a valid answer that clears the notice. A missing field, a
    // 500 or silence is a failure, and build 39 stays.
    const std::vector<Case> cases = {
        {"extra key", json(200, R"({"build":40,"extra":true,"version":"2.1","download_url":"u"})"),
         40, false},
        {"array", json(200, R"(["2.2",41,"u"])"), 41, false},
        {"same build", json(200, R"({"version":"x","build":37,"download_url":"u"})"), std::nullopt,
         false},
        {"404", json(404, ""), std::nullopt, false},
        {"no download_url", json(200, R"({"version":"2.1","build":40})"), 39, true},
        {"500", json(500, ""), 39, true},
        {"stalled", std::nullopt, 39, true},
    };
    for (const auto& c : cases) {
        tamsel_testing::TestServer server;
        if (c.answer) {
            server.route("GET", "/api/app/latest", *c.answer);
        } else {
            server.set_silent(true);
        }
        tamsel_testing::LogCapture logs("debug");
        // Counts the logged failures. A stalled or refused check leaves no other trace, since the
        // stored release does not change.
        const auto failures = [&] {
            const auto lines = logs.lines();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("checking for a newer build failed") != std::string::npos;
            });
        };
        // Filtered by path, because the engine sends other requests to the same server.
        const auto checks = [&] {
            const auto requests = server.http_requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [](const auto& r) { return r.path == "/api/app/latest"; });
        };
        auto& session = over(server.base_url(), 200ms);
        // Set before settle first runs, so that the first check's result meets a stored notice to
        // keep, replace or clear.
        session.release = stored;
        // A second check has begun (or failed) once the first one's result was handled.
        ASSERT_TRUE(settle([&] { return c.fails ? failures() >= 2 : checks() >= 2; }, 15s))
            << c.name;
        EXPECT_EQ(session.release.has_value(), c.build.has_value()) << c.name;
        if (session.release && c.build) {
            EXPECT_EQ(session.release->build, *c.build) << c.name;
        }
        if (!c.fails) {
            EXPECT_EQ(failures(), 0) << c.name;
        }
        if (std::string(c.name) == "500") {
            EXPECT_TRUE(
                logs.contains({"checking for a newer build failed", "500 Internal Server Error"}));
        }
        // The session stops checking before the server and the log capture of this round are
        // destroyed.
        session_.reset();
    }
}

}  // namespace session_huddles_test
}  // namespace app_testing

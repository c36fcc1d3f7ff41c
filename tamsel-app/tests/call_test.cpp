// The media huddle over the loopback hub: its shared state and accessors, joining with its
// retries and failures, the call task's start-up, commands and leaving, and the room's events.
// Admission is a scripted reply; the engine is the real one over the development server.

#include <condition_variable>
#include <deque>
#include <tuple>

#include <QCoreApplication>

#include "../../tamsel-media/tests/held_chooser.hpp"
#include "../../tamsel-media/tests/support.hpp"
#include "call/huddle.hpp"
#include "session_fixture.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace app_testing {
namespace call_test {

using namespace std::chrono_literals;
namespace call = tamsel::call;
namespace room = tamsel_media::room;
namespace rpc = tamsel_proto::rpc;
namespace ids = tamsel_proto::ids;
using call::Status;
using media_support::bytes;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;

// The emoji come from the app's own table by position, so the tests keep sending values that the
// huddle accepts if the table's text changes.
const std::string_view kThumbs = call::REACTION_EMOJI[1];
const std::string_view kClap = call::REACTION_EMOJI[0];

// Builds the answer of a join that succeeds. With a loopback address, what follows the colon is
// the room and the credential reads "identity|name": "loopback:huddle" with "ana|Ana" puts "ana",
// shown as Ana, into the room "huddle".
Outcome<rpc::Response> token(std::string url, std::string credential) {
    return rpc::Response{rpc::response::CallToken{
        rpc::CallToken{std::move(url), tamsel_proto::mp::Secret{std::move(credential)}, "room"}}};
}
// Puts the error on the failure side of the outcome, as the client does when a request brings no
// usable response. A response of the wrong kind is a different case and is built directly where it
// is tested.
Outcome<rpc::Response> failing(ClientError error) {
    return tamsel_proto::Err<ClientError>{std::move(error)};
}

// The server's answers to join_call, in order; the last one repeats.
struct Script {
    // Guards both the answers and the counter: the call's join coroutine takes answers while the
    // test reads the count.
    std::mutex mutex;
    // Must hold at least one answer before the first next(), because front() of an empty deque is
    // undefined.
    std::deque<Outcome<rpc::Response>> answers;
    int asked = 0;

    // Copies the front answer and drops it only while another one follows. With {offline, offline,
    // token}, the first three requests get these in order and a fourth would get the token again.
    // A script with a single answer therefore gives it without end, which the retry tests rely on.
    Outcome<rpc::Response> next() {
        std::lock_guard lock(mutex);
        ++asked;
        auto answer = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }
    int count() {
        std::lock_guard lock(mutex);
        return asked;
    }
};

// The script is taken by value so that the coroutine's frame owns it. A reference could dangle,
// because a coroutine may run on after the expression that created it is gone.
boost::asio::awaitable<Outcome<rpc::Response>> answer(std::shared_ptr<Script> script) {
    co_return script->next();
}

// Holds connections until the test lets them through.
class Gate final : public room::Connector {
  public:
    explicit Gate(std::shared_ptr<room::LoopbackHub> hub) : hub_(std::move(hub)) {}
    // Passed straight through, so that the gate delays the connection alone and audio behaves as
    // it does with the bare hub.
    tamsel_media::Result<std::shared_ptr<room::AudioDevice>> create_audio_device() override {
        return hub_->create_audio_device();
    }
    // Stores the whole request instead of carrying it out, and returns at once. The call stays in
    // its connecting state until open() runs the request.
    void connect(std::string url, std::string token, room::ConnectOptions options,
                 room::Listener listener, room::Done<std::shared_ptr<room::Room>> done) override {
        std::lock_guard lock(mutex_);
        // The arguments are copied into the closure because they end with this function. The hub
        // is reached through the gate itself, so the gate must live until open(). There is room
        // for one request: another connect would replace the one held.
        waiting_ = [=, this] { hub_->connect(url, token, options, listener, done); };
    }
    // Tests wait for this before they act, which proves that the call has its token and has
    // reached the connection step.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return bool(waiting_);
    }
    // Needs a held connection, as calling an empty std::function throws. Wait for waiting() first.
    void open() {
        std::function<void()> go;
        {
            // The request is moved out under the lock and run after the lock is released, so
            // neither the hub nor a callback it makes runs with the gate's mutex held.
            std::lock_guard lock(mutex_);
            go = std::move(waiting_);
        }
        go();
    }

  private:
    std::shared_ptr<room::LoopbackHub> hub_;
    std::mutex mutex_;
    std::function<void()> waiting_;
};

// A capture that tells when it stops.
struct Probe {
    // Shared, so that copies of a probe watch the same flag and the flag outlives whichever side
    // goes first, the test or the capture.
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    // Makes a stand-alone capture whose deleter raises the flag. The call has no stop function to
    // invoke here: letting go of the handle is the stop, so the flag tells that the call really
    // released it. The int only gives the handle something to own.
    call::Capture capture() {
        auto flag = stopped;
        return call::Capture(new int(0), [flag](void* p) {
            delete static_cast<int*>(p);
            *flag = true;
        });
    }
};

// Builds huddles in three steps that tests can enter at any point: media() scripts the
// surroundings, start() creates the call, and live() does both and waits for the room. GoogleTest
// makes a new fixture for each test, so rooms and publication records do not carry over between
// tests, but they are shared by all huddles within one.
class CallTest : public SessionTest {
  protected:
    // Starts from the app's real media settings and replaces only the join request, the connector
    // and the retry pause. Tests then override further members, such as the camera or the picker,
    // before they pass the result to start().
    call::Media media(std::vector<Outcome<rpc::Response>> answers,
                      std::shared_ptr<room::Connector> connector = nullptr) {
        // Each call makes a new script, and script_ points to the latest one. Earlier huddles keep
        // their own through the join closure, so a second live() does not change the answers of
        // the first.
        script_ = std::make_shared<Script>();
        for (auto& a : answers) script_->answers.push_back(std::move(a));
        auto m = call::default_media();
        // The client and the request are ignored: the reply depends only on how many requests came
        // before it.
        m.join = [s = script_](const tamsel_core::client::Client&, rpc::Request) {
            return answer(s);
        };
        // Without a connector of its own, a test joins rooms directly on the fixture's hub.
        if (!connector) connector = hub_;
        m.connector =
            [connector](
                const std::string& url) -> tamsel_media::Result<std::shared_ptr<room::Connector>> {
            // rfind with position 0 asks whether the address starts with the prefix. Other
            // addresses go to the app's real connector, so the tests of unsupported addresses and
            // bad tokens see its own error texts.
            if (url.rfind("loopback:", 0) == 0) return connector;
            return call::default_media().connector(url);
        };
        // Short enough that a join which uses up its 30 retries still ends within the test's wait.
        m.retry_pause = 1ms;
        return m;
    }
    call::CallSpec spec(bool mic = true, bool fake_camera = false) {
        return call::CallSpec{
            named("general"), "Huddle in #general", *client_, mic, fake_camera, 0};
    }
    // Constructing the call is enough to set it going. There is no separate start, so everything
    // in the media settings must be in place before this.
    std::unique_ptr<call::Call> start(call::Media m, call::CallSpec s) {
        return std::make_unique<call::Call>(s, std::move(m));
    }
    // Goes through the whole join and returns a huddle that is in the room. The credential doubles
    // as identity and name, as in "ben|Ben".
    std::unique_ptr<call::Call> live(const std::string& who, bool mic = true, bool camera = false) {
        auto c = start(media({token("loopback:huddle", who)}), spec(mic, camera));
        // Waits for the status to leave its initial value, not for it to become live. A join that
        // fails then ends the wait at once, and the next check prints the failure's text instead
        // of running into a timeout. The checks are EXPECT because ASSERT returns without a value
        // and cannot be used in a function that returns one.
        EXPECT_TRUE(settle([&] { return c->status() != Status{}; }));
        EXPECT_EQ(c->status(), Status::live());
        return c;
    }
    // Leaves and waits until the huddle reports that it has left.
    void leave(call::Call& c) {
        bool left = false;
        c.leave_and_wait([&] { left = true; });
        EXPECT_TRUE(settle([&] { return left; }));
    }
    // Filters the hub's record of publications by identity and keeps their order. Records remain
    // after a track is unpublished, so an index such as screens()[2] stays valid. Whether the
    // track or its source still exists is told by the weak references in the record.
    std::vector<room::LoopbackHub::PublishRecord> published(const std::string& identity) {
        std::vector<room::LoopbackHub::PublishRecord> out;
        for (auto& p : hub_->publications())
            if (p.identity == identity) out.push_back(p);
        return out;
    }

    std::shared_ptr<room::LoopbackHub> hub_ = std::make_shared<room::LoopbackHub>();
    std::shared_ptr<Script> script_;
};

// Works on the shared state directly, without a call or a room, so each flag can be set to a
// combination that would be hard to bring about live.
TEST(HuddleState, PeopleComeLocalFirstThenByIdentity) {
    call::Shared shared;
    const auto me = ids::UserId::parse("0190f3c2-0000-7000-8000-000000000001").value();
    // The flags contradict each other on purpose: speaking with the microphone off, and a frame
    // present with the camera off. The local row must let the microphone and the camera decide.
    shared.mic = false;
    shared.speaking = true;
    shared.hand = true;
    shared.camera = false;
    shared.local_frame =
        tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 4, 4).value();
    // The two remote people have opposite values in all three flags, so a mix-up between two of
    // these fields shows in the checks below.
    shared.participants["b-person"] = {"Bea", {}, {}, false, true, false};
    // Inserted second but expected first, since the byte '0' sorts before 'b'. The key is a UUID
    // in upper case without dashes, to show that it is parsed and not compared as text.
    shared.participants["0190F3C2000070008000000000000002"] = {"Ana", {}, {}, true, false, true};
    const auto people = call::people_of(shared, me);
    ASSERT_EQ(people.size(), 3u);
    // The local row: muted, not speaking while muted, no picture while the camera is off.
    EXPECT_EQ(people[0].identity, "me");
    EXPECT_EQ(people[0].name, "You");
    EXPECT_EQ(people[0].user, me);
    EXPECT_TRUE(people[0].muted);
    EXPECT_FALSE(people[0].speaking);
    EXPECT_TRUE(people[0].hand);
    EXPECT_FALSE(people[0].frame);
    // Byte order of identities; a UUID in any of its forms names a user, anything else none.
    EXPECT_EQ(people[1].name, "Ana");
    EXPECT_EQ(people[1].user, ids::UserId::parse("0190f3c2-0000-7000-8000-000000000002").value());
    EXPECT_TRUE(people[1].hand);
    EXPECT_EQ(people[2].name, "Bea");
    EXPECT_FALSE(people[2].user);
    EXPECT_TRUE(people[2].speaking);
    EXPECT_FALSE(people[2].muted);

    shared.mic = true;
    shared.camera = true;
    // Only the microphone and camera flags have changed since the first check. The speaking flag
    // and the frame were there all along and now come through. The missing user id does not stand
    // in the way of the local row.
    EXPECT_TRUE(call::people_of(shared, std::nullopt)[0].speaking);
    EXPECT_TRUE(call::people_of(shared, std::nullopt)[0].frame);
    // Only those who share a screen have one.
    const auto screens = call::screens_of(shared);
    // Neither Bea nor the local person shares anything, so having a row among the people is not
    // enough to appear here.
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].name, "Ana");
}

// Time is passed in as a value, so ages are exact and the test does not sleep.
TEST(HuddleState, ReactionsFloatForTheirTimeWithinBounds) {
    call::Shared shared;
    const auto t0 = call::Clock::now();
    shared.react("me", kThumbs, t0);
    // The two checks pin the edge: a reaction of 2599 ms is still shown, and one of 2600 ms is
    // already gone.
    EXPECT_EQ(call::live_reactions(shared, t0 + 2599ms).size(), 1u);
    EXPECT_TRUE(call::live_reactions(shared, t0 + 2600ms).empty());
    // A clock that reads earlier than the stamp counts the reaction as new.
    EXPECT_EQ(call::live_reactions(shared, t0 - 1s).size(), 1u);
    // Once everything is old, a new reaction is the only one, numbered on.
    shared.react("ben", kClap, t0 + 3s);
    // The first reaction is 3000 ms old when this one arrives, past the 2600 ms limit, so react()
    // itself removes it from the list. The number goes on to 2 although the list was emptied, so a
    // number is not used twice.
    ASSERT_EQ(shared.reactions.size(), 1u);
    EXPECT_EQ(shared.reactions[0].seq, 2u);
    EXPECT_EQ(shared.reactions[0].who, "ben");

    // One sender keeps its five newest; everyone together the forty newest.
    const auto t1 = t0 + 10s;
    // These eight get the numbers 3 to 10, and the clap numbered 2 has aged out by t1. Keeping the
    // sender's five newest leaves 6 to 10, hence the 6 at the front.
    for (int i = 0; i < 8; ++i) shared.react("ben", kThumbs, t1);
    EXPECT_EQ(call::live_reactions(shared, t1).size(), 5u);
    EXPECT_EQ(shared.reactions.front().seq, 6u);
    for (int i = 0; i < 60; ++i)
        shared.react(std::string("p").append(std::to_string(i)), kClap, t1);
    // Sixty senders with one reaction each stay under the limit per sender, so only the common
    // limit applies. Five from ben and sixty new ones make 65; the newest 40 are p20 to p59, and
    // ben's are pushed out. All carry the time t1, so none is missing because of its age.
    const auto live = call::live_reactions(shared, t1);
    ASSERT_EQ(live.size(), 40u);
    EXPECT_EQ(live.front().who, "p20");
    EXPECT_EQ(live.back().who, "p59");
}

TEST(HuddleState, ScreenSizes) {
    struct Case {
        double width, height, scale;
        std::uint32_t w, h;
    };
    // The longer side is brought down to 1920 and the other follows: 1964 × 1920 / 3024 is
    // 1246.98, cut to 1246. An upright screen gets the same numbers the other way round. Smaller
    // screens are not enlarged. Sides come out even, so 1001 × 333 becomes 1000 × 332, and at
    // least 2, so 1 × 1 becomes 2 × 2. Video with halved colour planes needs even sides.
    for (const auto& c : std::vector<Case>{{3024, 1964, 2, 1920, 1246},
                                           {1, 1, 1, 2, 2},
                                           {1280, 720, 1, 1280, 720},
                                           {1001, 333, 1, 1000, 332},
                                           {1964, 3024, 2, 1246, 1920}}) {
        EXPECT_EQ(call::screen_size(c.width, c.height, c.scale), std::pair(c.w, c.h))
            << c.width << " × " << c.height << " @" << c.scale;
    }
}

TEST_F(CallTest, OfflineJoinRetriesThenGivesUp) {
    auto c = start(media({failing(ClientError::not_connected())}), spec());
    // The default status is the one shown while joining. Being offline does not change it as long
    // as retries are left.
    EXPECT_EQ(c->status(), Status{});
    ASSERT_TRUE(settle([&] { return c->status() != Status{}; }));
    EXPECT_EQ(c->status(), Status::failed("you're offline"));
    // One first request and 30 retries. The script repeats its single answer, so the count comes
    // from the call's own limit.
    EXPECT_EQ(script_->count(), 31);
    // The call gave up before it had a token, so nothing may have reached the connector.
    EXPECT_TRUE(hub_->connections().empty());
}

TEST_F(CallTest, JoinGoesOnWhenTheEngineComesBack) {
    auto c = start(media({failing(ClientError::not_connected()),
                          failing(ClientError::not_connected()), token("loopback:h", "ana|Ana")}),
                   spec());
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    // Two offline answers and the token make three requests. A fourth would mean that the call
    // went on asking after it had been let in.
    EXPECT_EQ(script_->count(), 3);
    ASSERT_EQ(hub_->connections().size(), 1u);
    // The options are read back from the hub's record, since the loopback room would work the same
    // without them.
    EXPECT_TRUE(hub_->connections()[0].options.adaptive_stream);
    EXPECT_TRUE(hub_->connections()[0].options.dynamic_broadcast);
    leave(*c);
}

TEST_F(CallTest, FailuresToJoinShowTheirText) {
    // Makes connections on the hub fail with a text that repeats the credential. Only the last
    // case below gets as far as the hub; the others fail at the reply or in the app's own
    // connector.
    hub_->fail(room::LoopbackHub::Operation::connect, "bad token s3cr3t|Ana");
    struct Case {
        Outcome<rpc::Response> reply;
        std::string shown;
    };
    // The cases follow the join from its start to its end: errors of the request, a response of
    // the wrong kind, an address that no connector takes, a token that is refused, and a room that
    // cannot be entered. An error with a detail shows it after the general text, and one without
    // shows the general text alone.
    const std::vector<Case> cases{
        {failing(ClientError::timeout()), "timed out"},
        {failing(ClientError::from_rpc(rpc::rpc_error::Forbidden{"not a member"})),
         "not allowed: not a member"},
        {failing(ClientError::from_rpc(rpc::rpc_error::Internal{})), "server error"},
        {failing(ClientError::transfer("reset")), ClientError::transfer("reset").display()},
        {rpc::Response{rpc::response::Done{}}, "unexpected reply"},
        {token("sip:media.example", "x"), "unsupported media address"},
        {token("wss://127.0.0.1:1/", "x"), "invalid media token"},
        // The credential never shows, also when the media server repeats it.
        {token("loopback:h", "s3cr3t|Ana"), "bad token …"},
    };
    for (const auto& c : cases) {
        // Created before the huddle and destroyed after it, so the search for the credential
        // covers the huddle's whole life.
        tamsel_testing::LogCapture logs;
        auto huddle = start(media({c.reply}), spec());
        ASSERT_TRUE(settle([&] { return huddle->status() != Status{}; })) << c.shown;
        EXPECT_EQ(huddle->status(), Status::failed(c.shown));
        EXPECT_FALSE(logs.contains({"s3cr3t"}));
        // A huddle that failed to join must still answer a request to leave; otherwise this wait
        // would not end well.
        leave(*huddle);
    }
}

TEST_F(CallTest, TheCredentialLeavesTheCallInNoText) {
    using Op = room::LoopbackHub::Operation;
    const std::string secret = "s3cr3t|Ana";
    // The hub is told to repeat the credential in three later operations, so the test covers
    // errors that arrive after the join has succeeded.
    hub_->fail(Op::publish, "no video for " + secret);
    hub_->fail(Op::attributes, "no attributes for " + secret);
    hub_->fail(Op::data, "no data for " + secret);
    tamsel_testing::LogCapture logs("warn");
    // The credential passed here is the text that the call must cut out of errors from then on.
    // Its place is taken by "…".
    auto m = media({token("loopback:huddle", secret)});
    // The picker and the capture are replaced because the test delivers the choice itself and
    // needs the share to fail with a text of its own.
    m.present_picker = [] { return tamsel_media::done(); };
    m.retire_picker = [] {};
    m.start_share = [secret](const auto&, auto, auto) -> tamsel_media::Result<call::ScreenCapture> {
        return tamsel_media::failure("no screen for " + secret);
    };
    // The microphone is off, so the one publication that the hub refuses during the join is the
    // camera's, and the notice has a single source.
    auto c = start(std::move(m), spec(false, true));
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    // The shared state is written by the call's own work while the test reads it, so the notice is
    // copied out under the mutex.
    const auto notice = [&] {
        std::lock_guard lock(c->shared()->mutex);
        return c->shared()->notice.value_or("");
    };
    // Checked without waiting: the synthetic camera is dealt with before the status turns live, so
    // its failure is already noted.
    EXPECT_EQ(notice(), "no video for …");
    c->toggle_hand();
    c->react(kThumbs);
    ASSERT_TRUE(settle([&] { return logs.contains({"sending a reaction failed"}); }));
    c->toggle_share();
    // Hands over a choice as the picker would. The share then starts, fails with the credential in
    // its error, and must show the cleaned text.
    tamsel_media::screen::deliver(tamsel_media::screen::Pick::whole_screen(":0", 640, 480));
    ASSERT_TRUE(settle([&] { return notice() == "Couldn't share the screen: no screen for …"; }));
    for (const char* line : {"publishing video failed", "raising a hand failed",
                             "sending a reaction failed", "screen sharing failed"})
        EXPECT_TRUE(logs.contains({line, "…"})) << line;
    // Looks through the complete capture and not only the four expected lines, since a leak could
    // come from a line that nobody thought of.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    leave(*c);
    // The pick handler is set through a free function and not on a call, so the test clears it for
    // the tests that run after it in the same process.
    tamsel_media::screen::set_on_pick(nullptr);
}

TEST_F(CallTest, TwoHuddlesSeeEachOtherReactRaiseHandsAndMute) {
    auto ana = live("ana|Ana");
    auto ben = live("ben|Ben");
    // Both directions are awaited, because either huddle may learn of the other first. The indexes
    // below rely on two rows.
    ASSERT_TRUE(settle([&] { return ana->people().size() == 2 && ben->people().size() == 2; }));
    EXPECT_EQ(ana->people()[1].name, "Ben");
    EXPECT_EQ(ben->people()[1].identity, "ana");
    // The local row takes its user from the client's store, not from the identity in the
    // credential.
    EXPECT_EQ(ana->people()[0].user, client_->store()->me_id());

    ana->react(kThumbs);
    // The sender sees the reaction at once, without the round trip through the room. For the other
    // side the test has to wait.
    EXPECT_EQ(ana->reactions().size(), 1u);
    ASSERT_TRUE(settle([&] { return ben->reactions().size() == 1; }));
    EXPECT_EQ(ben->reactions()[0].who, "ana");
    EXPECT_EQ(ben->reactions()[0].emoji, kThumbs);

    ben->toggle_hand();
    ASSERT_TRUE(settle([&] { return ana->people()[1].hand; }));
    ben->toggle_hand();
    ASSERT_TRUE(settle([&] { return !ana->people()[1].hand; }));

    // A copy of the records. Its muted field keeps the value it had here, so the later check asks
    // the track itself.
    const auto mic = published("ana");
    ASSERT_EQ(mic.size(), 1u);
    EXPECT_EQ(mic[0].name, "microphone");
    EXPECT_EQ(mic[0].options.source, room::TrackSource::microphone);
    EXPECT_FALSE(mic[0].muted);
    ana->toggle_mic();
    // The person's own row follows the button at once, while the track in the room is muted a
    // little later.
    EXPECT_TRUE(ana->people()[0].muted);
    ASSERT_TRUE(settle([&] { return mic[0].track.lock()->muted(); }));

    // The hub names ana as a speaker although her microphone is off by now. Ben's flag is awaited
    // first, which shows that the event has arrived before ana's own row is checked.
    hub_->set_active_speakers("huddle", {"ana", "ben"});
    ASSERT_TRUE(settle([&] { return ana->people()[1].speaking; }));
    // The local row speaks only with the microphone on.
    EXPECT_FALSE(ana->people()[0].speaking);
    hub_->set_active_speakers("huddle", {});
    ASSERT_TRUE(settle([&] { return !ana->people()[1].speaking; }));

    leave(*ben);
    // Ben's row disappears because of the room's event, without any call on ana's huddle.
    ASSERT_TRUE(settle([&] { return ana->people().size() == 1; }));
    leave(*ana);
}

// Rooms of the hub, on a machine whose audio source does not start.
class Silent final : public room::Connector {
  public:
    explicit Silent(std::shared_ptr<room::LoopbackHub> hub) : hub_(std::move(hub)) {}
    // The failure sits in creating the device while connect() still works, so a test can tell a
    // broken microphone from a failed join.
    tamsel_media::Result<std::shared_ptr<room::AudioDevice>> create_audio_device() override {
        return tamsel_media::failure("Could not open audio device for recording.");
    }
    void connect(std::string url, std::string token, room::ConnectOptions options,
                 room::Listener listener, room::Done<std::shared_ptr<room::Room>> done) override {
        hub_->connect(url, token, options, listener, done);
    }

  private:
    std::shared_ptr<room::LoopbackHub> hub_;
};

TEST_F(CallTest, AnAudioSourceThatFailsShowsTheMicrophoneOff) {
    tamsel_testing::LogCapture logs("warn");
    auto c =
        start(media({token("loopback:huddle", "ana|Ana")}, std::make_shared<Silent>(hub_)), spec());
    // The huddle goes live all the same: without audio a person can still take part.
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    const auto mic = [&] {
        std::lock_guard lock(c->shared()->mutex);
        return std::pair(c->shared()->mic, c->shared()->notice.value_or(""));
    };
    // The spec asked for the microphone, so the false here is the call's own correction. Flag and
    // notice are read under one lock, which makes them a matching pair.
    EXPECT_EQ(mic(), std::pair(false, std::string("Audio unavailable: Could not open audio device "
                                                  "for recording.")));
    EXPECT_TRUE(c->people()[0].muted);
    EXPECT_TRUE(logs.contains({"audio unavailable", "Could not open audio device"}));
    // With no working device there must be no track either, not even a muted one.
    EXPECT_TRUE(published("ana").empty());
    // Turning it on has nothing to turn on.
    c->toggle_mic();
    // Awaited rather than checked at once, which leaves room for the flag to go on for a moment
    // before the call takes it back.
    ASSERT_TRUE(settle([&] { return !mic().first; }));
    leave(*c);
}

TEST_F(CallTest, ARoomClosedUnderThePersonEndsTheHuddle) {
    // The server's reason, with the credential cut out of it; none says the huddle ended.
    for (const auto& [reason, shown] : std::vector<std::pair<std::string, std::string>>{
             {"", "The huddle ended."}, {"replaced by ana|Ana", "replaced by …"}}) {
        // The camera is on as well, so that the check after the end can show that the person's own
        // picture is cleared too.
        auto ana = live("ana|Ana", true, true);
        auto ben = media_support::join(*hub_, "loopback:huddle", "ben|Ben");
        auto camera = media_support::await<tamsel_media::PublishedVideo>(
            [&](auto done) { tamsel_media::publish_camera(*ben.room, done); });
        ASSERT_TRUE(camera.ok());
        {
            std::lock_guard lock(ana->shared()->mutex);
            // Set before a picture from ben is expected, because remote video is turned into
            // frames for people() only while it is viewed.
            ana->shared()->viewing = true;
        }
        // A picture is sent on each turn of the wait. One sent before the subscription is in place
        // could be lost, and a single one would then leave the test waiting.
        ASSERT_TRUE(settle([&] {
            camera->source->capture(
                {tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 64, 36).value(), 1,
                 0});
            return ana->people().size() == 2 && ana->people()[1].frame.has_value();
        }));
        // The second reason contains ana's own credential, so "replaced by ana|Ana" must be shown
        // as "replaced by …". The empty reason falls back to the standard sentence.
        hub_->disconnect("huddle", "ana", reason);
        ASSERT_TRUE(settle([&] { return ana->status() != Status::live(); })) << reason;
        EXPECT_EQ(ana->status(), Status::failed(shown));
        {
            std::lock_guard lock(ana->shared()->mutex);
            EXPECT_TRUE(ana->shared()->ended);
        }
        const auto people = ana->people();
        // Ben is still in the room, but an ended huddle shows no one except the local person.
        ASSERT_EQ(people.size(), 1u);
        EXPECT_FALSE(people[0].frame);
        EXPECT_TRUE(ana->screens().empty());
        // Leaving what has ended already changes nothing.
        leave(*ana);
        EXPECT_EQ(ana->status(), Status::failed(shown));
        ben.leave();
    }
    // The server ended the call: the room is left, and the huddle has ended.
    auto ana = live("ana|Ana");
    // Here the end is reported to the huddle instead of coming from the room, so the call has to
    // leave the room by itself. The empty member list below proves that it did.
    ana->ended_elsewhere();
    ASSERT_TRUE(settle([&] { return ana->status() != Status::live(); }));
    EXPECT_EQ(ana->status(), Status::failed("The huddle ended."));
    ASSERT_TRUE(settle([&] { return hub_->members("huddle").empty(); }));
    leave(*ana);
}

TEST_F(CallTest, MutedWhileJoiningIsPublishedMuted) {
    auto gate = std::make_shared<Gate>(hub_);
    auto c = start(media({token("loopback:huddle", "ana|Ana")}, gate), spec());
    // Waiting for the gate places the click between the token and the room. It also ensures that
    // open() has a connection to run.
    ASSERT_TRUE(settle([&] { return gate->waiting(); }));
    c->toggle_mic();
    gate->open();
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    const auto mic = published("ana");
    ASSERT_EQ(mic.size(), 1u);
    // The record tells that the track was muted when it was published. Publishing it open and
    // muting it afterwards would let a moment of sound through.
    EXPECT_TRUE(mic[0].muted);
    leave(*c);
}

TEST_F(CallTest, LeavingEarlyNeverConnectsOrPublishes) {
    {
        // During the retries.
        auto m = media({failing(ClientError::not_connected())});
        // Thirty pauses of 50 ms take at least 1.5 seconds, so the leave below arrives while
        // retries are still to come.
        m.retry_pause = 50ms;
        auto c = start(std::move(m), spec());
        leave(*c);
        // Fewer than the 31 requests of a join that runs its course, so leaving cut the retries
        // short.
        EXPECT_LT(script_->count(), 31);
    }
    {
        // While connecting: the room is closed before anything is published.
        auto gate = std::make_shared<Gate>(hub_);
        auto c = start(media({token("loopback:huddle", "ana|Ana")}, gate), spec(true, true));
        ASSERT_TRUE(settle([&] { return gate->waiting(); }));
        bool left = false;
        // Asked for before the gate opens, so the connection succeeds for a call that is already
        // leaving. The leave() helper does not fit here: it would wait before open() could be
        // reached.
        c->leave_and_wait([&] { left = true; });
        gate->open();
        ASSERT_TRUE(settle([&] { return left; }));
        // The one connection is the held one, which did go through. The first block made none,
        // because it got no token.
        EXPECT_EQ(hub_->connections().size(), 1u);
    }
    // Microphone and camera were both asked for, so an empty list shows that the call checked for
    // leaving before it published either.
    EXPECT_TRUE(hub_->publications().empty());
    EXPECT_TRUE(hub_->members("huddle").empty());
}

TEST_F(CallTest, TheSyntheticCameraIsPublishedBeforeTheHuddleIsLive) {
    auto c = live("ana|Ana", false, true);
    // Read without waiting once the huddle is live. The microphone is off, so the camera is the
    // single record.
    const auto camera = published("ana");
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(camera[0].name, "camera");
    EXPECT_EQ(camera[0].options.source, room::TrackSource::camera);
    auto ben = media_support::join(*hub_, "loopback:huddle", "ben|Ben");
    const auto subscribed = ben.log->wait_for<room::TrackSubscribed>()[0];
    // Pictures flow; off mutes the track, on again unmutes it without a second publication.
    auto picture = std::make_shared<media_support::Slot<bool>>();
    // Asks for one picture and puts into the slot whether there was one. The slot is owned by the
    // closure too, so a late answer still has a place to go.
    subscribed.video->next([picture](auto frame) { picture->set(frame.has_value()); });
    EXPECT_TRUE(picture->take());
    c->toggle_camera();
    ASSERT_TRUE(settle([&] { return camera[0].track.lock()->muted(); }));
    // The person's own preview goes at once when the camera is turned off, also while the
    // synthetic source exists.
    EXPECT_FALSE(c->people()[0].frame);
    c->toggle_camera();
    ASSERT_TRUE(settle([&] { return !camera[0].track.lock()->muted(); }));
    // Turning the camera off and on mutes and unmutes one track. A second record would mean that
    // the others had to subscribe anew.
    EXPECT_EQ(published("ana").size(), 1u);
    ben.leave();
    leave(*c);
}

TEST_F(CallTest, ASlowCameraTurnedOffMeanwhileIsStoppedWhenItComes) {
    auto m = media({token("loopback:huddle", "ana|Ana")});
    // Holds the completion callback of the camera start, which lets the test decide when the slow
    // camera answers.
    auto pending = std::make_shared<
        media_support::Slot<std::function<void(tamsel_media::Result<call::Capture>)>>>();
    m.start_capture = [pending](auto, bool, auto, auto done) { pending->set(std::move(done)); };
    auto c = start(std::move(m), spec(false, true));
    // The huddle goes live without waiting for the camera.
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    auto done = pending->take();
    c->toggle_camera();
    // The camera's track is already in the room although its capture has not come. Turning the
    // camera off can therefore mute it right away.
    const auto camera = published("ana");
    ASSERT_EQ(camera.size(), 1u);
    ASSERT_TRUE(settle([&] { return camera[0].track.lock()->muted(); }));
    Probe probe;
    // The capture arrives when the camera is no longer wanted. The call has to let go of it at
    // once, or the device would stay in use with the camera shown as off.
    done(probe.capture());
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return probe.stopped->load(); }));
    leave(*c);
}

TEST_F(CallTest, CameraFailuresTurnTheCameraOffWithANotice) {
    {
        // The device camera does not exist here.
        auto c = live("ana|Ana", false);
        // The huddle was made without the synthetic camera, so this goes to a real device and
        // takes the path of one that is not found.
        c->toggle_camera();
        ASSERT_TRUE(settle([&] {
            return !c->people()[0].frame && [&] {
                std::lock_guard lock(c->shared()->mutex);
                return !c->shared()->camera;
            }();
        }));
        // Declared after the huddle, so the mutex is released before the huddle is destroyed at
        // the end of the block.
        std::lock_guard lock(c->shared()->mutex);
        EXPECT_EQ(c->shared()->notice, "no camera found");
    }
    {
        // A refused publication.
        hub_->fail(room::LoopbackHub::Operation::publish, "no video in this room", "ben");
        auto c = live("ben|Ben", false, true);
        std::lock_guard lock(c->shared()->mutex);
        // No wait is needed, because the refusal is handled before the huddle is live.
        EXPECT_FALSE(c->shared()->camera);
        EXPECT_EQ(c->shared()->notice, "no video in this room");
    }
}

TEST_F(CallTest, TheCameraIsPreviewedUntilItGoesAway) {
    auto m = media({token("loopback:huddle", "ana|Ana")});
    auto hooks = std::make_shared<media_support::Slot<tamsel_media::camera::Hooks>>();
    Probe probe;
    // Keeps the hooks for the test and answers with a capture immediately. The closure is mutable
    // because Probe::capture() is not const, and its copy of the probe shares the flag with the
    // one outside.
    m.start_capture = [hooks, probe](auto, bool, tamsel_media::camera::Hooks h, auto done) mutable {
        hooks->set(std::move(h));
        done(probe.capture());
    };
    auto c = start(std::move(m), spec(false, true));
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    auto camera = hooks->take();
    const auto picture =
        tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 8, 8).value();
    camera.frame(picture);
    ASSERT_TRUE(c->people()[0].frame);
    // The preview is the very frame that the camera delivered, not a copy. It appears without
    // going through the room.
    EXPECT_TRUE(c->people()[0].frame->same_as(picture));
    // Unplugged: the capture ends, the camera goes off and says why.
    camera.ended("camera unavailable: the camera stopped");
    // The call lets go of the capture although it was the camera that ended it, so nothing is left
    // open on the way out.
    ASSERT_TRUE(settle([&] { return probe.stopped->load(); }));
    // Taken as a strong reference, so the track can still be asked for its state while the call
    // reacts.
    const auto track = published("ana")[0].track.lock();
    ASSERT_TRUE(settle([&] { return track->muted(); }));
    {
        std::lock_guard lock(c->shared()->mutex);
        EXPECT_FALSE(c->shared()->camera);
        // The last picture must go along with the flag, or the preview would stay frozen on it.
        EXPECT_FALSE(c->shared()->local_frame);
        EXPECT_EQ(c->shared()->notice, "camera unavailable: the camera stopped");
    }
    leave(*c);
}

// A screen share that the test runs: what it was asked to show, and how to end it.
struct ShareProbe {
    std::mutex mutex;
    std::vector<std::uint32_t> updates;  // the widths of the picks switched to
    // Belongs to the latest share that started. It stays after that share is gone, which lets a
    // test report an end twice.
    tamsel_media::screen::OnStop on_stop;
    std::string refuse;  // the next start fails with this
    Probe running;

    tamsel_media::Result<call::ScreenCapture> start(tamsel_media::screen::OnStop stop) {
        std::lock_guard lock(mutex);
        // The exchange empties the field, so one start is refused and the next succeeds without
        // the test resetting it.
        if (!refuse.empty()) return tamsel_media::failure(std::exchange(refuse, ""));
        on_stop = std::move(stop);
        // A new probe for each share. The old flag may already be true and would make the new
        // share look stopped.
        running = Probe{};
        // Returns the capture together with the function that switches a running share to another
        // pick. That function refers to the probe itself, so the probe must outlive the share; the
        // tests hold it by shared_ptr.
        return call::ScreenCapture{running.capture(), [this](const auto& pick) {
                                       std::lock_guard lock(mutex);
                                       updates.push_back(pick.width());
                                       return tamsel_media::done();
                                   }};
    }
    void stop(std::optional<std::string> error) {
        // The callback is copied under the lock and called without it, because the call may come
        // back into the probe while it handles the end. It needs a share that has started, since
        // an empty callback cannot be called.
        tamsel_media::screen::OnStop stop;
        {
            std::lock_guard lock(mutex);
            stop = on_stop;
        }
        stop(std::move(error));
    }
};

// Takes one huddle through a whole series of shares. The records add up along the way, so the
// indexes 0, 1 and 2 into screens() stand for the first share, the refused one and the one that
// the user stops.
TEST_F(CallTest, SharingPicksPublishesSwitchesAndStops) {
    auto m = media({token("loopback:huddle", "ana|Ana")});
    int presented = 0;
    int retired = 0;
    std::string picker_error;
    // The counters and the error text are captured by reference and declared before the huddle, so
    // they outlive it, and the test can change the text later on.
    m.present_picker = [&]() -> tamsel_media::Outcome {
        ++presented;
        if (!picker_error.empty()) return tamsel_media::failure(picker_error);
        return tamsel_media::done();
    };
    m.retire_picker = [&] { ++retired; };
    auto probe = std::make_shared<ShareProbe>();
    m.start_share = [probe](const auto&, auto, tamsel_media::screen::OnStop on_stop) {
        return probe->start(std::move(on_stop));
    };
    auto c = start(std::move(m), spec());
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    // Picking, sharing and the notice are read under one lock, so a comparison does not mix two
    // moments.
    const auto flags = [&] {
        std::lock_guard lock(c->shared()->mutex);
        return std::tuple(c->shared()->picking, c->shared()->sharing,
                          c->shared()->notice.value_or(""));
    };
    const auto screens = [&] {
        std::vector<room::LoopbackHub::PublishRecord> out;
        for (auto& p : published("ana"))
            if (p.name == "screen") out.push_back(p);
        return out;
    };
    const auto pick = [](std::uint32_t width, std::uint32_t height) {
        return tamsel_media::screen::Pick::whole_screen(":0", width, height);
    };

    // Cancelled: nothing starts, and the picker is retired at the next refresh.
    c->toggle_share();
    EXPECT_EQ(presented, 1);
    // The picking flag is up as soon as the picker is shown; sharing waits for a choice.
    EXPECT_EQ(flags(), std::tuple(true, false, std::string()));
    // No pick means that the person closed the picker without choosing. That is not an error, so
    // no notice appears.
    tamsel_media::screen::deliver(std::nullopt);
    ASSERT_TRUE(settle([&] { return retired == 1; }));
    EXPECT_EQ(flags(), std::tuple(false, false, std::string()));
    EXPECT_TRUE(screens().empty());

    // Picked: published at the sending size; another pick switches the running share.
    c->toggle_share();
    tamsel_media::screen::deliver(pick(6048, 3928));
    ASSERT_TRUE(settle([&] { return std::get<1>(flags()); }));
    ASSERT_EQ(screens().size(), 1u);
    EXPECT_EQ(screens()[0].options.source, room::TrackSource::screen_share);
    // The pick's longer side is cut from 6048 to 1920, and 3928 × 1920 / 6048 is 1246.98, which
    // gives 1246.
    EXPECT_EQ(screens()[0].source.lock()->width(), 1920u);
    EXPECT_EQ(screens()[0].source.lock()->height(), 1246u);
    // Delivered without another toggle, while a share is running. It goes to the capture's switch
    // function, which notes the width 1280.
    tamsel_media::screen::deliver(pick(1280, 720));
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(probe->mutex);
        return probe->updates == std::vector<std::uint32_t>{1280};
    }));
    // Still one record: switching the picture's source keeps the track that the others already
    // watch.
    EXPECT_EQ(screens().size(), 1u);

    // The running stream fails: the share stops and says why.
    probe->stop("the stream broke");
    ASSERT_TRUE(settle([&] { return !std::get<1>(flags()); }));
    EXPECT_EQ(std::get<2>(flags()), "Couldn't share the screen: the stream broke");
    // Checked without waiting, so the capture has been let go by the time that the sharing flag
    // goes down.
    EXPECT_TRUE(probe->running.stopped->load());
    ASSERT_TRUE(settle([&] { return screens()[0].source.expired(); }));
    // An end that comes again from the share that is gone changes nothing.
    probe->stop(std::nullopt);

    // A stream that does not start: nothing stays published.
    probe->refuse = "no screen here";
    c->toggle_share();
    tamsel_media::screen::deliver(pick(800, 600));
    // The notice of the broken stream is still there from before, so the wait names the complete
    // new text to be sure of the right failure.
    ASSERT_TRUE(settle(
        [&] { return std::get<2>(flags()) == "Couldn't share the screen: no screen here"; }));
    EXPECT_EQ(flags(), std::tuple(false, false, "Couldn't share the screen: no screen here"));
    // The second record shows that the track is published before the capture starts. The failure
    // then has to take it back, which the expired source proves.
    ASSERT_EQ(screens().size(), 2u);
    ASSERT_TRUE(settle([&] { return screens()[1].source.expired(); }));

    // Stopped by the user: the share ends and the picker is retired.
    c->toggle_share();
    tamsel_media::screen::deliver(pick(800, 600));
    ASSERT_TRUE(settle([&] { return std::get<1>(flags()); }));
    // A share that succeeds clears the notice of the one that failed.
    EXPECT_EQ(std::get<2>(flags()), "");
    // Compared with a count taken just before, so the check does not depend on how often the
    // earlier steps retired the picker.
    const int retired_before = retired;
    c->toggle_share();
    EXPECT_EQ(retired, retired_before + 1);
    ASSERT_TRUE(settle([&] { return probe->running.stopped->load(); }));
    ASSERT_TRUE(settle([&] { return screens()[2].source.expired(); }));

    // A picker that cannot open says so at once.
    picker_error = "the picker opens on the main thread";
    c->toggle_share();
    // Read without waiting: the error comes back from opening the picker itself, so picking is
    // already false again when the toggle returns.
    EXPECT_EQ(flags(),
              std::tuple(false, false, "Can't share: the picker opens on the main thread"));
    leave(*c);
    tamsel_media::screen::set_on_pick(nullptr);
}

// A microphone that stops once the huddle is live is an audio device that fails: it shows off,
// says why and is unpublished, so that the others do not wait for its sound.
TEST_F(CallTest, AMicrophoneThatStopsSendingShowsOffAndIsUnpublished) {
    auto c = start(media({token("loopback:huddle", "ana|Ana")}), spec());
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    const auto mic = [&] {
        std::lock_guard lock(c->shared()->mutex);
        return std::pair(c->shared()->mic, c->shared()->notice.value_or(""));
    };
    std::optional<room::LoopbackHub::PublishRecord> record;
    // Looked up by name and kept as a record with weak references, so holding it does not keep the
    // track alive.
    for (auto& p : published("ana"))
        if (p.name == "microphone") record = p;
    ASSERT_TRUE(record && !record->track.expired());
    ASSERT_TRUE(mic().first);

    tamsel_testing::LogCapture log;
    // The track is named by its sid. The strong reference ends with this statement; one that was
    // held longer would keep expired() false below.
    hub_->fail_track("huddle", "ana", record->track.lock()->sid(), "Could not open device.");
    ASSERT_TRUE(settle([&] { return !mic().first; }));
    EXPECT_EQ(mic().second, "Audio unavailable: Could not open device.");
    EXPECT_TRUE(log.contains({"audio unavailable", "Could not open device."}));
    ASSERT_TRUE(settle([&] { return record->track.expired(); }));
    // Turning it on has nothing to turn on.
    c->toggle_mic();
    ASSERT_TRUE(settle([&] { return !mic().first; }));
    // Losing the microphone ends neither the room nor the huddle.
    EXPECT_EQ(c->status(), Status::live());
    leave(*c);
}

// A local track whose chain fails in the room: the camera goes off and a share stops, each
// saying why; the camera can be turned on again, on a track of its own.
TEST_F(CallTest, ALocalTrackThatStopsSendingTakesItsFailurePath) {
    auto m = media({token("loopback:huddle", "ana|Ana")});
    auto probe = std::make_shared<ShareProbe>();
    m.start_share = [probe](const auto&, auto, tamsel_media::screen::OnStop on_stop) {
        return probe->start(std::move(on_stop));
    };
    auto c = start(std::move(m), spec(false, true));
    ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
    // Within this test the name hides the fixture's function of the same name. It narrows ana's
    // records to one kind of track, in the order of publication.
    const auto named = [&](const std::string& name) {
        std::vector<room::LoopbackHub::PublishRecord> out;
        for (auto& p : published("ana"))
            if (p.name == name) out.push_back(p);
        return out;
    };
    const auto flags = [&] {
        std::lock_guard lock(c->shared()->mutex);
        return std::tuple(c->shared()->camera, c->shared()->sharing,
                          c->shared()->notice.value_or(""));
    };
    ASSERT_EQ(named("camera").size(), 1u);
    ASSERT_FALSE(named("camera")[0].track.expired());
    // The id is copied out so that no strong reference to the track remains, since the test waits
    // for the track to expire.
    const std::string camera = named("camera")[0].track.lock()->sid();

    tamsel_testing::LogCapture log;
    hub_->fail_track("huddle", "ana", camera, "the encoder refused the picture");
    ASSERT_TRUE(settle([&] { return !std::get<0>(flags()); }));
    EXPECT_EQ(std::get<2>(flags()), "camera unavailable: the encoder refused the picture");
    // Given up: unpublished, and let go of.
    ASSERT_TRUE(settle([&] { return named("camera")[0].track.expired(); }));
    EXPECT_TRUE(log.contains({"camera unavailable", "the encoder refused the picture"}));

    c->toggle_camera();
    // A second record is expected here, unlike after a plain off and on. The failed track was
    // given up, so the camera needs a new one.
    ASSERT_TRUE(settle([&] { return named("camera").size() == 2u && std::get<0>(flags()); }));
    EXPECT_FALSE(named("camera")[1].track.lock()->sid().empty());

    c->toggle_share();
    tamsel_media::screen::deliver(tamsel_media::screen::Pick::whole_screen(":0", 1280, 720));
    ASSERT_TRUE(settle([&] { return std::get<1>(flags()); }));
    ASSERT_FALSE(named("screen")[0].track.expired());
    // The share's track has its own id, so this failure must be led to the share and not to the
    // camera that runs beside it.
    const std::string screen = named("screen")[0].track.lock()->sid();
    hub_->fail_track("huddle", "ana", screen, "not negotiated");
    ASSERT_TRUE(settle([&] { return !std::get<1>(flags()); }));
    EXPECT_EQ(std::get<2>(flags()), "Couldn't share the screen: not negotiated");
    EXPECT_TRUE(log.contains({"screen sharing failed", "not negotiated"}));
    // The failure came from the room and not from the capture, so the call has to stop the capture
    // itself.
    ASSERT_TRUE(settle([&] { return probe->running.stopped->load(); }));
    ASSERT_TRUE(settle([&] { return named("screen")[0].source.expired(); }));
    // The camera is not touched by the share's failure.
    EXPECT_TRUE(std::get<0>(flags()));
    leave(*c);
    tamsel_media::screen::set_on_pick(nullptr);
}

// A share start that does not return until the test lets it.
struct StuckShare {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    Probe running;

    // Fills in a picker that opens without a window and a share start that blocks. The closure
    // refers to this object, which must therefore outlive the start.
    call::Media into(call::Media m) {
        m.present_picker = [] { return tamsel_media::done(); };
        m.retire_picker = [] {};
        m.start_share = [this](const auto&, auto,
                               auto) -> tamsel_media::Result<call::ScreenCapture> {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            // The wait gives the mutex free while it sleeps, so has_started() and let_go() can get
            // in. With open already set, the start passes straight through.
            changed.wait(lock, [&] { return open; });
            return call::ScreenCapture{running.capture(),
                                       [](const auto&) { return tamsel_media::done(); }};
        };
        return m;
    }
    bool has_started() {
        std::lock_guard lock(mutex);
        return started > 0;
    }
    // Sets the flag under the mutex before it notifies. A start that is just about to wait
    // therefore either sees the flag or gets the signal.
    void let_go() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    ~StuckShare() { let_go(); }
};

TEST_F(CallTest, AShareThatDoesNotAnswerHoldsNothingUpAndLeavingWins) {
    const auto pick = tamsel_media::screen::Pick::whole_screen(":0", 640, 480);
    {
        auto stuck = std::make_shared<StuckShare>();
        auto c = start(stuck->into(media({token("loopback:huddle", "ana|Ana")})), spec());
        ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
        c->toggle_share();
        tamsel_media::screen::deliver(pick);
        // Ensures that the start is really blocked before the test goes on, or muting and leaving
        // would be tested against an idle share.
        ASSERT_TRUE(settle([&] { return stuck->has_started(); }));
        // The microphone still mutes, and leaving does not wait for the screen.
        c->toggle_mic();
        // The first record is the microphone, which was published while joining.
        const auto mic = published("ana")[0].track.lock();
        ASSERT_TRUE(settle([&] { return mic->muted(); }));
        // Returns although the share start is still blocked, which shows that leaving does not
        // depend on its answer.
        leave(*c);
        ASSERT_TRUE(settle([&] { return hub_->members("huddle").empty(); }));
        // The share that comes after all stops at once.
        stuck->let_go();
        ASSERT_TRUE(settle([&] { return stuck->running.stopped->load(); }));
    }
    {
        auto stuck = std::make_shared<StuckShare>();
        auto m = stuck->into(media({token("loopback:huddle", "ana|Ana")}));
        // The longest time that the call waits for a share to start. It is cut to 50 ms so that
        // the test reaches the message soon.
        m.share_bound = 50ms;
        // Without a microphone the screen is the first and only record, which the index 0 below
        // relies on.
        auto c = start(std::move(m), spec(false));
        ASSERT_TRUE(settle([&] { return c->status() == Status::live(); }));
        c->toggle_share();
        tamsel_media::screen::deliver(pick);
        const auto notice = [&] {
            std::lock_guard lock(c->shared()->mutex);
            return std::tuple(c->shared()->picking, c->shared()->sharing,
                              c->shared()->notice.value_or(""));
        };
        ASSERT_TRUE(settle([&] {
            return notice() ==
                   std::tuple(false, false, "Couldn't share the screen: the screen did not answer");
        }));
        // The track was published before the screen failed to answer, so giving up has to withdraw
        // it as well.
        ASSERT_TRUE(settle([&] { return published("ana")[0].source.expired(); }));
        stuck->let_go();
        ASSERT_TRUE(settle([&] { return stuck->running.stopped->load(); }));
        // The late capture is let go and must not switch sharing on after the call has given up on
        // it.
        EXPECT_FALSE(std::get<1>(notice()));
        leave(*c);
    }
    tamsel_media::screen::set_on_pick(nullptr);
}

TEST_F(CallTest, RoomEventsBecomeTheHuddlesState) {
    auto c = live("ana|Ana");
    auto ben = media_support::join(*hub_, "loopback:huddle", "ben|Ben");
    // Reads one flag of ben through a pointer to member. It is false also when he has no entry, so
    // the test first waits until both people are there.
    const auto flag = [&](bool call::Participant::*field) {
        std::lock_guard lock(c->shared()->mutex);
        const auto found = c->shared()->participants.find("ben");
        return found != c->shared()->participants.end() && found->second.*field;
    };
    ASSERT_TRUE(settle([&] { return c->people().size() == 2; }));

    // Hands: exactly "1" raises, anything else lowers.
    for (const auto& [value, raised] :
         std::vector<std::pair<std::string, bool>>{{"1", true},
                                                   {"true", false},
                                                   {"1", true},
                                                   {"0", false},
                                                   {"1", true},
                                                   {std::string(64 * 1024, '1'), false}}) {
        // The values that lower the hand each follow a "1" that raised it, so a false result comes
        // from the new value and is not left over. The last one is 64 KiB of ones: it begins like
        // the right value and must still not count.
        auto set = media_support::await<std::monostate>([&](auto done) {
            ben.room->set_attributes({{"hand", value}}, done);
        });
        ASSERT_TRUE(set.ok());
        ASSERT_TRUE(settle([&] { return flag(&call::Participant::hand) == raised; }))
            << value.substr(0, 8);
    }

    // Reactions: one of the six, byte for byte, on their topic; nothing else.
    struct Data {
        std::string payload, topic;
        bool counts;
    };
    // The valid reaction comes last. Since events are taken in order, its arrival shows that the
    // five before it have been looked at and turned down. They are a right emoji with a newline or
    // a space after it, one cut off after three of its four bytes, one on another topic, and a
    // payload of 64 KiB.
    const std::vector<Data> data{{"👍\n", "tamsel.react", false},
                                 {"👍 ", "tamsel.react", false},
                                 {"\xF0\x9F\x91", "tamsel.react", false},
                                 {"👍", "tamsel.other", false},
                                 {std::string(64 * 1024, 'x'), "tamsel.react", false},
                                 {"🎉", "tamsel.react", true}};
    for (const auto& d : data) {
        auto sent = media_support::await<std::monostate>([&](auto done) {
            ben.room->publish_data({bytes(d.payload), d.topic, true, {}}, done);
        });
        ASSERT_TRUE(sent.ok());
    }
    ASSERT_TRUE(settle([&] { return !c->reactions().empty(); }));
    const auto reactions = c->reactions();
    // Exactly one: had one of the earlier messages been accepted, it would be counted here as
    // well.
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(reactions[0].who, "ben");
    EXPECT_EQ(reactions[0].emoji, call::REACTION_EMOJI[4]);

    // A shared screen appears among the screens and goes with its track.
    auto screen = media_support::await<tamsel_media::PublishedVideo>(
        [&](auto done) { tamsel_media::publish_video(*ben.room, "screen", 640, 360, true, done); });
    ASSERT_TRUE(screen.ok());
    ASSERT_TRUE(settle([&] { return c->screens().size() == 1; }));
    EXPECT_EQ(c->screens()[0].name, "Ben");
    // Unpublishes the track while ben stays in the room, so the screen has to go because of the
    // track and not because the person left.
    auto gone = media_support::await<std::monostate>(
        [&](auto done) { ben.room->unpublish_track(screen->track->sid(), done); });
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(settle([&] { return c->screens().empty(); }));

    // A burst of events is taken in order.
    for (int i = 0; i < 10000; ++i)
        hub_->set_active_speakers(
            "huddle", i % 2 ? std::vector<std::string>{} : std::vector<std::string>{"ben"});
    // The burst alternates between ben and nobody, and its last turn, 9999, is odd and names
    // nobody. Only this final event leaves him speaking, so the flag stays true only if it is
    // taken after all the others.
    hub_->set_active_speakers("huddle", {"ben"});
    ASSERT_TRUE(settle([&] { return flag(&call::Participant::speaking); }));

    ben.leave();
    ASSERT_TRUE(settle([&] { return c->people().size() == 1; }));
    leave(*c);
}

TEST_F(CallTest, RemoteVideoIsConvertedOnlyWhileViewed) {
    auto c = live("ana|Ana");
    auto ben = media_support::join(*hub_, "loopback:huddle", "ben|Ben");
    auto camera = media_support::await<tamsel_media::PublishedVideo>(
        [&](auto done) { tamsel_media::publish_camera(*ben.room, done); });
    ASSERT_TRUE(camera.ok());
    ASSERT_TRUE(settle([&] { return c->people().size() == 2; }));
    // Makes a new picture each time, since the wait below may have to send several before one is
    // shown.
    const auto send = [&] {
        auto frame = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 64, 36).value();
        camera->source->capture({frame, 1, 0});
    };
    {
        std::lock_guard lock(c->shared()->mutex);
        c->shared()->viewing = true;
    }
    // Sends within the wait, as pictures that come before the huddle takes up viewing may not be
    // shown.
    ASSERT_TRUE(settle([&] {
        send();
        return c->people()[1].frame.has_value();
    }));
    // A muted camera drops the picture at once.
    ben.room->set_muted(*camera->track, true);
    // No more pictures are sent here, so the frame has to disappear because of the mute alone and
    // not because a later one replaced it.
    ASSERT_TRUE(settle([&] { return !c->people()[1].frame; }));
    ben.leave();
    leave(*c);
}

TEST_F(CallTest, TheSessionJoinsThroughTheMediaHuddle) {
    tamsel::session::Hooks hooks;
    hooks.main_active = [] { return true; };
    // The session creates its call through this hook. The scripted media go in here, and
    // everything behind it is the real huddle.
    hooks.make_call = call::make_huddle(media({token("loopback:huddle", "ana|Ana")}));
    session_ = std::make_unique<tamsel::session::Session>(
        *client_, std::make_unique<session_fakes::FakeFactory>(record_), nullptr, std::move(hooks));
    auto& session = *session_;
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    EXPECT_EQ(session.call->title(), "Huddle in #general");
    ASSERT_TRUE(settle([&] { return session.call->status() == Status::live(); }));
    EXPECT_EQ(hub_->members("huddle"), std::vector<std::string>{"ana"});
    session.leave_huddle();
    // The session drops its handle at once, while leaving the room goes on behind it. The member
    // list therefore needs a wait.
    EXPECT_FALSE(session.call);
    ASSERT_TRUE(settle([&] { return hub_->members("huddle").empty(); }));
}

// Remote video redraws the pictures alone: the session, and with it the sidebar and the shell,
// hears nothing of a frame.
TEST_F(CallTest, RemoteFramesAreNoNewsToTheSession) {
    tamsel::session::Hooks hooks;
    hooks.main_active = [] { return true; };
    hooks.make_call = call::make_huddle(media({token("loopback:huddle", "ana|Ana")}));
    session_ = std::make_unique<tamsel::session::Session>(
        *client_, std::make_unique<session_fakes::FakeFactory>(record_), nullptr, std::move(hooks));
    auto& session = *session_;
    session.join_huddle(named("general"));
    ASSERT_TRUE(session.call);
    ASSERT_TRUE(settle([&] { return session.call->status() == Status::live(); }));
    // The session is told that the stage is open, where the tests on a bare call set the viewing
    // flag by hand.
    session.set_stage(true);
    auto ben = media_support::join(*hub_, "loopback:huddle", "ben|Ben");
    auto camera = media_support::await<tamsel_media::PublishedVideo>(
        [&](auto done) { tamsel_media::publish_camera(*ben.room, done); });
    ASSERT_TRUE(camera.ok());
    std::optional<tamsel_media::Frame> sent;
    const auto send = [&] {
        sent = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 64, 36).value();
        camera->source->capture({*sent, 1, 0});
    };
    // Checks the number of rows before it looks at the second one, because ben may not have
    // arrived yet.
    const auto shown = [&] {
        const auto people = session.call->people();
        return people.size() == 2 && people[1].frame.has_value();
    };
    // Ben's arrival and his first picture are news; what follows is only pictures.
    ASSERT_TRUE(settle([&] {
        send();
        return shown();
    }));
    // Delivers the signals still queued from ben's arrival before the counters are connected. They
    // would otherwise be counted as news.
    QCoreApplication::processEvents();
    int told = 0, pictured = 0;
    QObject::connect(&session, &tamsel::session::Session::changed, [&] { ++told; });
    QObject::connect(session.call.get(), &call::CallHandle::pictured, [&] { ++pictured; });
    // Keeps sending until five pictures have been announced, so the zero below is measured over
    // real traffic and not over silence.
    ASSERT_TRUE(settle([&] {
        send();
        return pictured >= 5;
    }));
    // Must come before ben leaves, because that is a change which the session does announce.
    EXPECT_EQ(told, 0);
    ben.leave();
    session.leave_huddle();
    ASSERT_TRUE(settle([&] { return hub_->members("huddle").empty(); }));
}

// The huddle shares the X screen it runs on, picked in the chooser (BusScreenShare: a private
// bus without a ScreenCast portal, on a virtual display).
class BusScreenShare : public CallTest {
  protected:
    // Members are initialised before the constructor's body runs, so the chooser exists when it is
    // installed. It is set for the process as a whole, which is why the destructor takes it out
    // again.
    BusScreenShare() { tamsel_media::screen::set_chooser(chooser_); }
    ~BusScreenShare() override { tamsel_media::screen::set_chooser(nullptr); }
    std::shared_ptr<media_support::HeldChooser> chooser_ =
        std::make_shared<media_support::HeldChooser>();
};

TEST_F(BusScreenShare, TheXScreenReachesThePublishedTrack) {
    const char* display = std::getenv("DISPLAY");
    // An empty variable counts as no display, just like a missing one. The test is then skipped
    // and does not fail.
    if (!display || !*display) GTEST_SKIP() << "no X display";
    auto c = live("ana|Ana");
    auto ben = media_support::join(*hub_, "loopback:huddle", "ben|Ben");
    const auto sharing = [&] {
        std::lock_guard lock(c->shared()->mutex);
        return c->shared()->sharing;
    };
    // Goes by the source of the track, since ben is also subscribed to ana's microphone.
    const auto screen = [&]() -> std::optional<room::TrackSubscribed> {
        for (auto& e : ben.log->of<room::TrackSubscribed>())
            if (e.publication.source == room::TrackSource::screen_share) return e;
        return std::nullopt;
    };
    c->toggle_share();
    // Nothing is shared before the person has chosen.
    auto question = chooser_->next();
    ASSERT_TRUE(question);
    ASSERT_FALSE(question->choices.empty());
    EXPECT_EQ(question->choices[0].kind, tamsel_media::screen::Choice::Kind::screen);
    EXPECT_FALSE(sharing());
    EXPECT_FALSE(screen().has_value());
    question->answer(0);
    // GoogleTest evaluates the text after the check only when it fails, so the notice is read to
    // explain why sharing did not start.
    ASSERT_TRUE(settle([&] { return sharing(); })) << [&] {
        std::lock_guard lock(c->shared()->mutex);
        return c->shared()->notice.value_or("");
    }();
    ASSERT_TRUE(settle([&] { return screen().has_value(); }));
    auto picture = std::make_shared<media_support::Slot<std::optional<tamsel_media::VideoFrame>>>();
    // The slot is shared with the closure, so the picture has a place to go whichever side
    // finishes first. take() then waits for it.
    screen()->video->next([picture](auto frame) { picture->set(std::move(frame)); });
    const auto frame = picture->take();
    ASSERT_TRUE(frame);
    // The virtual display's 1280 × 800, at its own size.
    EXPECT_EQ(frame->buffer.width(), 1280u);
    EXPECT_EQ(frame->buffer.height(), 800u);

    c->toggle_share();
    // Ben has to see the track go, which proves more than the local flag checked after it. The
    // screen is the only track that ana withdraws here.
    ASSERT_TRUE(settle([&] { return !ben.log->of<room::TrackUnsubscribed>().empty(); }));
    EXPECT_FALSE(sharing());
    ben.leave();
    leave(*c);
}

}  // namespace call_test
}  // namespace app_testing

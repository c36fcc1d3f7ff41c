/*
 * Drives the in-process hub through the same room interface a client would use, and checks what
 * each side sees. Most tests join one or two members to the room "design", start an operation
 * through await, then read the other member's event log with wait_for, which is how the two sides
 * are kept in step. The hub itself serves as the second witness: it lists members, connections and
 * publications, and it can be told to fail operations, name active speakers or disconnect someone.
 * Each test builds its own Hub, so no membership or scripted failure carries over between tests.
 */
#include "tamsel_media/room/loopback_hub.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "tamsel_media/publish.hpp"

namespace loopback_hub_test {
namespace {

using namespace media_support;
using tamsel_media::Frame;
using tamsel_media::PixelFormat;
using tamsel_media::PublishedVideo;
using tamsel_media::VideoFrame;
using Hub = room::LoopbackHub;
using Outcome = tamsel_media::Outcome;

// Turns the stream's callback into a returned value. The slot is shared with the callback, so it
// stays alive whichever of the two lets go last. An empty result means the stream has ended, which
// is how the tests below tell an end from a frame.
std::optional<VideoFrame> next_frame(tamsel_media::VideoStream& stream) {
    auto slot = std::make_shared<Slot<std::optional<VideoFrame>>>();
    stream.next([slot](std::optional<VideoFrame> f) { slot->set(std::move(f)); });
    return slot->take();
}

TEST(LoopbackHub, TwoParticipantsExchangeAFrameAReactionAndAnAttribute) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana Sousa");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    EXPECT_EQ(ana.room->local_identity(), "ana");
    ASSERT_EQ(ben.room->remote_participants().size(), 1u);
    EXPECT_EQ(ben.room->remote_participants()[0].name, "Ana Sousa");
    // The two sides learn of each other differently: Ben, who came second, finds Ana in his list
    // of participants at once, while Ana, already in the room, is told of Ben by an event.
    auto came = ana.log->wait_for<room::ParticipantConnected>();
    EXPECT_EQ(came[0].participant.identity, "ben");
    EXPECT_EQ(came[0].participant.name, "Ben");

    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok());
    auto subscribed = ben.log->wait_for<room::TrackSubscribed>();
    EXPECT_EQ(subscribed[0].participant.identity, "ana");
    EXPECT_EQ(subscribed[0].publication.source, room::TrackSource::camera);
    EXPECT_EQ(subscribed[0].publication.sid, camera->track->sid());
    ASSERT_TRUE(subscribed[0].video);

    // The frame arrives as it was captured, by reference.
    Frame frame = Frame::allocate(PixelFormat::i420, 8, 8).value();
    // The frame is captured before anyone asks the stream for one, so it has to wait there until
    // next_frame is called.
    camera->source->capture(VideoFrame{frame, 1234, 0});
    auto got = next_frame(*subscribed[0].video);
    ASSERT_TRUE(got);
    // same_as compares the buffer and not the pixels, so a copy made on the way would fail here
    // even with equal contents.
    EXPECT_TRUE(got->buffer.same_as(frame));
    EXPECT_EQ(got->timestamp_us, 1234);

    auto sent = await<std::monostate>([&](auto done) {
        ana.room->publish_data({bytes("👍"), "tamsel.react", true, {}}, done);
    });
    EXPECT_TRUE(sent.ok());
    auto data = ben.log->wait_for<room::DataReceived>();
    EXPECT_EQ(data[0].payload, bytes("👍"));
    EXPECT_EQ(data[0].topic, "tamsel.react");
    ASSERT_TRUE(data[0].sender);
    EXPECT_EQ(data[0].sender->identity, "ana");

    auto set = await<std::monostate>([&](auto done) {
        ana.room->set_attributes({{"hand", "1"}}, done);
    });
    EXPECT_TRUE(set.ok());
    auto changed = ben.log->wait_for<room::AttributesChanged>();
    EXPECT_EQ(changed[0].participant.identity, "ana");
    EXPECT_EQ(changed[0].participant.attributes.at("hand"), "1");
    // The sender hears of its own attributes too, and of no data of its own.
    ana.log->wait_for<room::AttributesChanged>();
    // The data was sent before the attributes were set, so waiting for the attribute event first
    // gives an echo of the data time to show up. Checked straight after sending, an empty log
    // would prove little.
    EXPECT_TRUE(ana.log->of<room::DataReceived>().empty());
    EXPECT_EQ(ben.room->remote_participants()[0].attributes.at("hand"), "1");

    ana.leave();
    ben.leave();
}

TEST(LoopbackHub, ClosingEndsTheOtherSidesTracks) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok());
    // Copies the stream handle out of the temporary list of events, so that the stream can still
    // be asked for frames after Ana has left.
    auto stream = ben.log->wait_for<room::TrackSubscribed>()[0].video;

    // Only the membership ends here: ana.log and ana.room are still used below to see how a closed
    // room behaves.
    ana.leave();
    auto gone = ben.log->wait_for<room::TrackUnsubscribed>();
    EXPECT_EQ(gone[0].publication.sid, camera->track->sid());
    EXPECT_EQ(ben.log->wait_for<room::ParticipantDisconnected>()[0].participant.identity, "ana");
    // No frame was ever captured in this test, so an empty answer can only come from the end of
    // the stream.
    EXPECT_FALSE(next_frame(*stream).has_value()) << "the stream has ended";
    // The unsubscription comes before the departure.
    auto events = ben.log->events();
    // Gives the position of the first event of a kind, or events.size() when there is none. Both
    // kinds looked up below were already waited for, so both are in the copied list, and a smaller
    // position means an earlier arrival.
    auto at = [&](std::size_t kind) {
        return std::find_if(events.begin(), events.end(),
                            [&](auto& e) { return e.index() == kind; }) -
               events.begin();
    };
    // An event is built from an empty value just to ask for its variant index, so the test doesn't
    // depend on the order in which the alternatives are declared.
    EXPECT_LT(at(room::Event(room::TrackUnsubscribed{}).index()),
              at(room::Event(room::ParticipantDisconnected{}).index()));
    // Ana's own stream of events ended with the closing.
    auto own = ana.log->events();
    // Guards the call to back(), which is undefined on an empty list.
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(std::holds_alternative<room::Closed>(own.back()));
    EXPECT_TRUE(ben.room->remote_participants().empty());
    // Nothing more reaches the room once it is closed.
    auto late = await<std::monostate>([&](auto done) {
        // The callback still has to be called on a closed room, with an error; otherwise await
        // would have no result to return.
        ana.room->set_attributes({{"hand", "1"}}, done);
    });
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "not connected");
    ben.leave();
}

TEST(LoopbackHub, ALaterJoinerReceivesTracksAlreadyPublished) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    // The track is published while Ana is alone, so Ben's subscription below can't come from the
    // moment of publishing and must be made when he joins. The true argument marks the video as a
    // screen share, which sets the source checked below.
    auto screen = await<PublishedVideo>(
        [&](auto done) { tamsel_media::publish_video(*ana.room, "screen", 640, 360, true, done); });
    ASSERT_TRUE(screen.ok());
    auto ben = join(hub, "loopback:design", "ben|Ben");
    auto subscribed = ben.log->wait_for<room::TrackSubscribed>();
    EXPECT_EQ(subscribed[0].publication.source, room::TrackSource::screen_share);
    EXPECT_EQ(subscribed[0].publication.name, "screen");

    // Ana stays in the room, so this shows that unpublishing alone is enough to end the
    // subscriber's stream.
    auto unpublished = await<std::monostate>(
        [&](auto done) { ana.room->unpublish_track(screen->track->sid(), done); });
    EXPECT_TRUE(unpublished.ok());
    ben.log->wait_for<room::TrackUnsubscribed>();
    EXPECT_FALSE(next_frame(*subscribed[0].video).has_value());
    ana.leave();
    ben.leave();
}

TEST(LoopbackHub, MutesReachEveryoneAndStopTheFrames) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok());
    auto stream = ben.log->wait_for<room::TrackSubscribed>()[0].video;

    // set_muted takes no completion callback, so the events in both logs are the only sign that
    // the change went round. The one who mutes is told as well.
    ana.room->set_muted(*camera->track, true);
    auto muted = ben.log->wait_for<room::TrackMuted>();
    EXPECT_EQ(muted[0].participant.identity, "ana");
    EXPECT_TRUE(muted[0].publication.muted);
    EXPECT_EQ(ana.log->wait_for<room::TrackMuted>()[0].publication.sid, camera->track->sid());

    Frame silent = Frame::allocate(PixelFormat::nv12, 2, 2).value();
    camera->source->capture(VideoFrame{silent});
    // The temporary VideoFrame is gone by the end of the capture statement, so a count of 1 means
    // that only the local variable still holds the buffer and nothing was queued for later.
    EXPECT_EQ(silent.use_count(), 1) << "a muted track carries no frames";
    ana.room->set_muted(*camera->track, false);
    Frame shown = Frame::allocate(PixelFormat::nv12, 2, 2).value();
    // The unmuting isn't waited for: it has to be in force for the sender by the time set_muted
    // returns, or this frame would be dropped like the one before.
    camera->source->capture(VideoFrame{shown});
    auto got = next_frame(*stream);
    ASSERT_TRUE(got);
    // Also rules out the frame captured while muted, which is a different buffer of the same
    // format and size.
    EXPECT_TRUE(got->buffer.same_as(shown));
    ana.leave();
    ben.leave();
}

TEST(LoopbackHub, ATrackMutedBeforePublishingIsPublishedMuted) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    auto device = hub.create_audio_device();
    ASSERT_TRUE(device.ok());
    auto mic = room::LocalTrack::audio("microphone", *device);
    // The track has no publication yet, so the muted state has to be kept with the track and read
    // when it is published. The result, the hub's record and Ben's event must then agree on it.
    ana.room->set_muted(*mic, true);
    room::PublishOptions options;
    options.source = room::TrackSource::microphone;
    auto published =
        await<room::Publication>([&](auto done) { ana.room->publish_track(mic, options, done); });
    ASSERT_TRUE(published.ok());
    EXPECT_TRUE(published->muted);
    EXPECT_TRUE(hub.publications()[0].muted);
    auto subscribed = ben.log->wait_for<room::TrackSubscribed>();
    EXPECT_TRUE(subscribed[0].publication.muted);
    EXPECT_EQ(subscribed[0].publication.kind, room::TrackKind::audio);
    // An audio subscription carries no video stream, so a handler must test this pointer before
    // using it.
    EXPECT_FALSE(subscribed[0].video);
    ana.leave();
    ben.leave();
}

TEST(LoopbackHub, ScriptedFailures) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    auto track = room::LocalTrack::audio("microphone", *hub.create_audio_device());

    // Pairs an operation the hub can fail with a call that performs it, so that one loop can check
    // them all alike.
    struct Case {
        Hub::Operation operation;
        std::function<Outcome()> run;
    };
    // Covers the operations that complete without a value. Publishing yields a Publication, so its
    // case below turns the result into an Outcome by hand.
    auto outcome_of = [](auto start) { return await<std::monostate>(start); };
    const Case cases[] = {
        {Hub::Operation::publish,
         [&] {
             // Each case runs twice with the same track object: the first attempt is refused, and
             // that must leave the track fit to be published by the second.
             auto r = await<room::Publication>(
                 [&](auto done) { ana.room->publish_track(track, {}, done); });
             return r.ok() ? tamsel_media::done() : Outcome(tamsel_media::failure(r.error()));
         }},
        {Hub::Operation::unpublish,
         [&] { return outcome_of([&](auto done) { ana.room->unpublish_track("TR_1", done); }); }},
        {Hub::Operation::attributes,
         [&] {
             return outcome_of([&](auto done) { ana.room->set_attributes({{"a", "b"}}, done); });
         }},
        {Hub::Operation::data,
         [&] {
             return outcome_of([&](auto done) {
                 ana.room->publish_data({bytes("x"), "t", true, {}}, done);
             });
         }},
    };
    for (const auto& c : cases) {
        // Aimed at someone else: Ana's operation goes through.
        hub.fail(c.operation, "refused for ben", "ben");
        // The failure meant for Ben is scripted first, yet Ana's call has to get this one.
        // Failures are therefore matched by identity and not simply taken from the front, and one
        // scripted without an identity applies to Ana too.
        hub.fail(c.operation, "the room said no");
        auto first = c.run();
        ASSERT_FALSE(first.ok()) << int(c.operation);
        EXPECT_EQ(first.error(), "the room said no");
        // A scripted failure is spent by the call it hits. The second run succeeds although the
        // one aimed at Ben is still waiting, since Ben never performs the operation.
        EXPECT_TRUE(c.run().ok()) << int(c.operation);
    }
    hub.fail(Hub::Operation::connect, "room is full");
    auto refused = await<std::shared_ptr<room::Room>>([&](auto done) {
        hub.connect(
            "loopback:design", "cleo|Cleo", {}, [](room::Event) {}, done);
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "room is full");
    // The refused connection must leave no trace among the members. The room is asked for as
    // "design", the part of the address after "loopback:".
    EXPECT_EQ(hub.members("design"), (std::vector<std::string>{"ana", "ben"}));
    ana.leave();
    ben.leave();
}

TEST(LoopbackHub, RefusesOtherAddressesAndMalformedTokens) {
    Hub hub;
    // Each row breaks one rule. The first address has another scheme and the second names no room;
    // the first bad token lacks the bar between identity and name, and the second has nothing
    // before it. The other half of each row is valid, so the expected error can have only one
    // cause.
    const struct {
        const char* url;
        const char* token;
        const char* error;
    } cases[] = {
        {"wss://media.example/rtc", "ana|Ana", "not a loopback address"},
        {"loopback:", "ana|Ana", "not a loopback address"},
        {"loopback:design", "ana", "invalid token"},
        {"loopback:design", "|Ana", "invalid token"},
    };
    for (auto c : cases) {
        auto result = await<std::shared_ptr<room::Room>>([&](auto done) {
            hub.connect(
                c.url, c.token, {}, [](room::Event) {}, done);
        });
        ASSERT_FALSE(result.ok()) << c.url << " " << c.token;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(hub.members("design").empty());
}

TEST(LoopbackHub, ASecondConnectionOfOneIdentityReplacesTheFirst) {
    Hub hub;
    auto first = join(hub, "loopback:design", "ana|Ana");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    // The options differ from those of the first connection, so the records checked below show
    // which connection each belongs to.
    auto second = join(hub, "loopback:design", "ana|Ana again",
                       room::ConnectOptions{.adaptive_stream = true, .dynamic_broadcast = true});
    auto closed = first.log->wait_for<room::Closed>();
    EXPECT_EQ(closed[0].reason, "joined again elsewhere");
    // The order is that of joining: the older "ana" is taken out and the newer one goes in behind
    // Ben, instead of taking over the old place.
    EXPECT_EQ(hub.members("design"), (std::vector<std::string>{"ben", "ana"}));
    // Ben saw the older connection leave and the newer one come.
    EXPECT_EQ(ben.log->wait_for<room::ParticipantDisconnected>()[0].participant.name, "Ana");
    auto seen = ben.log->wait_for<room::ParticipantConnected>();
    // Exactly one, because Ben joined after the first Ana and so got no connection event for her.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].participant.name, "Ana again");
    auto records = hub.connections();
    // The records outlive the connections: index 0 is the replaced Ana, 1 is Ben and 2 is the
    // newer Ana.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[2].options.adaptive_stream);
    EXPECT_TRUE(records[2].options.dynamic_broadcast);
    EXPECT_FALSE(records[0].options.adaptive_stream);
    second.leave();
    ben.leave();
}

TEST(LoopbackHub, ScriptedActiveSpeakersAndServerDisconnects) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    auto ben = join(hub, "loopback:design", "ben|Ben");
    // Ben is named first although Ana joined first, so the checks below show that the given order
    // is kept. Both members get the full list, themselves included, with names filled in from the
    // identities.
    hub.set_active_speakers("design", {"ben", "ana"});
    for (auto* m : {&ana, &ben}) {
        auto speakers = m->log->wait_for<room::ActiveSpeakersChanged>()[0].speakers;
        ASSERT_EQ(speakers.size(), 2u);
        EXPECT_EQ(speakers[0].identity, "ben");
        EXPECT_EQ(speakers[0].name, "Ben");
        EXPECT_EQ(speakers[1].identity, "ana");
    }
    hub.set_active_speakers("design", {});
    // The log still holds the first speaker event, so the test waits for two and looks at the
    // second. An empty list is sent as an event of its own, which is how members learn that nobody
    // is speaking.
    EXPECT_TRUE(ana.log->wait_for<room::ActiveSpeakersChanged>(2)[1].speakers.empty());

    // Ben's side is closed by the hub, so there is no leave for him at the end; Ana sees an
    // ordinary departure.
    hub.disconnect("design", "ben", "the server ended the session");
    EXPECT_EQ(ben.log->wait_for<room::Closed>()[0].reason, "the server ended the session");
    EXPECT_EQ(ana.log->wait_for<room::ParticipantDisconnected>()[0].participant.identity, "ben");
    ana.leave();
}

}  // namespace
}  // namespace loopback_hub_test

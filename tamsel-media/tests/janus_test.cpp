// Rooms on a real media server: the test program moves into a network namespace of its own (lo
// up, a veth holding 127.0.0.2/32, the address the media server gathers on) before anything
// else runs, and each test starts the media server there from testing/media. Skipped with a
// message where the media server, ip or namespaces are missing.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "janus_host.hpp"
#include "media_link.hpp"
#include "room/janus_gst.hpp"
#include "support.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/synthetic.hpp"
#include "tamsel_testing/test_pki.hpp"

namespace janus_test {
namespace {

using namespace media_support;
using janus_host::base64url;
using janus_host::make_token;
namespace fs = std::filesystem;
namespace link = tamsel_devserver::media;
using json = nlohmann::json;
using tamsel_media::PublishedVideo;
using tamsel_media::VideoSource;

constexpr std::uint16_t kPort = 8188;
const std::string kUrl = "ws://127.0.0.1:8188";

std::optional<std::string> g_skipped;

// The media server from testing/media, and a room on it that admits the tokens made for it.
class JanusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (g_skipped) GTEST_SKIP() << *g_skipped;
        const auto failed = janus_.start();
        ASSERT_FALSE(failed.has_value()) << *failed;
        admin_ = link::Link::open(*link::parse_endpoint(kUrl));
    }

    void TearDown() override {
        admin_.reset();
        stop_janus();
    }

    void stop_janus() { janus_.stop(); }

    // A token of `identity` that the room admits; the room is made on first use.
    std::string admit(const std::string& identity, const std::string& name) {
        const std::string token = make_token(kRoom, identity, name);
        if (!made_) {
            admin_->create_room({kRoom, "test", kSecret, janus_.admin_key(), {token}});
            made_ = true;
        } else {
            admin_->allow(kRoom, kSecret, token);
        }
        return token;
    }

    Member enter(const std::string& identity, const std::string& name) {
        return join(*connector_, kUrl, admit(identity, name), {true, true});
    }

    static constexpr const char* kRoom = "3f0c1f6e-0000-4000-8000-000000000001";
    static constexpr const char* kSecret = "room-secret";
    std::shared_ptr<room::Connector> connector_ =
        room::janus_connector({true, {}, room::kMediaSilence});
    std::unique_ptr<link::Link> admin_;

  private:
    janus_host::Janus janus_{kPort};
    bool made_ = false;
};

constexpr const char* kAna = "a0000000-0000-4000-8000-00000000000a";
constexpr const char* kBen = "b0000000-0000-4000-8000-00000000000b";

tamsel_media::Outcome send(room::Room& r, std::string topic, std::string_view text,
                           std::vector<std::string> to = {}) {
    return await<std::monostate>([&](auto done) {
        r.publish_data({bytes(text), std::move(topic), true, std::move(to)}, done);
    });
}

// Data reaches only those whose subscription is up; the first message after someone joins is
// sent again until it arrives.
std::vector<room::DataReceived> deliver(room::Room& from, const Member& to, std::string topic,
                                        std::string_view text) {
    int polls = 0;
    const bool arrived = tamsel_testing::wait_until(
        [&] {
            if (polls++ % 50 == 0) {
                EXPECT_TRUE(send(from, topic, text).ok());
            }
            return !to.log->of<room::DataReceived>().empty();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(arrived);
    return to.log->of<room::DataReceived>();
}

TEST_F(JanusTest, TwoParticipantsSeeEachOtherAndExchangeData) {
    auto ana = enter(kAna, "Ana Sousa");
    ASSERT_TRUE(ana.room);
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ben.room);
    EXPECT_EQ(ben.room->local_identity(), kBen);
    ASSERT_EQ(ben.room->remote_participants().size(), 1u);
    EXPECT_EQ(ben.room->remote_participants()[0].identity, kAna);
    EXPECT_EQ(ben.room->remote_participants()[0].name, "Ana Sousa");
    auto came = ana.log->wait_for<room::ParticipantConnected>();
    EXPECT_EQ(came[0].participant.identity, kBen);
    EXPECT_EQ(came[0].participant.name, "Ben");

    auto at_ben = deliver(*ana.room, ben, "tamsel.react", "👍");
    ASSERT_FALSE(at_ben.empty());
    EXPECT_EQ(at_ben[0].topic, "tamsel.react");
    EXPECT_EQ(at_ben[0].payload, bytes("👍"));
    ASSERT_TRUE(at_ben[0].sender);
    EXPECT_EQ(at_ben[0].sender->identity, kAna);

    auto at_ana = deliver(*ben.room, ana, "other.topic", "");
    ASSERT_FALSE(at_ana.empty());
    EXPECT_EQ(at_ana[0].topic, "other.topic");
    EXPECT_TRUE(at_ana[0].payload.empty());
    ASSERT_TRUE(at_ana[0].sender);
    EXPECT_EQ(at_ana[0].sender->identity, kBen);

    // Only everyone: the relay cannot pick recipients.
    auto picked = send(*ana.room, "tamsel.react", "👍", {kBen});
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error(), "unsupported destination");
    EXPECT_FALSE(send(*ana.room, "big", std::string(70 * 1024, 'x')).ok());

    EXPECT_TRUE(await<std::monostate>([&](auto done) {
                    ana.room->set_attributes({{"hand", "1"}}, done);
                }).ok());
    auto changed = ben.log->wait_for<room::AttributesChanged>();
    EXPECT_EQ(changed[0].participant.identity, kAna);
    EXPECT_EQ(changed[0].participant.attributes.at("hand"), "1");
    EXPECT_EQ(changed[0].participant.name, "Ana Sousa");

    ben.leave();
    auto gone = ana.log->wait_for<room::ParticipantDisconnected>();
    EXPECT_EQ(gone[0].participant.identity, kBen);
    EXPECT_TRUE(ana.room->remote_participants().empty());
    ana.leave();
    EXPECT_EQ(ana.log->of<room::Closed>().size(), 1u);
}

TEST_F(JanusTest, CameraAndMicrophoneArriveAndAMuteDropsThePicture) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);

    auto device = connector_->create_audio_device();
    ASSERT_TRUE(device.ok()) << device.error();
    auto mic = room::LocalTrack::audio("microphone", *device);
    auto mic_published = await<room::Publication>([&](auto done) {
        ana.room->publish_track(mic, {room::TrackSource::microphone, std::nullopt, false}, done);
    });
    ASSERT_TRUE(mic_published.ok()) << mic_published.error();
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok()) << camera.error();
    EXPECT_EQ(camera->track->sid().empty(), false);
    auto picture = tamsel_media::synthetic::start(camera->source, 320, 180);
    ASSERT_TRUE(picture.ok());

    ASSERT_TRUE(
        tamsel_testing::wait_until([&] { return ben.log->of<room::TrackSubscribed>().size() >= 2; },
                                   std::chrono::seconds(20)));
    std::shared_ptr<tamsel_media::VideoStream> video;
    bool audio = false;
    for (auto& s : ben.log->of<room::TrackSubscribed>()) {
        EXPECT_EQ(s.participant.identity, kAna);
        if (s.publication.kind == room::TrackKind::video) {
            EXPECT_EQ(s.publication.source, room::TrackSource::camera);
            EXPECT_EQ(s.publication.sid, camera->track->sid());
            video = s.video;
        } else {
            audio = s.publication.source == room::TrackSource::microphone;
        }
    }
    EXPECT_TRUE(audio);
    ASSERT_TRUE(video);

    int frames = 0;
    std::uint32_t width = 0;
    for (int i = 0; i < 90; ++i) {
        auto slot = std::make_shared<Slot<std::optional<tamsel_media::VideoFrame>>>();
        video->next([slot](auto f) { slot->set(std::move(f)); });
        auto frame = slot->take();
        if (!frame) break;
        width = frame->buffer.width();
        ++frames;
    }
    EXPECT_EQ(frames, 90);
    EXPECT_EQ(width, 320u);

    ana.room->set_muted(*camera->track, true);
    auto muted = ben.log->wait_for<room::TrackMuted>();
    EXPECT_EQ(muted[0].participant.identity, kAna);
    EXPECT_EQ(muted[0].publication.source, room::TrackSource::camera);
    EXPECT_TRUE(video->muted());

    ana.leave();
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return video->ended(); }));
    ben.log->wait_for<room::ParticipantDisconnected>();
    EXPECT_GE(ben.log->of<room::TrackUnsubscribed>().size(), 2u);
    ben.leave();
}

// The first frame that arrives on `video`; none when it ends first.
std::optional<tamsel_media::VideoFrame> first_frame(tamsel_media::VideoStream& video) {
    auto slot = std::make_shared<Slot<std::optional<tamsel_media::VideoFrame>>>();
    video.next([slot](auto f) { slot->set(std::move(f)); });
    return slot->take();
}

TEST_F(JanusTest, ACameraPublishedAgainArrivesAgain) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);
    std::vector<std::string> sids;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto camera = await<PublishedVideo>(
            [&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
        ASSERT_TRUE(camera.ok()) << camera.error();
        sids.push_back(camera->track->sid());
        auto picture = tamsel_media::synthetic::start(camera->source, 320, 180);
        ASSERT_TRUE(picture.ok());
        auto subscribed = ben.log->wait_for<room::TrackSubscribed>(round + 1);
        ASSERT_EQ(subscribed.size(), static_cast<std::size_t>(round + 1));
        const auto& s = subscribed.back();
        EXPECT_EQ(s.publication.source, room::TrackSource::camera);
        EXPECT_EQ(s.publication.sid, camera->track->sid());
        ASSERT_TRUE(s.video);
        auto frame = first_frame(*s.video);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->buffer.width(), 320u);

        EXPECT_TRUE(await<std::monostate>([&](auto done) {
                        ana.room->unpublish_track(camera->track->sid(), done);
                    }).ok());
        EXPECT_TRUE(camera->track->sid().empty());
        auto gone = ben.log->wait_for<room::TrackUnsubscribed>(round + 1);
        EXPECT_EQ(gone.back().publication.sid, s.publication.sid);
        EXPECT_TRUE(tamsel_testing::wait_until([&] { return s.video->ended(); }));
    }
    // The stopped transceiver carries the second camera.
    EXPECT_EQ(sids[0], sids[1]);
    ben.leave();
    ana.leave();
}

// A shared screen is fed as the screen share feeds it: pictures at uneven times, the same one
// sent again now and then, stamped by the capture and carrying no duration of their own.
TEST_F(JanusTest, AScreenFedAtUnevenTimesArrives) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);
    auto screen = await<PublishedVideo>(
        [&](auto done) { tamsel_media::publish_video(*ana.room, "screen", 640, 400, true, done); });
    ASSERT_TRUE(screen.ok()) << screen.error();
    auto picture = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 640, 400).value();
    std::atomic<bool> stop{false};
    std::thread feed([&] {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; !stop; ++i) {
            const auto at = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
            screen->source->capture({picture, at, 0});
            // Bursts faster than the screen's rate, then pauses longer than a frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 3 ? 150 : 5));
        }
    });
    auto subscribed = ben.log->wait_for<room::TrackSubscribed>();
    ASSERT_FALSE(subscribed.empty());
    EXPECT_EQ(subscribed[0].publication.source, room::TrackSource::screen_share);
    int frames = 0;
    for (; frames < 10; ++frames) {
        auto frame = first_frame(*subscribed[0].video);
        if (!frame) break;
        EXPECT_EQ(frame->buffer.width(), 640u);
    }
    stop = true;
    feed.join();
    EXPECT_EQ(frames, 10);
    ben.leave();
    ana.leave();
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Leaving gives back what joining took: the pipelines, their threads, the peers and their ICE
// agents, the pictures. Measured against the state after the first huddle, which also loads
// and starts once what stays for the program (plugins, thread pools).
TEST_F(JanusTest, FiveHuddlesWithACameraLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory is measured without the address sanitizer, whose allocator keeps "
                    "what is freed";
#endif
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's allocator and the shadow of every thread's stack grow with each huddle's
    // threads: the resident size says nothing of ours there. The threads must still end.
    constexpr bool measure_memory = false;
#else
    constexpr bool measure_memory = true;
#endif
    std::size_t rss = 0;
    std::size_t threads = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        {
            auto ana = enter(kAna, "Ana");
            auto ben = enter(kBen, "Ben");
            ASSERT_TRUE(ana.room && ben.room);
            auto camera = await<PublishedVideo>(
                [&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
            ASSERT_TRUE(camera.ok()) << camera.error();
            auto picture = tamsel_media::synthetic::start(camera->source, 1280, 720);
            ASSERT_TRUE(picture.ok());
            auto subscribed = ben.log->wait_for<room::TrackSubscribed>();
            ASSERT_FALSE(subscribed.empty());
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(first_frame(*subscribed[0].video));
            ben.leave();
            ana.leave();
        }
        if (round == 0) {
            rss = resident_bytes();
            threads = thread_count();
            continue;
        }
        // Threads end, and what they held goes back, a moment after their pipeline has stopped.
        EXPECT_TRUE(tamsel_testing::wait_until([&] { return thread_count() <= threads; }))
            << thread_count() << " threads, " << threads << " after the first huddle";
        if (!measure_memory) continue;
        EXPECT_TRUE(tamsel_testing::wait_until([&] {
            return resident_bytes() <= rss + 5 * 1024 * 1024;
        })) << resident_bytes() / 1024
            << " KiB resident, " << rss / 1024 << " KiB after the first huddle";
    }
}

// Someone whose media stops while the room says nothing of them (their program gone, their
// network cut) is taken for gone; the others stay.
TEST_F(JanusTest, AParticipantWhoseMediaStopsIsDropped) {
    // The bound leaves room for a sanitized build on a loaded machine, where the sender's
    // frames can come a second apart.
    auto quick = room::janus_connector({true, {}, std::chrono::milliseconds(3000)});
    auto ana = join(*quick, kUrl, admit(kAna, "Ana"), {true, true});
    auto ben = join(*quick, kUrl, admit(kBen, "Ben"), {true, true});
    ASSERT_TRUE(ana.room && ben.room);
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok()) << camera.error();
    auto picture = tamsel_media::synthetic::start(camera->source, 320, 180);
    ASSERT_TRUE(picture.ok());
    auto subscribed = ben.log->wait_for<room::TrackSubscribed>();
    ASSERT_FALSE(subscribed.empty());
    ASSERT_TRUE(first_frame(*subscribed[0].video));
    // Frames keep coming for longer than the bound: a sender that sends is never dropped.
    const auto sending = std::chrono::steady_clock::now();
    for (int i = 0;
         i < 400 && std::chrono::steady_clock::now() - sending < std::chrono::milliseconds(6000);
         ++i)
        ASSERT_TRUE(first_frame(*subscribed[0].video));
    EXPECT_TRUE(ben.log->of<room::ParticipantDisconnected>().empty());

    *picture = tamsel_media::synthetic::SyntheticCamera{};
    auto gone = ben.log->wait_for<room::ParticipantDisconnected>();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].participant.identity, kAna);
    EXPECT_TRUE(ben.room->remote_participants().empty());
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return subscribed[0].video->ended(); }));
    // Nobody is dropped on the other side: nothing was ever awaited from Ben.
    EXPECT_TRUE(ana.log->of<room::ParticipantDisconnected>().empty());
    EXPECT_TRUE(ana.log->of<room::Closed>().empty());
    ben.leave();
    ana.leave();
}

// The first element made by `factory` in the room's pipeline.
GstElement* element_of(room::janus::Pipeline& pipeline, const char* factory) {
    GstIterator* it = gst_bin_iterate_recurse(pipeline.bin());
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && g_str_equal(GST_OBJECT_NAME(f), factory)) found = e;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// An element of a local track's chain that fails is the failure of that track alone, told
// once; its transceiver is not taken by a later track. Errors of other elements are no track's.
TEST(JanusPeer, AnElementThatFailsInALocalTracksChainFailsThatTrackOnce) {
    namespace janus = room::janus;
    ASSERT_TRUE(janus::media_available().ok());
    auto pipeline = janus::make_pipeline({false, false, {}});
    struct Failed {
        std::mutex mutex;
        std::vector<std::pair<int, std::string>> tracks;
    };
    auto failed = std::make_shared<Failed>();
    janus::PeerEvents events;
    events.track_failed = [failed](int slot, std::string error) {
        std::lock_guard lock(failed->mutex);
        failed->tracks.emplace_back(slot, std::move(error));
    };
    const auto reported = [failed] {
        std::lock_guard lock(failed->mutex);
        return failed->tracks;
    };
    auto peer = janus::make_peer(pipeline, {true, ""}, events);
    ASSERT_TRUE(peer);
    const int camera =
        peer->add_track(janus::SendKind::video, std::make_shared<VideoSource>(320, 180, false));
    const int screen =
        peer->add_track(janus::SendKind::screen, std::make_shared<VideoSource>(640, 400, true));
    ASSERT_GE(camera, 0);
    ASSERT_GE(screen, 0);

    // Only the screen's chain limits its rate; the bus is read as the error is posted.
    GstElement* rate = element_of(*pipeline, "videorate");
    ASSERT_TRUE(rate);
    for (int i = 0; i < 2; ++i)
        GST_ELEMENT_ERROR(rate, STREAM, FAILED, ("the picture could not be timed"), (nullptr));
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].first, screen);
    EXPECT_EQ(reported()[0].second, "the picture could not be timed");

    GstElement* webrtc = element_of(*pipeline, "webrtcbin");
    ASSERT_TRUE(webrtc);
    GST_ELEMENT_ERROR(webrtc, RESOURCE, FAILED, ("not a track's"), (nullptr));
    EXPECT_EQ(reported().size(), 1u);

    // The failed track's transceiver stays out of use; a stopped healthy one is taken again.
    peer->set_active(screen, false);
    const int again =
        peer->add_track(janus::SendKind::screen, std::make_shared<VideoSource>(640, 400, true));
    EXPECT_GE(again, 0);
    EXPECT_NE(again, screen);
    peer->set_active(camera, false);
    EXPECT_EQ(
        peer->add_track(janus::SendKind::video, std::make_shared<VideoSource>(320, 180, false)),
        camera);
    peer.reset();
    janus::stop_pipeline(*pipeline);
}

// The test tone is loud enough for the room to take it for speech.
TEST_F(JanusTest, ATalkingMicrophoneMakesAnActiveSpeaker) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);
    auto device = connector_->create_audio_device();
    ASSERT_TRUE(device.ok()) << device.error();
    auto mic = room::LocalTrack::audio("microphone", *device);
    ASSERT_TRUE(await<room::Publication>([&](auto done) {
                    ana.room->publish_track(
                        mic, {room::TrackSource::microphone, std::nullopt, false}, done);
                }).ok());
    const auto speaking = [](const Member& m, const char* id) {
        for (const auto& e : m.log->of<room::ActiveSpeakersChanged>())
            for (const auto& p : e.speakers)
                if (p.identity == id) return true;
        return false;
    };
    ASSERT_TRUE(
        tamsel_testing::wait_until([&] { return speaking(ben, kAna); }, std::chrono::seconds(20)));
    // The speaker hears of it too.
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return speaking(ana, kAna); }));

    // A muted microphone is silence: the room hears that the speaking has stopped.
    ana.room->set_muted(*mic, true);
    EXPECT_TRUE(tamsel_testing::wait_until(
        [&] {
            const auto changes = ben.log->of<room::ActiveSpeakersChanged>();
            return changes.back().speakers.empty();
        },
        std::chrono::seconds(20)));
    ben.leave();
    ana.leave();
}

TEST_F(JanusTest, AWrongTokenDoesNotConnect) {
    admit(kAna, "Ana");
    auto result = await<std::shared_ptr<room::Room>>([&](auto done) {
        connector_->connect(
            kUrl, make_token(kRoom, kBen, "Ben"), {}, [](room::Event) {}, done);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("refused"), std::string::npos) << result.error();
    // Nothing of the token reaches the text.
    EXPECT_EQ(result.error().find("tamsel1."), std::string::npos);

    for (const auto& [url, token, error] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {kUrl, "not a token", "invalid media token"},
             {"http://127.0.0.1:8188", make_token(kRoom, kBen, "Ben"), "unsupported media address"},
             {"ws://127.0.0.1:1", make_token(kRoom, kBen, "Ben"), ""},
         }) {
        auto r = await<std::shared_ptr<room::Room>>([&](auto done) {
            connector_->connect(
                url, token, {}, [](room::Event) {}, done);
        });
        ASSERT_FALSE(r.ok()) << url;
        if (!error.empty()) {
            EXPECT_EQ(r.error(), error);
        }
    }
}

TEST_F(JanusTest, TheServerEndingTheSessionClosesTheRoom) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);
    // A second join of one identity: the older one is kicked out first.
    admin_->kick(kRoom, kSecret, kBen);
    auto kicked = ben.log->wait_for<room::Closed>();
    EXPECT_FALSE(kicked[0].reason.empty());
    ana.log->wait_for<room::ParticipantDisconnected>();
    auto again = enter(kBen, "Ben");
    ASSERT_TRUE(again.room);
    ana.log->wait_for<room::ParticipantConnected>(2);

    stop_janus();
    ana.log->wait_for<room::Closed>();
    again.log->wait_for<room::Closed>();
    // Publishing after the end fails rather than waiting forever.
    EXPECT_FALSE(send(*ana.room, "tamsel.react", "👍").ok());
}

TEST(JanusAudio, AMicrophoneThatDoesNotStartIsNoAudioDevice) {
    struct Case {
        std::string source;
        bool works;
    };
    for (const auto& c : std::vector<Case>{{"audiotestsrc is-live=true", true},
                                           {"pulsesrc server=/nonexistent/tamsel", false},
                                           // Fails in its streaming thread, once started.
                                           {"filesrc location=/dev/null ! wavparse", false},
                                           {"nosuchsourceelement", false}}) {
        room::JanusOptions options;
        options.microphone = c.source;
        auto device = room::janus_connector(options)->create_audio_device();
        EXPECT_EQ(device.ok(), c.works) << c.source;
        if (!device.ok()) {
            EXPECT_FALSE(device.error().empty()) << c.source;
        }
    }
}

TEST(JanusToken, ReadsTheRoomIdentityAndName) {
    auto token = room::read_token(make_token("r1", "id-1", "Zoë"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->room, "r1");
    EXPECT_EQ(token->identity, "id-1");
    EXPECT_EQ(token->name, "Zoë");
    for (const std::string& bad : std::vector<std::string>{
             "", "tamsel1.", "tamsel2." + base64url(R"({"room":"r","identity":"i"})") + ".x",
             "tamsel1." + base64url(R"({"room":"r","identity":"i"})"),
             "tamsel1." + base64url("not json") + ".x",
             "tamsel1." + base64url(R"({"room":"r"})") + ".x", "tamsel1.!!!.x"}) {
        EXPECT_FALSE(room::read_token(bad)) << bad;
    }
}

}  // namespace
}  // namespace janus_test

// GLib never frees the table of quarks that it makes while it loads, once GStreamer's quarks
// have outgrown it (readers may still hold the old one); nothing else made at load is taken.
// GLib has no frame pointers: only the slow unwinder sees that the allocation was made there.
// GStreamer's DTLS threads come from a pool and may still be idle when the program ends, with
// the state OpenSSL keeps for each thread not yet freed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\nleak:libgstdtls.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

// The test CA is trusted by this program alone, through OpenSSL's own variable.
void trust_test_ca() {
    static const std::string file = (std::filesystem::temp_directory_path() /
                                     ("tamsel-test-ca-" + std::to_string(getpid()) + ".pem"))
                                        .string();
    std::ofstream(file) << tamsel_testing::test_pki().ca_pem;
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    std::atexit([] { std::remove(file.c_str()); });
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: every thread from here on lives in the namespace.
    if (!GTEST_FLAG_GET(list_tests)) {
        janus_host::g_no_namespace = janus_host::enter_namespace();
        janus_test::g_skipped =
            janus_host::g_no_namespace ? janus_host::g_no_namespace : janus_host::janus_missing();
        trust_test_ca();
    }
    return RUN_ALL_TESTS();
}

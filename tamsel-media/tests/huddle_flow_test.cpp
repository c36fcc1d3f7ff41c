// Two participants of one loopback room, each with the pieces a huddle puts together: the
// synthetic camera on a published track, a watcher of the other's video, reactions and a
// raised hand.

#include <map>

#include <gtest/gtest.h>

#include "support.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_media/remote_video.hpp"
#include "tamsel_media/synthetic.hpp"

namespace huddle_flow_test {
namespace {

using namespace std::chrono_literals;
using namespace media_support;
using tamsel_media::Frame;
using tamsel_media::PixelFormat;
using tamsel_media::PublishedVideo;

// The watcher and the test share this object. One mutex guards camera_ and is handed out through
// mutex(), so the watcher can hold it while it fills a slot; pings_ is atomic and is read without
// it.
class Pictures final : public tamsel_media::PictureSlots {
  public:
    std::mutex& mutex() override { return mutex_; }
    bool viewing() override { return true; }
    // Takes no lock itself, so mutex() is to be held around the call and the use of the pointer.
    // The first ask for a key makes an empty entry, and a map keeps its entries in place as others
    // are added, so the pointer stays good. A screen has no slot here and gets null.
    std::optional<Frame>* slot(const std::string& key, bool screen) override {
        return screen ? nullptr : &camera_[key];
    }
    void ping() override { ++pings_; }

    std::optional<Frame> camera(const std::string& key) {
        std::lock_guard lock(mutex_);
        return camera_[key];
    }
    int pings() const { return pings_.load(); }

  private:
    std::mutex mutex_;
    std::map<std::string, std::optional<Frame>> camera_;
    std::atomic<int> pings_{0};
};

TEST(HuddleFlow, SyntheticVideoAReactionAndARaisedHandBetweenTwoParticipants) {
    room::LoopbackHub hub;
    auto ana = join(hub, "loopback:huddle", "ana|Ana");
    auto ben = join(hub, "loopback:huddle", "ben|Ben");

    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok());
    auto synthetic = tamsel_media::synthetic::start(camera->source, 1280, 720, 1ms);
    ASSERT_TRUE(synthetic.ok());

    auto subscribed = ben.log->wait_for<room::TrackSubscribed>()[0];
    ASSERT_EQ(subscribed.publication.source, room::TrackSource::camera);
    auto pictures = std::make_shared<Pictures>();
    auto watcher = tamsel_media::watch_remote_video(
        subscribed.video, subscribed.participant.identity, false, pictures);

    // Several pictures arrive, converted to full range: the gradient's top-left 40 becomes 28
    // (the bar's 220 would be 238), the tint's 140 and 105 become 141 and 102.
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return pictures->pings() >= 5; }));
    // Copied out under the lock, since the watcher may fill the slot again while the checks run.
    auto picture = pictures->camera("ana");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->format(), PixelFormat::nv12);
    EXPECT_EQ(picture->width(), 1280u);
    EXPECT_EQ(picture->height(), 720u);
    const std::uint8_t top_left = picture->data(0)[0];
    // Full range stretches luma 16..235 over 0..255: (40 - 16) * 255 / 219 is 27.9, so 28. Either
    // value passes, as the bar may lie over the corner at that moment.
    EXPECT_TRUE(top_left == 28 || top_left == 238) << int(top_left);
    // nv12 halves the chroma both ways: 720 rows become 360, the last at index 359, and 1280
    // columns become 640 pairs of two bytes, the last at 2 * 639. The row step is stride(1), as
    // rows may be padded.
    const std::uint8_t* last_pair = picture->data(1) + 359 * picture->stride(1) + 2 * 639;
    EXPECT_EQ(last_pair[0], 141);
    EXPECT_EQ(last_pair[1], 102);

    auto sent = await<std::monostate>([&](auto done) {
        ben.room->publish_data({bytes("🎉"), "tamsel.react", true, {}}, done);
    });
    ASSERT_TRUE(sent.ok());
    auto reaction = ana.log->wait_for<room::DataReceived>()[0];
    EXPECT_EQ(reaction.topic, "tamsel.react");
    EXPECT_EQ(reaction.payload, bytes("🎉"));
    EXPECT_EQ(reaction.sender->identity, "ben");

    auto raised = await<std::monostate>([&](auto done) {
        ben.room->set_attributes({{"hand", "1"}}, done);
    });
    ASSERT_TRUE(raised.ok());
    auto hand = ana.log->wait_for<room::AttributesChanged>()[0];
    EXPECT_EQ(hand.participant.identity, "ben");
    EXPECT_EQ(hand.participant.attributes.at("hand"), "1");

    // Overwriting the result drops the source it held, before Ana's room and the track it feeds
    // go.
    synthetic = tamsel_media::failure("stopped");
    ana.leave();
    // Ana's leaving ends her track's stream, and with it the watcher.
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !watcher.running(); }));
    ben.leave();
}

}  // namespace
}  // namespace huddle_flow_test

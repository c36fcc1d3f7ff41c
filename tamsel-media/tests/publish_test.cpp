/*
 * Checks what the publishing helpers hand to a room, by comparing their results with the
 * publication records kept by the loopback hub. A success yields the track and the source that
 * feeds it, while the hub's records hold only weak references to them. That lets the second test
 * prove that a refused publish leaves neither alive.
 */
#include "tamsel_media/publish.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace publish_test {
namespace {

using namespace media_support;
using tamsel_media::PublishedVideo;
using Hub = room::LoopbackHub;

TEST(PublishVideo, CameraAndScreenOptionsAsTheRoomGetsThem) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok()) << camera.error();
    auto screen = await<PublishedVideo>([&](auto done) {
        tamsel_media::publish_video(*ana.room, "screen", 1920, 1246, true, done);
    });
    ASSERT_TRUE(screen.ok()) << screen.error();

    // Records come in the order of publishing, so index 0 is the camera and 1 the screen. The
    // references taken below point into this local copy, which must outlive them.
    auto records = hub.publications();
    ASSERT_EQ(records.size(), 2u);
    const auto& cam = records[0];
    EXPECT_EQ(cam.name, "camera");
    EXPECT_EQ(cam.kind, room::TrackKind::video);
    EXPECT_EQ(cam.options.source, room::TrackSource::camera);
    EXPECT_TRUE(cam.options.simulcast);
    // The camera is sent in several layers and leaves the encoding to the room, while the screen
    // goes out as one layer with fixed limits: 3,000,000 for the bitrate and 15 frames a second.
    EXPECT_FALSE(cam.options.video_encoding.has_value());
    // publish_camera takes no size, so 1280 by 720 is its own choice; publish_video passes on the
    // size it is given.
    EXPECT_EQ(camera->source->width(), 1280u);
    EXPECT_EQ(camera->source->height(), 720u);
    EXPECT_FALSE(camera->source->screen());

    const auto& scr = records[1];
    EXPECT_EQ(scr.name, "screen");
    EXPECT_EQ(scr.options.source, room::TrackSource::screen_share);
    EXPECT_FALSE(scr.options.simulcast);
    ASSERT_TRUE(scr.options.video_encoding.has_value());
    EXPECT_EQ(scr.options.video_encoding->max_bitrate, 3'000'000u);
    EXPECT_EQ(scr.options.video_encoding->max_framerate, 15.0);
    EXPECT_TRUE(screen->source->screen());
    EXPECT_EQ(screen->source->width(), 1920u);

    // The tracks are the ones published, with the sids the room gave them.
    EXPECT_EQ(cam.track.lock(), camera->track);
    EXPECT_FALSE(camera->track->sid().empty());
    EXPECT_NE(camera->track->sid(), screen->track->sid());
    ana.leave();
}

TEST(PublishVideo, ARefusedPublishDropsTrackAndSource) {
    Hub hub;
    auto ana = join(hub, "loopback:design", "ana|Ana");
    hub.fail(Hub::Operation::publish, "publishing is off");
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_FALSE(camera.ok());
    EXPECT_EQ(camera.error(), "publishing is off");

    auto records = hub.publications();
    // A refused attempt is recorded too, so the hub's list can't be read as a list of live tracks.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].refused);
    // The weak references expire only when the last owner has let go, so a callback or room that
    // still held the track or source after the failure would be caught here.
    EXPECT_TRUE(records[0].track.expired());
    EXPECT_TRUE(records[0].source.expired());

    // A later attempt publishes anew.
    auto again =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    EXPECT_TRUE(again.ok());
    ana.leave();
}

}  // namespace
}  // namespace publish_test

/*
 * Publishes local video in a room: a source and a track over it are made together, the room is
 * asked to publish the track, and the caller gets both through done once the room has answered.
 */
#include "tamsel_media/publish.hpp"

namespace tamsel_media {

namespace {

constexpr std::uint64_t kScreenBitrate = 3'000'000;
constexpr double kScreenFramerate = 15.0;

room::PublishOptions options_for(bool screen) {
    room::PublishOptions options;
    if (screen) {
        options.source = room::TrackSource::screen_share;
        // Only a screen sets its encoding here; a camera keeps the default one and turns simulcast
        // on instead.
        options.video_encoding = room::VideoEncoding{kScreenBitrate, kScreenFramerate};
        options.simulcast = false;
    } else {
        options.source = room::TrackSource::camera;
        options.simulcast = true;
    }
    return options;
}

}  // namespace

void publish_video(room::Room& room, std::string name, std::uint32_t width, std::uint32_t height,
                   bool screen, room::Done<PublishedVideo> done) {
    auto source = std::make_shared<VideoSource>(width, height, screen);
    auto track = room::LocalTrack::video(std::move(name), source);
    // The callback holds the pair, so source and track stay alive until the room's answer.
    auto published = std::make_shared<PublishedVideo>(PublishedVideo{source, track});
    // Leaves no extra reference in this function, so that clearing the pair on failure really lets
    // go of the source.
    source.reset();
    room.publish_track(std::move(track), options_for(screen),
                       [published, done = std::move(done)](Result<room::Publication> result) {
                           if (result) {
                               done(std::move(*published));
                               return;
                           }
                           // Dropped before the caller hears of it.
                           *published = PublishedVideo{};
                           done(failure(result.error()));
                       });
}

void publish_camera(room::Room& room, room::Done<PublishedVideo> done) {
    publish_video(room, "camera", 1280, 720, false, std::move(done));
}

}  // namespace tamsel_media

#pragma once

// Publishing local video: a source that capture feeds and the track it feeds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tamsel_media/room/room.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media {

struct PublishedVideo {
    std::shared_ptr<VideoSource> source;
    std::shared_ptr<room::LocalTrack> track;
};

// Creates a source of `width` × `height` and a track `name` on it, and publishes the track: a
// camera with simulcast and the room's own encoding, a screen share as one layer of at most
// 3,000,000 bit/s and 15 frames per second. On failure the track and the source are dropped
// before `done` gets the room's error.
void publish_video(room::Room& room, std::string name, std::uint32_t width, std::uint32_t height,
                   bool screen, room::Done<PublishedVideo> done);

// The camera track: "camera", 1280 × 720. A failure is the caller's to log: the room's error may
// repeat what only the caller can cut out of it.
void publish_camera(room::Room& room, room::Done<PublishedVideo> done);

}  // namespace tamsel_media

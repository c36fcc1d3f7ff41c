#pragma once

// The two ends of a video track: a source that local capture feeds, and the stream of a
// remote track's frames.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tamsel_media/frame.hpp"

namespace tamsel_media {

struct VideoFrame {
    Frame buffer;
    // Microseconds; a zero stamp is replaced by the wall-clock time when the frame is captured.
    std::int64_t timestamp_us = 0;
    int rotation = 0;  // degrees clockwise
};

// Where captured frames of one local video track go. Cheap to share: every holder feeds the
// same track.
class VideoSource {
  public:
    VideoSource(std::uint32_t width, std::uint32_t height, bool screen)
        : width_(width), height_(height), screen_(screen) {}
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool screen() const { return screen_; }

    // Hands a frame to the track; from any thread. Without a room carrying the track the
    // frame is dropped.
    void capture(VideoFrame frame);

    // For the room that carries the track: every frame captured from now on goes to `sink`,
    // on the capturing thread. None detaches; once that returns no frame reaches the old sink.
    void attach(std::function<void(const VideoFrame&)> sink);

  private:
    const std::uint32_t width_;
    const std::uint32_t height_;
    const bool screen_;
    std::mutex mutex_;
    std::function<void(const VideoFrame&)> sink_;
};

// The frames of one remote video track, oldest first, with only the newest one kept while
// nobody asks: a slow reader skips frames rather than falling behind.
class VideoStream {
  public:
    VideoStream() = default;
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Asks for the next frame: `handler` runs on the media runtime with it, or with none once
    // the stream has ended. One request at a time; a second one replaces the first.
    void next(std::function<void(std::optional<VideoFrame>)> handler);
    // The reader is done: a waiting request gets none, and frames pushed later are dropped.
    void close();

    // For the room: the next frame of the track; false once the stream has ended.
    bool push(VideoFrame frame);
    // For the room: the track is gone; a frame not yet read is still handed out first.
    void end();
    bool ended() const;
    // For the room, before it reports a mute: while muted, frames pushed are dropped and so is
    // one not yet read, and a reader does not keep a picture of a frame it holds now (it is
    // from before the mute).
    void set_muted(bool muted);
    bool muted() const;

  private:
    mutable std::mutex mutex_;
    std::optional<VideoFrame> latest_;
    std::function<void(std::optional<VideoFrame>)> waiting_;
    bool ended_ = false;
    bool muted_ = false;
};

}  // namespace tamsel_media

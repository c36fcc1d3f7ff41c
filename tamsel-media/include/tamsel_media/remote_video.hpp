#pragma once

// The pictures of a remote video track, kept where the huddle's views find them.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tamsel_media/frame.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media {

// The huddle's state as a watcher sees it. The watcher takes `mutex()` for a check and for a
// store, never while it converts a frame.
class PictureSlots {
  public:
    virtual ~PictureSlots() = default;
    virtual std::mutex& mutex() = 0;
    // Under mutex(): whether a view shows video now.
    virtual bool viewing() = 0;
    // Under mutex(): the camera or screen picture of the participant `key`, or null when no
    // participant has that key.
    virtual std::optional<Frame>* slot(const std::string& key, bool screen) = 0;
    // Without mutex(): the views have something new to draw.
    virtual void ping() = 0;
};

// A running watcher. Letting go of the handle leaves the watcher running until its stream ends.
class Watcher {
  public:
    Watcher() = default;
    // Ends the watcher: it stores no further picture, also none it is converting now.
    void abort();
    bool running() const;

    struct State;
    Watcher(std::shared_ptr<State> state, std::shared_ptr<VideoStream> stream)
        : state_(std::move(state)), stream_(std::move(stream)) {}

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<VideoStream> stream_;
};

// Reads `stream` on the media runtime until it ends or the watcher is aborted. While nobody
// views video a frame is dropped unconverted and nothing is pinged; otherwise its picture
// replaces the participant's camera picture (its screen picture when `screen`), the previous
// one is released, and the views are pinged, also when the frame gave no picture or the
// participant has gone (then the new picture is released at once).
Watcher watch_remote_video(std::shared_ptr<VideoStream> stream, std::string key, bool screen,
                           std::shared_ptr<PictureSlots> slots);

}  // namespace tamsel_media

#pragma once

// The local camera: the desktop's camera portal where there is one, else the first video
// device of the system; 1280 × 720 when the camera offers it, else its own default size.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tamsel_media/frame.hpp"
#include "tamsel_media/result.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media::camera {

// How long the desktop may take to answer the request for the camera.
inline constexpr std::chrono::seconds kAccessWait{120};

struct Hooks {
    // Every picture, before it goes to the source; on a capture thread.
    std::function<void(const Frame&)> frame;
    // The capture ended on its own (the camera went away or failed), with the text to show;
    // on a capture thread, at most once, never after the Camera is gone.
    std::function<void(const std::string&)> ended;
};

// A running camera; letting go of it stops the capture, and no frame comes after that.
class Camera {
  public:
    struct Impl;
    explicit Camera(std::unique_ptr<Impl> impl);
    Camera(Camera&&) noexcept;
    Camera& operator=(Camera&&) noexcept;
    ~Camera();

  private:
    std::unique_ptr<Impl> impl_;
};

// Starts the camera into `source`. Blocking: the desktop may ask the person first, for up to
// kAccessWait. Fails with "no camera found", "the camera is in use by another app", "camera
// access was not allowed" or "camera unavailable: " and the system's text.
Result<Camera> start(std::shared_ptr<VideoSource> source, Hooks hooks);

}  // namespace tamsel_media::camera

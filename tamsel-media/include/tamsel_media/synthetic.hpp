#pragma once

// A moving test picture that stands in for the camera: a dark-to-light diagonal gradient with
// a light vertical bar, one twelfth of the width, moving 6 pixels right per frame, in a
// constant tint; about 30 frames a second on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "tamsel_media/frame.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media::synthetic {

inline constexpr std::chrono::milliseconds kFramePause{33};

// Draws picture number `counter` into every sample of an I420 frame; false when the frame
// is not writable I420.
bool draw(Frame& frame, std::uint32_t counter);

class SyntheticCamera {
  public:
    SyntheticCamera() = default;
    SyntheticCamera(SyntheticCamera&&) noexcept = default;
    SyntheticCamera& operator=(SyntheticCamera&& other) noexcept;
    // Stops the thread and waits for it: at most the frame being drawn.
    ~SyntheticCamera();

    struct Stop;
    SyntheticCamera(std::shared_ptr<Stop> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}

  private:
    void stop();

    std::shared_ptr<Stop> stop_;
    std::thread thread_;
};

// Starts drawing `width` × `height` into `source`, pausing `pause` after each frame. Refused
// for a size no frame can have. The program stops with "spawn synthetic camera" when the
// thread cannot be started.
Result<SyntheticCamera> start(std::shared_ptr<VideoSource> source, std::uint32_t width,
                              std::uint32_t height, std::chrono::nanoseconds pause = kFramePause);

}  // namespace tamsel_media::synthetic

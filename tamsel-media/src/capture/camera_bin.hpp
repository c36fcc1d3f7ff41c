#pragma once

// The camera's pipeline behind its source, and what its errors say to people; apart from the
// device so that a test source can take the device's place.

#include <gst/gst.h>

#include <chrono>
#include <string>

#include "capture/gst.hpp"
#include "tamsel_media/camera.hpp"

namespace tamsel_media::camera {

inline constexpr std::chrono::seconds kFirstPicture{10};

// The text for people of an error the camera's pipeline reported.
std::string describe(const gst::Failure& failure);

// Plays `source` (an element or a bin with one unlinked source pad; taken) through the
// decoder and converter into `video`, and waits for the first picture at most `first`.
// `pipewire_fd` (or -1) is closed with the camera.
Result<Camera> start_with(GstElement* source, std::shared_ptr<VideoSource> video, Hooks hooks,
                          std::chrono::milliseconds first = kFirstPicture, int pipewire_fd = -1);

}  // namespace tamsel_media::camera

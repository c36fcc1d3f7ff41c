#pragma once

// Telling from the received tracks whether a remote participant is still sending: a sender
// that stops without the room saying so (its process gone, its network cut) is noticed here
// long before the media server gives up on it.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamsel_media::room {

// What is known of one received track.
struct Hearing {
    std::string feed;
    bool muted = false;
    // Since when media is awaited on it: its subscription, or its last unmute.
    std::chrono::steady_clock::time_point awaited{};
    std::optional<std::chrono::steady_clock::time_point> heard;  // the last media that came
};

// The feeds with at least one unmuted track, none of which has brought media within `bound`
// before `now` (counted from when it was awaited while nothing came since).
std::set<std::string> silent_feeds(const std::vector<Hearing>& tracks,
                                   std::chrono::steady_clock::time_point now,
                                   std::chrono::milliseconds bound);

}  // namespace tamsel_media::room

#pragma once

// Rooms of a Janus media server (its VideoRoom plugin over its WebSocket transport), at "ws://"
// and "wss://" addresses. One Janus session per room: a publisher that sends the local tracks
// and the data channel, and one subscriber that receives everyone else's. The token carries
// the room, the identity and the display name; the whole token admits the join.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel_media/room/room.hpp"

namespace tamsel_media::room {

// How long a remote participant's media may stop while the room says nothing of them before
// they are taken for gone.
inline constexpr std::chrono::milliseconds kMediaSilence{10000};

struct JanusOptions {
    // A tone in place of the microphone and playout into nothing, for running without sound
    // devices.
    bool test_audio = false;
    // The microphone source in GStreamer's launch syntax; the system's own when empty. A
    // source that does not start makes `create_audio_device` fail with its error.
    std::string microphone;
    // Remote participants none of whose unmuted received tracks has brought media for this
    // long leave the room as if they had disconnected.
    std::chrono::milliseconds silence = kMediaSilence;
};

// What a media token says: "tamsel1." + base64url(JSON {room, identity, name}) + "." + a
// random part. None for anything else.
struct MediaToken {
    std::string room;
    std::string identity;
    std::string name;
};
std::optional<MediaToken> read_token(std::string_view token);

std::shared_ptr<Connector> janus_connector(JanusOptions options = {});

}  // namespace tamsel_media::room

#pragma once

// Media rooms inside the process, for tests and for running without a media server. A room is
// "loopback:<name>"; a token is "<identity>|<display name>". Frames travel by reference
// without codecs; data keeps its topic and sender; attributes and mutes reach everyone. Every
// remote track is subscribed by everyone else. Tests script failures and active speakers and
// read back what was asked of the hub.

#include <memory>
#include <string>
#include <vector>

#include "tamsel_media/room/room.hpp"

namespace tamsel_media::room {

class LoopbackHub final : public Connector {
  public:
    LoopbackHub();
    ~LoopbackHub() override;
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    Result<std::shared_ptr<AudioDevice>> create_audio_device() override;
    void connect(std::string url, std::string token, ConnectOptions options, Listener listener,
                 Done<std::shared_ptr<Room>> done) override;

    enum class Operation : std::uint8_t { connect, publish, unpublish, attributes, data };

    // The next `operation` of `identity` (of anyone when empty) fails with `error`. Several
    // scripted failures are used up in the order given.
    void fail(Operation operation, std::string error, std::string identity = {});

    // Tells everyone in the room that these identities speak now.
    void set_active_speakers(const std::string& room, std::vector<std::string> identities);

    // Ends one participant's connection as a server would; `Closed` carries the reason.
    void disconnect(const std::string& room, const std::string& identity, std::string reason);

    // The local track `sid` of `identity` stops sending, as a failing encoder would: its owner
    // hears `TrackFailed` with `error`.
    void fail_track(const std::string& room, const std::string& identity, const std::string& sid,
                    std::string error);

    struct ConnectRecord {
        std::string url;
        std::string identity;
        ConnectOptions options;
    };
    struct PublishRecord {
        std::string room;
        std::string identity;
        std::string name;
        TrackKind kind = TrackKind::audio;
        PublishOptions options;
        bool muted = false;  // at the moment it was published
        bool refused = false;
        std::weak_ptr<LocalTrack> track;
        std::weak_ptr<VideoSource> source;
    };

    std::vector<ConnectRecord> connections() const;
    std::vector<PublishRecord> publications() const;
    // Identities in the room, in the order they came.
    std::vector<std::string> members(const std::string& room) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tamsel_media::room

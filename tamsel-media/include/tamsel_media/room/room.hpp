#pragma once

// A media room as the huddle uses it: who is there, the local tracks it publishes, the remote
// tracks it receives, attributes, data on topics and active speakers. Every completion and
// every event runs on the media runtime; a room's events arrive one at a time, in order, and
// the last one is `Closed`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tamsel_media/result.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media::room {

enum class TrackKind : std::uint8_t { audio, video };

enum class TrackSource : std::uint8_t { unknown, camera, microphone, screen_share };

using Attributes = std::map<std::string, std::string>;

struct Participant {
    std::string identity;
    std::string name;  // the display name
    Attributes attributes;
};

// A published track as the room reports it.
struct Publication {
    std::string sid;
    std::string name;
    TrackKind kind = TrackKind::audio;
    TrackSource source = TrackSource::unknown;
    bool muted = false;
};

// The platform's microphone capture and playout.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
};

// A track of the local participant, before and after it is published.
class LocalTrack {
  public:
    static std::shared_ptr<LocalTrack> audio(std::string name, std::shared_ptr<AudioDevice> device);
    static std::shared_ptr<LocalTrack> video(std::string name, std::shared_ptr<VideoSource> source);

    const std::string& name() const { return name_; }
    TrackKind kind() const { return kind_; }
    const std::shared_ptr<VideoSource>& video_source() const { return video_; }
    const std::shared_ptr<AudioDevice>& audio_device() const { return audio_; }

    // Empty until the track is published.
    std::string sid() const;
    bool muted() const;

    // For the room that publishes the track.
    void set_sid(std::string sid);
    void set_muted(bool muted);

    LocalTrack(std::string name, TrackKind kind, std::shared_ptr<VideoSource> video,
               std::shared_ptr<AudioDevice> audio)
        : name_(std::move(name)), kind_(kind), video_(std::move(video)), audio_(std::move(audio)) {}

  private:
    const std::string name_;
    const TrackKind kind_;
    const std::shared_ptr<VideoSource> video_;
    const std::shared_ptr<AudioDevice> audio_;
    mutable std::mutex mutex_;
    std::string sid_;
    bool muted_ = false;
};

struct VideoEncoding {
    std::uint64_t max_bitrate = 0;  // bits per second
    double max_framerate = 0;       // frames per second
};

struct PublishOptions {
    TrackSource source = TrackSource::unknown;
    // None: the room's own choice.
    std::optional<VideoEncoding> video_encoding;
    bool simulcast = true;
};

struct ConnectOptions {
    bool adaptive_stream = false;
    bool dynamic_broadcast = false;
};

struct DataMessage {
    std::vector<std::uint8_t> payload;
    std::string topic;
    bool reliable = true;
    // Identities; empty sends to everyone else in the room.
    std::vector<std::string> destinations;
};

struct ParticipantConnected {
    Participant participant;
};
struct ParticipantDisconnected {
    Participant participant;
};
// A remote track is received; a video track brings the stream of its frames.
struct TrackSubscribed {
    Publication publication;
    Participant participant;
    std::shared_ptr<VideoStream> video;  // null for audio
};
struct TrackUnsubscribed {
    Publication publication;
    Participant participant;
};
// A local or remote publication was muted.
struct TrackMuted {
    Participant participant;
    Publication publication;
};
// The participant (local or remote) carries its whole current attribute map.
struct AttributesChanged {
    Participant participant;
    Attributes changed;
};
// Local and remote participants now speaking.
struct ActiveSpeakersChanged {
    std::vector<Participant> speakers;
};
struct DataReceived {
    std::vector<std::uint8_t> payload;
    std::string topic;
    std::optional<Participant> sender;  // none when the room does not say
};
// A local publication stopped sending: its chain failed with `error`. It stays published until
// it is unpublished, and sends nothing more.
struct TrackFailed {
    Publication publication;
    std::string error;
};
// The connection has ended, by `Room::close` or by the room; nothing follows.
struct Closed {
    std::string reason;
};

using Event = std::variant<ParticipantConnected, ParticipantDisconnected, TrackSubscribed,
                           TrackUnsubscribed, TrackMuted, AttributesChanged, ActiveSpeakersChanged,
                           DataReceived, TrackFailed, Closed>;

using Listener = std::function<void(Event)>;

template <class T>
using Done = std::function<void(Result<T>)>;

class Room {
  public:
    virtual ~Room() = default;

    virtual std::string local_identity() const = 0;
    // Everyone else in the room now, in the order they came.
    virtual std::vector<Participant> remote_participants() const = 0;

    // Publishes a local track; on success its sid is set. A track muted before it is published
    // is published muted.
    virtual void publish_track(std::shared_ptr<LocalTrack> track, PublishOptions options,
                               Done<Publication> done) = 0;
    virtual void unpublish_track(std::string sid, Done<std::monostate> done) = 0;
    // Takes effect at once, locally and, for a published track, for the room.
    virtual void set_muted(LocalTrack& track, bool muted) = 0;
    // Sets the given attributes of the local participant, keeping the others.
    virtual void set_attributes(Attributes attributes, Done<std::monostate> done) = 0;
    virtual void publish_data(DataMessage message, Done<std::monostate> done) = 0;
    // Leaves: the local publications end and `Closed` is the last event.
    virtual void close(std::function<void()> done) = 0;
};

// Opens rooms of one kind of media server.
class Connector {
  public:
    virtual ~Connector() = default;

    virtual Result<std::shared_ptr<AudioDevice>> create_audio_device() = 0;
    // `listener` gets the room's events from the moment `done` has run with the room.
    virtual void connect(std::string url, std::string token, ConnectOptions options,
                         Listener listener, Done<std::shared_ptr<Room>> done) = 0;
};

}  // namespace tamsel_media::room

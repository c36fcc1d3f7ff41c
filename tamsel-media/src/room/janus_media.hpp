#pragma once

// The GStreamer side of a Janus room: one pipeline per room holding the publisher's and the
// subscriber's webrtcbin, the local sources (microphone: capture, echo cancellation, Opus;
// video: frames from a `VideoSource`, VP8), the received tracks (Opus to the playout, VP8
// decoded into a `VideoStream`) and the data channels. No GStreamer type leaves the sources
// behind this header. Callbacks come from GStreamer's threads; their owner moves them where
// it works.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamsel_media/result.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media::room::janus {

// Makes sure GStreamer is initialised and has the elements a room needs; the missing ones
// otherwise.
Outcome media_available();
// The same for the microphone and the playout.
Outcome audio_available(bool test_audio);
// Whether the microphone source `source` (an element in GStreamer's launch syntax) starts; the
// error it reports otherwise, such as a sound device that cannot be opened.
Outcome microphone_opens(const std::string& source);

class Pipeline;

struct PipelineSetup {
    bool audio = false;       // microphone and playout exist
    bool test_audio = false;  // a tone and no sound device
    std::string microphone;   // the microphone source, in GStreamer's launch syntax
};
std::shared_ptr<Pipeline> make_pipeline(PipelineSetup setup);
// Stops everything; blocks until GStreamer's threads are out of the pipeline.
void stop_pipeline(Pipeline& pipeline);

struct PeerEvents {
    std::function<void(unsigned mline, std::string candidate)> candidate;
    std::function<void()> gathered;
    // A data message on the channel labelled `label`.
    std::function<void(std::string label, std::vector<std::uint8_t> bytes)> data;
    // The own data channel is open.
    std::function<void()> data_open;
    // The connection failed or closed.
    std::function<void(std::string)> failed;
    // The chain of the local track `slot` failed: it sends nothing more.
    std::function<void(int slot, std::string error)> track_failed;
};

struct PeerSetup {
    // Gather candidates only on the loopback range (else everywhere; UPnP and TCP stay off).
    bool loopback_only = false;
    // Data channel of our own (the subscriber's must exist for the association to start).
    std::string channel_label;
};

enum class SendKind : std::uint8_t { microphone, video, screen };

class Peer {
  public:
    virtual ~Peer() = default;

    // Creates the offer, sets it as the local description and gives its text.
    virtual void offer(std::function<void(Result<std::string>)> done) = 0;
    // Sets the remote answer.
    virtual void answer(std::string sdp, std::function<void(Outcome)> done) = 0;
    // Sets the remote offer, creates the answer, sets it and gives its text.
    virtual void accept(std::string sdp, std::function<void(Result<std::string>)> done) = 0;
    // An empty candidate: the remote side has no more.
    virtual void add_candidate(unsigned mline, std::string candidate) = 0;

    // A local track on a new send-only transceiver, or on an earlier one of the same kind
    // that was stopped (`slot`); returns the slot.
    virtual int add_track(SendKind kind, std::shared_ptr<VideoSource> video) = 0;
    // Sending on or off for the next negotiation.
    virtual void set_active(int slot, bool active) = 0;
    // Microphone only: silence while muted.
    virtual void set_muted(int slot, bool muted) = 0;
    // Known after the local description is set.
    virtual std::string mid(int slot) const = 0;

    // Frames of the received video transceiver `mid` go to `stream` (none: dropped).
    virtual void receive(std::string mid, std::shared_ptr<VideoStream> stream) = 0;
    // When media last came on the received transceiver `mid`; none before the first.
    virtual std::optional<std::chrono::steady_clock::time_point> heard(
        const std::string& mid) const = 0;

    // Sends on the own data channel; false when it is not open.
    virtual bool send_data(const std::vector<std::uint8_t>& bytes) = 0;
};

std::shared_ptr<Peer> make_peer(std::shared_ptr<Pipeline> pipeline, PeerSetup setup,
                                PeerEvents events);

}  // namespace tamsel_media::room::janus

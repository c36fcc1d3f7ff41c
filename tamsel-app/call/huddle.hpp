#pragma once

// The media huddle: it asks the server for admission to the conversation's media room, joins
// it on the media runtime, publishes the microphone and the camera and turns the room's
// events into the state its views draw.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "call/call.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_media/room/loopback_hub.hpp"
#include "tamsel_media/room/room.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel::call {

// What the user asks of the running huddle, applied by the call task in the order sent.
struct Command {
    enum class Kind : std::uint8_t {
        Mic = 0,
        Camera = 1,
        PickCancelled = 4,
        StopShare = 5,
        Hand = 6,
        React = 7,
    };
    Kind kind = Kind::Mic;
    bool on = false;         // Mic, Camera, Hand
    std::string_view emoji;  // React: an entry of REACTION_EMOJI
};

// A running local capture; letting go of it stops the capture.
using Capture = std::shared_ptr<void>;

// What the huddle reaches the outside through; the defaults are the real ones.
struct Media {
    // Asks the server for admission to the channel's media room.
    std::function<boost::asio::awaitable<tamsel_core::client::Outcome<tamsel_proto::rpc::Response>>(
        const tamsel_core::client::Client&, tamsel_proto::rpc::Request)>
        join;
    // The rooms of the media server at `url`.
    std::function<tamsel_media::Result<std::shared_ptr<tamsel_media::room::Connector>>(
        const std::string& url)>
        connector;
    // Starts feeding `source` from the synthetic picture or the device camera; `done` may run
    // later on any thread.
    std::function<void(std::shared_ptr<tamsel_media::VideoSource> source, bool synthetic,
                       std::function<void(tamsel_media::Result<Capture>)> done)>
        start_capture;
    // Between two attempts to join while the engine is offline.
    std::chrono::milliseconds retry_pause{500};
    int retries = 30;
};

Media default_media();

// The rooms of the process's own loopback hub, for "loopback:" addresses.
std::shared_ptr<tamsel_media::room::LoopbackHub> process_hub();

// The size a screen of `width` × `height` points at `scale` is sent at: the longer side at most
// 1920 pixels, never scaled up, each side even and at least 2.
std::pair<std::uint32_t, std::uint32_t> screen_size(double width, double height, double scale);

struct Task;
class PingTarget;

class Call final : public CallHandle {
    Q_OBJECT
  public:
    Call(const CallSpec& spec, Media media);
    ~Call() override;

    const ids::ChannelId& channel() const override { return channel_; }
    void leave() override;
    void leave_and_wait(std::function<void()> left) override;
    void toggle_mic() override;
    void toggle_camera() override;
    void toggle_share() override;
    void toggle_hand() override;
    const std::shared_ptr<Shared>& shared() const override { return shared_; }
    std::vector<Person> people() const override;
    std::int64_t started_at() const override;
    std::string title() const override { return title_; }
    const tamsel_core::client::Client* client() const override { return &client_; }
    void react(std::string_view emoji) override;

  private:
    friend class PingTarget;
    void send(Command command);
    void refresh();

    ids::ChannelId channel_;
    std::string title_;
    tamsel_core::client::Client client_;
    std::int64_t joined_at_ = 0;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Task> task_;
    std::shared_ptr<PingTarget> ping_target_;
    bool left_ = false;
};

// Makes media huddles.
Maker make_huddle(Media media = default_media());

}  // namespace tamsel::call

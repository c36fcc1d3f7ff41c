#pragma once

// The media huddle: it asks the server for admission to the conversation's media room, joins
// it on the media runtime, publishes the microphone, the camera and a shared screen and turns
// the room's events into the state its views draw.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QTimer>
#include <boost/asio/awaitable.hpp>

#include "call/call.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_media/camera.hpp"
#include "tamsel_media/room/loopback_hub.hpp"
#include "tamsel_media/room/room.hpp"
#include "tamsel_media/screen.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel::call {

// What the user asks of the running huddle, applied by the call task in the order sent.
struct Command {
    enum class Kind : std::uint8_t {
        Mic = 0,
        Camera = 1,
        Share = 2,
        PickCancelled = 4,
        StopShare = 5,
        Hand = 6,
        React = 7,
    };
    Kind kind = Kind::Mic;
    bool on = false;                                 // Mic, Camera, Hand
    std::string_view emoji;                          // React: an entry of REACTION_EMOJI
    std::optional<tamsel_media::screen::Pick> pick;  // Share
    // StopShare from the share itself: which one (none from the user), and why it failed
    // (empty when it just ended).
    std::uint64_t share = 0;
    std::string error;

    static Command of(Kind kind, bool on = false) {
        Command command;
        command.kind = kind;
        command.on = on;
        return command;
    }
};

// A running local capture; letting go of it stops the capture.
using Capture = std::shared_ptr<void>;

// A running screen share: `update` switches it to other content.
struct ScreenCapture {
    Capture running;
    std::function<tamsel_media::Outcome(const tamsel_media::screen::Pick&)> update;
};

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
    // Starts feeding `source` from the synthetic picture or the device camera, whose pictures
    // and end also go to `hooks`; `done` may run later on any thread.
    std::function<void(std::shared_ptr<tamsel_media::VideoSource> source, bool synthetic,
                       tamsel_media::camera::Hooks hooks,
                       std::function<void(tamsel_media::Result<Capture>)> done)>
        start_capture;
    // The screen picker, on the UI thread: its answer goes to the process-wide pick slot.
    std::function<tamsel_media::Outcome()> present_picker;
    std::function<void()> retire_picker;
    // Streams a pick into `source`; `on_stop` runs when the share ends on its own.
    std::function<tamsel_media::Result<ScreenCapture>(
        const tamsel_media::screen::Pick& pick, std::shared_ptr<tamsel_media::VideoSource> source,
        tamsel_media::screen::OnStop on_stop)>
        start_share;
    // How long starting a share, or switching it to other content, may take before it counts
    // as failed.
    std::chrono::milliseconds share_bound{10000};
    // Between two attempts to join while the engine is offline.
    std::chrono::milliseconds retry_pause{500};
    int retries = 30;
};

Media default_media();

// The rooms of the process's own loopback hub, for "loopback:" addresses.
std::shared_ptr<tamsel_media::room::LoopbackHub> process_hub();

// The rooms of media servers, for "ws://" and "wss://" addresses.
std::shared_ptr<tamsel_media::room::Connector> janus_connector();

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
    void ended_elsewhere() override;

  private:
    friend class PingTarget;
    void send(Command command);
    void refresh();
    void repicture();
    void retire_picker();

    ids::ChannelId channel_;
    std::string title_;
    tamsel_core::client::Client client_;
    std::int64_t joined_at_ = 0;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Task> task_;
    std::shared_ptr<PingTarget> ping_target_;
    // Moves the running time on while the huddle has not failed.
    QTimer* tick_ = nullptr;
    bool left_ = false;
    // The screen picker was shown and has not been retired.
    bool picker_open_ = false;
};

// Makes media huddles.
Maker make_huddle(Media media = default_media());

}  // namespace tamsel::call

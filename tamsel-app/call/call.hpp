#pragma once

// The huddle the user has joined, as the session sees it: its channel, its leave operations,
// the four toggles, the flags it shares with the media side and its two requests to the
// session. The program's stand-in keeps the flags and leaves at once; the media huddle takes
// its place behind the same interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/ids.hpp"

namespace tamsel::call {

namespace ids = tamsel_proto::ids;

// What the huddle asks of the session.
enum class CallEvent : std::uint8_t {
    Leave,       // leave the huddle
    BackToChat,  // hide the stage
};

// The flags the huddle's media side reads; guarded by `mutex`.
struct Shared {
    std::mutex mutex;
    bool mic = true;
    bool camera = false;
    bool fake_camera = false;
    bool speaking = false;
    bool sharing = false;
    bool picking = false;
    bool hand = false;
    // Remote video is decoded only while the huddle is on screen (the stage or the mini
    // window).
    bool on_screen = false;
};

// What a huddle is created with.
struct CallSpec {
    ids::ChannelId channel;
    std::string title;
    tamsel_core::client::Client client;
    bool mic = true;
    bool fake_camera = false;    // the synthetic camera, with the camera flag on
    std::int64_t joined_at = 0;  // ms since the Unix epoch
};

class CallHandle : public QObject {
    Q_OBJECT
  public:
    ~CallHandle() override = default;
    virtual const ids::ChannelId& channel() const = 0;
    // Sends the one leave signal (once) and retires a showing screen picker.
    virtual void leave() = 0;
    // Leaves; `left` runs on the UI thread once the huddle has left.
    virtual void leave_and_wait(std::function<void()> left) = 0;
    // Each flips its flag and tells the huddle.
    virtual void toggle_mic() = 0;
    virtual void toggle_camera() = 0;
    virtual void toggle_share() = 0;
    virtual void toggle_hand() = 0;
    virtual const std::shared_ptr<Shared>& shared() const = 0;

  Q_SIGNALS:
    void call_event(tamsel::call::CallEvent event);
    // The huddle's state changed: its views redraw.
    void changed();
};

using Maker = std::function<std::unique_ptr<CallHandle>(const CallSpec&)>;

// The flags a new huddle starts with.
std::shared_ptr<Shared> shared_for(const CallSpec& spec);

// Holds the flags and the title; leaving is immediate. Stands for the huddle until the media
// huddle exists.
std::unique_ptr<CallHandle> make_stand_in(const CallSpec& spec);

// The floating mini window of a joined huddle while the application is in the background.
inline constexpr int kMiniWidth = 320;
inline constexpr int kMiniHeight = 200;
// From the right edge of the primary display to the window's left edge, and from its top.
inline constexpr int kMiniFromRight = 336;
inline constexpr int kMiniFromTop = 40;

// Opens the mini window over the huddle at the top right of the primary display; none
// without a display. The caller owns the window.
QWidget* open_mini(CallHandle& call, const std::string& title);

}  // namespace tamsel::call

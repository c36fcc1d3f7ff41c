#pragma once

// Screen sharing: the person picks a screen or a window in the desktop's screen-sharing dialog
// (the ScreenCast portal), or, on a desktop without one, the whole X screen is taken without a
// dialog; the picked content then streams, scaled to at most 1920 pixels on its longer side and
// at most 15 frames a second, into a video source, with the last picture sent again while the
// screen stands still.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tamsel_media/result.hpp"
#include "tamsel_media/video.hpp"

namespace tamsel_media::screen {

inline constexpr std::uint32_t kLongestSide = 1920;
inline constexpr int kFramesPerSecond = 15;

struct Size {
    std::uint32_t width = 2;
    std::uint32_t height = 2;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size content of `width` × `height` points at `scale` pixels a point is sent at: whole
// pixels, the longer side at most kLongestSide (the shorter one scaled with it, in whole
// numbers), never scaled up, each side even and at least 2.
Size stream_size(double width, double height, double scale);

// What the person picked to share.
class Pick {
  public:
    // The whole screen of the X display `display`, of that size in pixels.
    static Pick whole_screen(std::string display, std::uint32_t width, std::uint32_t height);

    // The content's size in pixels.
    std::uint32_t width() const;
    std::uint32_t height() const;
    bool from_portal() const;
    // `closed` runs once, on another thread, when the desktop ends the sharing session (the
    // person stopped it there); replaces an earlier one. Never for the X screen.
    void on_closed(std::function<void()> closed) const;

    struct Content;
    explicit Pick(std::shared_ptr<Content> content) : content_(std::move(content)) {}
    const std::shared_ptr<Content>& content() const { return content_; }

  private:
    std::shared_ptr<Content> content_;
};

// The picker's answer: the pick, or none when the person cancelled or the picker failed.
using OnPick = std::function<void(std::optional<Pick>)>;

// The process-wide place the picker's answers go to; replaces the earlier callback.
void set_on_pick(OnPick on_pick);
// Hands an answer to the callback in that place (outside its lock); dropped when there is none.
void deliver(std::optional<Pick> pick);

// Shows the picker (or picks the X screen) on the main thread; the answer comes through
// deliver, from another thread. One picker at a time: a pending one is retired first. Fails
// with "the picker opens on the main thread", or "screen sharing is unavailable" where there
// is neither a session bus nor an X display.
Outcome present();
// Takes a pending picker out of service, closing its request at the desktop; no answer comes
// from it. Only on the main thread; elsewhere it does nothing.
void retire_picker();

// How a running share ended on its own: none when the desktop or the stream ended it, the
// error when the stream failed. From another thread.
using OnStop = std::function<void(std::optional<std::string> error)>;

// A running screen share; letting go of it stops it.
class Share {
  public:
    struct Impl;
    explicit Share(std::unique_ptr<Impl> impl);
    Share(Share&&) noexcept;
    Share& operator=(Share&&) noexcept;
    ~Share();

    // Switches to new content; the source and its size stay. The share goes on unchanged when
    // the new content cannot be read.
    Outcome update(Pick pick);

  private:
    std::unique_ptr<Impl> impl_;
};

// Streams `pick` into `source`. Fails with "screen capture: " and the reason when the stream
// does not start.
Result<Share> start(Pick pick, std::shared_ptr<VideoSource> source, OnStop on_stop);

}  // namespace tamsel_media::screen

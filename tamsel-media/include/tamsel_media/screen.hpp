#pragma once

// Screen sharing: the person picks a screen or a window in the desktop's screen-sharing dialog
// (the ScreenCast portal), or, on an X desktop without one, among the X display's screens and
// windows in a chooser of the program's own; the picked content then streams, scaled to at most
// 1920 pixels on its longer side and at most 15 frames a second, into a video source, with the last
// picture sent again while the screen stands still.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Something on an X display that the person may share: a screen, by where it lies on the
// display, or a top-level window.
struct Choice {
    enum class Kind : std::uint8_t { screen, window };
    Kind kind = Kind::screen;
    // A window's title as the window itself gives it (anyone's text, not cleaned); empty for a
    // screen.
    std::string title;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t window = 0;  // the window's X id
};

// What the person picked to share.
class Pick {
  public:
    // The whole screen of the X display `display`, of that size in pixels.
    static Pick whole_screen(std::string display, std::uint32_t width, std::uint32_t height);
    // A screen or a window of the X display `display`.
    static Pick of(std::string display, const Choice& choice);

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

// Where the desktop has no screen-sharing dialog, the person is asked among these.
struct Question {
    std::vector<Choice> choices;
    // The index of the chosen one, or none for Cancel; from any thread. Only the first answer
    // counts.
    std::function<void(std::optional<std::size_t>)> answer;
    // False once the question has been retired: nothing needs to show it any more.
    std::function<bool()> open;
};

// What asks the person: the application's own dialog, or a test's stand-in.
class Chooser {
  public:
    virtual ~Chooser() = default;
    // Called on another thread; nothing is captured before the answer.
    virtual void ask(Question question) = 0;
    // On the main thread: the question asked last was retired (another picker, sharing
    // stopped, the huddle ended); whatever shows it goes.
    virtual void retire() = 0;
};

// The process-wide chooser; replaces the earlier one. Without one, a desktop without a
// screen-sharing dialog has nothing to share.
void set_chooser(std::shared_ptr<Chooser> chooser);

// Shows the picker (or asks the chooser) on the main thread; the answer comes through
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

#pragma once

// The parts of screen sharing behind its public header: the picked content, the picture held
// for the keep-alive, and the keep-alive itself.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/gst.hpp"
#include "tamsel_media/screen.hpp"

namespace tamsel_media::screen {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kLogTarget = "tamsel_media::screen";

// The desktop's end of a sharing session, reported once.
struct Closed {
    std::mutex mutex;
    bool happened = false;
    std::function<void()> callback;

    void fire();
    void set(std::function<void()> closed);
};

struct Pick::Content {
    enum class Kind : std::uint8_t { x11, portal };
    Kind kind = Kind::x11;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // x11: the display, and on it the window (its id) or the region (where it lies; the whole
    // screen when its size is 0).
    std::string display;
    std::uint64_t window = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t region_width = 0;
    std::uint32_t region_height = 0;
    // portal: the session, its PipeWire remote and the stream's node there.
    gst::Ref<GDBusConnection> bus;
    std::string session;
    int fd = -1;
    std::uint32_t node = 0;
    std::shared_ptr<Closed> closed = std::make_shared<Closed>();
    guint subscription = 0;

    Content() = default;
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;
    // Closes the session at the desktop and the remote.
    ~Content();
};

// The most windows one question offers; a display may hold any number.
inline constexpr std::size_t kMostWindows = 64;

// The screens of the X display `display` (each monitor, or the whole screen where the display
// tells of none), then its top-level windows that show and have a title, topmost first, at
// most kMostWindows; a reason when the display cannot be opened.
Result<std::vector<Choice>> x11_choices(const std::string& display);

// Watches the session's Closed signal, on the thread that serves the portals' signals.
guint watch_closed(GDBusConnection* bus, const std::string& session,
                   std::shared_ptr<Closed> closed);

// The last picture sent and when it was sent.
struct Held {
    std::mutex mutex;
    std::optional<Frame> frame;
    Instant at{};
    // The last stamp given to the source. Pictures of a pipeline that lags come with stamps
    // older than a repeat of the keep-alive made meanwhile: each picture is stamped after the
    // one before, the pipeline's and the repeats alike.
    std::optional<std::int64_t> stamped;
    std::int64_t next_stamp(std::int64_t wanted) {
        if (stamped && wanted <= *stamped) wanted = *stamped + 1;
        stamped = wanted;
        return wanted;
    }
};

// While the screen stands still no picture comes; receivers still want one now and then.
class KeepAlive {
  public:
    struct Timing {
        std::chrono::nanoseconds pass = std::chrono::milliseconds(500);
        std::chrono::nanoseconds still = std::chrono::milliseconds(900);
    };

    KeepAlive(std::shared_ptr<VideoSource> source, std::shared_ptr<Held> held, Instant started,
              Timing timing);
    // Stops and waits for the thread.
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    // Starts the thread "tamsel-screen-keepalive", a pass every `timing.pass`; the system's
    // error when it cannot be started.
    Outcome run();
    // One pass at `now`: sends the held picture again, stamped `now`, when it has been still
    // for longer than `timing.still`; true when it did.
    bool pass(Instant now);

  private:
    std::shared_ptr<VideoSource> source_;
    std::shared_ptr<Held> held_;
    Instant started_;
    Timing timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Microseconds from `started` to `at`; 0 before it.
std::int64_t stamp(Instant started, Instant at);

}  // namespace tamsel_media::screen

/*
 * Turns a picked X11 screen, region or window, or a portal's PipeWire stream, into a live feed of
 * frames for a video source. `start` launches the keep-alive thread and then a pipeline that joins
 * the pick's source element to a common tail for rate, scale and format. Pipeline frames and
 * keep-alive repeats meet in one `Held`, whose mutex and stamps keep them in order on their way to
 * the source. `update` swaps in a new pipeline while the share goes on, and destroying the share
 * ends thread, callback and pipeline in that order.
 */
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "capture/portal.hpp"
#include "capture/screen_parts.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_media::screen {

namespace {

constexpr const char* kKeepAliveName = "tamsel-screen-keepalive";

// Pixels of a side, whole; nothing that is not a number or below one pixel counts.
std::uint64_t pixels(double points, double scale) {
    const double value = std::trunc(points * scale);
    // Written as a negation because a comparison with NaN is false, so NaN ends here as 0 too.
    if (!(value >= 1)) return 0;
    // Capped before the cast, since converting a double outside the integer's range is undefined;
    // the cap also keeps the products in `stream_size` far from overflowing 64 bits.
    return value >= 1e9 ? 1'000'000'000u : static_cast<std::uint64_t>(value);
}

// I420 halves the colour planes both ways, so sides are made even by clearing the lowest bit: 1081
// gives 1080. A side of 0 or 1 becomes 2, never an empty picture.
std::uint32_t even(std::uint64_t side) {
    const auto rounded = static_cast<std::uint32_t>(side & ~std::uint64_t{1});
    return std::max<std::uint32_t>(rounded, 2);
}

void name_this_thread(const char* name) {
    // Linux keeps 15 bytes of a thread's name.
    std::string cut(name);
    // A longer name would be refused by pthread_setname_np, not cut; the keep-alive's thread shows
    // as "tamsel-screen-k".
    cut.resize(std::min<std::size_t>(cut.size(), 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::mutex& slot_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Read or swap this only with `slot_mutex()` held; the reference itself gives no protection.
std::shared_ptr<OnPick>& slot() {
    static std::shared_ptr<OnPick> on_pick;
    return on_pick;
}

}  // namespace

Size stream_size(double width, double height, double scale) {
    std::uint64_t w = pixels(width, scale);
    std::uint64_t h = pixels(height, scale);
    // In whole numbers: a factor in floating point makes 1,919.99… of some long sides.
    if (w >= h && w > kLongestSide) {
        // The short side goes first, because it needs the long side's old value. With a limit of
        // 1920, 3840x2160 gives 2160 * 1920 / 3840 = 1080, and only then is the width set to 1920.
        h = h * kLongestSide / w;
        w = kLongestSide;
    } else if (h > w && h > kLongestSide) {
        w = w * kLongestSide / h;
        h = kLongestSide;
    }
    return Size{even(w), even(h)};
}

std::int64_t stamp(Instant started, Instant at) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(at - started).count();
    return since < 0 ? 0 : since;
}

// Later calls do nothing. The callback is copied under the lock and run after it, so it may call
// `set` without a deadlock; a copy already taken can still run after `set(nullptr)` has returned.
void Closed::fire() {
    std::function<void()> report;
    {
        std::lock_guard lock(mutex);
        if (happened) return;
        happened = true;
        report = callback;
    }
    if (report) report();
}

// If the end came before the callback, the callback runs here at once, on the caller's thread. As
// `happened` and `callback` share the lock, an end that races with this call is not lost.
void Closed::set(std::function<void()> closed) {
    bool already = false;
    {
        std::lock_guard lock(mutex);
        callback = closed;
        already = happened;
    }
    if (already && closed) closed();
}

// Runs when the last owner of the shared content lets go. The signal subscription goes first, so
// closing the session is not reported through it.
Pick::Content::~Content() {
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    if (bus && !session.empty())
        portal::close(bus.get(), session, "org.freedesktop.portal.Session");
    if (fd >= 0) ::close(fd);
}

// The window and the region's size stay 0, which `source_for` takes as the whole display.
Pick Pick::whole_screen(std::string display, std::uint32_t width, std::uint32_t height) {
    auto content = std::make_shared<Content>();
    content->kind = Content::Kind::x11;
    content->display = std::move(display);
    content->width = width;
    content->height = height;
    return Pick(std::move(content));
}

Pick Pick::of(std::string display, const Choice& choice) {
    auto content = std::make_shared<Content>();
    content->kind = Content::Kind::x11;
    content->display = std::move(display);
    content->width = choice.width;
    content->height = choice.height;
    // A window is found by its id, so its position is not kept; a monitor is cut out of the
    // display by its corner and size.
    if (choice.kind == Choice::Kind::window) {
        content->window = choice.window;
    } else {
        content->x = choice.x;
        content->y = choice.y;
        content->region_width = choice.width;
        content->region_height = choice.height;
    }
    return Pick(std::move(content));
}

std::uint32_t Pick::width() const {
    return content_->width;
}
std::uint32_t Pick::height() const {
    return content_->height;
}
bool Pick::from_portal() const {
    return content_->kind == Content::Kind::portal;
}
void Pick::on_closed(std::function<void()> closed) const {
    content_->closed->set(std::move(closed));
}

void set_on_pick(OnPick on_pick) {
    // After the swap this holds the old callback. It is declared before the lock and so destroyed
    // after the unlock, which lets the old callback's captures run their destructors without
    // holding the mutex.
    auto replaced = std::make_shared<OnPick>(std::move(on_pick));
    std::lock_guard lock(slot_mutex());
    std::swap(slot(), replaced);
}

void deliver(std::optional<Pick> pick) {
    std::shared_ptr<OnPick> on_pick;
    {
        std::lock_guard lock(slot_mutex());
        // The shared copy keeps the callback alive through the call even if another thread
        // replaces it meanwhile.
        on_pick = slot();
    }
    // Outside the lock: the callback may itself set the slot.
    if (on_pick && *on_pick) (*on_pick)(std::move(pick));
}

KeepAlive::KeepAlive(std::shared_ptr<VideoSource> source, std::shared_ptr<Held> held,
                     Instant started, Timing timing)
    : source_(std::move(source)), held_(std::move(held)), started_(started), timing_(timing) {}

KeepAlive::~KeepAlive() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the thread cannot miss it between testing `stop_` and going
        // to sleep.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Outcome KeepAlive::run() {
    try {
        thread_ = std::thread([this] {
            name_this_thread(kKeepAliveName);
            std::unique_lock lock(mutex_);
            for (;;) {
                // A wake-up that is not the stop sleeps on for the rest of the pass.
                if (wake_.wait_for(lock, timing_.pass, [&] { return stop_; })) return;
                // Released during the pass so that the destructor can set `stop_` while the source
                // is busy. The next `wait_for` tests `stop_` before it sleeps, so a stop made
                // during a pass ends the loop without another wait.
                lock.unlock();
                pass(std::chrono::steady_clock::now());
                lock.lock();
            }
        });
    } catch (const std::system_error& e) {
        return failure(e.what());
    }
    return done();
}

bool KeepAlive::pass(Instant now) {
    // Under the lock, so that a picture of the pipeline and a repeat reach the source in the
    // order of their stamps.
    std::lock_guard lock(held_->mutex);
    // With the default timing, a picture sent just as a pass ends is 500 ms old at the next one
    // and stays, then about 1000 ms old and is repeated. Setting `at` below starts the count
    // again, so a still screen repeats about once a second.
    if (!held_->frame || now - held_->at <= timing_.still) return false;
    source_->capture(VideoFrame{*held_->frame, held_->next_stamp(stamp(started_, now)), 0});
    held_->at = now;
    return true;
}

namespace {

// The tail behind the source: at most 15 frames a second (the X screen is also read at that
// rate), converted and scaled in one pass to the stream's size (bordered where the shapes
// differ).
std::string tail_for(const Pick& pick) {
    Size size = stream_size(pick.width(), pick.height(), 1.0);
    // A portal that does not tell the size gets the usual screen's.
    if (pick.width() == 0 || pick.height() == 0) size = Size{kLongestSide, 1080};
    const std::string fps = std::to_string(kFramesPerSecond);
    // Either branch ends in an open `videorate`, which takes the `max-rate` that follows. "first"
    // names the element `stream` links the source to: for X11 a filter that fixes the rate the
    // screen is read at, for a portal the `videorate` itself, which leaves the stream's own rate
    // free.
    const std::string rate =
        (pick.from_portal()
             ? std::string("videorate name=first")
             : "capsfilter name=first caps=\"video/x-raw,framerate=" + fps + "/1\" ! videorate") +
        " max-rate=" + fps + " ! ";
    return rate + "videoconvertscale ! capsfilter caps=\"video/x-raw,format=I420,width=" +
           std::to_string(size.width) + ",height=" + std::to_string(size.height) +
           ",pixel-aspect-ratio=1/1\" ! appsink name=sink";
}

GstElement* source_for(const Pick& pick) {
    const auto& content = *pick.content();
    if (content.kind == Pick::Content::Kind::x11) {
        GstElement* src = gst_element_factory_make("ximagesrc", "tamsel.screen");
        if (!src) return nullptr;
        g_object_set(src, "display-name", content.display.c_str(), "use-damage", FALSE,
                     "show-pointer", TRUE, nullptr);
        // The window id wins over a region. A region with a negative corner or a side below 2 sets
        // no corners, so the whole display is read. For x = 1920 and a width of 1280, `endx` is
        // 3199.
        if (content.window) {
            // The cast matters: g_object_set reads its variable arguments by the property's type,
            // so the width must match.
            g_object_set(src, "xid", static_cast<guint64>(content.window), nullptr);
        } else if (content.region_width >= 2 && content.region_height >= 2 && content.x >= 0 &&
                   content.y >= 0) {
            // The corners are inclusive.
            g_object_set(src, "startx", static_cast<guint>(content.x), "starty",
                         static_cast<guint>(content.y), "endx",
                         static_cast<guint>(content.x) + content.region_width - 1, "endy",
                         static_cast<guint>(content.y) + content.region_height - 1, nullptr);
        }
        return src;
    }
    GstElement* src = gst_element_factory_make("pipewiresrc", "tamsel.screen");
    if (!src) return nullptr;
    // The element keeps a descriptor of its own; the pick keeps its one for a later start.
    const int fd = ::fcntl(content.fd, F_DUPFD_CLOEXEC, 3);
    const std::string node = std::to_string(content.node);
    g_object_set(src, "fd", fd, "path", node.c_str(), "do-timestamp", TRUE, nullptr);
    return src;
}

}  // namespace

struct Share::Impl {
    std::shared_ptr<VideoSource> source;
    std::shared_ptr<Held> held = std::make_shared<Held>();
    Instant started = std::chrono::steady_clock::now();
    OnStop on_stop;
    std::optional<Pick> pick;
    std::unique_ptr<KeepAlive> keep_alive;
    std::unique_ptr<gst::Pipeline> pipeline;

    // The keep-alive's thread is joined first, then the session's callback is detached, then the
    // pipeline stops. `pick` is destroyed after this body, so its session and descriptor outlast
    // the pipeline.
    ~Impl() {
        keep_alive.reset();
        if (pick) pick->on_closed(nullptr);
        pipeline.reset();
    }

    // Builds and plays a pipeline without replacing the current one, so a failure leaves a running
    // share as it was.
    Result<std::unique_ptr<gst::Pipeline>> stream(const Pick& next) {
        if (auto ready = gst::init(); !ready) return failure("screen capture: " + ready.error());
        GstElement* src = source_for(next);
        if (!src) return failure("screen capture: no screen source");
        auto parsed = gst::parse(tail_for(next));
        if (!parsed) {
            // A new element has a floating reference; sinking it first makes the unref release a
            // real one. Once `gst_bin_add` has run, the bin owns the source.
            gst_object_unref(gst_object_ref_sink(src));
            return failure("screen capture: " + parsed.error());
        }
        GstElement* bin = *parsed;
        gst_bin_add(GST_BIN(bin), src);
        GstElement* first = gst_bin_get_by_name(GST_BIN(bin), "first");
        const bool linked = first && gst_element_link(src, first);
        if (first) gst_object_unref(first);
        auto pipeline = std::make_unique<gst::Pipeline>(
            bin,
            [video = source, held = held](const Frame& frame, std::int64_t at) {
                std::lock_guard lock(held->mutex);
                // A lagging picture is moved forward: wanted at 980,000 after a repeat stamped
                // 1,000,000, it goes out as 1,000,001. This also keeps stamps rising while
                // `update` has two pipelines running.
                video->capture(VideoFrame{frame, held->next_stamp(at), 0});
                held->frame = frame;
                // The time of sending, not the stream's `at`, because `pass` measures stillness
                // against the steady clock.
                held->at = std::chrono::steady_clock::now();
            },
            started);
        if (!linked) return failure("screen capture: the screen cannot be read");
        if (auto refused = pipeline->play()) return failure("screen capture: " + refused->message);
        // Copied so that the handler does not depend on this Impl's lifetime.
        auto stop = on_stop;
        pipeline->report_end([stop](const gst::End& end) {
            if (end) {
                tamsel_core::log::warn(kLogTarget, "screen capture failed",
                                       {{"error", end->message}});
                if (stop) stop(end->message);
                return;
            }
            tamsel_core::log::info(kLogTarget, "screen sharing stopped",
                                   {{"reason", "the stream ended"}});
            if (stop) stop(std::nullopt);
        });
        return pipeline;
    }

    // If the desktop has already ended the session, `on_stop` runs inside this call, which may be
    // before `start` has returned the share.
    void watch(const Pick& next) {
        auto stop = on_stop;
        next.on_closed([stop] {
            tamsel_core::log::info(kLogTarget, "screen sharing stopped",
                                   {{"reason", "the desktop ended the session"}});
            if (stop) stop(std::nullopt);
        });
    }
};

Share::Share(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Share::Share(Share&&) noexcept = default;
Share& Share::operator=(Share&&) noexcept = default;
Share::~Share() = default;

Outcome Share::update(Pick pick) {
    auto next = impl_->stream(pick);
    if (!next) return failure(next.error());
    // Detached before `watch` below, so that a pick sharing its content with the current one ends
    // up with its callback set.
    if (impl_->pick) impl_->pick->on_closed(nullptr);
    // The old stream stops once the new one runs.
    std::swap(impl_->pipeline, *next);
    next->reset();
    // May drop the last hold on the old content and so close its session, hence after the old
    // pipeline is gone.
    impl_->pick = pick;
    impl_->watch(pick);
    return done();
}

Result<Share> start(Pick pick, std::shared_ptr<VideoSource> source, OnStop on_stop) {
    auto impl = std::make_unique<Share::Impl>();
    impl->source = std::move(source);
    impl->on_stop = std::move(on_stop);
    impl->keep_alive =
        std::make_unique<KeepAlive>(impl->source, impl->held, impl->started, KeepAlive::Timing{});
    // Can run before there is a pipeline, since passes do nothing until a picture is held. If a
    // later step fails, destroying `impl` joins the thread.
    if (auto running = impl->keep_alive->run(); !running) return failure(running.error());
    auto pipeline = impl->stream(pick);
    if (!pipeline) return failure(pipeline.error());
    impl->pipeline = std::move(*pipeline);
    impl->pick = pick;
    impl->watch(pick);
    return Share(std::move(impl));
}

}  // namespace tamsel_media::screen

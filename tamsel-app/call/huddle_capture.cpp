/*
 * Handles the camera, the shared screen and failing local tracks of a running huddle. Work that
 * may take its time, such as opening a device or starting a share, is answered by a message pushed
 * to the task, so the Run's own fields are changed in its own methods and not from other threads.
 * Generations and share ids tell an answer still wanted from one that was given up. The Shared
 * state is changed under its mutex, usually followed by a ping that makes the views catch up.
 */
#include "call/huddle_internal.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/this_coro.hpp>

namespace tamsel::call {

// Publishes the track on first use and keeps it, so later calls just unmute it. The publication
// comes first because the capture feeds its source. A failed publish turns the camera flag back
// off and starts no capture.
asio::awaitable<void> Run::camera_on() {
    if (!camera_video_) {
        std::optional<Result<tamsel_media::PublishedVideo>> published_slot;
        co_await outcome<tamsel_media::PublishedVideo>(
            published_slot, [&](auto done) { tamsel_media::publish_camera(*room_, done); });
        auto& published = *published_slot;
        if (!published) {
            warn("publishing video failed", published.error());
            {
                std::lock_guard lock(t_->shared->mutex);
                t_->shared->camera = false;
                t_->shared->local_frame.reset();
                t_->shared->notice = clean(published.error());
            }
            t_->ping->ping();
            co_return;
        }
        camera_video_ = *published;
    }
    room_->set_muted(*camera_video_->track, false);
    if (capture_ || capture_pending_) co_return;
    // The camera may take its time; leaving and turning it off go on meanwhile.
    capture_pending_ = true;
    // Marks this start, so that an answer to an older one can be told apart. If this is 4 and the
    // track then fails, the counter goes to 5, and the CaptureReady that still carries 4 is
    // dropped in captured().
    const auto generation = ++capture_generation_;
    std::weak_ptr<Task> weak = t_;
    t_->media.start_capture(camera_video_->source, t_->synthetic, hooks(generation),
                            [weak, generation](Result<Capture> capture) {
                                if (auto t = weak.lock())
                                    t->push(CaptureReady{generation, std::move(capture)});
                            });
}

tamsel_media::camera::Hooks Run::hooks(std::uint64_t generation) {
    tamsel_media::camera::Hooks out;
    // Holds the shared state and a ping but not the Run, as pictures may arrive on another thread.
    // The flag is tested with the lock held, so a picture that comes after the camera went off is
    // not stored.
    out.frame = [shared = t_->shared, ping = t_->picture_ping](const tamsel_media::Frame& frame) {
        bool viewing = false;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->camera) shared->local_frame = frame;
            viewing = shared->viewing;
        }
        if (viewing) ping->ping();
    };
    std::weak_ptr<Task> weak = t_;
    out.ended = [weak, generation](const std::string& error) {
        if (auto t = weak.lock()) t->push(CaptureEnded{generation, error});
    };
    return out;
}

void Run::capture_ended(CaptureEnded ended) {
    if (ended.generation != capture_generation_ || !capture_) return;
    warn("camera capture ended", ended.error);
    ++capture_generation_;
    // Let go before the lock is taken, as the frame hook of this capture takes the same mutex.
    capture_.reset();
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->camera = false;
        t_->shared->local_frame.reset();
        t_->shared->notice = clean(ended.error);
    }
    // Muted, not unpublished: camera_on() finds the track again and unmutes it.
    if (camera_video_) room_->set_muted(*camera_video_->track, true);
    t_->ping->ping();
}

namespace {

constexpr const char* kNoAnswer = "the screen did not answer";

// A share that came too late stops on a thread of its own: stopping may take its time too.
void release_off_task(Capture capture) {
    if (!capture) return;
    try {
        std::thread([capture = std::move(capture)]() mutable { capture.reset(); }).detach();
    } catch (const std::system_error&) {
        capture.reset();
    }
}

}  // namespace

// Runs work on a thread of its own and arms a timer for share_bound; the answer or a ShareLate,
// whichever is handled first, settles the pending share. On false no timer is armed and the caller
// has to clear pending_share_. work must carry copies of what it needs, since the Run may be gone
// before it ends.
bool Run::off_task(std::uint64_t id, std::function<Item()> work,
                   const asio::any_io_executor& executor) {
    std::weak_ptr<Task> weak = t_;
    try {
        // Whatever comes after the huddle has ended is dropped here, off the task.
        std::thread([weak, work = std::move(work)] {
            Item made = work();
            if (auto t = weak.lock()) t->push(std::move(made));
        }).detach();
    } catch (const std::system_error& e) {
        warn("screen sharing failed", e.what());
        return false;
    }
    share_timer_ = std::make_shared<asio::steady_timer>(executor, t_->media.share_bound);
    share_timer_->async_wait([weak, id](const boost::system::error_code& error) {
        if (error) return;
        if (auto t = weak.lock()) t->push(ShareLate{id});
    });
    return true;
}

// Publishes the track, then starts the share into its source; the outcome arrives in share_ready()
// or share_late(). A pick of 2560 by 1440 is capped at 1920 on the longer side and so published at
// 1920 by 1080.
asio::awaitable<void> Run::share(const tamsel_media::screen::Pick& pick) {
    const auto size = screen_size(pick.width(), pick.height(), 1.0);
    std::optional<Result<tamsel_media::PublishedVideo>> published_slot;
    co_await outcome<tamsel_media::PublishedVideo>(published_slot, [&](auto done) {
        tamsel_media::publish_video(*room_, "screen", size.first, size.second, true, done);
    });
    auto& published = *published_slot;
    if (!published) co_return share_failed(published.error());
    const std::uint64_t id = ++share_seq_;
    std::weak_ptr<Task> weak = t_;
    tamsel_media::screen::OnStop on_stop = [weak, id](std::optional<std::string> failed) {
        auto t = weak.lock();
        if (!t) return;
        auto stop = Command::of(Command::Kind::StopShare);
        stop.share = id;
        stop.error = failed.value_or("");
        t->push(std::move(stop));
    };
    pending_share_.emplace(PendingShare{id, false, *published});
    const auto executor = co_await asio::this_coro::executor;
    const bool running = off_task(
        id,
        [start = t_->media.start_share, pick, source = published->source, on_stop, id]() -> Item {
            return ShareReady{id, start(pick, source, on_stop)};
        },
        executor);
    if (!running) {
        co_await drop_pending_share();
        co_return share_failed("no thread to start it on");
    }
}

// Needs a running share, whose id and update function it takes. The pending entry holds no video,
// because the published track stays the same.
asio::awaitable<void> Run::switch_share(const tamsel_media::screen::Pick& pick) {
    const std::uint64_t id = screen_share_->id;
    pending_share_.emplace(PendingShare{id, true, std::nullopt});
    const auto executor = co_await asio::this_coro::executor;
    const bool running = off_task(
        id,
        [update = screen_share_->capture.update, pick, id]() -> Item {
            return ShareSwitched{id, update(pick)};
        },
        executor);
    if (!running) {
        pending_share_.reset();
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->picking = false;
    }
}

asio::awaitable<void> Run::share_ready(ShareReady ready) {
    if (!pending_share_ || pending_share_->switching || pending_share_->id != ready.id) {
        // Given up on meanwhile.
        if (ready.capture) release_off_task(std::move(ready.capture->running));
        co_return;
    }
    if (share_timer_) share_timer_->cancel();
    auto pending = std::move(*pending_share_);
    pending_share_.reset();
    if (!ready.capture) {
        // Nobody is to see a screen that never shows anything.
        co_await unpublish(pending.video->track->sid());
        co_return share_failed(ready.capture.error());
    }
    screen_share_.emplace(
        Sharing{std::move(*ready.capture), std::move(*pending.video), pending.id});
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->picking = false;
        t_->shared->sharing = true;
        t_->shared->notice.reset();
    }
    t_->ping->ping();
}

// Success and failure both just end the picking; a failure is logged but gives no notice, since
// sharing stays on. share_late() comes here too, with a failure of its own making.
void Run::share_switched(ShareSwitched switched) {
    if (!pending_share_ || !pending_share_->switching || pending_share_->id != switched.id) return;
    if (share_timer_) share_timer_->cancel();
    pending_share_.reset();
    // The share goes on with the content it had.
    if (!switched.switched) warn("switching the shared screen failed", switched.switched.error());
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->picking = false;
    }
    t_->ping->ping();
}

// A start that takes too long loses its track and is reported as failed. Its thread is not
// stopped, so a ShareReady may still come, which share_ready() then does not adopt.
asio::awaitable<void> Run::share_late(ShareLate late) {
    if (!pending_share_ || pending_share_->id != late.id) co_return;
    if (pending_share_->switching) {
        share_switched(ShareSwitched{late.id, tamsel_media::failure(kNoAnswer)});
        co_return;
    }
    co_await drop_pending_share();
    share_failed(kNoAnswer);
}

asio::awaitable<void> Run::drop_pending_share() {
    if (share_timer_) share_timer_->cancel();
    if (!pending_share_) co_return;
    auto pending = std::move(*pending_share_);
    pending_share_.reset();
    if (pending.video) co_await unpublish(pending.video->track->sid());
}

// Sets the flags and the notice but unpublishes nothing: the callers here have dropped the track
// beforehand or had none to drop.
void Run::share_failed(const std::string& error) {
    warn("screen sharing failed", error);
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->picking = false;
        t_->shared->sharing = false;
        t_->shared->notice = clean(std::string(kCouldNotShare) + error);
    }
    t_->ping->ping();
}

// sid is taken by value because the track it came from may be gone before the wait ends. failed is
// a view read after that wait, so its text must live on, as a literal does.
asio::awaitable<void> Run::unpublish(std::string sid, std::string_view failed) {
    std::optional<Result<std::monostate>> gone_slot;
    co_await outcome<std::monostate>(
        gone_slot, [&](auto done) { room_->unpublish_track(std::move(sid), done); });
    auto& gone = *gone_slot;
    if (!gone) warn(failed, gone.error());
}

// Finds the owner of the track by its sid and gives up that part alone. sid refers into the failed
// parameter, which lives in the coroutine frame, so it stays valid after the tracks are reset and
// across the waits.
asio::awaitable<void> Run::track_failed(room::TrackFailed failed) {
    const std::string& sid = failed.publication.sid;
    if (camera_video_ && camera_video_->track->sid() == sid) {
        warn("camera unavailable", failed.error);
        // The new generation makes captured() drop a start still under way. That path returns
        // before clearing capture_pending_, so it is cleared here; left set, it would keep
        // camera_on() from starting a capture.
        ++capture_generation_;
        capture_pending_ = false;
        capture_.reset();
        // The broken track is given up: turning the camera on again publishes a new one.
        camera_video_.reset();
        {
            std::lock_guard lock(t_->shared->mutex);
            t_->shared->camera = false;
            t_->shared->local_frame.reset();
            t_->shared->notice = clean(std::string(kCameraUnavailable) + failed.error);
        }
        t_->ping->ping();
        co_await unpublish(sid, "unpublishing the camera failed");
        co_return;
    }
    if (screen_share_ && screen_share_->video.track->sid() == sid) {
        auto stopped = std::move(*screen_share_);
        screen_share_.reset();
        stopped.capture = {};
        co_await unpublish(sid);
        co_return share_failed(failed.error);
    }
    if (pending_share_ && pending_share_->video && pending_share_->video->track->sid() == sid) {
        co_await drop_pending_share();
        co_return share_failed(failed.error);
    }
    if (mic_track_ && mic_track_->sid() == sid) {
        // A microphone that stops is an audio device that fails.
        mic_track_.reset();
        audio_failed(failed.error);
        co_await unpublish(sid, "unpublishing the microphone failed");
        co_return;
    }
    warn("a local track failed", failed.error);
}

void Run::audio_failed(const std::string& error) {
    warn("audio unavailable", error);
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->mic = false;
        t_->shared->notice = clean("Audio unavailable: " + error);
    }
    t_->ping->ping();
}

void Run::captured(CaptureReady ready) {
    // A capture that comes after the camera went off again stops at once.
    if (ready.generation != capture_generation_) return;
    capture_pending_ = false;
    if (ready.capture) {
        capture_ = std::move(*ready.capture);
        return;
    }
    warn("camera unavailable", ready.capture.error());
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->camera = false;
        t_->shared->local_frame.reset();
        t_->shared->notice = clean(ready.capture.error());
    }
    // camera_on() unmuted the track before the capture was ready, so a failed start has to mute it
    // again.
    if (camera_video_) room_->set_muted(*camera_video_->track, true);
    t_->ping->ping();
}

}  // namespace tamsel::call

#include "call/huddle_internal.hpp"

namespace tamsel::call {

asio::awaitable<void> Run::camera_on() {
    if (!camera_video_) {
        std::optional<Result<tamsel_media::PublishedVideo>> published_slot;
        co_await outcome<tamsel_media::PublishedVideo>(
            published_slot, [&](auto done) { tamsel_media::publish_camera(*room_, done); });
        auto& published = *published_slot;
        if (!published) {
            {
                std::lock_guard lock(t_->shared->mutex);
                t_->shared->camera = false;
                t_->shared->local_frame.reset();
                t_->shared->notice = scrub(published.error(), token_);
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
    out.frame = [shared = t_->shared, ping = t_->ping](const tamsel_media::Frame& frame) {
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
    core_log::warn(kTarget, "camera capture ended", {{"err", ended.error}});
    ++capture_generation_;
    capture_.reset();
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->camera = false;
        t_->shared->local_frame.reset();
        t_->shared->notice = ended.error;
    }
    if (camera_video_) room_->set_muted(*camera_video_->track, true);
    t_->ping->ping();
}

asio::awaitable<void> Run::share(const tamsel_media::screen::Pick& pick) {
    const auto size = screen_size(pick.width(), pick.height(), 1.0);
    std::optional<Result<tamsel_media::PublishedVideo>> published_slot;
    co_await outcome<tamsel_media::PublishedVideo>(published_slot, [&](auto done) {
        tamsel_media::publish_video(*room_, "screen", size.first, size.second, true, done);
    });
    auto& published = *published_slot;
    std::optional<std::string> error;
    if (!published) {
        error = published.error();
    } else {
        const std::uint64_t id = ++share_seq_;
        std::weak_ptr<Task> weak = t_;
        auto capture = t_->media.start_share(pick, published->source,
                                             [weak, id](std::optional<std::string> failed) {
                                                 auto t = weak.lock();
                                                 if (!t) return;
                                                 auto stop = Command::of(Command::Kind::StopShare);
                                                 stop.share = id;
                                                 stop.error = failed.value_or("");
                                                 t->push(std::move(stop));
                                             });
        if (capture) {
            screen_share_.emplace(Sharing{std::move(*capture), std::move(*published), id});
        } else {
            error = capture.error();
            // Nobody is to see a screen that never shows anything.
            co_await unpublish(published->track->sid());
        }
    }
    if (error) core_log::warn(kTarget, "screen sharing failed", {{"err", *error}});
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->picking = false;
        t_->shared->sharing = !error;
        if (error)
            t_->shared->notice = std::string(kCouldNotShare) + *error;
        else
            t_->shared->notice.reset();
    }
    t_->ping->ping();
}

asio::awaitable<void> Run::unpublish(std::string sid) {
    std::optional<Result<std::monostate>> gone_slot;
    co_await outcome<std::monostate>(
        gone_slot, [&](auto done) { room_->unpublish_track(std::move(sid), done); });
    auto& gone = *gone_slot;
    if (!gone) core_log::warn(kTarget, "unpublishing the screen failed", {{"err", gone.error()}});
}

void Run::captured(CaptureReady ready) {
    // A capture that comes after the camera went off again stops at once.
    if (ready.generation != capture_generation_) return;
    capture_pending_ = false;
    if (ready.capture) {
        capture_ = std::move(*ready.capture);
        return;
    }
    core_log::warn(kTarget, "camera unavailable", {{"err", ready.capture.error()}});
    {
        std::lock_guard lock(t_->shared->mutex);
        t_->shared->camera = false;
        t_->shared->local_frame.reset();
        t_->shared->notice = ready.capture.error();
    }
    if (camera_video_) room_->set_muted(*camera_video_->track, true);
    t_->ping->ping();
}

}  // namespace tamsel::call

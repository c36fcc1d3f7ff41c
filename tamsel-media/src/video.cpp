/*
 * Passes video frames from a producer to one consumer. VideoSource calls its sink directly on the
 * capturing thread, while VideoStream keeps at most one unread frame and gives it to a handler
 * that next() registers for a single frame. A mutex in each guards its state, and the stream's
 * handlers go to runtime::post after the lock is released. An ended stream refuses further frames
 * and, once no unread one is left, answers with an empty optional.
 */
#include "tamsel_media/video.hpp"

#include <chrono>
#include <utility>

#include "tamsel_media/runtime.hpp"

namespace tamsel_media {

void VideoSource::capture(VideoFrame frame) {
    if (frame.timestamp_us == 0) {
        frame.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    }
    // Under the lock, so that a detach waits for a delivery under way.
    std::lock_guard lock(mutex_);
    if (sink_) sink_(frame);
}

void VideoSource::attach(std::function<void(const VideoFrame&)> sink) {
    // Outlives the lock below, so whatever the previous sink captured is destroyed unlocked and
    // may call back into this source.
    std::function<void(const VideoFrame&)> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(sink_);
        sink_ = std::move(sink);
    }
}

void VideoStream::next(std::function<void(std::optional<VideoFrame>)> handler) {
    std::optional<VideoFrame> frame;
    {
        std::lock_guard lock(mutex_);
        if (latest_) {
            frame = std::move(latest_);
            // A moved-from optional still holds a value; without the reset the next call would
            // deliver the moved-from frame.
            latest_.reset();
        } else if (!ended_) {
            waiting_ = std::move(handler);
            return;
        }
    }
    runtime::post([handler = std::move(handler), frame = std::move(frame)]() mutable {
        handler(std::move(frame));
    });
}

void VideoStream::close() {
    std::function<void(std::optional<VideoFrame>)> waiting;
    std::optional<VideoFrame> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped = std::move(latest_);
        latest_.reset();
        waiting = std::move(waiting_);
        waiting_ = nullptr;
    }
    if (waiting) {
        runtime::post([waiting = std::move(waiting)] { waiting(std::nullopt); });
    }
}

bool VideoStream::push(VideoFrame frame) {
    std::function<void(std::optional<VideoFrame>)> waiting;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        // Muted frames count as accepted; false tells the pusher only that the stream has ended.
        if (muted_) return true;
        if (!waiting_) {
            latest_ = std::move(frame);
            return true;
        }
        waiting = std::move(waiting_);
        waiting_ = nullptr;
    }
    runtime::post([waiting = std::move(waiting), frame = std::move(frame)]() mutable {
        waiting(std::move(frame));
    });
    return true;
}

void VideoStream::end() {
    std::function<void(std::optional<VideoFrame>)> waiting;
    {
        std::lock_guard lock(mutex_);
        // Unlike close(), this keeps latest_, so a reader still gets the last frame before the
        // empty answer.
        ended_ = true;
        waiting = std::move(waiting_);
        waiting_ = nullptr;
    }
    if (waiting) {
        runtime::post([waiting = std::move(waiting)] { waiting(std::nullopt); });
    }
}

void VideoStream::set_muted(bool muted) {
    // Declared before the guard, hence destroyed after it unlocks.
    std::optional<VideoFrame> dropped;
    std::lock_guard lock(mutex_);
    muted_ = muted;
    if (muted) dropped = std::exchange(latest_, std::nullopt);
}

bool VideoStream::muted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

bool VideoStream::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace tamsel_media

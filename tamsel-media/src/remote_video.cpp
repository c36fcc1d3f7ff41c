#include "tamsel_media/remote_video.hpp"

#include <atomic>

#include "tamsel_media/frames.hpp"

namespace tamsel_media {

struct Watcher::State : std::enable_shared_from_this<Watcher::State> {
    std::shared_ptr<VideoStream> stream;
    std::string key;
    bool screen = false;
    std::shared_ptr<PictureSlots> slots;
    // One frame at a time: the next is asked for once this one is kept.
    frames::PicturePool pictures;
    std::atomic<bool> aborted{false};
    std::atomic<bool> running{true};

    void ask() {
        stream->next([self = shared_from_this()](std::optional<VideoFrame> frame) {
            self->on_frame(std::move(frame));
        });
    }

    void on_frame(std::optional<VideoFrame> frame) {
        if (!frame || aborted.load()) {
            finish();
            return;
        }
        bool wanted;
        {
            std::lock_guard lock(slots->mutex());
            wanted = slots->viewing();
        }
        if (wanted) {
            keep(std::move(frame->buffer));
        } else {
            // Nothing is kept for pictures while nobody looks.
            pictures = frames::PicturePool();
        }
        frame.reset();
        ask();
    }

    // Converts without the lock, so that a large frame holds up no reader of the huddle's
    // state, and swaps the picture in under it.
    void keep(Frame buffer) {
        std::optional<Frame> picture = pictures.picture(buffer);
        {
            std::lock_guard lock(slots->mutex());
            // An abort or a mute meanwhile is followed by clearing the slot: storing now would
            // bring the picture back.
            if (picture && !aborted.load() && !stream->muted()) {
                if (auto* slot = slots->slot(key, screen)) slot->swap(picture);
            }
        }
        // Released outside the lock: the previous picture, or the new one nobody took.
        picture.reset();
        slots->ping();
    }

    void finish() {
        pictures = frames::PicturePool();
        stream.reset();
        slots.reset();
        running.store(false);
    }
};

void Watcher::abort() {
    if (!state_) return;
    state_->aborted.store(true);
    // The stream is the watcher's until it finishes; the watcher's own thread may be releasing
    // it, so it is closed through a copy taken by the handle at the start.
    if (stream_) stream_->close();
}

bool Watcher::running() const {
    return state_ && state_->running.load();
}

Watcher watch_remote_video(std::shared_ptr<VideoStream> stream, std::string key, bool screen,
                           std::shared_ptr<PictureSlots> slots) {
    auto state = std::make_shared<Watcher::State>();
    state->stream = stream;
    state->key = std::move(key);
    state->screen = screen;
    state->slots = std::move(slots);
    Watcher watcher(state, stream);
    state->ask();
    return watcher;
}

}  // namespace tamsel_media

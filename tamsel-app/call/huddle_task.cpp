/*
 * Drives the call task through one huddle: start() joins the room and publishes the microphone
 * and, if wanted, the camera; loop() takes commands, room events and the results of background
 * work from one queue, in order; leave() lets everything go. Each item is handled to its end
 * before the next is taken, so the handlers here use Run's members without a lock, while the queue
 * and the state shared with the UI have a mutex each. Leaving is a flag and not an item, so it
 * overtakes whatever is queued.
 */
#include "call/huddle_internal.hpp"

namespace tamsel::call {

namespace {

// The next command, event or finished capture into `out`; none once the user has left.
asio::awaitable<void> next(const std::shared_ptr<Task>& t, std::optional<Item>& out) {
    // A wake-up carries no item, it only says to look again, hence the loop.
    for (;;) {
        bool done = false;
        {
            std::lock_guard lock(t->mutex);
            // Checked before the queue: with three commands waiting when the user leaves, none of
            // them is applied.
            if (t->left) {
                out.reset();
                done = true;
            } else if (!t->items.empty()) {
                out.emplace(std::move(t->items.front()));
                t->items.pop_front();
                done = true;
            }
        }
        if (done) co_return;
        co_await suspend([&t](std::function<void()> resume) {
            {
                std::lock_guard lock(t->mutex);
                // A second look under the lock, because push() or leave() may have run since the
                // first one and found no waiter to wake. Storing the waiter without it could sleep
                // through that item.
                if (!t->left && t->items.empty()) {
                    t->waiter = std::move(resume);
                    return;
                }
            }
            resume();
        });
    }
}

}  // namespace

asio::awaitable<void> Run::start() {
    // has_left() is asked again between the steps. Before room_ is set, returning makes main() go
    // straight to finish(); afterwards loop() ends at once and leave() closes the room.
    if (t_->has_left()) co_return;
    auto connector = t_->media.connector(url_);
    if (!connector) {
        fail(connector.error());
        co_return;
    }
    if (t_->mic_wanted) {
        auto device = (*connector)->create_audio_device();
        if (device) {
            audio_ = *device;
        } else {
            // Not fatal: the person joins without a microphone, audio_ stays empty and no track is
            // published.
            audio_failed(device.error());
        }
    }
    if (t_->has_left()) co_return;
    // Weak, so that the room's callback doesn't keep the task alive; an event that comes after the
    // task is gone is dropped.
    std::weak_ptr<Task> weak = t_;
    std::optional<Result<std::shared_ptr<room::Room>>> connected_slot;
    co_await outcome<std::shared_ptr<room::Room>>(connected_slot, [&](auto done) {
        (*connector)
            ->connect(
                url_, token_, room::ConnectOptions{true, true},
                [weak](room::Event event) {
                    if (auto t = weak.lock()) t->push(std::move(event));
                },
                done);
    });
    auto& connected = *connected_slot;
    if (!connected) {
        fail(connected.error());
        co_return;
    }
    room_ = *connected;
    local_identity_ = room_->local_identity();
    {
        std::lock_guard lock(t_->shared->mutex);
        // Events that came during the connect still wait in the queue. add() skips identities
        // already listed, so a person found in both places gets one entry.
        for (const auto& p : room_->remote_participants()) add(p);
    }
    if (t_->has_left()) co_return;
    if (audio_) {
        auto track = room::LocalTrack::audio("microphone", audio_);
        bool mic = true;
        {
            // Only a copy is taken under the lock, which must not be held across the awaits below.
            std::lock_guard lock(t_->shared->mutex);
            mic = t_->shared->mic;
        }
        // Whoever muted while joining is not heard for a moment.
        if (!mic) room_->set_muted(*track, true);
        room::PublishOptions options;
        options.source = room::TrackSource::microphone;
        std::optional<Result<room::Publication>> published_slot;
        co_await outcome<room::Publication>(
            published_slot, [&](auto done) { room_->publish_track(track, options, done); });
        auto& published = *published_slot;
        // After a failure mic_track_ stays null, and apply() then answers a request to turn the
        // microphone on by showing it off.
        if (published)
            mic_track_ = track;
        else
            warn("publishing the microphone failed", published.error());
    }
    if (t_->has_left()) co_return;
    bool camera = false;
    {
        std::lock_guard lock(t_->shared->mutex);
        camera = t_->shared->camera;
    }
    if (camera) co_await camera_on();
    t_->set_status(Status::live());
}

asio::awaitable<void> Run::loop() {
    for (;;) {
        std::optional<Item> item;
        co_await next(t_, item);
        if (!item) co_return;
        // The last tests of this chain take the item for a room::Event with std::get, which throws
        // for any other alternative. A new kind of Item needs its branch above them.
        if (auto* command = std::get_if<Command>(&*item)) {
            co_await apply(*command);
        } else if (auto* ready = std::get_if<CaptureReady>(&*item)) {
            captured(std::move(*ready));
        } else if (auto* ended = std::get_if<CaptureEnded>(&*item)) {
            capture_ended(std::move(*ended));
        } else if (auto* started = std::get_if<ShareReady>(&*item)) {
            co_await share_ready(std::move(*started));
        } else if (auto* switched = std::get_if<ShareSwitched>(&*item)) {
            share_switched(std::move(*switched));
        } else if (auto* late = std::get_if<ShareLate>(&*item)) {
            co_await share_late(*late);
        } else if (std::holds_alternative<ServerEnded>(*item)) {
            // closed_ stays false here, so leave() still closes the room itself.
            server_ended_ = true;
            co_return;
        } else if (auto* failed = std::get_if<room::TrackFailed>(&std::get<room::Event>(*item))) {
            co_await track_failed(std::move(*failed));
        } else if (auto* closed = std::get_if<room::Closed>(&std::get<room::Event>(*item))) {
            // Keeps leave() from closing the room a second time, and has main() show the reason
            // unless the user has left.
            closed_ = true;
            closed_reason_ = closed->reason;
            co_return;
        } else {
            on_event(std::move(std::get<room::Event>(*item)));
        }
    }
}

asio::awaitable<void> Run::leave() {
    for (auto& [sid, watcher] : watchers_) watcher.abort();
    watchers_.clear();
    // Closing the room ends the screen's publication; a start or switch still running is
    // dropped whenever it comes.
    if (share_timer_) share_timer_->cancel();
    pending_share_.reset();
    screen_share_.reset();
    ++capture_generation_;
    capture_.reset();
    if (!closed_) {
        // The room reports that it has closed before the tracks and the audio device are released
        // below.
        co_await suspend(
            [&](std::function<void()> resume) { room_->close([resume] { resume(); }); });
    }
    room_.reset();
    mic_track_.reset();
    camera_video_.reset();
    audio_.reset();
}

void Run::ended() {
    core_log::info(kTarget, "the huddle ended", {{"reason", clean(closed_reason_)}});
    {
        std::lock_guard lock(t_->shared->mutex);
        auto& shared = *t_->shared;
        shared.participants.clear();
        shared.local_frame.reset();
        shared.speaking = false;
        shared.sharing = false;
        shared.picking = false;
        shared.ended = true;
        // Written directly, since set_status() would lock the same non-recursive mutex a second
        // time. After ServerEnded the reason is empty and the general text is shown.
        shared.status = Status::failed(
            clean(closed_reason_.empty() ? std::string(kHuddleEnded) : closed_reason_));
    }
    t_->ping->ping();
}

asio::awaitable<void> Run::apply(Command command) {
    switch (command.kind) {
        case Command::Kind::Mic:
            if (mic_track_) {
                room_->set_muted(*mic_track_, !command.on);
            } else if (command.on) {
                // Without a working audio device there is nothing to turn on.
                {
                    std::lock_guard lock(t_->shared->mutex);
                    t_->shared->mic = false;
                }
                t_->ping->ping();
            }
            break;
        case Command::Kind::Camera:
            if (command.on) {
                co_await camera_on();
            } else if (camera_video_) {
                // CaptureReady and CaptureEnded carry a generation, so raising it lets a late one
                // be told from the current capture: made under 4, it meets 5.
                ++capture_generation_;
                capture_pending_ = false;
                capture_.reset();
                // The publication is kept and only muted; camera_video_ stays set for the next
                // time the camera goes on.
                room_->set_muted(*camera_video_->track, true);
            }
            t_->ping->ping();
            break;
        case Command::Kind::Share: {
            if (!command.pick) break;
            if (pending_share_) {
                // One start or switch at a time; the later pick waits for none.
                warn("screen sharing failed", "the screen is still being started");
                {
                    std::lock_guard lock(t_->shared->mutex);
                    t_->shared->picking = false;
                }
                t_->ping->ping();
                break;
            }
            // Other content for the running share: the track and its size stay.
            if (screen_share_)
                co_await switch_share(*command.pick);
            else
                co_await share(*command.pick);
            break;
        }
        case Command::Kind::PickCancelled: {
            {
                std::lock_guard lock(t_->shared->mutex);
                t_->shared->picking = false;
            }
            t_->ping->ping();
            break;
        }
        // With an id, only that share is stopped: an end reported for 3 while 4 runs changes
        // nothing. Without one, whatever runs or is still starting goes.
        case Command::Kind::StopShare: {
            // The end of a share that was stopped already.
            if (command.share && (!screen_share_ || screen_share_->id != command.share)) break;
            // Stopped while it was starting or switching: that is given up.
            if (pending_share_ && (!command.share || pending_share_->id == command.share))
                co_await drop_pending_share();
            if (screen_share_) {
                // Moved out first, so that screen_share_ is empty by the time of the await; the
                // capture is let go before its track is unpublished.
                auto stopped = std::move(*screen_share_);
                screen_share_.reset();
                stopped.capture = {};
                co_await unpublish(stopped.video.track->sid());
            }
            {
                std::lock_guard lock(t_->shared->mutex);
                t_->shared->sharing = false;
                // A stream that failed while running stops the share with its reason.
                if (!command.error.empty())
                    t_->shared->notice = clean(std::string(kCouldNotShare) + command.error);
            }
            t_->ping->ping();
            break;
        }
        case Command::Kind::Hand: {
            std::optional<Result<std::monostate>> set_slot;
            co_await outcome<std::monostate>(set_slot, [&](auto done) {
                // hand_raised() takes "1" for raised and anything else for lowered.
                room_->set_attributes({{"hand", command.on ? "1" : ""}}, done);
            });
            auto& set = *set_slot;
            if (!set) warn("raising a hand failed", set.error());
            break;
        }
        case Command::Kind::React: {
            // The topic and the bare bytes of the emoji are what on_event() looks for at the
            // receiving end.
            room::DataMessage message;
            message.payload.assign(command.emoji.begin(), command.emoji.end());
            message.topic = std::string(kReactTopic);
            message.reliable = true;
            std::optional<Result<std::monostate>> sent_slot;
            co_await outcome<std::monostate>(
                sent_slot, [&](auto done) { room_->publish_data(std::move(message), done); });
            auto& sent = *sent_slot;
            if (!sent) warn("sending a reaction failed", sent.error());
            break;
        }
    }
}

}  // namespace tamsel::call

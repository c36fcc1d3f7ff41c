/*
 * Turns the media room's events into the state the views read: who is present, speaks, shares or
 * has a hand up. Run::loop() hands events over one at a time; on_event() changes the shared state
 * under its lock and pings once the lock is released. Remote video takes a second path:
 * subscribed() starts a watcher that reaches the state through Slots, and unsubscribed() aborts
 * it. The watcher map has no lock because it belongs to the call task alone.
 */
#include "call/huddle_internal.hpp"

#include <algorithm>

namespace tamsel::call {

namespace {

// The pictures of remote video, kept in the huddle's state.
class Slots final : public tamsel_media::PictureSlots {
  public:
    Slots(std::shared_ptr<Shared> shared, std::shared_ptr<Ping> ping)
        : shared_(std::move(shared)), ping_(std::move(ping)) {}
    std::mutex& mutex() override { return shared_->mutex; }
    bool viewing() override { return shared_->viewing; }
    // Takes no lock itself: the caller holds mutex() for as long as it uses the pointer, which
    // leads into the map entry and dangles once the participant is erased. Null when nobody with
    // that identity is listed.
    std::optional<tamsel_media::Frame>* slot(const std::string& key, bool screen) override {
        const auto found = shared_->participants.find(key);
        if (found == shared_->participants.end()) return nullptr;
        return screen ? &found->second.screen : &found->second.camera;
    }
    void ping() override { ping_->ping(); }

  private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Ping> ping_;
};

}  // namespace

void Run::on_event(room::Event event) {
    auto& shared = *t_->shared;
    // A kind of event without a branch below is ignored, with no ping.
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, room::ParticipantConnected>) {
                {
                    std::lock_guard lock(shared.mutex);
                    if (e.participant.identity != local_identity_) add(e.participant);
                }
                t_->ping->ping();
            } else if constexpr (std::is_same_v<E, room::ParticipantDisconnected>) {
                {
                    std::lock_guard lock(shared.mutex);
                    shared.participants.erase(e.participant.identity);
                }
                t_->ping->ping();
            } else if constexpr (std::is_same_v<E, room::TrackSubscribed>) {
                subscribed(e);
            } else if constexpr (std::is_same_v<E, room::TrackUnsubscribed>) {
                unsubscribed(e);
            } else if constexpr (std::is_same_v<E, room::TrackMuted>) {
                // A muted camera would otherwise stay on its last frame; a muted microphone or
                // screen leaves the state as it is.
                if (e.publication.source == room::TrackSource::camera) {
                    std::lock_guard lock(shared.mutex);
                    const auto found = shared.participants.find(e.participant.identity);
                    if (found != shared.participants.end()) found->second.camera.reset();
                }
                t_->ping->ping();
            } else if constexpr (std::is_same_v<E, room::AttributesChanged>) {
                if (e.participant.identity != local_identity_) {
                    std::lock_guard lock(shared.mutex);
                    const auto found = shared.participants.find(e.participant.identity);
                    if (found != shared.participants.end())
                        found->second.hand = hand_raised(e.participant.attributes);
                }
                t_->ping->ping();
            } else if constexpr (std::is_same_v<E, room::ActiveSpeakersChanged>) {
                std::vector<std::string> speaking;
                speaking.reserve(e.speakers.size());
                for (const auto& p : e.speakers) speaking.push_back(p.identity);
                const auto listed = [&](const std::string& key) {
                    return std::find(speaking.begin(), speaking.end(), key) != speaking.end();
                };
                {
                    std::lock_guard lock(shared.mutex);
                    // Each list replaces the one before: with a and b present and only b listed, b
                    // becomes true and a false.
                    shared.speaking = listed(local_identity_);
                    for (auto& [key, p] : shared.participants) p.speaking = listed(key);
                }
                t_->ping->ping();
            } else if constexpr (std::is_same_v<E, room::DataReceived>) {
                // The returns in this branch skip the ping, since nothing has changed.
                if (!e.sender || e.topic != kReactTopic || e.sender->identity == local_identity_)
                    return;
                const auto emoji = reaction_emoji(std::string_view(
                    reinterpret_cast<const char*>(e.payload.data()), e.payload.size()));
                if (!emoji) return;
                {
                    std::lock_guard lock(shared.mutex);
                    shared.react(e.sender->identity, *emoji);
                }
                t_->ping->ping();
            }
        },
        event);
}

void Run::subscribed(room::TrackSubscribed& e) {
    const std::string& key = e.participant.identity;
    const bool screen = e.publication.source == room::TrackSource::screen_share;
    {
        std::lock_guard lock(t_->shared->mutex);
        // The track's event may find the participant not yet listed. add() then fills in name and
        // hand, where the subscript below alone would create an entry without a name; a known
        // entry is left alone.
        add(e.participant);
        if (screen) t_->shared->participants[key].sharing = true;
    }
    // Done outside the lock, as the watcher is given the same mutex through Slots. With
    // picture_ping a new frame leads to repicture() and not to a full refresh().
    if (e.publication.kind == room::TrackKind::video && e.video)
        watchers_[e.publication.sid] = tamsel_media::watch_remote_video(
            e.video, key, screen, std::make_shared<Slots>(t_->shared, t_->picture_ping));
    t_->ping->ping();
}

void Run::unsubscribed(room::TrackUnsubscribed& e) {
    // The watcher is aborted before the picture is cleared; one still running could put a frame
    // back afterwards.
    if (const auto found = watchers_.find(e.publication.sid); found != watchers_.end()) {
        found->second.abort();
        watchers_.erase(found);
    }
    {
        std::lock_guard lock(t_->shared->mutex);
        const auto found = t_->shared->participants.find(e.participant.identity);
        // An earlier disconnect may have erased the participant; then there is nothing left to
        // clear.
        if (found != t_->shared->participants.end()) {
            if (e.publication.source == room::TrackSource::camera) {
                found->second.camera.reset();
            } else if (e.publication.source == room::TrackSource::screen_share) {
                found->second.screen.reset();
                found->second.sharing = false;
            }
        }
    }
    t_->ping->ping();
}

}  // namespace tamsel::call

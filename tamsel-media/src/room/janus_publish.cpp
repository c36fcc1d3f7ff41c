/*
 * Carries the outgoing side of a room: local tracks, their mute state and data messages.
 * Publishing puts a track on a slot of publisher_, renegotiates, and only after the server's
 * answer records it in sent_ under its mid, which then serves as the sid for unpublishing and
 * muting. Until then the slot is kept in pending_names_, so that a failure of its chain is held
 * back and reported once the track is published. Data messages skip negotiation and wait in
 * unsent_ until the channel takes them.
 */
#include "janus_core.hpp"
#include "janus_data.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_media::room {

// Every way out completes `once` and then calls op_done(): the early refusals directly, the rest
// from the renegotiation's callback.
void Core::do_publish(std::shared_ptr<LocalTrack> track, PublishOptions options,
                      std::shared_ptr<Once<Publication>> once) {
    if (ended_) {
        finish(once, Result<Publication>(failure("not connected")));
        return op_done();
    }
    janus::SendKind kind = janus::SendKind::microphone;
    if (track->kind() == TrackKind::video)
        kind = options.source == TrackSource::screen_share ? janus::SendKind::screen
                                                           : janus::SendKind::video;
    if (track->kind() == TrackKind::audio && !audio_) {
        finish(once, Result<Publication>(failure("audio unavailable")));
        return op_done();
    }
    if (track->kind() == TrackKind::video && !track->video_source()) {
        finish(once, Result<Publication>(failure("the track has no source")));
        return op_done();
    }
    const int slot = publisher_->add_track(kind, track->video_source());
    if (slot < 0) {
        finish(once, Result<Publication>(failure("the track can't be sent")));
        return op_done();
    }
    // Kept as it is now, because the track can be muted or unmuted during the renegotiation and
    // the callback compares the two states.
    const bool muted = track->muted();
    if (kind == janus::SendKind::microphone) publisher_->set_muted(slot, muted);
    const std::string source = track->kind() == TrackKind::audio ? "microphone" : track->name();
    if (muted) local_.muted.insert(track->name());
    // Marks the slot as on its way: track_failed() ignores a slot that is neither here nor in
    // sent_.
    pending_names_[slot] = track->name();
    auto self = shared_from_this();
    renegotiate([self, track, options, once, slot, muted](Result<json> result) {
        self->pending_names_.erase(slot);
        const std::string mid = self->publisher_->mid(slot);
        if (result && !self->accepted(*result, mid))
            result = failure("the media server refused the " + track->name() + " track");
        // A refused track and a failed negotiation end alike: the slot stops sending and the mute
        // entry made above is taken back.
        if (!result) {
            self->failed_pending_.erase(slot);
            self->publisher_->set_active(slot, false);
            self->local_.muted.erase(track->name());
            self->finish(once, Result<Publication>(failure(result.error())));
            return self->op_done();
        }
        Publication publication{mid, track->name(), track->kind(), options.source, muted};
        track->set_sid(mid);
        // Must be in place before the steps below: do_mute() looks the track up by mid and
        // track_failed() by slot, and both would miss it otherwise.
        self->sent_[mid] = Sent{track, slot, publication};
        // A mute or unmute while the track was on its way.
        if (track->muted() != muted) self->do_mute(mid, track->muted());
        self->finish(once, Result<Publication>(publication));
        // A chain that failed while the track was on its way fails the published track.
        if (auto failed = self->failed_pending_.find(slot); failed != self->failed_pending_.end()) {
            const std::string error = std::move(failed->second);
            self->failed_pending_.erase(failed);
            self->track_failed(slot, error);
        }
        self->op_done();
    });
}

// Looks for the track's own entry in the server's list. With streams [{mid 0, codec opus}, {mid
// 1}], mid 0 is accepted, mid 1 is refused for having no codec and mid 2 for not being listed. An
// answer without a list counts as acceptance.
bool Core::accepted(const json& data, const std::string& mid) {
    const auto streams = data.find("streams");
    if (streams == data.end() || !streams->is_array()) return true;
    for (const auto& s : *streams)
        if (text_of(s, "mid") == mid) return !text_of(s, "codec").empty();
    return false;
}

// The track is forgotten before the negotiation, so it stays unpublished here even when that fails
// and `once` gets the error.
void Core::do_unpublish(const std::string& sid, std::shared_ptr<Once<std::monostate>> once) {
    const auto found = sent_.find(sid);
    if (ended_ || found == sent_.end()) {
        finish(once, Outcome(failure(ended_ ? "not connected" : "no track " + sid)));
        return op_done();
    }
    const int slot = found->second.slot;
    local_.muted.erase(found->second.publication.name);
    found->second.track->set_sid({});
    sent_.erase(found);
    publisher_->set_active(slot, false);
    auto self = shared_from_this();
    renegotiate([self, once](Result<json> result) {
        self->finish(once, result ? Outcome(std::monostate{}) : Outcome(failure(result.error())));
        self->op_done();
    });
}

// Unknown tracks and repeated states are ignored. local_ takes the new state at once, and a
// failure to tell the room is logged without undoing it. Only a mute is emitted, not an unmute.
void Core::do_mute(const std::string& sid, bool muted) {
    if (ended_) return;
    const auto found = sent_.find(sid);
    if (found == sent_.end() || found->second.publication.muted == muted) return;
    LocalTrack& track = *found->second.track;
    found->second.publication.muted = muted;
    if (track.kind() == TrackKind::audio) publisher_->set_muted(found->second.slot, muted);
    Display next = local_;
    if (muted)
        next.muted.insert(track.name());
    else
        next.muted.erase(track.name());
    local_.muted = next.muted;
    configure_display(next, [](Outcome result) {
        if (!result)
            tamsel_core::log::warn(kTarget, "telling the room of a mute failed",
                                   {{"err", result.error()}});
    });
    if (muted) emit(TrackMuted{local_participant(), found->second.publication});
}

void Core::configure_display(const Display& d, std::function<void(Outcome)> done) {
    auto self = shared_from_this();
    message(pub_handle_, json{{"request", "configure"}, {"display", write_display(d)}},
            std::nullopt, [done](Result<json> answer) {
                auto data = plugin_data(answer);
                done(data ? Outcome(std::monostate{}) : Outcome(failure(data.error())));
            });
}

void Core::do_data(DataMessage message, std::shared_ptr<Once<std::monostate>> once) {
    if (ended_) return finish(once, Outcome(failure("not connected")));
    if (!message.destinations.empty())
        return finish(once, Outcome(failure("unsupported destination")));
    auto bytes = janus::write_data(message.topic, message.payload);
    if (!bytes) return finish(once, Outcome(failure(bytes.error())));
    // The channel opens a moment after connecting; what is sent meanwhile waits for it.
    unsent_.emplace_back(std::move(*bytes), once);
    flush_data();
}

void Core::flush_data() {
    while (!unsent_.empty()) {
        auto& [bytes, once] = unsent_.front();
        // On refusal the message stays at the front, so the order is kept and the next call tries
        // the same one again.
        if (!publisher_->send_data(bytes)) return;
        finish(once, Outcome(std::monostate{}));
        unsent_.pop_front();
    }
}

// A published track is reported and stays in sent_ until it is unpublished. For one still being
// negotiated the first error is kept, as emplace() doesn't overwrite.
void Core::track_failed(int slot, const std::string& error) {
    for (auto& [sid, sent] : sent_) {
        if (sent.slot != slot) continue;
        tamsel_core::log::warn(kTarget, "a local track failed",
                               {{"track", sent.publication.name}, {"err", error}});
        emit(TrackFailed{sent.publication, error});
        return;
    }
    if (pending_names_.contains(slot)) failed_pending_.emplace(slot, error);
}

// Bytes that don't parse as a data frame are dropped without an event.
void Core::received_data(const std::string& label, const std::vector<std::uint8_t>& bytes) {
    auto frame = janus::read_data(bytes);
    if (!frame) return;
    DataReceived e;
    e.topic = std::move(frame->topic);
    e.payload = std::move(frame->payload);
    // The relay names the channel after the publisher it carries.
    if (!label.empty() && label != who_.identity) e.sender = participant_of(label);
    emit(std::move(e));
}

}  // namespace tamsel_media::room

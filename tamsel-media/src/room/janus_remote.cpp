/*
 * Follows the other participants of a room and keeps the subscriptions in step with what they
 * publish. on_message() sorts the server's events into changes of remotes_; reconcile() then
 * compares what is wanted with subscribed_ and runs one exchange at a time, guarded by sub_busy_.
 * The server's stream lists end in streams_listed(), which fills received_ and emits the track
 * events. A timer drops participants whose media has stopped. mutex_ is taken for remotes_ and
 * order_, while received_, subscribed_ and the other subscription state are used without it.
 */
#include <algorithm>

#include "janus_core.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_media::room {

namespace {

// Reads a display that is either a JSON object with a string "n" or a plain name.
// {"n":"Ada","m":["camera"]} gives the name Ada with the camera muted. "Ada" doesn't parse and
// "42" parses as a number, so both become the name as they stand. Entries of the wrong type are
// skipped.
Display read_display(const std::string& text) {
    Display d;
    // The `false` turns exceptions off: bad text gives a discarded value, which is not an object.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("n") || !j["n"].is_string()) {
        d.name = text;
        return d;
    }
    d.name = j["n"].get<std::string>();
    if (const auto a = j.find("a"); a != j.end() && a->is_object()) {
        for (const auto& [key, value] : a->items())
            if (value.is_string()) d.attributes[key] = value.get<std::string>();
    }
    if (const auto m = j.find("m"); m != j.end() && m->is_array()) {
        for (const auto& source : *m)
            if (source.is_string()) d.muted.insert(source.get<std::string>());
    }
    return d;
}

// A known description wins over the type: "screen" with video is a screen share, while an unknown
// description with video falls back to the camera.
TrackSource source_of(const std::string& description, const std::string& type) {
    if (description == "microphone") return TrackSource::microphone;
    if (description == "camera") return TrackSource::camera;
    if (description == "screen") return TrackSource::screen_share;
    if (type == "audio") return TrackSource::microphone;
    if (type == "video") return TrackSource::camera;
    return TrackSource::unknown;
}

}  // namespace

// Adds a participant once. For a known id nothing changes, not even the name; display_changed()
// does that. `fresh` carries the result out of the locked block, so the event is emitted without
// holding mutex_.
void Core::came(const json& p, bool announce) {
    const std::string id = text_of(p, "id");
    if (id.empty() || id == who_.identity) return;
    const Display d = read_display(text_of(p, "display"));
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = remotes_.try_emplace(id);
        if (inserted) {
            order_.push_back(id);
            it->second.participant = Participant{id, d.name, d.attributes};
            it->second.muted = d.muted;
            fresh = true;
        }
    }
    if (fresh && announce) emit(ParticipantConnected{participant_of(id)});
}

void Core::published(const json& p, bool announce) {
    const std::string id = text_of(p, "id");
    if (id.empty() || id == who_.identity) return;
    // First, so that the participant is known, and reported, before its tracks are subscribed to.
    // The access to remotes_[id] below relies on the entry made here.
    came(p, announce);
    std::map<std::string, FeedStream> streams;
    if (const auto s = p.find("streams"); s != p.end() && s->is_array()) {
        for (const auto& stream : *s) {
            if (!stream.is_object() || stream.value("disabled", false)) continue;
            const std::string mid = text_of(stream, "mid");
            if (mid.empty()) continue;
            streams[mid] = FeedStream{text_of(stream, "type"), text_of(stream, "codec"),
                                      text_of(stream, "description")};
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The list replaces the earlier one as a whole: a stream missing from it, or disabled, is
        // no longer wanted, and reconcile() unsubscribes from it.
        remotes_[id].streams = std::move(streams);
    }
    if (announce) reconcile();
}

void Core::left(const std::string& id) {
    if (id.empty() || id == who_.identity) return;
    // Before the entry leaves remotes_, because the track events emitted here name the
    // participant.
    drop_feed(id, true);
    Participant gone;
    {
        std::lock_guard lock(mutex_);
        const auto found = remotes_.find(id);
        // A second report about the same person ends here without an event, such as the server's
        // "leaving" after check_silence() already dropped them.
        if (found == remotes_.end()) return;
        gone = found->second.participant;
        remotes_.erase(found);
        order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    }
    if (std::erase(speaking_, id) > 0) speakers_changed();
    emit(ParticipantDisconnected{gone});
    reconcile();
}

// The participant stays, only the streams go. The keys remain in subscribed_, so reconcile() finds
// them no longer wanted and sends the unsubscribe.
void Core::unpublished(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        const auto found = remotes_.find(id);
        if (found == remotes_.end()) return;
        found->second.streams.clear();
    }
    drop_feed(id, false);
    reconcile();
}

// Ends the received tracks of one feed.
void Core::drop_feed(const std::string& id, bool leaving) {
    for (auto it = received_.begin(); it != received_.end();) {
        if (it->second.feed != id) {
            ++it;
            continue;
        }
        lose(it->first, it->second);
        it = received_.erase(it);
    }
    // For someone who left, the keys are forgotten without an unsubscribe request. If the same id
    // comes back, its streams count as new and are subscribed to again.
    if (leaving) {
        for (auto it = subscribed_.begin(); it != subscribed_.end();)
            it = it->first == id ? subscribed_.erase(it) : std::next(it);
    }
}

// Detaches the stream before ending it, so that later frames are no longer routed to it, and
// reports the loss last. Removing the entry from received_ is left to the caller, who is iterating
// over it or holds its iterator.
void Core::lose(const std::string& mid, Received& r) {
    if (subscriber_) subscriber_->receive(mid, nullptr);
    if (r.video) r.video->end();
    emit(TrackUnsubscribed{r.publication, participant_of(r.feed)});
}

// Works out the differences under the lock, before the old values are overwritten, and emits after
// releasing it. A changed name alone is stored without an event.
void Core::display_changed(const std::string& id, const std::string& text) {
    if (id == who_.identity) return;
    const Display d = read_display(text);
    Attributes changed;
    std::set<std::string> muted_now, unmuted_now;
    {
        std::lock_guard lock(mutex_);
        const auto found = remotes_.find(id);
        if (found == remotes_.end()) return;
        Remote& r = found->second;
        for (const auto& [key, value] : d.attributes) {
            const auto old = r.participant.attributes.find(key);
            if (old == r.participant.attributes.end() || old->second != value) changed[key] = value;
        }
        // A removed attribute is reported as an empty value: from {a:1, b:2} to {a:1, c:3} the
        // change is {b:"", c:3}.
        for (const auto& [key, value] : r.participant.attributes)
            if (!d.attributes.contains(key)) changed[key] = "";
        for (const auto& source : d.muted)
            if (!r.muted.contains(source)) muted_now.insert(source);
        for (const auto& source : r.muted)
            if (!d.muted.contains(source)) unmuted_now.insert(source);
        r.participant.name = d.name;
        r.participant.attributes = d.attributes;
        r.muted = d.muted;
    }
    for (auto& [mid, received] : received_) {
        if (received.feed != id) continue;
        const std::string& name = received.publication.name;
        if (muted_now.contains(name)) {
            received.publication.muted = true;
            // Before the mute is reported: a frame from before it is not shown after it.
            if (received.video) received.video->set_muted(true);
            emit(TrackMuted{participant_of(id), received.publication});
        } else if (unmuted_now.contains(name)) {
            received.publication.muted = false;
            // Restarts the wait for media. Muted tracks are not checked for silence, so after a
            // long mute the last arrival may be far in the past and the participant would be
            // dropped at the next check.
            received.awaited = std::chrono::steady_clock::now();
            if (received.video) received.video->set_muted(false);
        }
    }
    if (!changed.empty()) emit(AttributesChanged{participant_of(id), changed});
}

// Gives the feeds whose unmuted tracks have all been quiet for longer than `bound`. With a bound
// of 8 s, a feed with one track heard 9 s ago and another 1 s ago is live; with the first track
// alone it is silent. A feed with only muted tracks is never in the result.
std::set<std::string> silent_feeds(const std::vector<Hearing>& tracks,
                                   std::chrono::steady_clock::time_point now,
                                   std::chrono::milliseconds bound) {
    std::set<std::string> silent;
    std::set<std::string> live;
    for (const auto& t : tracks) {
        if (t.muted) continue;
        // The later of the last arrival and the start of the wait, so a track that has sent
        // nothing yet gets the full bound too.
        const auto last = t.heard && *t.heard > t.awaited ? *t.heard : t.awaited;
        if (now - last > bound)
            silent.insert(t.feed);
        else
            live.insert(t.feed);
    }
    // One live track is enough to clear its feed.
    for (const auto& feed : live) silent.erase(feed);
    return silent;
}

// Arms one wait and is called again after each check. A bound of zero or less turns the watch off.
// With 8 s a check runs every 2 s, so a silent participant goes between 8 s and about 10 s.
void Core::watch_silence() {
    if (ended_ || options_.silence <= std::chrono::milliseconds::zero()) return;
    if (!silence_timer_) silence_timer_ = std::make_shared<asio::steady_timer>(strand_);
    // A quarter of the bound: someone gone is dropped at most a quarter late.
    silence_timer_->expires_after(options_.silence / 4);
    // Weak, so that the pending timer doesn't keep the room alive.
    std::weak_ptr<Core> weak = weak_from_this();
    silence_timer_->async_wait([weak](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->ended_) return;
        self->check_silence();
        self->watch_silence();
    });
}

void Core::check_silence() {
    if (!subscriber_) return;
    // Copied first, because left() below removes entries from received_.
    std::vector<Hearing> tracks;
    tracks.reserve(received_.size());
    for (const auto& [mid, r] : received_)
        tracks.push_back(Hearing{r.feed, r.publication.muted, r.awaited, subscriber_->heard(mid)});
    for (const auto& feed :
         silent_feeds(tracks, std::chrono::steady_clock::now(), options_.silence)) {
        tamsel_core::log::info(kTarget, "a participant's media stopped", {{"who", feed}});
        left(feed);
    }
}

// Repeated reports of the same state change nothing and emit nothing. New speakers go to the end,
// so the list keeps the order in which they began.
void Core::talking(const std::string& id, bool on) {
    if (id.empty()) return;
    const bool listed = std::find(speaking_.begin(), speaking_.end(), id) != speaking_.end();
    if (on == listed) return;
    if (on)
        speaking_.push_back(id);
    else
        std::erase(speaking_, id);
    speakers_changed();
}

// Carries the whole current list, not the difference; it is empty when the last speaker stops.
void Core::speakers_changed() {
    ActiveSpeakersChanged e;
    for (const auto& id : speaking_) e.speakers.push_back(participant_of(id));
    emit(std::move(e));
}

void Core::on_message(const json& message) {
    if (ended_) return;
    const std::string kind = text_of(message, "janus");
    // Zero stands for a missing or malformed sender.
    const std::uint64_t sender =
        message.contains("sender") && message["sender"].is_number_unsigned()
            ? message["sender"].get<std::uint64_t>()
            : 0;
    if (kind == "trickle") return trickle(sender, message);
    if (kind == "hangup" || kind == "detached") {
        // Only the publisher's connection decides over the room; the end of another handle is
        // ignored.
        if (sender == pub_handle_) end("the media connection ended");
        return;
    }
    if (kind != "event") return;
    const auto p = message.find("plugindata");
    if (p == message.end() || !p->is_object() || !p->contains("data") || !(*p)["data"].is_object())
        return;
    const json& data = (*p)["data"];
    // Before the first subscription sub_handle_ is 0, like the sender of a message that has none.
    // The second test keeps such a message from being taken for a subscriber's event.
    if (sender == sub_handle_ && sub_handle_ != 0) return subscriber_event(message, data);
    if (sender != pub_handle_) return;
    const std::string what = text_of(data, "videoroom");
    if (what == "talking" || what == "stopped-talking")
        return talking(text_of(data, "id"), what == "talking");
    if (what == "destroyed") return end("the huddle has ended");
    if (what != "event") return;
    // One event can carry several of these fields, so they are tested one after another. Being
    // removed returns at once, as the room is over then.
    if (const auto pubs = data.find("publishers"); pubs != data.end() && pubs->is_array())
        for (const auto& pub : *pubs) published(pub, true);
    if (const auto j = data.find("joining"); j != data.end() && j->is_object()) came(*j, true);
    if (data.contains("leaving")) {
        const std::string id = text_of(data, "leaving");
        // "ok" in place of an id means this client itself.
        if (id == "ok" || id == who_.identity) return end("removed from the huddle");
        left(id);
    }
    if (data.contains("kicked")) {
        const std::string id = text_of(data, "kicked");
        if (id == "ok" || id == who_.identity) return end("removed from the huddle");
        left(id);
    }
    if (data.contains("unpublished")) {
        const std::string id = text_of(data, "unpublished");
        // The confirmation of our own unpublishing needs no action here.
        if (id != "ok" && id != who_.identity) unpublished(id);
    }
    // A display change comes as an id with its new display; an event that also lists publishers is
    // something else.
    if (data.contains("id") && data.contains("display") && !data.contains("publishers"))
        display_changed(text_of(data, "id"), text_of(data, "display"));
    if (data.contains("error_code"))
        tamsel_core::log::warn(kTarget, "the media room reported an error",
                               {{"err", text_of(data, "error")}});
}

// Passes a remote candidate to the peer whose handle sent it. One for an unknown handle, or for a
// peer that doesn't exist yet, is dropped.
void Core::trickle(std::uint64_t sender, const json& message) {
    const auto c = message.find("candidate");
    if (c == message.end() || !c->is_object()) return;
    if (c->value("completed", false)) {
        // No candidate is to come: once every check has failed, the connection has failed.
        if (sender == pub_handle_ && publisher_) publisher_->add_candidate(0, {});
        if (sender == sub_handle_ && subscriber_) subscriber_->add_candidate(0, {});
        return;
    }
    const std::string candidate = text_of(*c, "candidate");
    if (candidate.empty() || !c->contains("sdpMLineIndex") ||
        !(*c)["sdpMLineIndex"].is_number_unsigned())
        return;
    // On a loopback address the media stays on this machine: no other candidate is tried.
    if (address_.loopback && candidate.find(" 127.") == std::string::npos &&
        candidate.find(" ::1 ") == std::string::npos)
        return;
    const unsigned mline = (*c)["sdpMLineIndex"].get<unsigned>();
    if (sender == pub_handle_ && publisher_) publisher_->add_candidate(mline, candidate);
    if (sender == sub_handle_ && subscriber_) subscriber_->add_candidate(mline, candidate);
}

// Lists what should be subscribed to, as pairs of feed and mid. The set's order matters:
// reconcile() runs set_difference over it, which needs sorted input.
std::set<Key> Core::wanted() const {
    std::set<Key> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, r] : remotes_) {
        for (const auto& [mid, s] : r.streams) {
            // Only what this client decodes; the rest of an offer stays unsubscribed.
            const bool ok = s.type == "data" || (s.type == "audio" && s.codec == "opus") ||
                            (s.type == "video" && s.codec == "vp8");
            if (ok) out.insert({id, mid});
        }
    }
    return out;
}

json Core::stream_list(const std::set<Key>& keys) {
    json list = json::array();
    for (const auto& [feed, mid] : keys) list.push_back({{"feed", feed}, {"mid", mid}});
    return list;
}

// Starts the next step that brings the subscriptions in line, or does nothing while one is
// running. It can be called after any change: what is missed while busy is found by the call that
// follows the running exchange.
void Core::reconcile() {
    if (ended_ || !ready_ || sub_busy_) return;
    // Offers the server has already made are answered before new changes are requested.
    if (!sub_offers_.empty()) {
        sub_busy_ = true;
        auto offer = std::move(sub_offers_.front());
        sub_offers_.pop_front();
        return answer_subscription(offer.first, offer.second);
    }
    const auto want = wanted();
    std::set<Key> add, remove;
    // If (A,0) and (A,1) are wanted and (A,1) and (B,0) are subscribed, `add` gets (A,0) and
    // `remove` gets (B,0).
    std::set_difference(want.begin(), want.end(), subscribed_.begin(), subscribed_.end(),
                        std::inserter(add, add.end()));
    std::set_difference(subscribed_.begin(), subscribed_.end(), want.begin(), want.end(),
                        std::inserter(remove, remove.end()));
    if (add.empty() && remove.empty()) return;
    sub_busy_ = true;
    auto self = shared_from_this();
    // The first subscription needs a handle and a peer of its own: attach, then join with the
    // streams. Later changes go through "update" on the same handle.
    if (sub_handle_ == 0) {
        if (add.empty()) {
            sub_busy_ = false;
            return;
        }
        signal_->request(
            json{{"janus", "attach"}, {"plugin", kPlugin}}, [self, add](Result<json> answer) {
                if (self->ended_) return;
                const json& data = answer ? (*answer)["data"] : json();
                if (!answer || !data.is_object() || !data.contains("id") ||
                    !data["id"].is_number_unsigned()) {
                    tamsel_core::log::warn(kTarget, "subscribing failed", {{"err", "no handle"}});
                    // Released without calling reconcile(), so a failing attach isn't repeated in
                    // a tight loop; the next change in the room tries again.
                    self->sub_busy_ = false;
                    return;
                }
                self->sub_handle_ = data["id"].get<std::uint64_t>();
                self->subscriber_ =
                    janus::make_peer(self->pipeline_, {self->address_.loopback, "tamsel"},
                                     self->peer_events(&self->sub_handle_, true));
                json body{{"request", "join"},
                          {"ptype", "subscriber"},
                          {"room", self->who_.room},
                          {"private_id", self->private_id_},
                          {"streams", stream_list(add)}};
                self->subscription(std::move(body), add, {});
            });
        return;
    }
    json body{{"request", "update"}};
    if (!add.empty()) body["subscribe"] = stream_list(add);
    if (!remove.empty()) body["unsubscribe"] = stream_list(remove);
    subscription(std::move(body), add, remove);
}

// Sends a join or update and records its outcome. The caller has set sub_busy_, which stays set
// until the exchange is over, including the answer to an offer.
void Core::subscription(json body, std::set<Key> add, std::set<Key> remove) {
    auto self = shared_from_this();
    message(sub_handle_, std::move(body), std::nullopt, [self, add, remove](Result<json> answer) {
        if (self->ended_) return;
        auto data = plugin_data(answer);
        if (!data) {
            tamsel_core::log::warn(kTarget, "subscribing failed", {{"err", data.error()}});
            // What the room refused is not asked for again until it changes.
            for (const auto& k : add) self->subscribed_.insert(k);
            self->sub_busy_ = false;
            return self->reconcile();
        }
        // Recorded when the room agrees, before the media is negotiated, so the reconcile() that
        // follows doesn't request the same streams again.
        for (const auto& k : add) self->subscribed_.insert(k);
        for (const auto& k : remove) self->subscribed_.erase(k);
        const auto offer = jsep_of(*answer, "offer");
        // Without an offer there is nothing to negotiate, and the list in the answer already
        // holds.
        if (!offer) {
            self->streams_listed(*data);
            self->sub_busy_ = false;
            return self->reconcile();
        }
        self->answer_subscription(*data, *offer);
    });
}

// Takes an offer from subscription() or from the queue, has the peer create the answer and returns
// it with "start". Needs subscriber_ to exist and sub_busy_ to be set.
void Core::answer_subscription(json data, std::string offer) {
    auto self = shared_from_this();
    subscriber_->accept(
        offer, later([self, data](Result<std::string> sdp) {
            if (!sdp) {
                tamsel_core::log::warn(kTarget, "subscribing failed", {{"err", sdp.error()}});
                self->sub_busy_ = false;
                return self->reconcile();
            }
            // Before "start", so that the video streams are registered with the peer when the
            // first frames come.
            self->streams_listed(data);
            self->message(self->sub_handle_, json{{"request", "start"}},
                          json{{"type", "answer"}, {"sdp", *sdp}}, [self](Result<json> answer) {
                              if (self->ended_) return;
                              if (auto data = plugin_data(answer); !data)
                                  tamsel_core::log::warn(kTarget, "subscribing failed",
                                                         {{"err", data.error()}});
                              // Released whether or not the server accepted the answer, since
                              // later changes would otherwise wait forever.
                              self->sub_busy_ = false;
                              self->reconcile();
                          });
        }));
}

void Core::subscriber_event(const json& message, const json& data) {
    const std::string what = text_of(data, "videoroom");
    if (what == "updated" || what == "attached") {
        auto offer = jsep_of(message, "offer");
        if (!offer) return streams_listed(data);
        // Queued rather than answered here, because another exchange may be running; reconcile()
        // takes it at once if none is.
        sub_offers_.emplace_back(data, *offer);
        reconcile();
    }
}

// Brings received_ in line with the server's list, which is taken as complete: new entries become
// tracks, changed ones are replaced and those not listed are lost. An answer without a list
// changes nothing.
void Core::streams_listed(const json& data) {
    const auto list = data.find("streams");
    if (list == data.end() || !list->is_array()) return;
    std::set<std::string> present;
    for (const auto& s : *list) {
        // An inactive stream is not added to `present`, so the last loop removes its track.
        if (!s.is_object() || !s.value("active", true)) continue;
        const std::string type = text_of(s, "type");
        if (type != "audio" && type != "video") continue;
        const std::string mid = text_of(s, "mid");
        const std::string feed = text_of(s, "feed_id");
        const std::string feed_mid = text_of(s, "feed_mid");
        if (mid.empty() || feed.empty()) continue;
        present.insert(mid);
        auto found = received_.find(mid);
        if (found != received_.end() && found->second.feed == feed &&
            found->second.feed_mid == feed_mid)
            continue;
        // The same mid now carries another source. If mid 1 held A's stream 0 and the list gives
        // it to B, A's track is lost first and B's then starts as a new one.
        if (found != received_.end()) {
            lose(mid, found->second);
            received_.erase(found);
        }
        // The time starts the wait for media that silent_feeds() measures until the first arrival.
        Received r{feed, feed_mid, {}, nullptr, std::chrono::steady_clock::now()};
        std::string description = text_of(s, "feed_description");
        bool muted = false;
        {
            // What the participant published takes precedence over the description in the list,
            // and the type gives a default when both are empty. The result is also the name under
            // which the participant's display lists its muted sources.
            std::lock_guard lock(mutex_);
            const auto remote = remotes_.find(feed);
            if (remote == remotes_.end()) continue;
            const auto stream = remote->second.streams.find(feed_mid);
            if (stream != remote->second.streams.end() && !stream->second.description.empty())
                description = stream->second.description;
            if (description.empty()) description = type == "audio" ? "microphone" : "camera";
            muted = remote->second.muted.contains(description);
        }
        r.publication = Publication{feed_mid, description,
                                    type == "audio" ? TrackKind::audio : TrackKind::video,
                                    source_of(description, type), muted};
        if (type == "video") {
            r.video = std::make_shared<VideoStream>();
            // Set before the peer gets the stream, so no frame passes through it as unmuted.
            if (muted) r.video->set_muted(true);
            subscriber_->receive(mid, r.video);
        }
        // Emitted before the entry is stored, because the move below empties `r`.
        emit(TrackSubscribed{r.publication, participant_of(feed), r.video});
        received_.emplace(mid, std::move(r));
    }
    // Also catches tracks whose mid vanished from the list altogether.
    for (auto it = received_.begin(); it != received_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        lose(it->first, it->second);
        it = received_.erase(it);
    }
}

}  // namespace tamsel_media::room

/*
 * Connects one user to a Janus video room and keeps signalling, the publishing connection and the
 * listener's events in step until the room ends. Connecting runs open, attach_publisher, join and
 * start_media, each begun from the success callback of the one before. Calls that change the room
 * hop onto the strand first, and publish and unpublish also wait in a queue that runs one
 * operation at a time. Events are held back until the caller has been given the room. Stopping
 * goes through fail_connect before that handover and through end after it.
 */
#include "janus_core.hpp"

#include <malloc.h>

#include <algorithm>

#include "janus_data.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_media/runtime.hpp"

namespace tamsel_media::room {

namespace {

// Each letter adds 6 bits, and a byte is taken as soon as 8 are held. For "TWE" the values are 19,
// 22 and 4: after W 12 bits are held and 1238 >> 4 gives 77, 'M'; after E 10 are held and 79236 >>
// 2, cut to 8 bits, gives 97, 'a'. The 2 bits left over are dropped. A letter outside the
// alphabet, '=' padding included, gives nullopt, while empty text gives an empty string.
std::optional<std::string> unbase64url(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const auto v = kAlphabet.find(c);
        if (v == std::string_view::npos) return std::nullopt;
        // Old bits fall off the top of the unsigned value without harm, since fewer than 8 unread
        // bits are held when the next 6 arrive.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xff));
        }
    }
    return out;
}

}  // namespace

std::string write_display(const Display& d) {
    // Starting from object() and array() writes empty attributes and mutes as {} and []; a default
    // json value would be written as null.
    json a = json::object();
    for (const auto& [key, value] : d.attributes) a[key] = value;
    json m = json::array();
    for (const auto& source : d.muted) m.push_back(source);
    return json{{"n", d.name}, {"a", a}, {"m", m}}.dump();
}

// Takes the JSON between the prefix and the first dot. Something must follow that dot, so
// "tamsel1.abc." is refused, and join later sends the whole token to the server. An empty room or
// identity refuses the token, an empty name does not.
std::optional<MediaToken> read_token(std::string_view token) {
    constexpr std::string_view kPrefix = "tamsel1.";
    if (!token.starts_with(kPrefix)) return std::nullopt;
    token.remove_prefix(kPrefix.size());
    const auto dot = token.find('.');
    if (dot == std::string_view::npos || dot + 1 >= token.size()) return std::nullopt;
    const auto body = unbase64url(token.substr(0, dot));
    if (!body) return std::nullopt;
    // With exceptions turned off, text that isn't JSON comes back as a discarded value instead of
    // throwing out of connect.
    const json j = json::parse(*body, nullptr, false);
    MediaToken t{text_of(j, "room"), text_of(j, "identity"), text_of(j, "name")};
    if (t.room.empty() || t.identity.empty()) return std::nullopt;
    return t;
}

Core::~Core() {
    // Gives the pages the huddle's buffers took back to the system. A sanitized build allocates
    // from the sanitizer's own heap, where the C library's trim has nothing to give back and
    // walked the library's arenas while other threads changed them (a crash seen once).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

// The room calls this directly and not through the strand, so the lock is what protects the two
// containers. Every id in order_ must also be in remotes_, or at() throws.
std::vector<Participant> Core::remotes() const {
    std::lock_guard lock(mutex_);
    std::vector<Participant> out;
    for (const auto& id : order_) out.push_back(remotes_.at(id).participant);
    return out;
}

void Core::start(Done<std::shared_ptr<Core>> done) {
    auto self = shared_from_this();
    on_strand([self, done] { self->open(done); });
}

// Capturing self keeps the Core alive until the operation has run, even if the room object is let
// go meanwhile.
void Core::publish(std::shared_ptr<LocalTrack> track, PublishOptions options,
                   Done<Publication> done) {
    auto once = hold(std::move(done));
    auto self = shared_from_this();
    on_strand([self, track, options, once] {
        self->queue([self, track, options, once] { self->do_publish(track, options, once); });
    });
}

void Core::unpublish(std::string sid, Done<std::monostate> done) {
    auto once = hold(std::move(done));
    auto self = shared_from_this();
    on_strand(
        [self, sid, once] { self->queue([self, sid, once] { self->do_unpublish(sid, once); }); });
}

// Goes past the operation queue, so it reaches do_mute even while a publish is still busy.
void Core::mute(std::string sid, bool muted) {
    auto self = shared_from_this();
    on_strand([self, sid, muted] { self->do_mute(sid, muted); });
}

// Merges the changed keys into a copy of the local display and sends that. Keys not named keep
// their values, and a key can be overwritten but not removed this way.
void Core::attributes(Attributes changed, Done<std::monostate> done) {
    auto once = hold(std::move(done));
    auto self = shared_from_this();
    on_strand([self, changed, once] {
        if (self->ended_) return self->finish(once, Outcome(failure("not connected")));
        Display next = self->local_;
        for (const auto& [key, value] : changed) next.attributes[key] = value;
        self->configure_display(next, [self, changed, next, once](Outcome result) {
            if (result) {
                // The local copy changes only once the server has accepted, so a refusal leaves
                // the old attributes standing. The event carries just the changed keys, next to
                // the full participant.
                self->local_.attributes = next.attributes;
                self->emit(AttributesChanged{self->local_participant(), changed});
            }
            self->finish(once, std::move(result));
        });
    });
}

void Core::data(DataMessage message, Done<std::monostate> done) {
    auto once = hold(std::move(done));
    auto self = shared_from_this();
    on_strand([self, message = std::move(message), once]() mutable {
        self->do_data(std::move(message), once);
    });
}

void Core::close(std::function<void()> done) {
    auto self = shared_from_this();
    on_strand([self, done] {
        // When the room has already ended this does nothing, but done is still pushed. Otherwise
        // Closed is pushed before done.
        self->end("closed");
        if (done) self->events_->push(done);
    });
}

// Until ready_ is set, events wait in held_; start_media passes them on once the room has been
// handed over.
void Core::emit(Event event) {
    if (!ready_) {
        held_.push_back(std::move(event));
        return;
    }
    if (!listener_) return;
    // The listener is copied into the task, so end can clear listener_ right after emitting Closed
    // without losing that event.
    events_->push(
        [listener = listener_, event = std::move(event)]() mutable { listener(std::move(event)); });
}

// While busy_ is set the operation just waits. Each operation must lead to op_done in the end, or
// busy_ stays set and those behind it never start.
void Core::queue(std::function<void()> op) {
    ops_.push_back(std::move(op));
    if (!busy_) next_op();
}

void Core::next_op() {
    if (ops_.empty() || ended_) {
        busy_ = false;
        return;
    }
    busy_ = true;
    // Moved out and popped before the call, because the operation may itself add to ops_.
    auto op = std::move(ops_.front());
    ops_.pop_front();
    op();
}

void Core::op_done() {
    auto self = shared_from_this();
    on_strand([self] { self->next_op(); });
}

Participant Core::local_participant() const {
    return Participant{who_.identity, local_.name, local_.attributes};
}

// An id that isn't known, such as one that has already left, still gives a participant, with the
// identity alone filled in.
Participant Core::participant_of(const std::string& id) const {
    if (id == who_.identity) return local_participant();
    std::lock_guard lock(mutex_);
    const auto found = remotes_.find(id);
    if (found != remotes_.end()) return found->second.participant;
    return Participant{id, {}, {}};
}

void Core::open(Done<std::shared_ptr<Core>> done) {
    // A non-empty connecting_ means the connect has not been answered yet; fail_connect, end and
    // start_media all go by it.
    connecting_ = done;
    auto self = shared_from_this();
    std::weak_ptr<Core> weak = self;
    janus::Signal::Handlers handlers;
    // The handlers hold the Core weakly because the Core owns the signal: strong references would
    // form a ring that keeps both alive.
    handlers.event = [weak](const json& message) {
        if (auto self = weak.lock()) self->on_message(message);
    };
    handlers.closed = [weak](std::string reason) {
        if (auto self = weak.lock()) self->end(std::move(reason));
    };
    janus::Signal::open(strand_, address_, std::move(handlers),
                        [self, done](Result<std::shared_ptr<janus::Signal>> signal) {
                            if (!signal) return self->fail_connect(done, signal.error());
                            self->signal_ = *signal;
                            self->attach_publisher(done);
                        });
}

void Core::fail_connect(const Done<std::shared_ptr<Core>>&, std::string error) {
    // Emptying connecting_ first lets just one failure answer the caller; a later one finds it
    // empty and returns. The callback used is this stored one, not the argument.
    auto done = std::exchange(connecting_, nullptr);
    if (!done) return;
    // Set before the signal is closed, so a closed handler that then calls end finds nothing left
    // to do, and a failed connect gives no Closed event.
    ended_ = true;
    if (signal_) signal_->close();
    signal_.reset();
    if (pipeline_) janus::stop_pipeline(*pipeline_);
    publisher_.reset();
    pipeline_.reset();
    events_->push([done, error] { done(failure(error)); });
}

void Core::attach_publisher(Done<std::shared_ptr<Core>> done) {
    auto self = shared_from_this();
    signal_->request(
        json{{"janus", "attach"}, {"plugin", kPlugin}}, [self, done](Result<json> answer) {
            if (!answer) return self->fail_connect(done, answer.error());
            // The answer isn't const, so a missing "data" is added as null and caught by the test
            // below. The reference itself is const, where reading a missing "id" would be
            // undefined, hence contains first.
            const json& data = (*answer)["data"];
            if (!data.is_object() || !data.contains("id") || !data["id"].is_number_unsigned())
                return self->fail_connect(done, "the media server gave no handle");
            self->pub_handle_ = data["id"].get<std::uint64_t>();
            self->join(done);
        });
}

// A request can succeed as a Janus transaction and still be refused by the room plugin, so three
// things are tested in turn: the transport, the shape of the answer, and an error inside the
// room's data. The data is copied out and the answer left whole, which renegotiate needs to read
// the session description afterwards.
Result<json> Core::plugin_data(const Result<json>& answer) {
    if (!answer) return failure(answer.error());
    const json& message = *answer;
    const auto p = message.find("plugindata");
    if (p == message.end() || !p->is_object() || !p->contains("data") || !(*p)["data"].is_object())
        return failure("the media server answered without the room's data");
    const json& data = (*p)["data"];
    if (data.contains("error_code") ||
        (data.value("videoroom", "") == "event" && data.contains("error")))
        return failure("the media room refused: " + text_of(data, "error"));
    return data;
}

std::optional<std::string> Core::jsep_of(const json& message, const char* type) {
    // The description sits beside "plugindata" at the top of the message, so this takes the whole
    // answer and not what plugin_data returns.
    const auto j = message.find("jsep");
    if (j == message.end() || !j->is_object()) return std::nullopt;
    if (text_of(*j, "type") != type) return std::nullopt;
    std::string sdp = text_of(*j, "sdp");
    if (sdp.empty()) return std::nullopt;
    return sdp;
}

void Core::join(Done<std::shared_ptr<Core>> done) {
    auto self = shared_from_this();
    json body{{"request", "join"},
              {"ptype", "publisher"},
              {"room", who_.room},
              {"id", who_.identity},
              {"display", write_display(local_)},
              {"token", token_}};
    message(pub_handle_, std::move(body), std::nullopt, [self, done](Result<json> answer) {
        auto data = plugin_data(answer);
        if (!data) return self->fail_connect(done, data.error());
        if (text_of(*data, "videoroom") != "joined")
            return self->fail_connect(done, "the media room did not admit us");
        self->private_id_ = (*data)["private_id"];
        // Those already present are taken in before media starts. Events emitted meanwhile stay in
        // held_, as ready_ is not set yet.
        if (const auto a = data->find("attendees"); a != data->end() && a->is_array())
            for (const auto& p : *a) self->came(p, false);
        if (const auto p = data->find("publishers"); p != data->end() && p->is_array())
            for (const auto& pub : *p) self->published(pub, false);
        self->start_media(done);
    });
}

void Core::message(std::uint64_t handle, json body, std::optional<json> jsep,
                   janus::Signal::Answer answer) {
    json m{{"janus", "message"}, {"handle_id", handle}, {"body", std::move(body)}};
    if (jsep) m["jsep"] = std::move(*jsep);
    // After the room has ended there is no signal, and the answer is called at once with a
    // failure, so callers still get a reply.
    if (!signal_) return answer(failure("not connected"));
    signal_->request(std::move(m), std::move(answer));
}

// Takes the address of the handle and not its value, so each callback sees the number current when
// it runs. While that is 0 there is nothing to address, and the candidate is dropped. The pointer
// must stay valid as long as the callbacks can run.
janus::PeerEvents Core::peer_events(std::uint64_t* handle, bool subscriber) {
    janus::PeerEvents e;
    e.candidate = later([this, handle](unsigned mline, std::string candidate) {
        if (!signal_ || *handle == 0) return;
        signal_->send(json{{"janus", "trickle"},
                           {"handle_id", *handle},
                           {"candidate", {{"sdpMLineIndex", mline}, {"candidate", candidate}}}});
    });
    // Tells the server that no more candidates will follow.
    e.gathered = later([this, handle] {
        if (!signal_ || *handle == 0) return;
        signal_->send(json{
            {"janus", "trickle"}, {"handle_id", *handle}, {"candidate", {{"completed", true}}}});
    });
    // Data arrives over the subscribing connection and leaves over the publishing one, so each
    // gets its own data callbacks.
    if (subscriber) {
        e.data = later([this](std::string label, std::vector<std::uint8_t> bytes) {
            received_data(label, bytes);
        });
    } else {
        e.data_open = later([this] { flush_data(); });
        e.track_failed = later([this](int slot, std::string error) { track_failed(slot, error); });
    }
    // Either connection failing ends the room: what is left of it shows or sends nothing.
    e.failed = later([this](std::string reason) { end(reason); });
    return e;
}

void Core::start_media(Done<std::shared_ptr<Core>> done) {
    pipeline_ = janus::make_pipeline({audio_, options_.test_audio, options_.microphone});
    publisher_ = janus::make_peer(pipeline_, {address_.loopback, "tamsel"},
                                  peer_events(&pub_handle_, false));
    if (!publisher_) return fail_connect(done, "the media connection can't be made");
    auto self = shared_from_this();
    renegotiate([self, done](Result<json> answer) {
        if (!answer) return self->fail_connect(done, answer.error());
        // Empty here means the connect failed while the answer was on its way; carrying on would
        // hand out a room that has been torn down.
        if (!std::exchange(self->connecting_, nullptr)) return;
        self->ready_ = true;
        // Pushed before the held events, so the caller's callback is queued ahead of the first
        // event about the room.
        self->events_->push([self, done] { done(self); });
        auto held = std::move(self->held_);
        self->held_.clear();
        for (auto& e : held) self->emit(std::move(e));
        self->reconcile();
        self->watch_silence();
    });
}

// Runs one offer and answer round for the publishing connection, which must exist: make the offer,
// send it with configure, apply the server's answer. Each failing step passes its error to done
// and stops the round. Success is reported only after the answer has been applied, with the room's
// data as the result.
void Core::renegotiate(std::function<void(Result<json>)> done) {
    auto self = shared_from_this();
    publisher_->offer(later([self, done](Result<std::string> sdp) {
        if (!sdp) return done(failure(sdp.error()));
        json descriptions = json::array();
        for (const auto& [sid, sent] : self->sent_)
            descriptions.push_back({{"mid", sid}, {"description", sent.publication.name}});
        // New tracks are known by slot until they have a mid, so their names are looked up here,
        // after the offer was made. A slot still without one is left out.
        for (const auto& [slot, name] : self->pending_names_) {
            const std::string mid = self->publisher_->mid(slot);
            if (!mid.empty()) descriptions.push_back({{"mid", mid}, {"description", name}});
        }
        json body{{"request", "configure"}, {"descriptions", descriptions}};
        if (!self->local_.muted.empty()) body["display"] = write_display(self->local_);
        self->message(self->pub_handle_, std::move(body), json{{"type", "offer"}, {"sdp", *sdp}},
                      [self, done](Result<json> answer) {
                          auto data = plugin_data(answer);
                          if (!data) return done(failure(data.error()));
                          const auto sdp = jsep_of(*answer, "answer");
                          if (!sdp) return done(failure("the media server sent no answer"));
                          json result = *data;
                          self->publisher_->answer(*sdp,
                                                   self->later([done, result](Outcome applied) {
                                                       if (!applied)
                                                           return done(failure(applied.error()));
                                                       done(result);
                                                   }));
                      });
    }));
}

void Core::end(std::string reason) {
    if (ended_) return;
    // Before the room was handed over, its end is the connect's failure.
    if (connecting_) return fail_connect(connecting_, std::move(reason));
    // Set first, so that a call back into end from the closing below returns at once.
    ended_ = true;
    if (silence_timer_) silence_timer_->cancel();
    if (signal_) signal_->close();
    signal_.reset();
    if (pipeline_) janus::stop_pipeline(*pipeline_);
    for (auto& [mid, r] : received_)
        if (r.video) r.video->end();
    for (auto& [sid, s] : sent_) s.track->set_sid({});
    subscriber_.reset();
    publisher_.reset();
    pipeline_.reset();
    // Moved to a local list before the calls, so an abort that changes aborts_ can't upset the
    // loop.
    auto aborts = std::move(aborts_);
    aborts_.clear();
    for (auto& [id, abort] : aborts) abort();
    // Lets Closed go out even if the room never became ready, where emit would otherwise hold it
    // for good. Clearing the listener afterwards makes Closed the last event it is sent.
    ready_ = true;
    emit(Closed{std::move(reason)});
    listener_ = nullptr;
}

namespace {

class JanusRoom final : public Room {
  public:
    explicit JanusRoom(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    // A room let go without closing leaves all the same.
    ~JanusRoom() override { core_->close(nullptr); }

    std::string local_identity() const override { return core_->identity(); }
    std::vector<Participant> remote_participants() const override { return core_->remotes(); }
    void publish_track(std::shared_ptr<LocalTrack> track, PublishOptions options,
                       Done<Publication> done) override {
        core_->publish(std::move(track), options, std::move(done));
    }
    void unpublish_track(std::string sid, Done<std::monostate> done) override {
        core_->unpublish(std::move(sid), std::move(done));
    }
    void set_muted(LocalTrack& track, bool muted) override {
        // The track is muted locally before the server hears of it, so muting doesn't wait for the
        // network.
        track.set_muted(muted);
        core_->mute(track.sid(), muted);
    }
    void set_attributes(Attributes attributes, Done<std::monostate> done) override {
        core_->attributes(std::move(attributes), std::move(done));
    }
    void publish_data(DataMessage message, Done<std::monostate> done) override {
        core_->data(std::move(message), std::move(done));
    }
    void close(std::function<void()> done) override { core_->close(std::move(done)); }

  private:
    std::shared_ptr<Core> core_;
};

// Carries no state: the sound runs through the pipeline that start_media builds from the
// connector's options.
class JanusAudio final : public AudioDevice {};

class JanusConnector final : public Connector {
  public:
    explicit JanusConnector(JanusOptions options) : options_(options) {}

    Result<std::shared_ptr<AudioDevice>> create_audio_device() override {
        if (auto ok = janus::audio_available(options_.test_audio); !ok) return failure(ok.error());
        // Test audio needs no microphone, so the device is tried only without it. An empty name
        // falls back to autoaudiosrc, where GStreamer picks the source.
        if (!options_.test_audio) {
            const std::string source =
                options_.microphone.empty() ? "autoaudiosrc" : options_.microphone;
            if (auto opens = janus::microphone_opens(source); !opens) return failure(opens.error());
        }
        return std::shared_ptr<AudioDevice>(std::make_shared<JanusAudio>());
    }

    void connect(std::string url, std::string token, ConnectOptions, Listener listener,
                 Done<std::shared_ptr<Room>> done) override {
        // Holding done by reference is enough because fail runs only during this call; the posted
        // task takes its own copy.
        const auto fail = [&done](std::string error) {
            runtime::post([done, error] { done(failure(error)); });
        };
        auto address = janus::parse_address(url);
        if (!address) return fail(address.error());
        auto who = read_token(token);
        if (!who) return fail("invalid media token");
        if (auto ok = janus::media_available(); !ok) return fail(ok.error());
        // Missing audio doesn't fail the connect. The answer is handed on and decides how the
        // pipeline is built.
        const bool audio = static_cast<bool>(janus::audio_available(options_.test_audio));
        auto core = std::make_shared<Core>(std::move(*address), std::move(*who), std::move(token),
                                           options_, audio, std::move(listener));
        core->start([done](Result<std::shared_ptr<Core>> started) {
            if (!started) return done(failure(started.error()));
            // From here the room object decides how long the connection lasts: a caller that drops
            // it closes the room.
            done(std::shared_ptr<Room>(std::make_shared<JanusRoom>(std::move(*started))));
        });
    }

  private:
    JanusOptions options_;
};

}  // namespace

std::shared_ptr<Connector> janus_connector(JanusOptions options) {
    return std::make_shared<JanusConnector>(options);
}

}  // namespace tamsel_media::room

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "../serial.hpp"
#include "janus_data.hpp"
#include "janus_media.hpp"
#include "janus_signal.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/runtime.hpp"
#include "tamsel_media/runtime_context.hpp"

namespace tamsel_media::room {

namespace {

namespace asio = boost::asio;
using janus::json;

constexpr std::string_view kTarget = "tamsel_media::janus";
constexpr std::string_view kPlugin = "janus.plugin.videoroom";

std::optional<std::string> unbase64url(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const auto v = kAlphabet.find(c);
        if (v == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xff));
        }
    }
    return out;
}

std::string text_of(const json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto found = j.find(key);
    if (found == j.end()) return {};
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
    return {};
}

// What a display says: {"n": name, "a": attributes, "m": muted sources}, or a plain name.
struct Display {
    std::string name;
    Attributes attributes;
    std::set<std::string> muted;
};

Display read_display(const std::string& text) {
    Display d;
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

std::string write_display(const Display& d) {
    json a = json::object();
    for (const auto& [key, value] : d.attributes) a[key] = value;
    json m = json::array();
    for (const auto& source : d.muted) m.push_back(source);
    return json{{"n", d.name}, {"a", a}, {"m", m}}.dump();
}

TrackSource source_of(const std::string& description, const std::string& type) {
    if (description == "microphone") return TrackSource::microphone;
    if (description == "camera") return TrackSource::camera;
    if (description == "screen") return TrackSource::screen_share;
    if (type == "audio") return TrackSource::microphone;
    if (type == "video") return TrackSource::camera;
    return TrackSource::unknown;
}

// A remote publisher's stream as the room lists it.
struct FeedStream {
    std::string type;  // "audio", "video", "data"
    std::string codec;
    std::string description;
};

struct Remote {
    Participant participant;
    std::set<std::string> muted;
    std::map<std::string, FeedStream> streams;  // by the publisher's mid
};

// A received track: the publisher's stream on one of the subscriber's m-lines.
struct Received {
    std::string feed;
    std::string feed_mid;
    Publication publication;
    std::shared_ptr<VideoStream> video;
};

struct Sent {
    std::shared_ptr<LocalTrack> track;
    int slot = -1;
    Publication publication;
};

using Key = std::pair<std::string, std::string>;  // feed, mid

// Runs `done` once; the room's end fails whatever is still waiting.
template <class T>
struct Once {
    Done<T> done;
    std::uint64_t id = 0;
    bool used = false;
};

}  // namespace

std::optional<MediaToken> read_token(std::string_view token) {
    constexpr std::string_view kPrefix = "tamsel1.";
    if (!token.starts_with(kPrefix)) return std::nullopt;
    token.remove_prefix(kPrefix.size());
    const auto dot = token.find('.');
    if (dot == std::string_view::npos || dot + 1 >= token.size()) return std::nullopt;
    const auto body = unbase64url(token.substr(0, dot));
    if (!body) return std::nullopt;
    const json j = json::parse(*body, nullptr, false);
    MediaToken t{text_of(j, "room"), text_of(j, "identity"), text_of(j, "name")};
    if (t.room.empty() || t.identity.empty()) return std::nullopt;
    return t;
}

namespace {

class Core : public std::enable_shared_from_this<Core> {
  public:
    Core(janus::Address address, MediaToken who, std::string token, JanusOptions options,
         bool audio, Listener listener)
        : strand_(asio::make_strand(runtime::context())),
          address_(std::move(address)),
          who_(std::move(who)),
          token_(std::move(token)),
          options_(options),
          audio_(audio),
          listener_(std::move(listener)) {
        local_.name = who_.name;
    }

    const std::string& identity() const { return who_.identity; }

    std::vector<Participant> remotes() const {
        std::lock_guard lock(mutex_);
        std::vector<Participant> out;
        for (const auto& id : order_) out.push_back(remotes_.at(id).participant);
        return out;
    }

    void start(Done<std::shared_ptr<Core>> done) {
        auto self = shared_from_this();
        on_strand([self, done] { self->open(done); });
    }

    void publish(std::shared_ptr<LocalTrack> track, PublishOptions options,
                 Done<Publication> done) {
        auto once = hold(std::move(done));
        auto self = shared_from_this();
        on_strand([self, track, options, once] {
            self->queue([self, track, options, once] { self->do_publish(track, options, once); });
        });
    }

    void unpublish(std::string sid, Done<std::monostate> done) {
        auto once = hold(std::move(done));
        auto self = shared_from_this();
        on_strand([self, sid, once] {
            self->queue([self, sid, once] { self->do_unpublish(sid, once); });
        });
    }

    void mute(std::string sid, bool muted) {
        auto self = shared_from_this();
        on_strand([self, sid, muted] { self->do_mute(sid, muted); });
    }

    void attributes(Attributes changed, Done<std::monostate> done) {
        auto once = hold(std::move(done));
        auto self = shared_from_this();
        on_strand([self, changed, once] {
            if (self->ended_) return self->finish(once, Outcome(failure("not connected")));
            Display next = self->local_;
            for (const auto& [key, value] : changed) next.attributes[key] = value;
            self->configure_display(next, [self, changed, next, once](Outcome result) {
                if (result) {
                    self->local_.attributes = next.attributes;
                    self->emit(AttributesChanged{self->local_participant(), changed});
                }
                self->finish(once, std::move(result));
            });
        });
    }

    void data(DataMessage message, Done<std::monostate> done) {
        auto once = hold(std::move(done));
        auto self = shared_from_this();
        on_strand([self, message = std::move(message), once]() mutable {
            self->do_data(std::move(message), once);
        });
    }

    void close(std::function<void()> done) {
        auto self = shared_from_this();
        on_strand([self, done] {
            self->end("closed");
            if (done) self->events_->push(done);
        });
    }

  private:
    template <class F>
    void on_strand(F f) {
        asio::post(strand_, std::move(f));
    }

    // A GStreamer callback moved onto the strand, for as long as the room lives.
    template <class F>
    auto later(F f) {
        std::weak_ptr<Core> weak = weak_from_this();
        return [weak, f = std::move(f)](auto&&... args) {
            auto self = weak.lock();
            if (!self) return;
            asio::post(self->strand_,
                       [self, f, tuple = std::make_tuple(std::decay_t<decltype(args)>(args)...)] {
                           if (self->ended_) return;
                           std::apply(f, tuple);
                       });
        };
    }

    template <class T>
    std::shared_ptr<Once<T>> hold(Done<T> done) {
        auto once = std::make_shared<Once<T>>();
        once->done = std::move(done);
        once->id = ++next_once_;
        std::weak_ptr<Once<T>> weak = once;
        auto self = shared_from_this();
        on_strand([self, weak, id = once->id] {
            auto once = weak.lock();
            if (!once || once->used) return;
            self->aborts_.emplace(id, [self, weak] {
                if (auto once = weak.lock())
                    self->finish(once, Result<T>(failure("not connected")));
            });
        });
        return once;
    }

    template <class T>
    void finish(const std::shared_ptr<Once<T>>& once, Result<T> result) {
        if (once->used) return;
        once->used = true;
        aborts_.erase(once->id);
        events_->push([done = std::move(once->done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    }

    void emit(Event event) {
        if (!ready_) {
            held_.push_back(std::move(event));
            return;
        }
        if (!listener_) return;
        events_->push([listener = listener_, event = std::move(event)]() mutable {
            listener(std::move(event));
        });
    }

    // Publisher renegotiations, one at a time.
    void queue(std::function<void()> op) {
        ops_.push_back(std::move(op));
        if (!busy_) next_op();
    }
    void next_op() {
        if (ops_.empty() || ended_) {
            busy_ = false;
            return;
        }
        busy_ = true;
        auto op = std::move(ops_.front());
        ops_.pop_front();
        op();
    }
    void op_done() {
        auto self = shared_from_this();
        on_strand([self] { self->next_op(); });
    }

    Participant local_participant() const {
        return Participant{who_.identity, local_.name, local_.attributes};
    }

    Participant participant_of(const std::string& id) const {
        if (id == who_.identity) return local_participant();
        std::lock_guard lock(mutex_);
        const auto found = remotes_.find(id);
        if (found != remotes_.end()) return found->second.participant;
        return Participant{id, {}, {}};
    }

    void open(Done<std::shared_ptr<Core>> done) {
        connecting_ = done;
        auto self = shared_from_this();
        std::weak_ptr<Core> weak = self;
        janus::Signal::Handlers handlers;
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

    void fail_connect(const Done<std::shared_ptr<Core>>&, std::string error) {
        auto done = std::exchange(connecting_, nullptr);
        if (!done) return;
        ended_ = true;
        if (signal_) signal_->close();
        signal_.reset();
        if (pipeline_) janus::stop_pipeline(*pipeline_);
        publisher_.reset();
        pipeline_.reset();
        events_->push([done, error] { done(failure(error)); });
    }

    void attach_publisher(Done<std::shared_ptr<Core>> done) {
        auto self = shared_from_this();
        signal_->request(
            json{{"janus", "attach"}, {"plugin", kPlugin}}, [self, done](Result<json> answer) {
                if (!answer) return self->fail_connect(done, answer.error());
                const json& data = (*answer)["data"];
                if (!data.is_object() || !data.contains("id") || !data["id"].is_number_unsigned())
                    return self->fail_connect(done, "the media server gave no handle");
                self->pub_handle_ = data["id"].get<std::uint64_t>();
                self->join(done);
            });
    }

    // The plugin's part of an answer, or its refusal.
    static Result<json> plugin_data(const Result<json>& answer) {
        if (!answer) return failure(answer.error());
        const json& message = *answer;
        const auto p = message.find("plugindata");
        if (p == message.end() || !p->is_object() || !p->contains("data") ||
            !(*p)["data"].is_object())
            return failure("the media server answered without the room's data");
        const json& data = (*p)["data"];
        if (data.contains("error_code") ||
            (data.value("videoroom", "") == "event" && data.contains("error")))
            return failure("the media room refused: " + text_of(data, "error"));
        return data;
    }

    static std::optional<std::string> jsep_of(const json& message, const char* type) {
        const auto j = message.find("jsep");
        if (j == message.end() || !j->is_object()) return std::nullopt;
        if (text_of(*j, "type") != type) return std::nullopt;
        std::string sdp = text_of(*j, "sdp");
        if (sdp.empty()) return std::nullopt;
        return sdp;
    }

    void join(Done<std::shared_ptr<Core>> done) {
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
            if (const auto a = data->find("attendees"); a != data->end() && a->is_array())
                for (const auto& p : *a) self->came(p, false);
            if (const auto p = data->find("publishers"); p != data->end() && p->is_array())
                for (const auto& pub : *p) self->published(pub, false);
            self->start_media(done);
        });
    }

    void message(std::uint64_t handle, json body, std::optional<json> jsep,
                 janus::Signal::Answer answer) {
        json m{{"janus", "message"}, {"handle_id", handle}, {"body", std::move(body)}};
        if (jsep) m["jsep"] = std::move(*jsep);
        if (!signal_) return answer(failure("not connected"));
        signal_->request(std::move(m), std::move(answer));
    }

    janus::PeerEvents peer_events(std::uint64_t* handle, bool subscriber) {
        janus::PeerEvents e;
        e.candidate = later([this, handle](unsigned mline, std::string candidate) {
            if (!signal_ || *handle == 0) return;
            signal_->send(
                json{{"janus", "trickle"},
                     {"handle_id", *handle},
                     {"candidate", {{"sdpMLineIndex", mline}, {"candidate", candidate}}}});
        });
        e.gathered = later([this, handle] {
            if (!signal_ || *handle == 0) return;
            signal_->send(json{{"janus", "trickle"},
                               {"handle_id", *handle},
                               {"candidate", {{"completed", true}}}});
        });
        if (subscriber) {
            e.data = later([this](std::string label, std::vector<std::uint8_t> bytes) {
                received_data(label, bytes);
            });
        } else {
            e.data_open = later([this] { flush_data(); });
            e.failed = later([this](std::string reason) { end(reason); });
        }
        return e;
    }

    void start_media(Done<std::shared_ptr<Core>> done) {
        pipeline_ = janus::make_pipeline({audio_, options_.test_audio});
        publisher_ = janus::make_peer(pipeline_, {address_.loopback, "tamsel"},
                                      peer_events(&pub_handle_, false));
        if (!publisher_) return fail_connect(done, "the media connection can't be made");
        auto self = shared_from_this();
        renegotiate([self, done](Result<json> answer) {
            if (!answer) return self->fail_connect(done, answer.error());
            if (!std::exchange(self->connecting_, nullptr)) return;
            self->ready_ = true;
            self->events_->push([self, done] { done(self); });
            auto held = std::move(self->held_);
            self->held_.clear();
            for (auto& e : held) self->emit(std::move(e));
            self->reconcile();
        });
    }

    // A new offer from the publisher, its configure and the answer applied.
    void renegotiate(std::function<void(Result<json>)> done) {
        auto self = shared_from_this();
        publisher_->offer(later([self, done](Result<std::string> sdp) {
            if (!sdp) return done(failure(sdp.error()));
            json descriptions = json::array();
            for (const auto& [sid, sent] : self->sent_)
                descriptions.push_back({{"mid", sid}, {"description", sent.publication.name}});
            for (const auto& [slot, name] : self->pending_names_) {
                const std::string mid = self->publisher_->mid(slot);
                if (!mid.empty()) descriptions.push_back({{"mid", mid}, {"description", name}});
            }
            json body{{"request", "configure"}, {"descriptions", descriptions}};
            if (!self->local_.muted.empty()) body["display"] = write_display(self->local_);
            self->message(
                self->pub_handle_, std::move(body), json{{"type", "offer"}, {"sdp", *sdp}},
                [self, done](Result<json> answer) {
                    auto data = plugin_data(answer);
                    if (!data) return done(failure(data.error()));
                    const auto sdp = jsep_of(*answer, "answer");
                    if (!sdp) return done(failure("the media server sent no answer"));
                    json result = *data;
                    self->publisher_->answer(*sdp, self->later([done, result](Outcome applied) {
                        if (!applied) return done(failure(applied.error()));
                        done(result);
                    }));
                });
        }));
    }

    // Someone is in the room; `announce` for those who come later than we did.
    void came(const json& p, bool announce) {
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

    void published(const json& p, bool announce) {
        const std::string id = text_of(p, "id");
        if (id.empty() || id == who_.identity) return;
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
            remotes_[id].streams = std::move(streams);
        }
        if (announce) reconcile();
    }

    void left(const std::string& id) {
        if (id.empty() || id == who_.identity) return;
        drop_feed(id, true);
        Participant gone;
        {
            std::lock_guard lock(mutex_);
            const auto found = remotes_.find(id);
            if (found == remotes_.end()) return;
            gone = found->second.participant;
            remotes_.erase(found);
            order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
        }
        if (std::erase(speaking_, id) > 0) speakers_changed();
        emit(ParticipantDisconnected{gone});
        reconcile();
    }

    void unpublished(const std::string& id) {
        {
            std::lock_guard lock(mutex_);
            const auto found = remotes_.find(id);
            if (found == remotes_.end()) return;
            found->second.streams.clear();
        }
        drop_feed(id, false);
        reconcile();
    }

    // The feed's received tracks end; the subscription forgets them.
    void drop_feed(const std::string& id, bool leaving) {
        for (auto it = received_.begin(); it != received_.end();) {
            if (it->second.feed != id) {
                ++it;
                continue;
            }
            lose(it->first, it->second);
            it = received_.erase(it);
        }
        if (leaving) {
            for (auto it = subscribed_.begin(); it != subscribed_.end();)
                it = it->first == id ? subscribed_.erase(it) : std::next(it);
        }
    }

    void lose(const std::string& mid, Received& r) {
        if (subscriber_) subscriber_->receive(mid, nullptr);
        if (r.video) r.video->end();
        emit(TrackUnsubscribed{r.publication, participant_of(r.feed)});
    }

    void display_changed(const std::string& id, const std::string& text) {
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
                if (old == r.participant.attributes.end() || old->second != value)
                    changed[key] = value;
            }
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
                if (received.video) received.video->set_muted(false);
            }
        }
        if (!changed.empty()) emit(AttributesChanged{participant_of(id), changed});
    }

    void talking(const std::string& id, bool on) {
        if (id.empty()) return;
        const bool listed = std::find(speaking_.begin(), speaking_.end(), id) != speaking_.end();
        if (on == listed) return;
        if (on)
            speaking_.push_back(id);
        else
            std::erase(speaking_, id);
        speakers_changed();
    }

    void speakers_changed() {
        ActiveSpeakersChanged e;
        for (const auto& id : speaking_) e.speakers.push_back(participant_of(id));
        emit(std::move(e));
    }

    void on_message(const json& message) {
        if (ended_) return;
        const std::string kind = text_of(message, "janus");
        const std::uint64_t sender =
            message.contains("sender") && message["sender"].is_number_unsigned()
                ? message["sender"].get<std::uint64_t>()
                : 0;
        if (kind == "trickle") return trickle(sender, message);
        if (kind == "hangup" || kind == "detached") {
            if (sender == pub_handle_) end("the media connection ended");
            return;
        }
        if (kind != "event") return;
        const auto p = message.find("plugindata");
        if (p == message.end() || !p->is_object() || !p->contains("data") ||
            !(*p)["data"].is_object())
            return;
        const json& data = (*p)["data"];
        if (sender == sub_handle_ && sub_handle_ != 0) return subscriber_event(message, data);
        if (sender != pub_handle_) return;
        const std::string what = text_of(data, "videoroom");
        if (what == "talking" || what == "stopped-talking")
            return talking(text_of(data, "id"), what == "talking");
        if (what == "destroyed") return end("the huddle has ended");
        if (what != "event") return;
        if (const auto pubs = data.find("publishers"); pubs != data.end() && pubs->is_array())
            for (const auto& pub : *pubs) published(pub, true);
        if (const auto j = data.find("joining"); j != data.end() && j->is_object()) came(*j, true);
        if (data.contains("leaving")) {
            const std::string id = text_of(data, "leaving");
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
            if (id != "ok" && id != who_.identity) unpublished(id);
        }
        if (data.contains("id") && data.contains("display") && !data.contains("publishers"))
            display_changed(text_of(data, "id"), text_of(data, "display"));
        if (data.contains("error_code"))
            tamsel_core::log::warn(kTarget, "the media room reported an error",
                                   {{"err", text_of(data, "error")}});
    }

    void trickle(std::uint64_t sender, const json& message) {
        const auto c = message.find("candidate");
        if (c == message.end() || !c->is_object() || c->value("completed", false)) return;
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

    std::set<Key> wanted() const {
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

    static json stream_list(const std::set<Key>& keys) {
        json list = json::array();
        for (const auto& [feed, mid] : keys) list.push_back({{"feed", feed}, {"mid", mid}});
        return list;
    }

    void reconcile() {
        if (ended_ || !ready_ || sub_busy_) return;
        if (!sub_offers_.empty()) {
            sub_busy_ = true;
            auto offer = std::move(sub_offers_.front());
            sub_offers_.pop_front();
            return answer_subscription(offer.first, offer.second);
        }
        const auto want = wanted();
        std::set<Key> add, remove;
        std::set_difference(want.begin(), want.end(), subscribed_.begin(), subscribed_.end(),
                            std::inserter(add, add.end()));
        std::set_difference(subscribed_.begin(), subscribed_.end(), want.begin(), want.end(),
                            std::inserter(remove, remove.end()));
        if (add.empty() && remove.empty()) return;
        sub_busy_ = true;
        auto self = shared_from_this();
        if (sub_handle_ == 0) {
            if (add.empty()) {
                sub_busy_ = false;
                return;
            }
            signal_->request(json{{"janus", "attach"}, {"plugin", kPlugin}}, [self,
                                                                              add](Result<json>
                                                                                       answer) {
                if (self->ended_) return;
                const json& data = answer ? (*answer)["data"] : json();
                if (!answer || !data.is_object() || !data.contains("id") ||
                    !data["id"].is_number_unsigned()) {
                    tamsel_core::log::warn(kTarget, "subscribing failed", {{"err", "no handle"}});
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

    void subscription(json body, std::set<Key> add, std::set<Key> remove) {
        auto self = shared_from_this();
        message(
            sub_handle_, std::move(body), std::nullopt, [self, add, remove](Result<json> answer) {
                if (self->ended_) return;
                auto data = plugin_data(answer);
                if (!data) {
                    tamsel_core::log::warn(kTarget, "subscribing failed", {{"err", data.error()}});
                    // What the room refused is not asked for again until it changes.
                    for (const auto& k : add) self->subscribed_.insert(k);
                    self->sub_busy_ = false;
                    return self->reconcile();
                }
                for (const auto& k : add) self->subscribed_.insert(k);
                for (const auto& k : remove) self->subscribed_.erase(k);
                const auto offer = jsep_of(*answer, "offer");
                if (!offer) {
                    self->streams_listed(*data);
                    self->sub_busy_ = false;
                    return self->reconcile();
                }
                self->answer_subscription(*data, *offer);
            });
    }

    // The subscriber's new offer: answered, started, and its streams reported.
    void answer_subscription(json data, std::string offer) {
        auto self = shared_from_this();
        subscriber_->accept(
            offer, later([self, data](Result<std::string> sdp) {
                if (!sdp) {
                    tamsel_core::log::warn(kTarget, "subscribing failed", {{"err", sdp.error()}});
                    self->sub_busy_ = false;
                    return self->reconcile();
                }
                self->streams_listed(data);
                self->message(self->sub_handle_, json{{"request", "start"}},
                              json{{"type", "answer"}, {"sdp", *sdp}}, [self](Result<json> answer) {
                                  if (self->ended_) return;
                                  if (auto data = plugin_data(answer); !data)
                                      tamsel_core::log::warn(kTarget, "subscribing failed",
                                                             {{"err", data.error()}});
                                  self->sub_busy_ = false;
                                  self->reconcile();
                              });
            }));
    }

    void subscriber_event(const json& message, const json& data) {
        const std::string what = text_of(data, "videoroom");
        if (what == "updated" || what == "attached") {
            auto offer = jsep_of(message, "offer");
            if (!offer) return streams_listed(data);
            sub_offers_.emplace_back(data, *offer);
            reconcile();
        }
    }

    // The subscriber's m-lines as the room lists them: new tracks are reported, gone ones end.
    void streams_listed(const json& data) {
        const auto list = data.find("streams");
        if (list == data.end() || !list->is_array()) return;
        std::set<std::string> present;
        for (const auto& s : *list) {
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
            if (found != received_.end()) {
                lose(mid, found->second);
                received_.erase(found);
            }
            Received r{feed, feed_mid, {}, nullptr};
            std::string description = text_of(s, "feed_description");
            bool muted = false;
            {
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
                if (muted) r.video->set_muted(true);
                subscriber_->receive(mid, r.video);
            }
            emit(TrackSubscribed{r.publication, participant_of(feed), r.video});
            received_.emplace(mid, std::move(r));
        }
        for (auto it = received_.begin(); it != received_.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            lose(it->first, it->second);
            it = received_.erase(it);
        }
    }

    void do_publish(std::shared_ptr<LocalTrack> track, PublishOptions options,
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
        const bool muted = track->muted();
        if (kind == janus::SendKind::microphone) publisher_->set_muted(slot, muted);
        const std::string source = track->kind() == TrackKind::audio ? "microphone" : track->name();
        if (muted) local_.muted.insert(track->name());
        pending_names_[slot] = track->name();
        auto self = shared_from_this();
        renegotiate([self, track, options, once, slot, muted](Result<json> result) {
            self->pending_names_.erase(slot);
            const std::string mid = self->publisher_->mid(slot);
            if (result && !self->accepted(*result, mid))
                result = failure("the media server refused the " + track->name() + " track");
            if (!result) {
                self->publisher_->set_active(slot, false);
                self->local_.muted.erase(track->name());
                self->finish(once, Result<Publication>(failure(result.error())));
                return self->op_done();
            }
            Publication publication{mid, track->name(), track->kind(), options.source, muted};
            track->set_sid(mid);
            self->sent_[mid] = Sent{track, slot, publication};
            // A mute or unmute while the track was on its way.
            if (track->muted() != muted) self->do_mute(mid, track->muted());
            self->finish(once, Result<Publication>(publication));
            self->op_done();
        });
    }

    // Whether the configured answer lists `mid` as a stream with a codec.
    static bool accepted(const json& data, const std::string& mid) {
        const auto streams = data.find("streams");
        if (streams == data.end() || !streams->is_array()) return true;
        for (const auto& s : *streams)
            if (text_of(s, "mid") == mid) return !text_of(s, "codec").empty();
        return false;
    }

    void do_unpublish(const std::string& sid, std::shared_ptr<Once<std::monostate>> once) {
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
            self->finish(once,
                         result ? Outcome(std::monostate{}) : Outcome(failure(result.error())));
            self->op_done();
        });
    }

    void do_mute(const std::string& sid, bool muted) {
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

    void configure_display(const Display& d, std::function<void(Outcome)> done) {
        auto self = shared_from_this();
        message(pub_handle_, json{{"request", "configure"}, {"display", write_display(d)}},
                std::nullopt, [done](Result<json> answer) {
                    auto data = plugin_data(answer);
                    done(data ? Outcome(std::monostate{}) : Outcome(failure(data.error())));
                });
    }

    void do_data(DataMessage message, std::shared_ptr<Once<std::monostate>> once) {
        if (ended_) return finish(once, Outcome(failure("not connected")));
        if (!message.destinations.empty())
            return finish(once, Outcome(failure("unsupported destination")));
        auto bytes = janus::write_data(message.topic, message.payload);
        if (!bytes) return finish(once, Outcome(failure(bytes.error())));
        // The channel opens a moment after connecting; what is sent meanwhile waits for it.
        unsent_.emplace_back(std::move(*bytes), once);
        flush_data();
    }

    void flush_data() {
        while (!unsent_.empty()) {
            auto& [bytes, once] = unsent_.front();
            if (!publisher_->send_data(bytes)) return;
            finish(once, Outcome(std::monostate{}));
            unsent_.pop_front();
        }
    }

    void received_data(const std::string& label, const std::vector<std::uint8_t>& bytes) {
        auto frame = janus::read_data(bytes);
        if (!frame) return;
        DataReceived e;
        e.topic = std::move(frame->topic);
        e.payload = std::move(frame->payload);
        // The relay names the channel after the publisher it carries.
        if (!label.empty() && label != who_.identity) e.sender = participant_of(label);
        emit(std::move(e));
    }

    void end(std::string reason) {
        if (ended_) return;
        // Before the room was handed over, its end is the connect's failure.
        if (connecting_) return fail_connect(connecting_, std::move(reason));
        ended_ = true;
        if (signal_) signal_->close();
        signal_.reset();
        if (pipeline_) janus::stop_pipeline(*pipeline_);
        for (auto& [mid, r] : received_)
            if (r.video) r.video->end();
        for (auto& [sid, s] : sent_) s.track->set_sid({});
        subscriber_.reset();
        publisher_.reset();
        pipeline_.reset();
        auto aborts = std::move(aborts_);
        aborts_.clear();
        for (auto& [id, abort] : aborts) abort();
        ready_ = true;
        emit(Closed{std::move(reason)});
        listener_ = nullptr;
    }

    asio::strand<asio::io_context::executor_type> strand_;
    const janus::Address address_;
    const MediaToken who_;
    const std::string token_;
    const JanusOptions options_;
    const bool audio_;
    Listener listener_;
    std::shared_ptr<Serial> events_ = Serial::make();
    Done<std::shared_ptr<Core>> connecting_;

    std::shared_ptr<janus::Signal> signal_;
    std::uint64_t pub_handle_ = 0;
    std::uint64_t sub_handle_ = 0;
    json private_id_;
    std::shared_ptr<janus::Pipeline> pipeline_;
    std::shared_ptr<janus::Peer> publisher_;
    std::shared_ptr<janus::Peer> subscriber_;

    bool ready_ = false;
    bool ended_ = false;
    std::vector<Event> held_;
    std::map<std::uint64_t, std::function<void()>> aborts_;
    std::atomic<std::uint64_t> next_once_{0};

    Display local_;
    std::map<std::string, Sent> sent_;  // by sid
    std::map<int, std::string> pending_names_;
    std::deque<std::function<void()>> ops_;
    bool busy_ = false;
    std::deque<std::pair<std::vector<std::uint8_t>, std::shared_ptr<Once<std::monostate>>>> unsent_;

    std::set<Key> subscribed_;
    std::map<std::string, Received> received_;  // by the subscriber's mid
    std::deque<std::pair<json, std::string>> sub_offers_;
    bool sub_busy_ = false;
    std::vector<std::string> speaking_;

    mutable std::mutex mutex_;  // remotes_ and order_, which other threads read
    std::map<std::string, Remote> remotes_;
    std::vector<std::string> order_;
};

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

class JanusAudio final : public AudioDevice {};

class JanusConnector final : public Connector {
  public:
    explicit JanusConnector(JanusOptions options) : options_(options) {}

    Result<std::shared_ptr<AudioDevice>> create_audio_device() override {
        if (auto ok = janus::audio_available(options_.test_audio); !ok) return failure(ok.error());
        return std::shared_ptr<AudioDevice>(std::make_shared<JanusAudio>());
    }

    void connect(std::string url, std::string token, ConnectOptions, Listener listener,
                 Done<std::shared_ptr<Room>> done) override {
        const auto fail = [&done](std::string error) {
            runtime::post([done, error] { done(failure(error)); });
        };
        auto address = janus::parse_address(url);
        if (!address) return fail(address.error());
        auto who = read_token(token);
        if (!who) return fail("invalid media token");
        if (auto ok = janus::media_available(); !ok) return fail(ok.error());
        const bool audio = static_cast<bool>(janus::audio_available(options_.test_audio));
        auto core = std::make_shared<Core>(std::move(*address), std::move(*who), std::move(token),
                                           options_, audio, std::move(listener));
        core->start([done](Result<std::shared_ptr<Core>> started) {
            if (!started) return done(failure(started.error()));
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

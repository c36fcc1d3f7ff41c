#pragma once

// The media room's core, shared by its parts: connecting and the room's own calls, the
// room's news of the others and the subscription to them, and what this client publishes.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "../serial.hpp"
#include "janus_media.hpp"
#include "janus_signal.hpp"
#include "janus_silence.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/runtime_context.hpp"

namespace tamsel_media::room {

namespace asio = boost::asio;
using janus::json;

inline constexpr std::string_view kTarget = "tamsel_media::janus";
inline constexpr std::string_view kPlugin = "janus.plugin.videoroom";

inline std::string text_of(const json& j, const char* key) {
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

std::string write_display(const Display& d);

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
    // Since when media is awaited on it: its subscription, or its last unmute.
    std::chrono::steady_clock::time_point awaited{};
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

    // The room is gone for good: what the allocator holds unused of it goes back.
    ~Core();

    const std::string& identity() const { return who_.identity; }

    std::vector<Participant> remotes() const;
    void start(Done<std::shared_ptr<Core>> done);
    void publish(std::shared_ptr<LocalTrack> track, PublishOptions options, Done<Publication> done);
    void unpublish(std::string sid, Done<std::monostate> done);
    void mute(std::string sid, bool muted);
    void attributes(Attributes changed, Done<std::monostate> done);
    void data(DataMessage message, Done<std::monostate> done);
    void close(std::function<void()> done);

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
            // After the end nothing would clear it: the room would hold itself for good.
            if (self->ended_) return self->finish(once, Result<T>(failure("not connected")));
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

    // The room's plumbing, connecting and its end: janus_room.cpp.

    void emit(Event event);
    // Publisher renegotiations, one at a time.
    void queue(std::function<void()> op);
    void next_op();
    void op_done();
    Participant local_participant() const;
    Participant participant_of(const std::string& id) const;
    void open(Done<std::shared_ptr<Core>> done);
    void fail_connect(const Done<std::shared_ptr<Core>>&, std::string error);
    void attach_publisher(Done<std::shared_ptr<Core>> done);
    // The plugin's part of an answer, or its refusal.
    static Result<json> plugin_data(const Result<json>& answer);
    static std::optional<std::string> jsep_of(const json& message, const char* type);
    void join(Done<std::shared_ptr<Core>> done);
    void message(std::uint64_t handle, json body, std::optional<json> jsep,
                 janus::Signal::Answer answer);
    janus::PeerEvents peer_events(std::uint64_t* handle, bool subscriber);
    void start_media(Done<std::shared_ptr<Core>> done);
    // A new offer from the publisher, its configure and the answer applied.
    void renegotiate(std::function<void(Result<json>)> done);
    void end(std::string reason);

    // The others in the room and the subscription to their streams: janus_remote.cpp.

    // Someone is in the room; `announce` for those who come later than we did.
    void came(const json& p, bool announce);
    void published(const json& p, bool announce);
    void left(const std::string& id);
    void unpublished(const std::string& id);
    // The feed's received tracks end; the subscription forgets them.
    void drop_feed(const std::string& id, bool leaving);
    void lose(const std::string& mid, Received& r);
    void display_changed(const std::string& id, const std::string& text);
    // Every so often: remote participants whose media has stopped are taken for gone.
    void watch_silence();
    void check_silence();
    void talking(const std::string& id, bool on);
    void speakers_changed();
    void on_message(const json& message);
    void trickle(std::uint64_t sender, const json& message);
    std::set<Key> wanted() const;
    static json stream_list(const std::set<Key>& keys);
    void reconcile();
    void subscription(json body, std::set<Key> add, std::set<Key> remove);
    // The subscriber's new offer: answered, started, and its streams reported.
    void answer_subscription(json data, std::string offer);
    void subscriber_event(const json& message, const json& data);
    // The subscriber's m-lines as the room lists them: new tracks are reported, gone ones end.
    void streams_listed(const json& data);

    // What this client publishes and sends: janus_publish.cpp.

    void do_publish(std::shared_ptr<LocalTrack> track, PublishOptions options,
                    std::shared_ptr<Once<Publication>> once);
    // Whether the configured answer lists `mid` as a stream with a codec.
    static bool accepted(const json& data, const std::string& mid);
    void do_unpublish(const std::string& sid, std::shared_ptr<Once<std::monostate>> once);
    void do_mute(const std::string& sid, bool muted);
    void configure_display(const Display& d, std::function<void(Outcome)> done);
    void do_data(DataMessage message, std::shared_ptr<Once<std::monostate>> once);
    void flush_data();
    void received_data(const std::string& label, const std::vector<std::uint8_t>& bytes);
    // The chain of the local track in `slot` failed.
    void track_failed(int slot, const std::string& error);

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
    std::map<int, std::string> failed_pending_;  // by slot: errors of tracks on their way
    std::deque<std::function<void()>> ops_;
    bool busy_ = false;
    std::deque<std::pair<std::vector<std::uint8_t>, std::shared_ptr<Once<std::monostate>>>> unsent_;

    std::set<Key> subscribed_;
    std::map<std::string, Received> received_;  // by the subscriber's mid
    std::deque<std::pair<json, std::string>> sub_offers_;
    bool sub_busy_ = false;
    std::vector<std::string> speaking_;
    std::shared_ptr<asio::steady_timer> silence_timer_;

    mutable std::mutex mutex_;  // remotes_ and order_, which other threads read
    std::map<std::string, Remote> remotes_;
    std::vector<std::string> order_;
};

}  // namespace tamsel_media::room

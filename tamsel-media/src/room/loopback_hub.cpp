/*
 * Plays a media room service inside the process, with rooms, members and tracks kept in one State.
 * connect() puts a Member into a room and hands out a LoopbackRoom, whose methods change the State
 * under its mutex. Events and results are not called from there but pushed on the member's Serial
 * queue, so a member gets them one at a time, in the order of the changes. Video frames take
 * another path, from the source through a Fanout straight to the subscribers' streams. Where both
 * mutexes are held, the hub's is taken before the fanout's.
 */
#include "tamsel_media/room/loopback_hub.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "../serial.hpp"

namespace tamsel_media::room {
namespace {

constexpr std::string_view kScheme = "loopback:";

// The frames of one published video track on their way to its subscribers.
struct Fanout {
    std::mutex mutex;
    bool muted = false;
    bool failed = false;  // for good: a failed track sends nothing more
    // Weak, so that the source does not keep a stream alive; the strong handles are in
    // Published::streams and with the subscriber.
    std::vector<std::weak_ptr<VideoStream>> streams;

    // The lock is held through all pushes, so once a thread that set `muted` or `failed` has
    // released it, no earlier frame is still on its way to a stream.
    void deliver(const VideoFrame& frame) {
        std::lock_guard lock(mutex);
        if (muted || failed) return;
        for (auto& weak : streams) {
            if (auto stream = weak.lock()) stream->push(frame);
        }
    }
};

struct Published {
    std::shared_ptr<LocalTrack> track;
    Publication publication;
    std::shared_ptr<Fanout> fanout;  // video only
    // Subscriber identity → the stream it reads.
    std::map<std::string, std::shared_ptr<VideoStream>> streams;
};

// One connection, shared by the room's member list and its LoopbackRoom, so it outlives its
// removal from the list. A newer connection of the same identity gets a Member of its own.
struct Member {
    std::string room;
    std::string identity;
    std::string name;
    Attributes attributes;
    Listener listener;
    std::shared_ptr<Serial> queue = Serial::make();
    std::vector<Published> tracks;
    // Turns false once, in leave(), and does not come back.
    bool connected = true;
};

struct HubRoom {
    std::vector<std::shared_ptr<Member>> members;  // in the order they came
};

struct Failure {
    LoopbackHub::Operation operation;
    std::string error;
    std::string identity;
};

class LoopbackAudio final : public AudioDevice {};

Participant participant(const Member& m) {
    return Participant{m.identity, m.name, m.attributes};
}

// Runs under the hub's lock, hence the queue: a listener called directly and using its room would
// wait for that same lock. The listener is copied into the task, so events queued before leave()
// takes it away still arrive.
void send(Member& m, Event event) {
    if (!m.listener) return;
    m.queue->push([listener = m.listener, event = std::move(event)]() mutable {
        listener(std::move(event));
    });
}

// Shares the queue with send(), so a result comes after the events pushed before it. A queue with
// work keeps itself alive, which lets connect() answer for a Member it then drops.
template <class T>
void complete(Member& m, Done<T> done, Result<T> result) {
    m.queue->push([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

}  // namespace

// Shared by the hub and its rooms, so rooms go on after the hub object has gone. The mutex also
// guards the Members reached from here; the methods below do not lock it and expect the caller to
// hold it.
struct LoopbackHub::State {
    mutable std::mutex mutex;
    std::map<std::string, HubRoom> rooms;
    std::deque<Failure> failures;
    std::vector<ConnectRecord> connections;
    std::vector<PublishRecord> publications;
    std::uint64_t next_sid = 1;

    // Each planned failure is spent on one operation, the oldest match first. With one for any
    // identity and then one for "u2" stored, a publish by u2 takes the first, and its next publish
    // the second.
    std::optional<std::string> take_failure(Operation operation, const std::string& identity) {
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (it->operation == operation && (it->identity.empty() || it->identity == identity)) {
                std::string error = std::move(it->error);
                failures.erase(it);
                return error;
            }
        }
        return std::nullopt;
    }

    // Creates a missing room, so lookups by a caller's room name use rooms.find() instead. The
    // reference ends with the room, which leave() erases once it is empty.
    std::vector<std::shared_ptr<Member>>& members(const std::string& room) {
        return rooms[room].members;
    }

    // A new subscriber `to` of `track`: its stream and the event that brings it.
    void subscribe(Published& track, const Member& owner, Member& to) {
        // Stays null for audio, and for video without a source; the event is sent all the same.
        std::shared_ptr<VideoStream> stream;
        if (track.fanout) {
            stream = std::make_shared<VideoStream>();
            track.streams[to.identity] = stream;
            std::lock_guard lock(track.fanout->mutex);
            auto& streams = track.fanout->streams;
            // Streams of those who have left go first.
            streams.erase(std::remove_if(streams.begin(), streams.end(),
                                         [](const auto& weak) { return weak.expired(); }),
                          streams.end());
            streams.push_back(stream);
        }
        send(to, TrackSubscribed{track.publication, participant(owner), std::move(stream)});
    }

    // The track goes: its source stops feeding, its streams end, everyone else hears of it.
    void withdraw(Published& track, const Member& owner) {
        if (auto& source = track.track->video_source()) source->attach(nullptr);
        for (auto& [who, stream] : track.streams) stream->end();
        track.streams.clear();
        for (auto& m : members(owner.room)) {
            if (m->identity != owner.identity) {
                send(*m, TrackUnsubscribed{track.publication, participant(owner)});
            }
        }
    }

    // Returns the listener, for the caller to let go of once the hub's lock is released: it
    // may hold the last handle on a room, whose end takes the lock.
    [[nodiscard]] Listener leave(std::shared_ptr<Member> gone, std::string reason) {
        // A second leave does nothing, so close() followed by the destructor sends Closed once.
        if (!gone->connected) return nullptr;
        auto& list = members(gone->room);
        // `gone` is a handle of its own, so the Member survives losing its place in the list.
        list.erase(std::remove(list.begin(), list.end(), gone), list.end());
        // Tracks go before their owner: the others get TrackUnsubscribed ahead of
        // ParticipantDisconnected.
        for (auto& track : gone->tracks) withdraw(track, *gone);
        gone->tracks.clear();
        for (auto& m : list) {
            for (auto& track : m->tracks) {
                auto it = track.streams.find(gone->identity);
                if (it == track.streams.end()) continue;
                it->second->end();
                track.streams.erase(it);
            }
            send(*m, ParticipantDisconnected{participant(*gone)});
        }
        // Must come before the listener is taken below, as send() drops the events of a member
        // without one.
        send(*gone, Closed{std::move(reason)});
        gone->connected = false;
        // Not earlier: `list` refers into the room, and withdraw() would create it anew through
        // members().
        if (list.empty()) rooms.erase(gone->room);
        return std::exchange(gone->listener, nullptr);
    }

    Published* find(Member& m, const std::string& sid) {
        for (auto& track : m.tracks) {
            if (track.publication.sid == sid) return &track;
        }
        return nullptr;
    }
};

namespace {

using State = LoopbackHub::State;
using Operation = LoopbackHub::Operation;

// One member's handle on the hub. Methods that report an outcome check the connection first and a
// planned failure second, so a call on a room already left spends no failure.
class LoopbackRoom final : public Room {
  public:
    LoopbackRoom(std::shared_ptr<State> hub, std::shared_ptr<Member> me)
        : hub_(std::move(hub)), me_(std::move(me)) {}

    // A room let go without closing leaves it all the same.
    ~LoopbackRoom() override {
        // Declared ahead of the lock, so destroyed after its release. The other way round, a
        // listener holding the last handle on a room would run that room's destructor with the
        // mutex still held, and block on it.
        Listener dropped;
        std::lock_guard lock(hub_->mutex);
        dropped = hub_->leave(me_, "closed");
    }

    std::string local_identity() const override { return me_->identity; }

    std::vector<Participant> remote_participants() const override {
        std::lock_guard lock(hub_->mutex);
        std::vector<Participant> out;
        // The room may be gone from the map by now, and members() would create it again.
        if (!me_->connected) return out;
        for (auto& m : hub_->members(me_->room)) {
            if (m != me_) out.push_back(participant(*m));
        }
        return out;
    }

    void publish_track(std::shared_ptr<LocalTrack> track, PublishOptions options,
                       Done<Publication> done) override {
        std::lock_guard lock(hub_->mutex);
        LoopbackHub::PublishRecord record{me_->room,     me_->identity, track->name(),
                                          track->kind(), options,       track->muted(),
                                          false,         track,         track->video_source()};
        // Such a call leaves no PublishRecord, whereas a planned failure below leaves one marked
        // as refused.
        if (!me_->connected) {
            return complete<Publication>(*me_, std::move(done), failure("not connected"));
        }
        if (auto error = hub_->take_failure(Operation::publish, me_->identity)) {
            record.refused = true;
            hub_->publications.push_back(std::move(record));
            return complete<Publication>(*me_, std::move(done), failure(*error));
        }
        hub_->publications.push_back(std::move(record));

        Published published;
        published.track = track;
        // The counter belongs to the hub, so sids differ across rooms: the first track is "TR_1",
        // the next "TR_2" wherever it is published. A refused publish uses up no number.
        published.publication = Publication{"TR_" + std::to_string(hub_->next_sid++), track->name(),
                                            track->kind(), options.source, track->muted()};
        track->set_sid(published.publication.sid);
        if (track->kind() == TrackKind::video && track->video_source()) {
            published.fanout = std::make_shared<Fanout>();
            published.fanout->muted = track->muted();
        }
        for (auto& m : hub_->members(me_->room)) {
            if (m != me_) hub_->subscribe(published, *me_, *m);
        }
        // Attached after the loop above, so that everyone present has a stream before the first
        // frame. The callback holds the fanout itself, as `published` is moved away below.
        if (published.fanout) {
            // Frames go straight to the subscribers' streams, never through the hub's lock.
            track->video_source()->attach(
                [fanout = published.fanout](const VideoFrame& frame) { fanout->deliver(frame); });
        }
        Publication publication = published.publication;
        me_->tracks.push_back(std::move(published));
        complete<Publication>(*me_, std::move(done), std::move(publication));
    }

    void unpublish_track(std::string sid, Done<std::monostate> done) override {
        std::lock_guard lock(hub_->mutex);
        if (!me_->connected)
            return complete(*me_, std::move(done), Outcome(failure("not connected")));
        // Comes before the search for the sid, so a planned failure is spent even when there is no
        // such track.
        if (auto error = hub_->take_failure(Operation::unpublish, me_->identity)) {
            return complete(*me_, std::move(done), Outcome(failure(*error)));
        }
        auto it = std::find_if(me_->tracks.begin(), me_->tracks.end(),
                               [&](const Published& p) { return p.publication.sid == sid; });
        if (it == me_->tracks.end()) {
            return complete(*me_, std::move(done), Outcome(failure("no track " + sid)));
        }
        hub_->withdraw(*it, *me_);
        me_->tracks.erase(it);
        complete(*me_, std::move(done), done_outcome());
    }

    void set_muted(LocalTrack& track, bool muted) override {
        // Kept on the track even without a connection; a later publish_track() reads it from
        // there.
        track.set_muted(muted);
        std::lock_guard lock(hub_->mutex);
        if (!me_->connected) return;
        Published* published = hub_->find(*me_, track.sid());
        if (!published || published->publication.muted == muted) return;
        published->publication.muted = muted;
        if (published->fanout) {
            std::lock_guard fanout_lock(published->fanout->mutex);
            published->fanout->muted = muted;
            // Before the mute is reported: a frame from before it is not shown after it.
            for (auto& weak : published->fanout->streams)
                if (auto stream = weak.lock()) stream->set_muted(muted);
        }
        // Only a mute is sent as an event, to the muting member as well; an unmute ends with the
        // flags and streams above.
        if (!muted) return;
        for (auto& m : hub_->members(me_->room)) {
            send(*m, TrackMuted{participant(*me_), published->publication});
        }
    }

    void set_attributes(Attributes attributes, Done<std::monostate> done) override {
        std::lock_guard lock(hub_->mutex);
        if (!me_->connected)
            return complete(*me_, std::move(done), Outcome(failure("not connected")));
        if (auto error = hub_->take_failure(Operation::attributes, me_->identity)) {
            return complete(*me_, std::move(done), Outcome(failure(*error)));
        }
        // Merged, not replaced: with a=1 and b=2 set, a call with b=3 leaves a=1 and b=3. The
        // event carries the merged participant and, beside it, just the b=3 of this call.
        for (auto& [key, value] : attributes) me_->attributes[key] = value;
        for (auto& m : hub_->members(me_->room)) {
            send(*m, AttributesChanged{participant(*me_), attributes});
        }
        complete(*me_, std::move(done), done_outcome());
    }

    void publish_data(DataMessage message, Done<std::monostate> done) override {
        std::lock_guard lock(hub_->mutex);
        if (!me_->connected)
            return complete(*me_, std::move(done), Outcome(failure("not connected")));
        if (auto error = hub_->take_failure(Operation::data, me_->identity)) {
            return complete(*me_, std::move(done), Outcome(failure(*error)));
        }
        const auto& to = message.destinations;
        for (auto& m : hub_->members(me_->room)) {
            if (m == me_) continue;
            // No destinations means everyone else. In a room of u1, u2 and u3, a message from u1
            // to {"u3"} skips u2.
            if (!to.empty() && std::find(to.begin(), to.end(), m->identity) == to.end()) continue;
            send(*m, DataReceived{message.payload, message.topic, participant(*me_)});
        }
        complete(*me_, std::move(done), done_outcome());
    }

    void close(std::function<void()> done) override {
        Listener dropped;
        std::lock_guard lock(hub_->mutex);
        dropped = hub_->leave(me_, "closed");
        // Queued behind the Closed that leave() sends, and run even if the room had been left
        // before.
        me_->queue->push(std::move(done));
    }

  private:
    static Outcome done_outcome() { return tamsel_media::done(); }

    std::shared_ptr<State> hub_;
    std::shared_ptr<Member> me_;
};

}  // namespace

LoopbackHub::LoopbackHub() : state_(std::make_shared<State>()) {}

LoopbackHub::~LoopbackHub() = default;

Result<std::shared_ptr<AudioDevice>> LoopbackHub::create_audio_device() {
    return std::shared_ptr<AudioDevice>(std::make_shared<LoopbackAudio>());
}

void LoopbackHub::connect(std::string url, std::string token, ConnectOptions options,
                          Listener listener, Done<std::shared_ptr<Room>> done) {
    Listener dropped;  // let go of after the lock, as leave() asks
    auto me = std::make_shared<Member>();
    // Split at the first bar: "u1|Guest" gives identity "u1" and name "Guest". Without a bar the
    // identity stays empty and is refused below, though the attempt is still recorded.
    const auto bar = token.find('|');
    if (bar != std::string::npos) {
        me->identity = token.substr(0, bar);
        me->name = token.substr(bar + 1);
    }
    std::lock_guard lock(state_->mutex);
    state_->connections.push_back(ConnectRecord{url, me->identity, options});
    // Something must follow the scheme: "loopback:" alone is refused, "loopback:r1" leads to room
    // "r1".
    if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0) {
        return complete<std::shared_ptr<Room>>(*me, std::move(done),
                                               failure("not a loopback address"));
    }
    if (me->identity.empty()) {
        return complete<std::shared_ptr<Room>>(*me, std::move(done), failure("invalid token"));
    }
    if (auto error = state_->take_failure(Operation::connect, me->identity)) {
        return complete<std::shared_ptr<Room>>(*me, std::move(done), failure(*error));
    }
    me->room = url.substr(kScheme.size());
    me->listener = std::move(listener);

    // One identity is in a room once: the newer connection takes over.
    auto& list = state_->members(me->room);
    auto older = std::find_if(list.begin(), list.end(),
                              [&](const auto& m) { return m->identity == me->identity; });
    // The others hear the older connection leave before the newer one arrives. The older room
    // object stays with its owner but answers "not connected".
    if (older != list.end()) dropped = state_->leave(*older, "joined again elsewhere");

    std::shared_ptr<Room> room = std::make_shared<LoopbackRoom>(state_, me);
    // The room reaches its owner before any event does.
    complete<std::shared_ptr<Room>>(*me, std::move(done), std::move(room));
    // Looked up again because leave() erases a room it empties: if the older connection was alone
    // there, `list` refers to a vector that no longer exists.
    auto& members = state_->members(me->room);
    // The newcomer is not in the list yet, so it is not told of itself.
    for (auto& m : members) send(*m, ParticipantConnected{participant(*me)});
    members.push_back(me);
    // Brings the newcomer the tracks published before it came; later ones reach it through
    // publish_track(), now that it is in the list.
    for (auto& m : members) {
        if (m == me) continue;
        for (auto& track : m->tracks) state_->subscribe(track, *m, *me);
    }
}

// Waits until a matching operation takes it, so two calls make two operations fail. An empty
// identity matches anyone.
void LoopbackHub::fail(Operation operation, std::string error, std::string identity) {
    std::lock_guard lock(state_->mutex);
    state_->failures.push_back(Failure{operation, std::move(error), std::move(identity)});
}

void LoopbackHub::set_active_speakers(const std::string& room,
                                      std::vector<std::string> identities) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->rooms.find(room);
    if (it == state_->rooms.end()) return;
    std::vector<Participant> speakers;
    for (auto& identity : identities) {
        auto& list = it->second.members;
        auto m = std::find_if(list.begin(), list.end(),
                              [&](const auto& m) { return m->identity == identity; });
        // A speaker who is not in the room is still reported, with an empty name and no
        // attributes.
        speakers.push_back(m != list.end() ? participant(**m) : Participant{identity, {}, {}});
    }
    for (auto& m : it->second.members) send(*m, ActiveSpeakersChanged{speakers});
}

void LoopbackHub::disconnect(const std::string& room, const std::string& identity,
                             std::string reason) {
    Listener dropped;
    std::lock_guard lock(state_->mutex);
    auto it = state_->rooms.find(room);
    if (it == state_->rooms.end()) return;
    auto& list = it->second.members;
    auto m = std::find_if(list.begin(), list.end(),
                          [&](const auto& m) { return m->identity == identity; });
    if (m != list.end()) dropped = state_->leave(std::shared_ptr<Member>(*m), std::move(reason));
}

// Tells the publisher alone. The subscribers' streams stay open but get no more frames, and an
// unmute does not lift `failed`. The track remains published until it is withdrawn; one without a
// fanout just causes the event.
void LoopbackHub::fail_track(const std::string& room, const std::string& identity,
                             const std::string& sid, std::string error) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->rooms.find(room);
    if (it == state_->rooms.end()) return;
    for (auto& m : it->second.members) {
        if (m->identity != identity) continue;
        for (auto& track : m->tracks) {
            if (track.publication.sid != sid) continue;
            if (track.fanout) {
                std::lock_guard fanout(track.fanout->mutex);
                track.fanout->failed = true;
            }
            send(*m, TrackFailed{track.publication, error});
        }
    }
}

std::vector<LoopbackHub::ConnectRecord> LoopbackHub::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::vector<LoopbackHub::PublishRecord> LoopbackHub::publications() const {
    std::lock_guard lock(state_->mutex);
    return state_->publications;
}

// Lists identities in the order they joined; an unknown room gives an empty list and is not
// created.
std::vector<std::string> LoopbackHub::members(const std::string& room) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    auto it = state_->rooms.find(room);
    if (it == state_->rooms.end()) return out;
    for (auto& m : it->second.members) out.push_back(m->identity);
    return out;
}

}  // namespace tamsel_media::room

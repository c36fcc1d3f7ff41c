/*
 * Plays the server side of the chat protocol for tests: each connection takes one frame as
 * sign-in, gets a hello, then has its request frames decoded and answered in a loop. A
 * send_message goes through parse_send into answer, which asks the test's Decide callback for a
 * Step, stores the message unless the step rules that out, and builds reply and event from the
 * same stored record. Connections share one State behind a mutex, so a resend on a new connection
 * finds what an earlier one stored.
 */
#pragma once

// A test server that stores sent messages as a real one does: deduplicated by their client
// message id, numbered per channel, answered with the stored copy. A test decides what happens
// to each send: answered, announced by an event before or after the answer, refused, left
// unanswered, or cut off by a dropped connection at one of several points.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/msgpack_view.hpp"

namespace message_server {

using namespace std::chrono_literals;
using tamsel_testing::MsgpackBuilder;
using tamsel_testing::MsgpackValue;
using Bytes = std::vector<std::uint8_t>;
using Uuid = engine_testing::frames::Uuid;
namespace frames = engine_testing::frames;

// Puts kind in the first byte and n, high byte first, in the last four, so uuid(0xc0, 258) ends in
// 00 00 01 02. Ids of different kinds differ even for the same n.
inline Uuid uuid(std::uint8_t kind, std::uint32_t n) {
    Uuid u{};
    u[0] = kind;
    u[12] = static_cast<std::uint8_t>(n >> 24);
    u[13] = static_cast<std::uint8_t>(n >> 16);
    u[14] = static_cast<std::uint8_t>(n >> 8);
    u[15] = static_cast<std::uint8_t>(n);
    return u;
}

inline Uuid channel(std::uint32_t n) {
    return uuid(0xc0, n);
}

// Empty for a missing field, a value that is not binary, or one of another length than 16; the
// length check also keeps the copy below within u.
inline std::optional<Uuid> uuid_of(const MsgpackValue* v) {
    if (!v || v->kind != MsgpackValue::Kind::bin || v->bin.size() != 16) return std::nullopt;
    Uuid u{};
    std::copy(v->bin.begin(), v->bin.end(), u.begin());
    return u;
}

// The content of a client "req" frame: {"id": n, "req": {"op": name, "args": {…}}}.
inline std::optional<MsgpackValue> request_of(std::span<const std::uint8_t> frame) {
    auto value = tamsel_testing::read_msgpack(frame);
    if (!value) return std::nullopt;
    const auto* d = value->get("d");
    const auto* req = d ? d->get("req") : nullptr;
    if (!req) return std::nullopt;
    return *req;
}

// One send_message as the server received it.
struct Send {
    std::uint32_t request_id = 0;
    Uuid channel{};
    Uuid client_msg_id{};
    std::string text;
    std::optional<Uuid> thread_root;
    bool also_in_channel = false;
    std::vector<Uuid> files;
};

// Empty unless the frame is a send_message with channel, client_msg_id and text; serve then files
// it under other requests. A missing or malformed thread_root counts as none, and malformed file
// ids are left out of the list.
inline std::optional<Send> parse_send(std::span<const std::uint8_t> frame) {
    auto id = tamsel_testing::request_id(frame);
    auto req = request_of(frame);
    if (!id || !req) return std::nullopt;
    const auto* op = req->get("op");
    if (!op || op->str != "send_message") return std::nullopt;
    const auto* args = req->get("args");
    if (!args) return std::nullopt;
    Send s;
    s.request_id = *id;
    auto ch = uuid_of(args->get("channel"));
    auto cid = uuid_of(args->get("client_msg_id"));
    const auto* text = args->get("text");
    if (!ch || !cid || !text) return std::nullopt;
    s.channel = *ch;
    s.client_msg_id = *cid;
    s.text = text->str;
    s.thread_root = uuid_of(args->get("thread_root"));
    if (const auto* also = args->get("also_in_channel")) s.also_in_channel = also->boolean;
    if (const auto* files = args->get("files"))
        for (const auto& f : files->items)
            if (auto u = uuid_of(&f)) s.files.push_back(*u);
    return s;
}

// A message as the server stores it.
struct Stored {
    Uuid id{};
    Uuid channel{};
    std::int64_t seq = 0;
    Uuid author{};
    std::string text;
    std::optional<Uuid> thread_root;
    bool also_in_channel = false;
    Uuid client_msg_id{};
};

inline Bytes message_bytes(const Stored& m) {
    MsgpackBuilder b;
    // The count must match the pairs written below: nine that are present in each message, plus
    // thread_root for a reply. A wrong count would make the reader misjudge where this map ends.
    b.map(m.thread_root ? 10 : 9);
    b.str("id").bin(m.id).str("channel").bin(m.channel).str("seq").sint(m.seq);
    // created_at is derived from seq, so it is repeatable and rises with it within a channel: seq
    // 3 gives 1'700'000'000'003.
    b.str("author")
        .bin(m.author)
        .str("text")
        .str(m.text)
        .str("created_at")
        .sint(1'700'000'000'000 + m.seq);
    if (m.thread_root) b.str("thread_root").bin(*m.thread_root);
    b.str("reply_count").uint(0).str("client_msg_id").bin(m.client_msg_id);
    b.str("also_in_channel").boolean(m.also_in_channel);
    return b.take();
}

inline Bytes sent_reply(std::uint32_t request_id, const Stored& m) {
    return frames::res_ok(request_id, frames::response("sent", message_bytes(m)));
}

// Carries the same message bytes as sent_reply, client_msg_id included, so a client can match the
// event to its own pending copy.
inline Bytes created_event(const Stored& m) {
    MsgpackBuilder b;
    b.map(2).str("k").str("message_created").str("v").raw(message_bytes(m));
    return frames::channel_event(m.channel, m.seq, 1'700'000'000'000 + m.seq, b.bytes());
}

// A hello listing the channels, each public, newest message last_seq, nothing read.
inline Bytes hello_with(const Uuid& me, const std::vector<Uuid>& channels,
                        std::int64_t last_seq = 0) {
    MsgpackBuilder b;
    b.map(2).str("t").str("hello").str("d").map(4).str("protocol").uint(1);
    b.str("me").map(3).str("id").bin(me).str("name").str("Me").str("handle").str("me");
    b.str("users").array(0).str("channels").array(static_cast<std::uint32_t>(channels.size()));
    for (const auto& c : channels) {
        b.map(5).str("channel").map(4).str("id").bin(c).str("kind").str("public");
        b.str("name").str("general").str("topic").str("");
        b.str("last_seq").sint(last_seq).str("last_read_seq").sint(0);
        b.str("unread").uint(0).str("mentions").uint(0);
    }
    return b.take();
}

// refuse and drop_before_store leave the message unstored; the other steps store it first, so a
// resend finds it. The event steps send the event only when this very send stored the message.
enum class Step {
    reply,
    event_then_reply,
    reply_then_event,
    refuse,
    no_reply,
    drop_before_store,
    drop_after_store,
    event_then_drop,
    reply_then_drop,
};

// The server's state lives as long as any connection script that uses it.
class MessageServer {
  public:
    // Given the send and how often this client id came before; called under the server's lock.
    using Decide = std::function<Step(const Send&, int attempt)>;

    MessageServer(tamsel_testing::TestServer& server, std::vector<Uuid> channels, Decide decide)
        : state_(std::make_shared<State>()) {
        state_->channels = std::move(channels);
        state_->decide = std::move(decide);
        // The script holds its own share of the state and so may run on after this object is gone.
        // It is installed last, when channels and decide are set, since serve reads channels
        // without the lock.
        server.set_fallback([state = state_](tamsel_testing::Peer& peer) { state->serve(peer); });
    }
    // Wakes scripts still waiting to send the hello, which nothing else could release once this
    // object is gone.
    ~MessageServer() { release_hello(); }
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    // Holds the hello of every connection back until released.
    void hold_hello() {
        std::lock_guard lock(state_->mutex);
        // Only connections that have not got past the wait in serve are held, so a test calls this
        // before it starts the client.
        state_->hold = true;
    }
    void release_hello() {
        {
            std::lock_guard lock(state_->mutex);
            state_->hold = false;
        }
        state_->cv.notify_all();
    }

    std::vector<Send> received() const {
        std::lock_guard lock(state_->mutex);
        return state_->received;
    }
    std::vector<Stored> stored(const Uuid& channel) const {
        std::lock_guard lock(state_->mutex);
        std::vector<Stored> out;
        for (const auto& m : state_->stored)
            if (m.channel == channel) out.push_back(m);
        return out;
    }
    // Every request frame other than send_message, in arrival order.
    std::vector<Bytes> other_requests() const {
        std::lock_guard lock(state_->mutex);
        return state_->others;
    }

  private:
    struct State {
        std::vector<Uuid> channels;
        Decide decide;
        // Guards hold, received, stored, seqs and others, and is held while decide runs, so a
        // callback with state of its own, such as a random generator, is not called by two
        // connections at once.
        std::mutex mutex;
        std::condition_variable cv;
        bool hold = false;
        std::vector<Send> received;
        std::vector<Stored> stored;
        std::map<Uuid, std::int64_t> seqs;
        std::vector<Bytes> others;

        void serve(tamsel_testing::Peer& peer) {
            if (!peer.next_frame()) return;  // auth
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return !hold; });
            }
            peer.send_binary(hello_with(engine_testing::kMe, channels));
            while (auto frame = peer.next_frame(30s)) {
                auto tag = tamsel_testing::frame_tag(*frame);
                if (tag == "ping") peer.send_binary(frames::pong(1));
                if (tag != "req") continue;
                auto send = parse_send(*frame);
                if (!send) {
                    {
                        std::lock_guard lock(mutex);
                        others.push_back(*frame);
                    }
                    // A generic success keeps the client's other calls from waiting; a frame
                    // without a readable id can't be answered.
                    if (auto id = tamsel_testing::request_id(*frame))
                        peer.send_binary(frames::res_ok(*id, frames::done()));
                    continue;
                }
                if (!answer(peer, *send)) return;
            }
        }

        // False once the connection is dropped.
        bool answer(tamsel_testing::Peer& peer, const Send& send) {
            Step step;
            std::optional<Stored> fresh;
            Stored copy;
            {
                std::lock_guard lock(mutex);
                int attempt = 0;
                // Counted before this send is added, so the first try is attempt 0 and the first
                // resend attempt 1.
                for (const auto& r : received)
                    if (r.client_msg_id == send.client_msg_id) ++attempt;
                received.push_back(send);
                step = decide(send, attempt);
                if (step == Step::refuse) {
                    peer.send_binary(
                        frames::res_err(send.request_id, frames::rpc_error("forbidden", "no")));
                    return true;
                }
                if (step != Step::drop_before_store) copy = store(send, fresh);
            }
            // A message stored before is answered with its stored copy and announced no more.
            auto announce = [&] {
                if (fresh) peer.send_binary(created_event(*fresh));
            };
            switch (step) {
                case Step::reply:
                    peer.send_binary(sent_reply(send.request_id, copy));
                    break;
                case Step::event_then_reply:
                    announce();
                    peer.send_binary(sent_reply(send.request_id, copy));
                    break;
                case Step::reply_then_event:
                    peer.send_binary(sent_reply(send.request_id, copy));
                    announce();
                    break;
                case Step::no_reply:
                // refuse has already returned above. no_reply has stored the message, so a later
                // resend can be answered with the same copy.
                case Step::refuse:
                    break;
                case Step::event_then_drop:
                    announce();
                    [[fallthrough]];
                case Step::drop_before_store:
                case Step::drop_after_store:
                    peer.reset();
                    return false;
                case Step::reply_then_drop:
                    peer.send_binary(sent_reply(send.request_id, copy));
                    peer.reset();
                    return false;
            }
            return true;
        }

        // Called with the mutex held. Sets fresh only when the message is new: after a
        // drop_after_store, the resend gets the copy with its first seq and fresh stays empty, so
        // the message is neither numbered again nor announced.
        Stored store(const Send& send, std::optional<Stored>& fresh) {
            for (const auto& m : stored)
                if (m.client_msg_id == send.client_msg_id) return m;
            Stored m;
            // Nothing is ever removed from stored, so its size gives an unused id.
            m.id = uuid(0x5e, static_cast<std::uint32_t>(stored.size() + 1));
            m.channel = send.channel;
            // A new channel's entry starts at 0, so its first message gets seq 1.
            m.seq = ++seqs[send.channel];
            m.author = engine_testing::kMe;
            m.text = send.text;
            m.thread_root = send.thread_root;
            m.also_in_channel = send.also_in_channel;
            m.client_msg_id = send.client_msg_id;
            stored.push_back(m);
            fresh = m;
            return m;
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace message_server

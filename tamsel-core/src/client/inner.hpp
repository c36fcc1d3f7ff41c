#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cache.hpp"
#include "file_pool.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/cache/outbox.hpp"
#include "tamsel_core/cache/writer.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_core/runtime.hpp"
#include "tamsel_core/store/snapshot_encoder.hpp"
#include "tamsel_core/sync.hpp"
#include "tamsel_core/transport.hpp"
#include "tamsel_proto/client_frame.hpp"
#include "tamsel_proto/server_frame.hpp"

namespace tamsel_core::client {

// The log target of the engine's connection, sending and synchronisation.
inline constexpr std::string_view kTarget = "tamsel_core::client";

using Reply = tamsel_proto::RpcResult;

// The requests of one connection that wait for their replies, by request id.
struct Pending {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, sync::ReplySender<Reply>> slots;
};

// The sending side of the live connection.
struct Link {
    sync::FrameSender frames;
    std::shared_ptr<Pending> pending;
};

// A request whose frame is already on the connection's queue: requests sent one after the other
// leave in that order, whichever tasks await their replies. Dropped before its reply, it takes its
// slot out of the pending map.
class SentRequest {
  public:
    SentRequest() = default;
    SentRequest(SentRequest&& other) noexcept;
    SentRequest& operator=(SentRequest&&) = delete;
    ~SentRequest();

  private:
    friend SentRequest send_request(const Client& client, tamsel_proto::rpc::Request request);
    friend boost::asio::awaitable<Outcome<tamsel_proto::rpc::Response>> reply_to(Client client,
                                                                                 SentRequest sent);

    std::uint32_t id_ = 0;
    std::weak_ptr<Pending> pending_;
    std::optional<sync::ReplyReceiver<Reply>> receiver_;
    // Why the frame could not be queued.
    std::optional<ClientError> error_;
};

// Queues the request's frame at once, on the caller's thread; NotConnected comes with the reply.
SentRequest send_request(const Client& client, tamsel_proto::rpc::Request request);
// The reply to a sent request, within the request time-out; Client::request is the two in one.
boost::asio::awaitable<Outcome<tamsel_proto::rpc::Response>> reply_to(Client client,
                                                                      SentRequest sent);

// The send arguments of one message the server has not confirmed, kept under its client id.
struct Outgoing {
    tamsel_proto::ids::ChannelId channel;
    std::optional<tamsel_proto::ids::MessageId> thread_root;
    std::string text;  // exactly as the user wrote it
    bool also_in_channel = false;
    std::vector<tamsel_proto::model::FileInfo> files;  // only their ids are sent
};

// The messages already announced, newest last: a catch-up hands over events that arrived
// before, and a message is announced once.
struct Noticed {
    static constexpr std::size_t kKept = 1024;
    std::mutex mutex;
    std::deque<tamsel_proto::ids::MessageId> order;
    std::unordered_set<tamsel_proto::ids::MessageId> ids;
    // True the first time a message is seen.
    bool first(const tamsel_proto::ids::MessageId& id) {
        std::lock_guard lock(mutex);
        if (!ids.insert(id).second) return false;
        order.push_back(id);
        if (order.size() > kKept) {
            ids.erase(order.front());
            order.pop_front();
        }
        return true;
    }
};

// When the last pong arrived.
struct LastPong {
    std::mutex mutex;
    std::chrono::steady_clock::time_point at;
};

struct Inner {
    std::string server;
    std::string token;
    Options options;
    std::filesystem::path files_dir;
    // Without a cache the files folder is the engine's alone: it goes with the engine, after
    // everything below that could still write to it.
    struct OwnFiles {
        std::filesystem::path dir;
        OwnFiles() = default;
        OwnFiles(const OwnFiles&) = delete;
        OwnFiles& operator=(const OwnFiles&) = delete;
        ~OwnFiles() {
            std::error_code ignored;
            if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        }
    } own_files;
    Runtime runtime;
    sync::RwLock<store::Store> store;

    std::mutex listeners_mutex;
    std::vector<ChangeListener> change_listeners;
    std::vector<NoticeListener> notice_listeners;
    Noticed noticed;

    std::mutex link_mutex;
    std::optional<Link> link;

    // Queued, in flight or refused; only a confirmation removes an entry.
    std::mutex outgoing_mutex;
    std::unordered_map<tamsel_proto::ids::ClientMsgId, Outgoing> outgoing;

    // The highest read position marked per channel since the last flush. Held while the marks
    // taken out are queued, so that a request queued under it after them leaves after them.
    std::mutex read_marks_mutex;
    std::unordered_map<tamsel_proto::ids::ChannelId, std::int64_t> read_marks;
    std::atomic<bool> marks_pending{false};

    sync::NotifyOne outbox_wake;
    sync::NotifyAll online;
    sync::NotifyOne reconnect;

    std::optional<std::filesystem::path> cache_path;
    // The one way to the cache database; none without a cache path.
    std::unique_ptr<cache::Writer> cache_writer;
    // Writes the cache when the store has changed; none without a cache path.
    CacheThread cache_thread;
    // Held through each write of the cache; around saved_outbox.
    std::mutex cache_mutex;
    // The unsent messages as the database last took them.
    cache::Outbox saved_outbox;
    // What the last snapshot encoded, so the next copies only what changed; under cache_mutex.
    store::SnapshotEncoder snapshot_encoder;
    // The cached windows still encoded, from a start with Options::windows_later until
    // restore_windows takes them; under later_mutex.
    std::mutex later_mutex;
    cache::LaterWindows later_windows;
    // Set until the cached windows are in the Store: a snapshot written meanwhile would lack them.
    std::atomic<bool> windows_pending{false};
    std::atomic<std::uint32_t> next_request_id{1};
    mutable std::mutex status_mutex;
    std::uint8_t status = kConnecting;
    std::atomic<bool> sync_pending{false};
    // Replacing page loads under way, by channel; taken after the Store's lock when both are.
    std::mutex loads_mutex;
    std::unordered_map<tamsel_proto::ids::ChannelId, std::uint32_t> replacing_loads;
    std::atomic<bool> shutdown{false};
    std::atomic<bool> dirty{false};
    std::atomic<bool> cache_off{false};
    // The HTTP client of the file transfers, made by the first of them and shared.
    std::once_flag web_once;
    std::optional<transport::HttpClient> web_client;
    // Reads and writes of the files folder; stopped by shutdown.
    FilePool file_pool;

    std::chrono::steady_clock::time_point steady_now() const { return options.clock->steady_now(); }
    std::int64_t wall_ms() const {
        auto ms = options.clock->now_ms();
        return ms < 0 ? 0 : ms;
    }
};

// The one way to start an engine task from anywhere: unless the engine stops, the task runs on
// its runtime. A refused task is destroyed at once, with everything it holds, and logged at
// debug level under `what`; false then.
bool spawn(const Client& client, boost::asio::awaitable<void> task, std::string_view what);
// Runs `work` on the engine's runtime unless the engine stops; for wake-ups given from threads
// outside the runtime, which must not touch it while it shuts down.
void on_runtime(const Client& client, std::function<void(Inner&)> work);

// Sets the byte and emits a status change when it changed; no wake-ups.
void store_status(const Client& client, std::uint8_t status);

// Delivers a notice to every notice listener, outside every engine lock.
void deliver(const Client& client, const Notice& notice);

// The changes that one Store mutation calls for, each once, in the order found.
struct Changes {
    std::vector<Change> list;
    void add(Change change);
};
// The windows and threads a Store holds, to tell afterwards which of them went.
struct Traces {
    std::vector<tamsel_proto::ids::ChannelId> windows;
    std::vector<tamsel_proto::ids::MessageId> threads;
    static Traces of(const store::Store& s);
    // Adds a change for every window and thread that the Store no longer holds.
    void vanished(const store::Store& s, Changes& out) const;
};
void emit_all(const Client& client, const Changes& changes);
// The thread that a channel event touches: its root, or the message's own id.
std::optional<tamsel_proto::ids::MessageId> thread_of(const tamsel_proto::model::Event& event);
std::optional<tamsel_proto::ids::MessageId> thread_of(const store::EventOrFailure& event);
// What applying the user event changes (without what vanishes with it).
void user_changes(const tamsel_proto::model::UserEvent& event, Changes& out);
// The changes of the buffered user events that follow `seq` without a gap: they are applied
// together with the event at `seq`.
void drained_user_changes(const store::Store& s, std::int64_t seq, Changes& out);

// Replaces the workspace by the server's snapshot and emits what changed.
void apply_hello(const Client& client, tamsel_proto::model::Hello hello);

// The connection tasks.
boost::asio::awaitable<void> supervise(Client client);
boost::asio::awaitable<tamsel_proto::Result<std::monostate, std::string>> run_connection(
    const Client& client, std::uint32_t& attempt);
// The debug form of a request's whole outcome: Ok(…) with the reply or Err(…) with the error.
std::string debug_outcome(const Outcome<tamsel_proto::rpc::Response>& outcome);

// Runs Client::load_replace as a task of its own on the engine's runtime.
void spawn_load_replace(const Client& client, const tamsel_proto::ids::ChannelId& channel,
                        tamsel_proto::rpc::Anchor anchor);

void handle_frame(const Client& client, tamsel_proto::ServerFrame frame,
                  const std::shared_ptr<Pending>& pending, LastPong& last_pong);
// Handles the frames in order as handle_frame does, with each run of channel events applied
// under one hold of the Store's lock and its changes emitted once. Takes the frames' contents.
void handle_frames(const Client& client, std::vector<tamsel_proto::ServerFrame>& frames,
                   const std::shared_ptr<Pending>& pending, LastPong& last_pong);

// Sends the queued messages one at a time, for as long as the runtime runs.
boost::asio::awaitable<void> run_outbox(Client client);
// What of the outbox is not confirmed yet: the queue front first, and every kept message.
cache::Outbox outbox_for_cache(const Client& client);
// Puts saved messages back as send_inner shows and queues them, without emitting.
void restore_outbox(const Client& client, cache::Outbox outbox);
// Queues the messages kept at a sign-out that the server chose (cache::kept_outbox_path) behind
// those of the cache, under their own client ids; the file goes once the cache holds them.
void restore_kept_outbox(const Client& client);
// Sends a user action's request on a task of its own. On an error the task logs `failure` at
// warning level under `target`, with the error's text in the field `err`, then runs `undo`.
// Both texts must outlive the task.
using Undo = std::function<void(const Client&)>;
// Queues the read marks still waiting for the channels (taking them out), then the request, so
// that one connection's requests, taken in the order they come, put the positions first; then
// awaits their replies on a task of its own. A failure of the request is logged as for
// spawn_action, one of a mark at debug level.
void spawn_after_marks(const Client& client,
                       const std::vector<tamsel_proto::ids::ChannelId>& channels,
                       tamsel_proto::rpc::Request request, std::string_view target,
                       std::string_view failure);
void spawn_action(const Client& client, tamsel_proto::rpc::Request request, std::string_view target,
                  std::string_view failure, Undo undo = {});

}  // namespace tamsel_core::client

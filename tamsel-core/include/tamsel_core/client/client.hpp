#pragma once

// The engine of one signed-in account, reached through one cheap, thread-safe handle.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/client/change.hpp"
#include "tamsel_core/options.hpp"
#include "tamsel_core/rw_lock.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/result.hpp"
#include "tamsel_proto/rpc/error.hpp"
#include "tamsel_proto/rpc/request.hpp"
#include "tamsel_proto/rpc/response.hpp"

namespace tamsel_core::client {

// The error of every engine call.
struct ClientError {
    enum class Kind : std::uint8_t { NotConnected, Timeout, Rpc, Transfer };

    Kind kind = Kind::NotConnected;
    std::optional<tamsel_proto::rpc::RpcError> rpc;  // Rpc
    std::string text;                                // Transfer

    static ClientError not_connected() { return {Kind::NotConnected, std::nullopt, {}}; }
    static ClientError timeout() { return {Kind::Timeout, std::nullopt, {}}; }
    // Taken by reference, so that the server's error moves straight into its place.
    static ClientError from_rpc(tamsel_proto::rpc::RpcError&& e) {
        return {Kind::Rpc, std::move(e), {}};
    }
    static ClientError transfer(std::string t) {
        return {Kind::Transfer, std::nullopt, std::move(t)};
    }

    // "not connected", "timed out", the server's text, "transfer failed: …"
    std::string display() const;
    // NotConnected, Timeout, Rpc(…), Transfer("…")
    std::string debug() const;
};

template <class T>
using Outcome = tamsel_proto::Result<T, ClientError>;

// Connection status byte.
inline constexpr std::uint8_t kConnecting = 0;
inline constexpr std::uint8_t kConnected = 1;
inline constexpr std::uint8_t kDisconnected = 2;
inline constexpr std::uint8_t kSignedOut = 3;

using ChangeListener = std::shared_ptr<const std::function<void(Change)>>;
using NoticeListener = std::shared_ptr<const std::function<void(Notice)>>;

struct Inner;

// Stops an upload from any thread. The upload looks at it before each piece it sends and then
// fails with Transfer("cancelled"); copies share one flag.
class UploadCancel {
  public:
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// What a sign-out does with the messages the server has not taken yet.
enum class Unsent : std::uint8_t {
    Remove,  // the person chose to sign out: nothing of the account stays
    Keep,    // the server ended the session: they are sent after the next sign-in
};

// The cache of an account read and restored on a thread of its own, for a start that has other
// work to do meanwhile (see read_cache_ahead).
struct RestoredCache {
    store::Store store;
    cache::LaterWindows windows;
};
struct CacheAhead {
    std::filesystem::path path;
    std::future<std::optional<RestoredCache>> restored;
};
// Begins the read of what Client::start_with_cache with Options::windows_later restores from the
// cache at `path`: everything but the message windows.
CacheAhead read_cache_ahead(std::filesystem::path path);

class Client {
  public:
    // Blocks until the engine's runtime runs and the cached workspace, if any, is in the
    // Store (its message windows too, unless Options::windows_later); then supervision keeps it
    // connected. With Options::windows_later, a read begun ahead of the same cache is waited for
    // and taken instead of reading the file here.
    static Client start_with_cache(std::string server, std::string token,
                                   std::optional<std::filesystem::path> cache_path,
                                   Options options = {},
                                   std::optional<CacheAhead> ahead = std::nullopt);

    // After a start with Options::windows_later: decodes the cached message windows on the
    // engine's runtime and puts them in the Store, then emits a channel change for each window a
    // view may show and loads the windows opened meanwhile that the cache did not hold. Until
    // then the cache keeps its snapshot as it was and only the unsent messages are written.
    // Does nothing at any other time.
    void restore_windows() const;

    void on_change(ChangeListener listener) const;
    // The listener, found by its pointer, is dropped; nothing happens when it was never added.
    void off_change(const ChangeListener& listener) const;
    void on_notice(NoticeListener listener) const;
    // Marks the cache for a rewrite, unless the change is of what it never holds, and
    // delivers the change to every listener on the calling thread.
    void emit(Change change) const;
    void set_state(std::uint8_t status) const;
    std::uint8_t status() const;

    // Shared access to the Store while the guard lives; do not take the store lock again
    // before dropping it.
    sync::RwLock<store::Store>::ReadGuard store() const;

    // Stops the engine for good: the connection and every engine task end, and, called from a
    // thread of the caller's, the engine's threads have ended when it returns. The Store stays
    // readable and requests fail with NotConnected. Writes the cache once more, unless it is off.
    void shutdown() const;

    // One request and its reply; awaitable on any executor.
    boost::asio::awaitable<Outcome<tamsel_proto::rpc::Response>> request(
        tamsel_proto::rpc::Request request) const;

    // Shows the message at once as pending and queues it; the outbox sends it when it can.
    // A thread reply shows only while its thread is open.
    tamsel_proto::ids::ClientMsgId send_inner(
        const tamsel_proto::ids::ChannelId& channel, std::string text,
        const std::optional<tamsel_proto::ids::MessageId>& thread_root, bool also_in_channel,
        std::vector<tamsel_proto::model::FileInfo> files) const;
    // Queues a refused message again, behind everything queued before.
    void retry(const tamsel_proto::ids::ChannelId& channel,
               const tamsel_proto::ids::ClientMsgId& id) const;

    // Moves the channel's read position forward at once; the server hears of it shortly after,
    // one request per channel for all marks made meanwhile.
    void mark_read(const tamsel_proto::ids::ChannelId& channel, std::int64_t seq) const;
    // These two leave the Store to the server's answering event.
    void mark_unread(const tamsel_proto::ids::ChannelId& channel, std::int64_t seq) const;
    void mark_thread_read(const tamsel_proto::ids::ChannelId& channel,
                          const tamsel_proto::ids::MessageId& root, std::int64_t seq) const;

    // Tells the server the user types in a channel; nothing without a connection.
    void typing(const tamsel_proto::ids::ChannelId& channel) const;

    // Asks for everything after the applied positions, merging requests made close together.
    void schedule_sync() const;

    // Message windows. Each decides under the Store's lock on the caller's thread and starts
    // at most one load on the engine's runtime; only the loads emit, after merging.
    void open_channel(const tamsel_proto::ids::ChannelId& channel) const;
    // No view shows the channel any more: its window shrinks to what the cache keeps (or to
    // nothing when it is not at the live end) and a later open_channel pages or loads again.
    void close_channel(const tamsel_proto::ids::ChannelId& channel) const;
    void jump_to(const tamsel_proto::ids::ChannelId& channel, std::int64_t seq) const;
    void jump_to_latest(const tamsel_proto::ids::ChannelId& channel) const;
    void load_older(const tamsel_proto::ids::ChannelId& channel) const;
    void load_newer(const tamsel_proto::ids::ChannelId& channel) const;
    // Fetches a page and makes it the window's content, repeating the request across
    // connection failures until the server answers.
    boost::asio::awaitable<void> load_replace(tamsel_proto::ids::ChannelId channel,
                                              tamsel_proto::rpc::Anchor anchor) const;
    // Starts one attempt at the page before or after a seq and merges it at that edge.
    void load_edge(tamsel_proto::ids::ChannelId channel, tamsel_proto::rpc::Anchor anchor,
                   store::PageEdge edge) const;

    // Threads: kept in the Store while open, loaded once on opening.
    void open_thread(const tamsel_proto::ids::ChannelId& channel,
                     const tamsel_proto::ids::MessageId& root) const;
    void close_thread(const tamsel_proto::ids::MessageId& root) const;
    boost::asio::awaitable<void> load_thread(tamsel_proto::ids::ChannelId channel,
                                             tamsel_proto::ids::MessageId root,
                                             std::optional<std::int64_t> after_seq) const;
    // Files on the server, reached over HTTP with the account token (client/files.cpp). The
    // transfers run on the engine's runtime and may be awaited on any executor; one cut off by
    // shutdown fails with Transfer.
    // The file's bytes, or a thumbnail's; from the files folder when fetched before.
    boost::asio::awaitable<Outcome<std::vector<std::uint8_t>>> fetch_file(
        tamsel_proto::ids::FileId id, std::optional<std::uint32_t> size) const;
    // A copy under the file's own (made safe) name that other programs can open.
    boost::asio::awaitable<Outcome<std::filesystem::path>> open_file(
        tamsel_proto::model::FileInfo file) const;
    // Sends the bytes; `progress` learns the running total after each 64 KiB piece.
    boost::asio::awaitable<Outcome<tamsel_proto::model::FileInfo>> upload(
        std::string name, std::string mime, std::vector<std::uint8_t> data,
        std::function<void(std::uint64_t)> progress, UploadCancel cancel = {}) const;
    // Sends the regular file at `path` (links followed) straight from disk, 64 KiB at a time,
    // with the length it has when opened; a file that cannot be opened, is no regular file or
    // changes its size while it is sent fails with Transfer.
    boost::asio::awaitable<Outcome<tamsel_proto::model::FileInfo>> upload_file(
        std::filesystem::path path, std::string name, std::string mime,
        std::function<void(std::uint64_t)> progress, UploadCancel cancel = {}) const;
    // The authenticated GET of a server path such as "/api/files/<id>".
    boost::asio::awaitable<Outcome<std::vector<std::uint8_t>>> get(std::string path) const;

    // Ends the account on this machine: switches the cache off, tells the server (waiting at most
    // `Options::logout_timeout`, whatever it answers), shuts the engine down, then deletes the
    // cache database and the files folder. With `Unsent::Keep` the messages not yet sent are
    // kept first in a file of their own beside the database (cache::kept_outbox_path), and the
    // next engine started on the same cache path queues them again; with `Unsent::Remove` such a
    // file goes too. Await it on an executor of the caller's, never on the engine's own.
    boost::asio::awaitable<void> sign_out(Unsent unsent = Unsent::Remove) const;

    // The user's actions on channels and messages. Each changes the Store at once, emits, and
    // sends its one request on a task of its own; callable from any thread, never failing. When
    // the request fails the notification level, the pin and the reaction are put back; the
    // other actions leave the Store to the server's events.
    void set_notify(const tamsel_proto::ids::ChannelId& channel,
                    tamsel_proto::model::NotifyLevel level, bool muted) const;
    // The same, awaited: the choice is in the Store at once, put back when the server refuses
    // it, and the refusal is the answer.
    boost::asio::awaitable<Outcome<std::monostate>> change_notify(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::model::NotifyLevel level,
        bool muted) const;
    void pin(const tamsel_proto::ids::ChannelId& channel,
             const tamsel_proto::ids::MessageId& message, bool pin) const;
    void toggle_reaction(const tamsel_proto::ids::ChannelId& channel,
                         const tamsel_proto::ids::MessageId& message,
                         const std::string& emoji) const;
    // Nothing happens for an unchanged text, nor for a blank text with no draft stored; a
    // blank text removes the draft. The text is kept and sent exactly as given.
    void save_draft(const tamsel_proto::ids::ChannelId& channel,
                    const std::optional<tamsel_proto::ids::MessageId>& thread_root,
                    std::string text) const;
    // Items marked done are also marked read, and move the read marker up to their message.
    void update_inbox(std::vector<std::string> keys, std::optional<bool> read,
                      std::optional<bool> done) const;
    void complete_saved(const tamsel_proto::ids::MessageId& message, bool done) const;
    void unsave(const tamsel_proto::ids::MessageId& message) const;
    // Clears the incoming ring, whichever channel it rings for.
    void decline_call(const tamsel_proto::ids::ChannelId& channel) const;
    // Puts state that a request returned into the Store, outside the user stream's sequence.
    void apply_own(tamsel_proto::model::UserEvent event) const;
    // The state of a channel the user joined, from a "channel" reply.
    Outcome<tamsel_proto::model::ChannelState> joined(tamsel_proto::rpc::Response reply) const;

    // Calls answered by one request each, awaitable on any executor with timers. A reply of
    // another kind than the call expects fails with the server-error kind and leaves the Store
    // as it was.
    boost::asio::awaitable<Outcome<tamsel_proto::model::User>> profile_request(
        tamsel_proto::rpc::Request request) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::User>> set_status(
        std::string emoji, std::string text, std::optional<std::int64_t> until) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::User>> pause_notifications(
        std::optional<std::int64_t> until) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::User>> set_dnd_schedule(
        std::optional<tamsel_proto::model::DndSchedule> schedule) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::User>> set_time_zone(
        std::string time_zone) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::User>> update_profile(
        std::optional<std::string> name, std::optional<std::string> status_text) const;

    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::model::Message>>> list_pins(
        tamsel_proto::ids::ChannelId channel) const;
    boost::asio::awaitable<Outcome<std::monostate>> add_bookmark(
        tamsel_proto::ids::ChannelId channel, std::string url, std::string title) const;
    boost::asio::awaitable<Outcome<std::monostate>> update_bookmark(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::ids::BookmarkId id, std::string url,
        std::string title) const;
    boost::asio::awaitable<Outcome<std::monostate>> remove_bookmark(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::ids::BookmarkId id) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::CustomEmoji>> add_emoji(
        std::string name, tamsel_proto::ids::FileId file) const;
    // A new group has no id.
    boost::asio::awaitable<Outcome<tamsel_proto::model::UserGroup>> save_group(
        std::optional<tamsel_proto::ids::GroupId> id, std::string handle, std::string name,
        std::string description, std::vector<tamsel_proto::ids::UserId> members) const;
    boost::asio::awaitable<Outcome<std::monostate>> delete_group(
        tamsel_proto::ids::GroupId id) const;
    boost::asio::awaitable<Outcome<std::monostate>> remove_preview(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::ids::MessageId message,
        std::string url) const;

    // The open inbox's items that the Store does not hold yet are added to it; a stored item
    // stays as it is.
    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::model::InboxItem>>> list_inbox(
        bool done, std::optional<std::int64_t> before) const;
    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::model::SavedItem>>> list_saved(
        bool done) const;
    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::model::ThreadSummary>>> list_threads(
        std::optional<std::int64_t> before) const;
    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::model::Message>>> list_sent(
        std::optional<std::int64_t> before) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::SavedItem>> save_for_later(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::ids::MessageId message,
        std::optional<std::int64_t> remind_at) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::SavedItem>> set_reminder(
        tamsel_proto::ids::MessageId message, std::optional<std::int64_t> remind_at) const;

    // utc_offset: the caller's offset from UTC in minutes.
    boost::asio::awaitable<Outcome<tamsel_proto::rpc::SearchResults>> search(
        std::string query, tamsel_proto::rpc::SearchScope scope, tamsel_proto::rpc::SearchSort sort,
        std::uint32_t offset, std::uint16_t limit, std::int32_t utc_offset) const;

    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::model::Channel>>> browse_channels()
        const;
    boost::asio::awaitable<Outcome<std::vector<tamsel_proto::rpc::Member>>> list_members(
        tamsel_proto::ids::ChannelId channel) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::ChannelState>> join_channel(
        tamsel_proto::ids::ChannelId channel) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::ChannelState>> open_conversation(
        std::vector<tamsel_proto::ids::UserId> users) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::ChannelState>> create_channel(
        std::string name, std::string topic, bool is_private,
        std::vector<tamsel_proto::ids::UserId> members) const;
    boost::asio::awaitable<Outcome<std::monostate>> add_members(
        tamsel_proto::ids::ChannelId channel, std::vector<tamsel_proto::ids::UserId> users) const;
    boost::asio::awaitable<Outcome<std::monostate>> update_channel(
        tamsel_proto::ids::ChannelId channel, std::optional<std::string> name,
        std::optional<std::string> topic) const;
    // Forgets the channel once the server answered.
    boost::asio::awaitable<Outcome<std::monostate>> leave_channel(
        tamsel_proto::ids::ChannelId channel) const;
    boost::asio::awaitable<Outcome<tamsel_proto::model::Message>> edit_message(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::ids::MessageId id,
        std::string text) const;
    boost::asio::awaitable<Outcome<std::monostate>> delete_message(
        tamsel_proto::ids::ChannelId channel, tamsel_proto::ids::MessageId id) const;
    // The invitation dialog asks for 14 days and 50 uses.
    boost::asio::awaitable<Outcome<tamsel_proto::rpc::Invite>> create_invite(
        std::optional<std::string> email, tamsel_proto::model::Role role, std::uint16_t days,
        std::uint16_t max_uses) const;

    // Returns once the connection is up; at once while it is.
    boost::asio::awaitable<void> wait_online() const;

    // The server base URL the engine was started with.
    const std::string& server() const;
    // The cache database; none for an engine without a cache.
    const std::optional<std::filesystem::path>& cache_path() const;
    // The folder of the account's downloaded files.
    const std::filesystem::path& files_dir() const;
    // Runs the task on the engine's runtime; false, dropping it, once the engine has stopped.
    bool launch(boost::asio::awaitable<void> task) const;

    const std::shared_ptr<Inner>& inner() const { return inner_; }

  private:
    // The cache thread holds the engine weakly and takes a handle for each write.
    friend void spawn_cache_writer(const Client& client);
    explicit Client(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

// Client::off_change for whoever holds the engine only weakly.
void off_change(Inner& inner, const ChangeListener& listener);

namespace inbox {
// Logs "unexpected response" and gives the server-error kind.
ClientError unexpected(tamsel_proto::rpc::Response response);
}  // namespace inbox
namespace actions {
ClientError unexpected(tamsel_proto::rpc::Response response);
}  // namespace actions

}  // namespace tamsel_core::client

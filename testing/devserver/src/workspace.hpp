#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model.hpp"
#include "outbound.hpp"

namespace tamsel_devserver {

// One authenticated WebSocket connection.
struct Session {
    std::uint64_t id = 0;
    Uuid user{};
    std::string token;
    std::shared_ptr<Outbound> out = std::make_shared<Outbound>();
};

// The whole in-memory workspace behind one mutex. Every member below `mutex` is read and
// written with it held; the functions expect it held.
class Workspace {
  public:
    // Stored events kept per stream for catching up; older ones count as pruned.
    static constexpr std::size_t kLogLimit = 5000;

    explicit Workspace(std::function<std::int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

    std::mutex mutex;

    std::string name = "Tamsel Dev";
    std::string base_url;  // "http://127.0.0.1:<port>", once listening
    std::vector<Uuid> user_order;
    std::unordered_map<Uuid, User, UuidHash> users;
    std::unordered_map<std::string, Uuid> by_email;
    std::unordered_set<std::string> handles;
    std::unordered_map<std::string, Uuid> tokens;  // token → user
    // No one is here yet: the first person sets the workspace up.
    bool needs_setup = false;
    // Passwords by user; the seeded people share one.
    std::unordered_map<Uuid, std::shared_ptr<const Credential>, UuidHash> credentials;
    std::vector<Uuid> channel_order;
    std::unordered_map<Uuid, Channel, UuidHash> channels;
    std::unordered_map<Uuid, Message, UuidHash> messages;
    std::unordered_map<Uuid, StoredFile, UuidHash> files;
    std::vector<CustomEmoji> emoji;
    std::vector<UserGroup> groups;  // in creation order
    std::vector<Invite> invites;
    std::unordered_map<Uuid, Personal, UuidHash> personal;
    std::uint64_t people_version = 1;
    std::unordered_map<Uuid, std::vector<std::shared_ptr<Session>>, UuidHash> sessions;
    // (author, client message id) → the stored message, so that a send repeated after a lost
    // reply stores the message once.
    std::map<std::pair<Uuid, Uuid>, Uuid> sent_by_client_id;
    // The running huddles, by channel; only with a media server.
    std::unordered_map<Uuid, Huddle, UuidHash> calls;

    std::int64_t now() const { return now_ms_(); }

    User* user(const Uuid& id);
    Channel* channel(const Uuid& id);
    Message* message(const Uuid& id);
    Personal& own(const Uuid& user) { return personal[user]; }
    UserGroup* group(const Uuid& id);

    // A new user with a handle of its own; the e-mail address is taken in lower case.
    User& add_user(const Uuid& id, std::string email, std::string name);
    void add_member(Channel& channel, const Uuid& user, bool owner = false);

    // Stores and numbers a message, updates its thread and the inbox of those it concerns, and
    // pushes it to the members. The message's seq, created_at and channel are filled in here.
    Message& post(Message message);

    // The next number of a channel's stream; the event that takes it must follow at once.
    static std::int64_t next_seq(StreamLog& log) { return ++log.seq; }
    // Stores the event under `seq` and sends it to every connection of the channel's members.
    void publish_channel(Channel& channel, std::int64_t seq, std::string_view kind,
                         const Bytes& payload);
    // Numbers, stores and sends an event of the user's own stream.
    void publish_user(const Uuid& user, std::string_view kind, const Bytes& payload);
    // An ephemeral push to the given users' connections, `except` one session.
    void push_ephemeral(const std::vector<Uuid>& users, const Bytes& payload,
                        const Session* except = nullptr);
    // An ephemeral push to every connection but `except`.
    void push_ephemeral_all(const Bytes& payload, const Session* except = nullptr);

    void deliver(const Uuid& user, const Bytes& frame, const Session* except = nullptr);
    // The first connection of a person and the end of the last one are pushed as presence.
    void add_session(std::shared_ptr<Session> session);
    void remove_session(const Session& session);
    // Revokes the token and closes its connections.
    void revoke(const std::string& token);
    // Revokes every token of the user.
    void revoke_all(const Uuid& user);

    // Counters of the channel state for one member.
    std::uint32_t unread(const Channel& channel, const Uuid& user) const;
    std::uint32_t mentions(const Channel& channel, const Uuid& user) const;
    std::uint32_t pin_count(const Channel& channel) const;
    // By name, by a broadcast or by a group the user belongs to.
    bool mentions_user(const std::string& text, const Uuid& user) const;
    static bool mentions_all(const std::string& text);

    // Adds or refreshes an inbox item and pushes it to its user.
    void upsert_inbox(const Uuid& user, InboxItem item);

  private:
    void remember(StreamLog& log, std::int64_t seq, Bytes content);

    std::function<std::int64_t()> now_ms_;
};

// The draft key of a conversation or thread.
std::string draft_key(const Uuid& channel, const std::optional<Uuid>& thread_root);

// A short lower-case handle from a name or address part: letters and digits, dots and dashes.
std::string handle_from(std::string_view text);

}  // namespace tamsel_devserver

#pragma once

// The workspace as the development server holds it: plain records, kept in memory only.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "uuid.hpp"

namespace tamsel_devserver {

using Bytes = std::vector<std::uint8_t>;

enum class Role : std::uint8_t { admin, member, guest };
enum class ChannelKind : std::uint8_t { public_channel, private_channel, dm, group };
enum class NotifyLevel : std::uint8_t { everything, mentions, nothing };
enum class InboxKind : std::uint8_t { direct, thread, mention, reminder };

// Recurring quiet hours: minutes after local midnight and a weekday mask, bit 0 Monday.
struct DndSchedule {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint8_t days = 0;
};

struct User {
    Uuid id{};
    std::string email;  // lower case, the sign-in key
    std::string name;
    std::string handle;
    std::string status_text;
    Role role = Role::member;
    std::string status_emoji;
    std::optional<std::int64_t> status_until;
    std::string time_zone;
    std::optional<std::int64_t> dnd_until;
    std::optional<DndSchedule> dnd_schedule;
    bool deactivated = false;
};

struct Pin {
    Uuid by{};
    std::int64_t at = 0;
};

struct Reaction {
    std::string emoji;
    std::vector<Uuid> users;
};

// A link's card, fixed by the server; `image` names a stored file.
struct LinkPreview {
    std::string url;
    std::string title;
    std::string description;
    std::string site;
    std::optional<Uuid> image;
};

struct Message {
    Uuid id{};
    Uuid channel{};
    std::int64_t seq = 0;
    Uuid author{};
    std::string text;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> edited_at;
    std::optional<Uuid> thread_root;
    std::optional<Uuid> client_msg_id;
    std::vector<Reaction> reactions;
    bool also_in_channel = false;
    bool deleted = false;
    std::vector<Uuid> files;
    std::optional<std::int64_t> last_reply_at;
    std::optional<Pin> pinned;
    std::vector<Uuid> replies;    // of a thread root, oldest first
    std::vector<Uuid> followers;  // of a thread root
    std::vector<LinkPreview> previews;

    // Shown in the channel's timeline: not a reply, or a reply also sent to the channel.
    bool in_timeline() const { return !thread_root || also_in_channel; }
};

struct StoredFile {
    Uuid id{};
    std::string name;
    std::string mime;
    std::shared_ptr<const Bytes> bytes;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::vector<std::uint32_t> thumbs;
};

struct Bookmark {
    Uuid id{};
    std::string title;
    std::string url;
    Uuid added_by{};
};

// The user's own view of a channel they belong to.
struct Membership {
    std::int64_t last_read_seq = 0;
    NotifyLevel notify = NotifyLevel::mentions;
    bool muted = false;
    bool owner = false;
};

// One stream's stored events, for catching up; the oldest are given up beyond a bound.
struct StreamLog {
    std::int64_t seq = 0;                               // the newest event's number
    std::int64_t floor = 0;                             // events after this number are held
    std::deque<std::pair<std::int64_t, Bytes>> events;  // (seq, envelope frame content)
};

struct Channel {
    Uuid id{};
    ChannelKind kind = ChannelKind::public_channel;
    std::string name;
    std::string topic;
    bool archived = false;
    std::vector<Uuid> members;                              // in joining order
    std::unordered_map<Uuid, Membership, UuidHash> member;  // by user
    std::vector<Uuid> messages;  // every message of the channel, threads included, by seq
    std::vector<Uuid> timeline;  // the messages shown in the channel, by seq
    std::vector<Bookmark> bookmarks;
    StreamLog stream;

    bool has_member(const Uuid& user) const { return member.contains(user); }
};

struct InboxItem {
    std::string key;
    InboxKind kind = InboxKind::direct;
    Uuid channel{};
    std::optional<Uuid> thread_root;
    Uuid message{};
    std::uint32_t count = 0;
    std::int64_t updated_at = 0;
    bool read = false;
    bool done = false;
};

struct SavedItem {
    Uuid message{};
    std::optional<std::int64_t> remind_at;
    bool reminded = false;
    std::int64_t saved_at = 0;
    bool done = false;
};

struct Draft {
    std::string key;
    Uuid channel{};
    std::optional<Uuid> thread_root;
    std::string text;
    std::int64_t updated_at = 0;
};

struct Follow {
    Uuid channel{};
    std::int64_t last_read_seq = 0;
    bool following = false;
};

struct CustomEmoji {
    std::string name;
    Uuid file{};
    Uuid added_by{};
};

struct UserGroup {
    Uuid id{};
    std::string handle;
    std::string name;
    std::string description;
    std::vector<Uuid> members;
};

struct Invite {
    std::string code;
    std::optional<std::string> email;
    Role role = Role::member;
    std::int64_t expires_at = 0;
    std::uint16_t max_uses = 0;
    Uuid created_by{};
};

// A huddle running in a channel, whose media room on the media server is named by the channel's
// id.
struct Huddle {
    using Clock = std::chrono::steady_clock;

    Uuid id{};
    Uuid channel{};
    std::int64_t started_at = 0;
    Uuid started_by{};
    std::vector<Uuid> participants;  // in the room now, in the order they came
    std::string secret;              // the room's, for administering it; never logged
    // Rung members of a conversation, until they answer or decline or the ring runs out.
    std::vector<Uuid> ringing;
    Clock::time_point rung_at{};
    // Admitted people not in the room yet, with the time of their admission.
    std::vector<std::pair<Uuid, Clock::time_point>> expected;
};

// Everything that belongs to one user alone.
struct Personal {
    std::vector<InboxItem> inbox;  // in no particular order
    std::map<Uuid, SavedItem> saved;
    std::map<std::string, Draft> drafts;
    std::unordered_map<Uuid, Follow, UuidHash> follows;  // by thread root
    StreamLog stream;
};

// A password as the server keeps it: PBKDF2-HMAC-SHA-256 of the password under a random salt.
struct Credential {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> hash{};
};

}  // namespace tamsel_devserver

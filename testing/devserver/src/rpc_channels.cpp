// Channels, their members and bookmarks, following threads and removing link previews.

#include <algorithm>
#include <cctype>

#include "rpc_call.hpp"
#include "tamsel_proto/model/channel_name.hpp"

namespace tamsel_devserver {

namespace rpc_channels {

using tamsel_testing::MsgpackBuilder;

// Topic, member, address and title limits are handed to Args as the values are read; the bookmark
// limit is compared with the stored list in add_bookmark. Channel names are read with a wider
// limit of 1000, so that channel_name can word the refusal of a long one.
constexpr std::size_t kMaxTopic = 250;
constexpr std::size_t kMaxMembers = 1000;
constexpr std::size_t kMaxBookmarks = 100;
constexpr std::size_t kMaxUrl = 2000;
constexpr std::size_t kMaxTitle = 200;

// Direct and group conversations are kept as channels but stay outside channel management: their
// names are passed over when a name is checked for being taken, and renaming, archiving, adding
// and removing people are refused for them.
bool conversation(const Channel& ch) {
    return ch.kind == ChannelKind::dm || ch.kind == ChannelKind::group;
}

// The role is looked up in the workspace on each call, so a role changed by one request already
// counts in the next.
bool is_admin(const Call& c) {
    return c.user().role == Role::admin;
}

bool is_guest(const Call& c) {
    return c.user().role == Role::guest;
}

// Owners and admins run a channel; admins also where they are no member.
bool runs(const Call& c, const Channel& ch) {
    if (is_admin(c)) return true;
    // The caller may be no member at all, since remove_member and archive_channel look the channel
    // up without asking for membership; find handles that where at would throw.
    const auto it = ch.member.find(c.me());
    return it != ch.member.end() && it->second.owner;
}

// Goes before the first change a handler makes. Leaving, removing a member, following a thread and
// removing a preview don't call it, so these still work in an archived channel.
void refuse_archived(const Channel& ch) {
    if (ch.archived) throw Refusal::forbidden("This channel is archived.");
}

// A name through the channel-name rules, unique among the channels of the workspace.
std::string channel_name(const Call& c, std::string_view typed, const Channel* renamed) {
    const auto name = tamsel_proto::model::channel_name(typed);
    if (!name) {
        // The name rules only say that they failed, so the reason is told from the typed text:
        // "---" holds no word and gets the second wording, 90 letters get the first. Bytes from
        // 0x80 belong to non-ASCII text and count as a word; the cast keeps isalnum from getting a
        // negative value.
        const bool has_word = std::any_of(typed.begin(), typed.end(), [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return std::isalnum(u) || u >= 0x80;
        });
        throw Refusal::invalid(has_word ? "That name is too long: 80 characters at most."
                                        : "Give the channel a name: letters, numbers and dashes.");
    }
    // Private and archived channels hold on to their names too. The channel being renamed is left
    // out by its address, so `renamed` must point into ws.channels; a new channel passes null and
    // is compared with all named ones.
    for (const auto& id : c.ws.channel_order) {
        const Channel& other = c.ws.channels.at(id);
        if (&other != renamed && !conversation(other) && other.name == *name)
            throw Refusal::invalid("That name is taken.");
    }
    return *name;
}

// Sorting comes first because unique only drops equal neighbours: B, A, B becomes A, B. One
// unknown or deactivated person refuses the whole list, so callers run this before they change
// anything.
std::vector<Uuid> people(const Call& c, std::vector<Uuid> users) {
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    for (const auto& u : users) {
        const User* who = c.ws.user(u);
        if (!who || who->deactivated) throw Refusal::not_found("user");
    }
    return users;
}

// The event takes its number from the channel's own stream, which is why add_people can read the
// stream's position once its joins are published.
void publish_member(Workspace& ws, Channel& ch, std::string_view kind, const Uuid& user) {
    MsgpackBuilder e;
    e.map(1).str("user");
    encode::id(e, user);
    ws.publish_channel(ch, Workspace::next_seq(ch.stream), kind, encode::tagged(kind, e.bytes()));
}

void publish_joined(Workspace& ws, const Channel& ch, const Uuid& user) {
    MsgpackBuilder s;
    encode::channel_state(s, ws, ch, user);
    ws.publish_user(user, "channel_joined", encode::tagged("channel_joined", s.bytes()));
}

// Sends the channel as it is stored, not a list of changes, so the new values must be in place
// before the call.
void publish_updated(Workspace& ws, Channel& ch) {
    MsgpackBuilder b;
    encode::channel(b, ch);
    ws.publish_channel(ch, Workspace::next_seq(ch.stream), "channel_updated",
                       encode::tagged("channel_updated", b.bytes()));
}

// Adds the people who are not yet members: "member_added" to the channel, then each one's
// own "channel_joined", read up to the join.
void add_people(Workspace& ws, Channel& ch, const std::vector<Uuid>& users) {
    // Two passes, so that all the newcomers start with the whole batch read. If three people join
    // and their events are 11, 12 and 13, each gets last_read_seq 13; in a single loop the first
    // would stop at 11 and see the other two joins as unread.
    std::vector<Uuid> fresh;
    for (const auto& u : users) {
        if (ch.has_member(u)) continue;
        ws.add_member(ch, u);
        publish_member(ws, ch, "member_added", u);
        fresh.push_back(u);
    }
    for (const auto& u : fresh) {
        ch.member.at(u).last_read_seq = ch.stream.seq;
        publish_joined(ws, ch, u);
    }
}

// Takes the person out: "member_removed" to those who stay, "channel_left" to the person.
void take_out(Workspace& ws, Channel& ch, const Uuid& user) {
    // Membership is held twice, in the list and in the map, and both entries must go before the
    // event is published. `user` is still read after the erasing, so it must not refer to an
    // element of ch.members; callers pass the session's id or a local copy.
    std::erase(ch.members, user);
    ch.member.erase(user);
    publish_member(ws, ch, "member_removed", user);
    MsgpackBuilder b;
    b.map(1).str("channel");
    encode::id(b, ch.id);
    ws.publish_user(user, "channel_left", encode::tagged("channel_left", b.bytes()));
}

// Every refusal, the name check included, comes before the channel is put into the workspace, so a
// refused request leaves nothing behind.
Bytes create_channel(const Call& c) {
    const std::string typed = c.args.str("name", 1000);
    std::string topic = c.args.str("topic", kMaxTopic);
    const bool is_private = c.args.boolean("private");
    const auto members = people(c, c.args.ids("members", kMaxMembers));
    if (is_guest(c)) throw Refusal::forbidden("Guests can't create channels.");
    Channel ch;
    ch.id = random_uuid();
    ch.kind = is_private ? ChannelKind::private_channel : ChannelKind::public_channel;
    ch.name = channel_name(c, typed, nullptr);
    ch.topic = std::move(topic);
    // channel_order and channels must hold the same ids: channel_name walks the order and reads
    // the map with at, which throws for an id that is missing there.
    c.ws.channel_order.push_back(ch.id);
    const Uuid id = ch.id;
    Channel& stored = c.ws.channels[id] = std::move(ch);
    // The creator goes in before the others, so add_people skips them if they are also listed in
    // members. They get no "member_added", and their "channel_joined" waits until the rest are in,
    // so it shows the full channel.
    c.ws.add_member(stored, c.me(), true);
    add_people(c.ws, stored, members);
    publish_joined(c.ws, stored, c.me());
    MsgpackBuilder b;
    encode::channel_state(b, c.ws, stored, c.me());
    return c.ok("channel", b);
}

// The two kinds of conversation are refused apart only for the wording. Owners may leave as well;
// admins can still run the channel afterwards, as runs doesn't ask them for membership.
Bytes leave_channel(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    if (ch.kind == ChannelKind::dm)
        throw Refusal::forbidden("You can't leave a direct conversation.");
    if (ch.kind == ChannelKind::group)
        throw Refusal::forbidden("You can't leave a group conversation.");
    take_out(c.ws, ch, c.me());
    return c.done();
}

// Any member but a guest may add people, not just owners. Those already in the channel are passed
// over without an event, and the request still succeeds.
Bytes add_members(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    const auto users = people(c, c.args.ids("users", kMaxMembers));
    if (is_guest(c)) throw Refusal::forbidden("Guests can't add people.");
    if (conversation(ch))
        throw Refusal::forbidden("You can't add people to a direct conversation.");
    refuse_archived(ch);
    add_people(c.ws, ch, users);
    return c.done();
}

Bytes remove_member(const Call& c) {
    Channel* ch = c.ws.channel(c.args.id("channel"));
    const Uuid user = c.args.id("user");
    // An outsider gets the same answer for a private channel or conversation as for an unknown id,
    // so the reply doesn't give away that it exists. Admins pass without being members, which
    // channel_of_mine would not allow.
    if (!ch || (ch->kind != ChannelKind::public_channel && !ch->has_member(c.me()) && !is_admin(c)))
        throw Refusal::not_found("channel");
    if (!runs(c, *ch))
        throw Refusal::forbidden("Only the channel's owners and admins can remove people.");
    if (conversation(*ch))
        throw Refusal::forbidden("You can't remove people from a direct conversation.");
    // Only membership is asked for here, not an active account as in people, so a deactivated
    // person can still be taken out.
    if (!ch->has_member(user)) throw Refusal::not_found("member");
    take_out(c.ws, *ch, user);
    return c.done();
}

// Any member may change the topic, while a new name needs an owner or admin. Admins have to be
// members here, unlike in archive_channel.
Bytes update_channel(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    const auto name = c.args.opt_str("name", 1000);
    auto topic = c.args.opt_str("topic", kMaxTopic);
    refuse_archived(ch);
    if (name && conversation(ch))
        throw Refusal::invalid("A direct conversation has no name to change.");
    if (name && !runs(c, ch))
        throw Refusal::forbidden("Only the channel's owners and admins can rename it.");
    // The new name is settled before either field is written, so a request with a taken name and a
    // good topic changes neither.
    std::string renamed = name ? channel_name(c, *name, &ch) : ch.name;
    if (!name && !topic) return c.done();
    ch.name = std::move(renamed);
    if (topic) ch.topic = std::move(*topic);
    publish_updated(c.ws, ch);
    return c.done();
}

Bytes archive_channel(const Call& c) {
    Channel* ch = c.ws.channel(c.args.id("channel"));
    if (!ch || (ch->kind != ChannelKind::public_channel && !ch->has_member(c.me()) && !is_admin(c)))
        throw Refusal::not_found("channel");
    if (conversation(*ch)) throw Refusal::forbidden("A direct conversation can't be archived.");
    if (!runs(c, *ch))
        throw Refusal::forbidden("Only the channel's owners and admins can archive it.");
    // Archiving twice succeeds quietly, without a second event.
    if (ch->archived) return c.done();
    ch->archived = true;
    publish_updated(c.ws, *ch);
    return c.done();
}

// Bookmarks.

std::string bookmark_url(const Call& c) {
    std::string url = c.args.str("url", kMaxUrl);
    const auto scheme = [&](std::string_view prefix) {
        return url.size() > prefix.size() && url.starts_with(prefix);
    };
    if (!scheme("http://") && !scheme("https://"))
        throw Refusal::invalid("Use a link that starts with http:// or https://.");
    if (url.find_first_of(" \t\r\n") != std::string::npos)
        throw Refusal::invalid("A link can't hold spaces.");
    return url;
}

// The whole list goes out after each change, so adding, editing and removing share one event. The
// 4 is the number of keys written for each bookmark and must change along with them.
void publish_bookmarks(Workspace& ws, Channel& ch) {
    MsgpackBuilder b;
    b.map(1).str("bookmarks").array(static_cast<std::uint32_t>(ch.bookmarks.size()));
    for (const auto& bm : ch.bookmarks) {
        b.map(4).str("id");
        encode::id(b, bm.id);
        b.str("title").str(bm.title).str("url").str(bm.url).str("added_by");
        encode::id(b, bm.added_by);
    }
    ws.publish_channel(ch, Workspace::next_seq(ch.stream), "bookmarks_changed",
                       encode::tagged("bookmarks_changed", b.bytes()));
}

// The reference points into the channel's list and holds only until bookmarks are added or
// removed.
Bookmark& bookmark_in(Channel& ch, const Uuid& id) {
    const auto it = std::find_if(ch.bookmarks.begin(), ch.bookmarks.end(),
                                 [&](const Bookmark& b) { return b.id == id; });
    if (it == ch.bookmarks.end()) throw Refusal::not_found("bookmark");
    return *it;
}

Bytes add_bookmark(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    std::string url = bookmark_url(c);
    std::string title = c.args.str("title", kMaxTitle);
    refuse_archived(ch);
    // With 99 bookmarks one more fits; at 100 the next is refused.
    if (ch.bookmarks.size() >= kMaxBookmarks)
        throw Refusal::invalid("A channel keeps at most 100 bookmarks.");
    ch.bookmarks.push_back({random_uuid(), std::move(title), std::move(url), c.me()});
    publish_bookmarks(c.ws, ch);
    return c.done();
}

// Any member may edit any bookmark; added_by keeps the person who first added it. Both values are
// read and checked before either is stored.
Bytes update_bookmark(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Bookmark& bm = bookmark_in(ch, c.args.id("id"));
    std::string url = bookmark_url(c);
    std::string title = c.args.str("title", kMaxTitle);
    refuse_archived(ch);
    bm.url = std::move(url);
    bm.title = std::move(title);
    publish_bookmarks(c.ws, ch);
    return c.done();
}

Bytes remove_bookmark(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    // The id is copied because erase_if moves the elements while it compares, and a reference into
    // the list could change under it.
    const Uuid id = bookmark_in(ch, c.args.id("id")).id;
    refuse_archived(ch);
    std::erase_if(ch.bookmarks, [&](const Bookmark& b) { return b.id == id; });
    publish_bookmarks(c.ws, ch);
    return c.done();
}

// Threads and previews.

Bytes follow_thread(const Call& c) {
    // Reading rights are enough, so a thread in a public channel can be followed without joining
    // it.
    Channel& ch = c.channel_to_read(c.args.id("channel"));
    Message& root = c.message_in(ch, c.args.id("root"));
    const bool follow = c.args.boolean("follow");
    if (root.thread_root) throw Refusal::invalid("A reply is not a thread.");
    // The choice is kept in the person's follows and in the root's followers, and the two must
    // agree. Unfollowing keeps the entry with following set to false instead of deleting it.
    Follow& f = c.ws.own(c.me()).follows[root.id];
    f.channel = ch.id;
    f.following = follow;
    // Erasing first keeps a person from being listed twice when they follow a thread they already
    // follow.
    std::erase(root.followers, c.me());
    if (follow) root.followers.push_back(c.me());
    MsgpackBuilder b;
    b.map(3).str("channel");
    encode::id(b, ch.id);
    b.str("root");
    encode::id(b, root.id);
    b.str("following").boolean(follow);
    c.ws.publish_user(c.me(), "thread_follow", encode::tagged("thread_follow", b.bytes()));
    return c.done();
}

Bytes remove_preview(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Message& m = c.message_in(ch, c.args.id("message"));
    const std::string url = c.args.str("url", kMaxUrl);
    if (m.deleted) throw Refusal::not_found("message");
    if (m.author != c.me() && !is_admin(c))
        throw Refusal::forbidden("Only the author can remove a preview.");
    // The size before and after tells whether any preview had this address; all that share it are
    // removed at once.
    const auto before = m.previews.size();
    std::erase_if(m.previews, [&](const LinkPreview& p) { return p.url == url; });
    if (m.previews.size() == before) throw Refusal::not_found("preview");
    MsgpackBuilder b;
    encode::message(b, c.ws, m);
    c.ws.publish_channel(ch, Workspace::next_seq(ch.stream), "message_updated",
                         encode::tagged("message_updated", b.bytes()));
    return c.done();
}

// A handler can be reached through channel_operations only if it is listed here.
const Operation kOperations[] = {
    {"create_channel", create_channel},   {"leave_channel", leave_channel},
    {"add_members", add_members},         {"remove_member", remove_member},
    {"update_channel", update_channel},   {"archive_channel", archive_channel},
    {"add_bookmark", add_bookmark},       {"update_bookmark", update_bookmark},
    {"remove_bookmark", remove_bookmark}, {"follow_thread", follow_thread},
    {"remove_preview", remove_preview},
};

}  // namespace rpc_channels

std::span<const Operation> channel_operations() {
    return rpc_channels::kOperations;
}

}  // namespace tamsel_devserver

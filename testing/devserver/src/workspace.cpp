/*
 * Keeps the workspace in memory and tells connected sessions about changes. Posting is the main
 * path: a message is numbered, stored, linked to its thread, published to the channel's members
 * and then turned into inbox items, each published to its own user. Published events carry a
 * number from the channel's or user's stream and stay in a bounded log, whereas ephemeral ones are
 * pushed to the sessions open now and kept nowhere. Unread and mention counts compare those same
 * stream numbers with a member's read mark.
 */
#include "workspace.hpp"

#include <algorithm>
#include <cctype>

#include "encode.hpp"

namespace tamsel_devserver {

namespace {

constexpr std::size_t kInboxLimit = 1000;
constexpr std::string_view kGroupMention = "<!group:";

// Returns a pointer into the map, or null if the identifier is unknown; for a const map the
// pointer is const too.
template <class Map>
auto* find_in(Map& map, const Uuid& id) {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string draft_key(const Uuid& channel, const std::optional<Uuid>& thread_root) {
    std::string key = uuid_text(channel);
    if (thread_root) key.append("/").append(uuid_text(*thread_root));
    return key;
}

// Keeps letters and digits in lower case, and the three separators only after a first kept
// character; the rest is dropped. "_Ana Alves!" becomes "anaalves", and text with nothing usable
// becomes "user". The result has at most 30 characters.
std::string handle_from(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out += static_cast<char>(std::tolower(u));
        else if ((c == '.' || c == '-' || c == '_') && !out.empty())
            out += c;
        if (out.size() >= 30) break;
    }
    return out.empty() ? std::string("user") : out;
}

User* Workspace::user(const Uuid& id) {
    return find_in(users, id);
}
Channel* Workspace::channel(const Uuid& id) {
    return find_in(channels, id);
}
Message* Workspace::message(const Uuid& id) {
    return find_in(messages, id);
}
UserGroup* Workspace::group(const Uuid& id) {
    const auto it =
        std::find_if(groups.begin(), groups.end(), [&](const UserGroup& g) { return g.id == id; });
    return it == groups.end() ? nullptr : &*it;
}

User& Workspace::add_user(const Uuid& id, std::string email, std::string name) {
    User u;
    u.id = id;
    u.email = lower(email);
    u.name = std::move(name);
    const std::string local = u.email.substr(0, u.email.find('@'));
    std::string handle = handle_from(local);
    // Numbers a taken handle from 2 upwards: a second "ana" becomes "ana2", a third "ana3". The
    // number is added after the cut to 30, so such a handle can be longer.
    for (int n = 2; handles.contains(handle); ++n) handle = handle_from(local) + std::to_string(n);
    handles.insert(handle);
    u.handle = handle;
    u.time_zone = "Europe/Berlin";
    by_email[u.email] = id;
    user_order.push_back(id);
    // Creates the empty personal record at once, so that loops over personal also meet users
    // without any activity.
    personal[id];
    ++people_version;
    return users[id] = std::move(u);
}

// Adding a member twice changes nothing, not even the owner flag. The list and the map must stay
// in step, since events go out by the list and read marks are looked up in the map. A new member
// starts with the earlier history read.
void Workspace::add_member(Channel& ch, const Uuid& user, bool owner) {
    if (ch.has_member(user)) return;
    ch.members.push_back(user);
    Membership m;
    m.last_read_seq = ch.stream.seq;
    m.owner = owner;
    ch.member[user] = m;
}

void Workspace::remember(StreamLog& log, std::int64_t seq, Bytes content) {
    log.events.emplace_back(seq, std::move(content));
    while (log.events.size() > kLogLimit) {
        // The floor becomes the number of the newest dropped event, so what the log still holds is
        // numbered above it.
        log.floor = log.events.front().first;
        log.events.pop_front();
    }
}

// The caller supplies the number, because a message already carries the one it was stored with.
// publish_user() takes the next number itself.
void Workspace::publish_channel(Channel& ch, std::int64_t seq, std::string_view kind,
                                const Bytes& payload) {
    Bytes content = encode::envelope("channel", ch.id, seq, now(), kind, payload);
    const Bytes out = encode::frame("event", content);
    // The log keeps the content without the outer frame. The frame is built first, as this call
    // moves the content away.
    remember(ch.stream, seq, std::move(content));
    for (const auto& member : ch.members) deliver(member, out);
}

void Workspace::publish_user(const Uuid& user, std::string_view kind, const Bytes& payload) {
    Personal& p = own(user);
    const std::int64_t seq = next_seq(p.stream);
    Bytes content = encode::envelope("user", user, seq, now(), kind, payload);
    const Bytes out = encode::frame("event", content);
    remember(p.stream, seq, std::move(content));
    deliver(user, out);
}

void Workspace::push_ephemeral(const std::vector<Uuid>& to, const Bytes& payload,
                               const Session* except) {
    const Bytes out = encode::frame("ephemeral", payload);
    for (const auto& u : to) deliver(u, out, except);
}

void Workspace::push_ephemeral_all(const Bytes& payload, const Session* except) {
    const Bytes out = encode::frame("ephemeral", payload);
    for (const auto& [user, list] : sessions) {
        for (const auto& s : list)
            if (s.get() != except) s->out->push(out);
    }
}

void Workspace::deliver(const Uuid& user, const Bytes& frame, const Session* except) {
    const auto it = sessions.find(user);
    if (it == sessions.end()) return;
    for (const auto& s : it->second)
        if (s.get() != except) s->out->push(frame);
}

namespace {

Bytes presence_event(const Uuid& user, bool active) {
    tamsel_testing::MsgpackBuilder b;
    b.map(2).str("user");
    encode::id(b, user);
    b.str("active").boolean(active);
    return encode::tagged("presence", b.bytes());
}

}  // namespace

void Workspace::add_session(std::shared_ptr<Session> session) {
    auto& list = sessions[session->user];
    const bool first = list.empty();
    // The list takes over the shared pointer, so a plain one is kept to leave the new session out
    // of the announcement. Further sessions of the same user announce nothing.
    const Session* added = session.get();
    list.push_back(std::move(session));
    if (first) push_ephemeral_all(presence_event(added->user, true), added);
}

void Workspace::remove_session(const Session& session) {
    const auto it = sessions.find(session.user);
    if (it == sessions.end()) return;
    // This can release the last hold on the session, so the parameter is not read again; the user
    // is taken from the map's key, and copied before that entry is erased.
    std::erase_if(it->second, [&](const auto& s) { return s.get() == &session; });
    if (!it->second.empty()) return;
    const Uuid user = it->first;
    sessions.erase(it);
    push_ephemeral_all(presence_event(user, false));
}

void Workspace::revoke_all(const Uuid& user) {
    // Collects the tokens first, because revoke() erases from the map that this loop walks.
    std::vector<std::string> theirs;
    for (const auto& [token, owner] : tokens)
        if (owner == user) theirs.push_back(token);
    for (const auto& token : theirs) revoke(token);
}

void Workspace::revoke(const std::string& token) {
    const auto it = tokens.find(token);
    if (it == tokens.end()) return;
    const Uuid user = it->second;
    tokens.erase(it);
    const auto list = sessions.find(user);
    if (list == sessions.end()) return;
    // Closes just the sessions opened with this token; the user's others go on. The list itself is
    // left alone, and remove_session() takes entries out of it.
    for (const auto& s : list->second)
        if (s->token == token) s->out->close(1008);
}

bool Workspace::mentions_all(const std::string& text) {
    for (const char* all : {"<!here>", "<!channel>", "<!everyone>"})
        if (text.find(all) != std::string::npos) return true;
    return false;
}

namespace {

// The groups a text mentions as "<!group:ID>" or "<!group:ID|label>".
std::vector<Uuid> mentioned_groups(std::string_view text) {
    std::vector<Uuid> out;
    for (auto at = text.find(kGroupMention); at != std::string_view::npos;
         at = text.find(kGroupMention, at + 1)) {
        const std::string_view rest = text.substr(at + kGroupMention.size());
        // A mention needs 36 characters of identifier and a closing mark, hence 37. Anything else
        // is skipped and the search goes on.
        if (rest.size() < 37 || (rest[36] != '>' && rest[36] != '|')) continue;
        if (const auto id = parse_uuid(rest.substr(0, 36))) out.push_back(*id);
    }
    return out;
}

}  // namespace

bool Workspace::mentions_user(const std::string& text, const Uuid& user) const {
    if (text.find("<@" + uuid_text(user) + ">") != std::string::npos || mentions_all(text))
        return true;
    for (const auto& id : mentioned_groups(text)) {
        for (const auto& g : groups)
            if (g.id == id &&
                std::find(g.members.begin(), g.members.end(), user) != g.members.end())
                return true;
    }
    return false;
}

// Walks back from the newest entry and stops at the first one already read, which relies on post()
// appending in order of number. With a mark of 40 and entries 38, 40, 43 and 45, the last by the
// user, the result is 1. Someone who is not a member gets the stream's current number as mark, and
// so 0.
std::uint32_t Workspace::unread(const Channel& ch, const Uuid& user) const {
    const auto m = ch.member.find(user);
    const std::int64_t read = m == ch.member.end() ? ch.stream.seq : m->second.last_read_seq;
    std::uint32_t n = 0;
    for (auto it = ch.timeline.rbegin(); it != ch.timeline.rend(); ++it) {
        const Message& msg = messages.at(*it);
        if (msg.seq <= read) break;
        if (!msg.deleted && msg.author != user) ++n;
    }
    return n;
}

std::uint32_t Workspace::mentions(const Channel& ch, const Uuid& user) const {
    const auto m = ch.member.find(user);
    const std::int64_t read = m == ch.member.end() ? ch.stream.seq : m->second.last_read_seq;
    std::uint32_t n = 0;
    // Goes through all messages rather than the timeline, so mentions inside threads count as
    // well.
    for (auto it = ch.messages.rbegin(); it != ch.messages.rend(); ++it) {
        const Message& msg = messages.at(*it);
        if (msg.seq <= read) break;
        if (!msg.deleted && msg.author != user && mentions_user(msg.text, user)) ++n;
    }
    return n;
}

std::uint32_t Workspace::pin_count(const Channel& ch) const {
    std::uint32_t n = 0;
    for (const auto& id : ch.messages) {
        const Message& msg = messages.at(id);
        if (msg.pinned && !msg.deleted) ++n;
    }
    return n;
}

// An item with a known key is replaced where it stands. A new one is appended, and in a full inbox
// it first pushes out the item with the oldest update. The user is sent the item in both cases.
void Workspace::upsert_inbox(const Uuid& user, InboxItem item) {
    Personal& p = own(user);
    auto it = std::find_if(p.inbox.begin(), p.inbox.end(),
                           [&](const InboxItem& i) { return i.key == item.key; });
    if (it != p.inbox.end()) {
        *it = std::move(item);
    } else {
        if (p.inbox.size() >= kInboxLimit) {
            auto oldest = std::min_element(
                p.inbox.begin(), p.inbox.end(),
                [](const InboxItem& a, const InboxItem& b) { return a.updated_at < b.updated_at; });
            p.inbox.erase(oldest);
        }
        p.inbox.push_back(std::move(item));
        // Appending may move the elements, so the iterator is taken anew before it is used for
        // encoding.
        it = p.inbox.end() - 1;
    }
    tamsel_testing::MsgpackBuilder b;
    encode::inbox_item(b, *this, *it);
    publish_user(user, "inbox", encode::tagged("inbox", b.bytes()));
}

// The channel must exist, and so must the root if the message is a reply. The caller sets the
// identifier; a creation time of 0 means now, while the seeded messages bring their own.
Message& Workspace::post(Message m) {
    Channel& ch = channels.at(m.channel);
    m.seq = next_seq(ch.stream);
    if (m.created_at == 0) m.created_at = now();
    const Uuid id = m.id;
    Message& msg = messages[id] = std::move(m);
    ch.messages.push_back(id);
    if (msg.in_timeline()) ch.timeline.push_back(id);
    if (msg.client_msg_id) sent_by_client_id[{msg.author, *msg.client_msg_id}] = id;

    std::vector<Uuid> followers;
    if (msg.thread_root) {
        Message& root = messages.at(*msg.thread_root);
        root.replies.push_back(id);
        root.last_reply_at = msg.created_at;
        // The root's author and the replier both follow the thread from here on, and each reply
        // switches that on again for the two. Someone answering their own message is still listed
        // once.
        for (const Uuid& who : {root.author, msg.author}) {
            Follow& f = own(who).follows[root.id];
            f.channel = ch.id;
            f.following = true;
            if (std::find(root.followers.begin(), root.followers.end(), who) ==
                root.followers.end())
                root.followers.push_back(who);
        }
        followers = root.followers;
    }

    tamsel_testing::MsgpackBuilder b;
    encode::message(b, *this, msg);
    // Goes out before the inbox events below, so that members are sent the message ahead of the
    // items that refer to it.
    publish_channel(ch, msg.seq, "message_created", encode::tagged("message_created", b.bytes()));

    const bool conversation = ch.kind == ChannelKind::dm || ch.kind == ChannelKind::group;
    // Who the text names, found once rather than once per member.
    const bool everyone = mentions_all(msg.text);
    std::vector<Uuid> named;
    for (auto at = msg.text.find("<@"); at != std::string::npos; at = msg.text.find("<@", at + 2)) {
        // The opening two characters and 36 of identifier put the closing mark at offset 38, so at
        // least 39 characters must be left.
        if (at + 39 > msg.text.size() || msg.text[at + 38] != '>') continue;
        if (const auto id = parse_uuid(std::string_view(msg.text).substr(at + 2, 36)))
            named.push_back(*id);
    }
    for (const auto& gid : mentioned_groups(msg.text)) {
        for (const auto& g : groups)
            if (g.id == gid) named.insert(named.end(), g.members.begin(), g.members.end());
    }
    for (const Uuid& member : ch.members) {
        if (member == msg.author) continue;
        InboxItem item;
        item.channel = ch.id;
        item.message = id;
        item.updated_at = msg.created_at;
        item.count = 1;
        // The first match decides: a mention beats a direct message, which beats a followed
        // thread. Only channel members are considered, so naming an outsider creates nothing.
        // Mentions have a key per message, while direct messages share one per channel and replies
        // one per thread.
        if (everyone || std::find(named.begin(), named.end(), member) != named.end()) {
            item.kind = InboxKind::mention;
            item.key = "mention:" + uuid_text(id);
            item.thread_root = msg.thread_root;
        } else if (conversation && msg.in_timeline()) {
            item.kind = InboxKind::direct;
            item.key = "direct:" + uuid_text(ch.id);
        } else if (msg.thread_root &&
                   std::find(followers.begin(), followers.end(), member) != followers.end()) {
            item.kind = InboxKind::thread;
            item.key = "thread:" + uuid_text(*msg.thread_root);
            item.thread_root = msg.thread_root;
        } else {
            continue;
        }
        const auto& inbox = own(member).inbox;
        const auto old = std::find_if(inbox.begin(), inbox.end(),
                                      [&](const InboxItem& i) { return i.key == item.key; });
        // An open item adds up: with a count of 2 it becomes 3. Once it has been read or done, the
        // next message starts again at 1.
        if (old != inbox.end() && !old->read && !old->done) item.count = old->count + 1;
        upsert_inbox(member, std::move(item));
    }
    return msg;
}

}  // namespace tamsel_devserver

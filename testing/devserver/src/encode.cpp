/*
 * Turns the workspace's records into the MessagePack maps the client reads, and wraps them into
 * events, replies and frames. The record functions append to a builder the caller owns, so they
 * nest: a channel's state contains the channel, an inbox item its message, a message its files.
 * The functions that return bytes build a complete value, which the next layer embeds. Map and
 * array sizes are written before their contents, so a field added to a record must also be added
 * to its count. The workspace is read without locking here, so callers must keep it from changing
 * meanwhile.
 */
#include "encode.hpp"

#include <algorithm>

namespace tamsel_devserver::encode {

namespace {

// Limits the ids sent for one channel; `member_count` still tells the full number.
constexpr std::size_t kListedMembers = 100;

// The text sent for a role. The switch has no default, so a compiler can warn about a role that is
// not handled; the last return covers values outside the enum.
std::string_view role_name(Role r) {
    switch (r) {
        case Role::admin:
            return "admin";
        case Role::member:
            return "member";
        case Role::guest:
            return "guest";
    }
    return "member";
}

// These texts are part of the protocol and differ from the enumerators: `public_channel` is sent
// as "public".
std::string_view kind_name(ChannelKind k) {
    switch (k) {
        case ChannelKind::public_channel:
            return "public";
        case ChannelKind::private_channel:
            return "private";
        case ChannelKind::dm:
            return "dm";
        case ChannelKind::group:
            return "group";
    }
    return "public";
}

// A value outside the enum is sent as "mentions", the middle level.
std::string_view notify_name(NotifyLevel n) {
    switch (n) {
        case NotifyLevel::everything:
            return "everything";
        case NotifyLevel::mentions:
            return "mentions";
        case NotifyLevel::nothing:
            return "nothing";
    }
    return "mentions";
}

std::string_view inbox_kind_name(InboxKind k) {
    switch (k) {
        case InboxKind::direct:
            return "direct";
        case InboxKind::thread:
            return "thread";
        case InboxKind::mention:
            return "mention";
        case InboxKind::reminder:
            return "reminder";
    }
    return "direct";
}

// Written inside the array in `channel_state`, which announces the number of bookmarks beforehand.
void bookmark(MsgpackBuilder& b, const Bookmark& bm) {
    b.map(4);
    b.str("id");
    id(b, bm.id);
    b.str("title").str(bm.title).str("url").str(bm.url).str("added_by");
    id(b, bm.added_by);
}

// A message that no longer exists where a record needs one: an empty, deleted message.
Message missing_message(const Uuid& message_id, const Uuid& channel_id) {
    Message m;
    m.id = message_id;
    m.channel = channel_id;
    m.deleted = true;
    return m;
}

}  // namespace

// Ids travel as binary, not as text. The server expects the same form back: the typing frame is
// refused unless its channel is a binary of 16 bytes.
void id(MsgpackBuilder& b, const Uuid& value) {
    b.bin(value);
}

// An absent id is written as nil and not left out, so the enclosing map keeps its fixed size.
void opt_id(MsgpackBuilder& b, const std::optional<Uuid>& value) {
    if (value)
        id(b, *value);
    else
        b.nil();
}

// An empty list gives an empty array, not nil.
void ids(MsgpackBuilder& b, std::span<const Uuid> values) {
    b.array(static_cast<std::uint32_t>(values.size()));
    for (const auto& v : values) id(b, v);
}

// Keeps 0 apart from absent: a value of 0 is written as a number, an absent one as nil.
void opt_i64(MsgpackBuilder& b, const std::optional<std::int64_t>& value) {
    if (value)
        b.sint(*value);
    else
        b.nil();
}

// Ten pairs, whatever is set: absent times and an absent schedule are sent as nil. The same record
// serves for "me" and for the directory in the hello.
void user(MsgpackBuilder& b, const User& u) {
    b.map(10);
    b.str("id");
    id(b, u.id);
    b.str("name").str(u.name);
    b.str("handle").str(u.handle);
    b.str("status_text").str(u.status_text);
    b.str("role").str(role_name(u.role));
    b.str("status_emoji").str(u.status_emoji);
    b.str("status_until");
    opt_i64(b, u.status_until);
    b.str("time_zone").str(u.time_zone);
    b.str("dnd_until");
    opt_i64(b, u.dnd_until);
    b.str("dnd_schedule");
    // A schedule is one nested map, so its three numbers are either all present or all absent.
    if (u.dnd_schedule) {
        b.map(3).str("start").uint(u.dnd_schedule->start);
        b.str("end").uint(u.dnd_schedule->end);
        b.str("days").uint(u.dnd_schedule->days);
    } else {
        b.nil();
    }
}

// Lists the people in the huddle. Those still being rung are not part of this record; they are
// told through separate ring events.
void call_state(MsgpackBuilder& b, const Huddle& h) {
    b.map(5).str("id");
    id(b, h.id);
    b.str("channel");
    id(b, h.channel);
    b.str("started_at").sint(h.started_at);
    b.str("started_by");
    id(b, h.started_by);
    b.str("participants");
    ids(b, h.participants);
}

void group(MsgpackBuilder& b, const UserGroup& g) {
    b.map(5);
    b.str("id");
    id(b, g.id);
    b.str("handle").str(g.handle).str("name").str(g.name);
    b.str("description").str(g.description).str("members");
    ids(b, g.members);
}

// Describes the file without its contents. A record without bytes reports size 0, and unknown
// dimensions are sent as nil, so a placeholder that has only an id can be encoded too.
void file(MsgpackBuilder& b, const StoredFile& f) {
    b.map(8);
    b.str("id");
    id(b, f.id);
    b.str("name").str(f.name);
    b.str("mime").str(f.mime);
    b.str("size").uint(f.bytes ? f.bytes->size() : 0);
    b.str("width");
    if (f.width)
        b.uint(*f.width);
    else
        b.nil();
    b.str("height");
    if (f.height)
        b.uint(*f.height);
    else
        b.nil();
    // Always nil, but still one of the eight announced pairs.
    b.str("blurhash").nil();
    b.str("thumbs").array(static_cast<std::uint32_t>(f.thumbs.size()));
    for (auto t : f.thumbs) b.uint(t);
}

// Writes the message with its files and previews resolved from the workspace. Ids that no longer
// lead to a stored record are left out or sent as nil, so an incomplete message can still be
// encoded.
void message(MsgpackBuilder& b, const Workspace& ws, const Message& m) {
    b.map(18);
    b.str("id");
    id(b, m.id);
    b.str("channel");
    id(b, m.channel);
    b.str("seq").sint(m.seq);
    b.str("author");
    id(b, m.author);
    b.str("text").str(m.text);
    b.str("created_at").sint(m.created_at);
    b.str("edited_at");
    opt_i64(b, m.edited_at);
    b.str("thread_root");
    opt_id(b, m.thread_root);
    // Counted afresh from the replies that still exist and are not deleted: of five ids, one
    // deleted and one unknown, 3 are reported.
    std::uint32_t replies = 0;
    for (const auto& r : m.replies) {
        const auto it = ws.messages.find(r);
        if (it != ws.messages.end() && !it->second.deleted) ++replies;
    }
    b.str("reply_count").uint(replies);
    b.str("client_msg_id");
    opt_id(b, m.client_msg_id);
    b.str("reactions").array(static_cast<std::uint32_t>(m.reactions.size()));
    for (const auto& r : m.reactions) {
        b.map(2).str("emoji").str(r.emoji).str("users");
        ids(b, r.users);
    }
    b.str("also_in_channel").boolean(m.also_in_channel);
    b.str("deleted").boolean(m.deleted);
    // Collected first because the array's size comes before its elements. With three file ids of
    // which one is unknown, the array must announce 2, not 3.
    std::vector<const StoredFile*> attached;
    for (const auto& f : m.files) {
        const auto it = ws.files.find(f);
        if (it != ws.files.end()) attached.push_back(&it->second);
    }
    b.str("files").array(static_cast<std::uint32_t>(attached.size()));
    for (const auto* f : attached) file(b, *f);
    b.str("system").nil();
    b.str("last_reply_at");
    opt_i64(b, m.last_reply_at);
    b.str("pinned");
    if (m.pinned) {
        b.map(2).str("by");
        id(b, m.pinned->by);
        b.str("at").sint(m.pinned->at);
    } else {
        b.nil();
    }
    b.str("previews").array(static_cast<std::uint32_t>(m.previews.size()));
    for (const auto& p : m.previews) {
        b.map(5).str("url").str(p.url).str("title").str(p.title);
        b.str("description").str(p.description).str("site").str(p.site).str("image");
        // A preview without an image and one whose image is not stored both end at `end()`, and
        // are sent as nil.
        const auto image = p.image ? ws.files.find(*p.image) : ws.files.end();
        if (image != ws.files.end())
            file(b, image->second);
        else
            b.nil();
    }
}

// The part of a channel that is the same for everyone; what depends on the reader is added by
// `channel_state`.
void channel(MsgpackBuilder& b, const Channel& c) {
    b.map(7);
    b.str("id");
    id(b, c.id);
    b.str("kind").str(kind_name(c.kind));
    b.str("name").str(c.name);
    b.str("topic").str(c.topic);
    b.str("members");
    // With 250 members the first 100 ids are sent and `member_count` says 250, so the client can
    // tell that the list is cut.
    const std::size_t listed = std::min(c.members.size(), kListedMembers);
    ids(b, std::span(c.members.data(), listed));
    b.str("member_count").uint(c.members.size());
    b.str("archived").boolean(c.archived);
}

// The channel as one user sees it: how far they have read, what is unread and how they want to be
// notified.
void channel_state(MsgpackBuilder& b, const Workspace& ws, const Channel& c, const Uuid& user) {
    const auto it = c.member.find(user);
    // A user without a membership record gets the default one, so looking at a channel needs no
    // entry and creates none.
    const Membership m = it == c.member.end() ? Membership{} : it->second;
    b.map(9);
    b.str("channel");
    channel(b, c);
    b.str("last_seq").sint(c.stream.seq);
    b.str("last_read_seq").sint(m.last_read_seq);
    b.str("unread").uint(ws.unread(c, user));
    b.str("mentions").uint(ws.mentions(c, user));
    b.str("pins").uint(ws.pin_count(c));
    b.str("bookmarks").array(static_cast<std::uint32_t>(c.bookmarks.size()));
    for (const auto& bm : c.bookmarks) bookmark(b, bm);
    b.str("notify").str(notify_name(m.notify));
    b.str("muted").boolean(m.muted);
}

// Embeds the whole message, so the client can show the item without asking for it.
void inbox_item(MsgpackBuilder& b, const Workspace& ws, const InboxItem& item) {
    b.map(9);
    b.str("key").str(item.key);
    b.str("kind").str(inbox_kind_name(item.kind));
    b.str("channel");
    id(b, item.channel);
    b.str("thread_root");
    opt_id(b, item.thread_root);
    b.str("message");
    // An unknown message is replaced by an empty one marked deleted, with the item's own ids, so
    // the field always holds a message.
    const auto it = ws.messages.find(item.message);
    if (it != ws.messages.end())
        message(b, ws, it->second);
    else
        message(b, ws, missing_message(item.message, item.channel));
    b.str("count").uint(item.count);
    b.str("updated_at").sint(item.updated_at);
    b.str("read").boolean(item.read);
    b.str("done").boolean(item.done);
}

void saved_item(MsgpackBuilder& b, const Workspace& ws, const SavedItem& item) {
    b.map(5);
    b.str("message");
    const auto it = ws.messages.find(item.message);
    if (it != ws.messages.end())
        message(b, ws, it->second);
    else
        message(b, ws, missing_message(item.message, Uuid{}));
    b.str("remind_at");
    opt_i64(b, item.remind_at);
    b.str("reminded").boolean(item.reminded);
    b.str("saved_at").sint(item.saved_at);
    b.str("done").boolean(item.done);
}

// The key identifies the draft; the channel and thread root say where it belongs, with a nil root
// for a draft outside a thread.
void draft(MsgpackBuilder& b, const Draft& d) {
    b.map(5);
    b.str("key").str(d.key);
    b.str("channel");
    id(b, d.channel);
    b.str("thread_root");
    opt_id(b, d.thread_root);
    b.str("text").str(d.text);
    b.str("updated_at").sint(d.updated_at);
}

void custom_emoji(MsgpackBuilder& b, const Workspace& ws, const CustomEmoji& e) {
    b.map(3);
    b.str("name").str(e.name);
    b.str("image");
    // When the image is not stored, a file record with just its id is sent, so "image" is never
    // nil.
    const auto it = ws.files.find(e.file);
    if (it != ws.files.end()) {
        file(b, it->second);
    } else {
        StoredFile none;
        none.id = e.file;
        file(b, none);
    }
    b.str("added_by");
    id(b, e.added_by);
}

// The first frame's content: everything a new connection needs to show the workspace to this user.
// `me` must exist, since `at` throws for an unknown id. Pointers into the workspace are collected
// along the way, so nothing may be added or removed until the bytes are finished.
Bytes hello(const Workspace& ws, const Uuid& me, std::optional<std::uint64_t> people_version) {
    // A client that names the current version, say 7 when the workspace is at 7, gets no people.
    // Another version or none brings the full list.
    const bool unchanged = people_version && *people_version == ws.people_version;
    MsgpackBuilder b;
    b.map(14);
    b.str("protocol").uint(1);
    b.str("me");
    user(b, ws.users.at(me));
    b.str("users");
    if (unchanged) {
        // An empty list alone could mean that nobody is there; "people_unchanged" below tells the
        // client to keep the people it has.
        b.array(0);
    } else {
        // Deactivated people leave the directory, as their "user_updated" said.
        std::vector<const User*> listed;
        for (const auto& u : ws.user_order)
            if (!ws.users.at(u).deactivated) listed.push_back(&ws.users.at(u));
        b.array(static_cast<std::uint32_t>(listed.size()));
        for (const auto* u : listed) user(b, *u);
    }
    // Limited to the user's own channels. The calls are looked up from this same list, so a huddle
    // in another channel is not revealed.
    std::vector<const Channel*> mine;
    for (const auto& c : ws.channel_order) {
        const Channel& ch = ws.channels.at(c);
        if (ch.has_member(me)) mine.push_back(&ch);
    }
    b.str("channels").array(static_cast<std::uint32_t>(mine.size()));
    for (const auto* ch : mine) channel_state(b, ws, *ch, me);
    b.str("workspace").str(ws.name);
    const auto own = ws.personal.find(me);
    // Named, not a temporary, because `p` refers to it for the rest of the function when the user
    // has no personal record.
    const Personal empty;
    const Personal& p = own == ws.personal.end() ? empty : own->second;
    b.str("user_seq").sint(p.stream.seq);
    b.str("people_version").uint(ws.people_version);
    b.str("people_unchanged").boolean(unchanged);
    std::vector<const Huddle*> calls;
    for (const auto* ch : mine)
        if (const auto h = ws.calls.find(ch->id); h != ws.calls.end()) calls.push_back(&h->second);
    b.str("calls").array(static_cast<std::uint32_t>(calls.size()));
    for (const auto* h : calls) call_state(b, *h);
    std::vector<const InboxItem*> open;
    for (const auto& item : p.inbox)
        if (!item.done) open.push_back(&item);
    // Newest first, and before the cut below, so that the oldest items are the ones dropped: of
    // 620 open items, the 120 least recently updated are not sent.
    std::sort(open.begin(), open.end(),
              [](const InboxItem* a, const InboxItem* b) { return a->updated_at > b->updated_at; });
    if (open.size() > 500) open.resize(500);
    b.str("inbox").array(static_cast<std::uint32_t>(open.size()));
    for (const auto* item : open) inbox_item(b, ws, *item);
    b.str("saved").array(static_cast<std::uint32_t>(p.saved.size()));
    for (const auto& [key, item] : p.saved) saved_item(b, ws, item);
    b.str("drafts").array(static_cast<std::uint32_t>(p.drafts.size()));
    for (const auto& [key, d] : p.drafts) draft(b, d);
    b.str("emoji").array(static_cast<std::uint32_t>(ws.emoji.size()));
    for (const auto& e : ws.emoji) custom_emoji(b, ws, e);
    b.str("groups").array(static_cast<std::uint32_t>(ws.groups.size()));
    for (const auto& g : ws.groups) group(b, g);
    return b.take();
}

// Pairs a kind with content that is already encoded. The content is inserted as it is, so it must
// be exactly one complete MessagePack value, or the map around it no longer reads correctly.
Bytes tagged(std::string_view kind, std::span<const std::uint8_t> content) {
    MsgpackBuilder b;
    b.map(2).str("k").str(kind).str("v").raw(content);
    return b.take();
}

// Puts the stream, the sequence number and the time around an event. The payload goes in as a
// binary, unlike in `tagged`, so a reader can take the envelope apart without decoding the event.
Bytes envelope(std::string_view stream, const Uuid& stream_id, std::int64_t seq, std::int64_t ts,
               std::string_view kind, std::span<const std::uint8_t> payload) {
    MsgpackBuilder b;
    b.map(5);
    b.str("stream").map(2).str("s").str(stream).str("id");
    id(b, stream_id);
    b.str("seq").sint(seq).str("ts").sint(ts).str("kind").str(kind);
    b.str("payload").bin(payload);
    return b.take();
}

// The outermost layer of what the server sends, with the same "t" and "d" keys that `content`
// looks for in a client's frames.
Bytes frame(std::string_view tag, std::span<const std::uint8_t> content) {
    MsgpackBuilder b;
    b.map(2).str("t").str(tag).str("d").raw(content);
    return b.take();
}

// Wraps a result in a "res" frame: `id` repeats the request's number so the client can match it,
// and "Ok" holds the kind and the payload. The payload must be one encoded value.
Bytes ok(std::uint32_t request, std::string_view kind, std::span<const std::uint8_t> payload) {
    MsgpackBuilder b;
    b.map(2).str("id").uint(request).str("res").map(1).str("Ok");
    b.map(2).str("r").str(kind).str("v").raw(payload);
    return frame("res", b.bytes());
}

// For requests with nothing to return. The map has a single pair, with no "v" at all instead of a
// nil one.
Bytes ok_done(std::uint32_t request) {
    MsgpackBuilder b;
    b.map(2).str("id").uint(request).str("res").map(1).str("Ok");
    b.map(1).str("r").str("done");
    return frame("res", b.bytes());
}

// The counterpart of `ok`: the error, as built by `rpc_error`, takes the place of the result under
// "Err".
Bytes err(std::uint32_t request, std::span<const std::uint8_t> error) {
    MsgpackBuilder b;
    b.map(2).str("id").uint(request).str("res").map(1).str("Err").raw(error);
    return frame("res", b.bytes());
}

// Without a message the field is left out and the map shrinks to one pair. An empty message is
// still sent, as an empty text.
Bytes rpc_error(std::string_view code, std::optional<std::string_view> message) {
    MsgpackBuilder b;
    if (message) {
        b.map(2).str("code").str(code).str("message").str(*message);
    } else {
        b.map(1).str("code").str(code);
    }
    return b.take();
}

}  // namespace tamsel_devserver::encode

/*
 * Answers the requests of a signed-in session. `answer` finds the operation by name, runs its
 * handler on a Call holding the workspace, session, request id and arguments, and turns what the
 * handler throws into an error reply. Handlers that change a channel's content publish an event
 * numbered by that channel's stream, while changes to a user's own lists and markers are published
 * to that user. `sync` and `sync_user` later replay the stored events of those streams to a client
 * that fell behind. Nothing here undoes a change when a handler throws, so checks belong before
 * the first change.
 */
#include "rpc.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

#include "calls.hpp"
#include "encode.hpp"
#include "log_target.hpp"
#include "rpc_args.hpp"
#include "rpc_call.hpp"
#include "search.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_devserver {

namespace {

using tamsel_testing::MsgpackBuilder;
using tamsel_testing::MsgpackValue;

constexpr std::size_t kMaxText = 40000;
constexpr std::size_t kMaxEmoji = 100;
constexpr std::uint16_t kMaxLimit = 200;

std::uint16_t limit_of(const Args& args) {
    // Larger requests are cut to the maximum rather than refused. Zero passes through, so handlers
    // must cope with an empty page.
    return std::min<std::uint16_t>(args.u16("limit"), kMaxLimit);
}

void write_messages(MsgpackBuilder& b, const Workspace& ws,
                    const std::vector<const Message*>& list) {
    b.array(static_cast<std::uint32_t>(list.size()));
    for (const auto* m : list) encode::message(b, ws, *m);
}

void push_channel_message_event(Workspace& ws, Channel& ch, const Message& m,
                                std::string_view kind) {
    MsgpackBuilder b;
    encode::message(b, ws, m);
    // The number is taken from the stream at the moment of publishing, so events must be published
    // in the order their changes were made.
    ws.publish_channel(ch, Workspace::next_seq(ch.stream), kind, encode::tagged(kind, b.bytes()));
}

void push_read_state(Workspace& ws, const Channel& ch, const Uuid& user) {
    MsgpackBuilder b;
    b.map(4).str("channel");
    encode::id(b, ch.id);
    // `at` throws for someone who is not a member, so callers must have checked membership first.
    b.str("last_read_seq").sint(ch.member.at(user).last_read_seq);
    b.str("unread").uint(ws.unread(ch, user));
    b.str("mentions").uint(ws.mentions(ch, user));
    ws.publish_user(user, "read_state", encode::tagged("read_state", b.bytes()));
}

void push_saved(Workspace& ws, const Uuid& user, const SavedItem& item) {
    MsgpackBuilder b;
    encode::saved_item(b, ws, item);
    ws.publish_user(user, "saved", encode::tagged("saved", b.bytes()));
}

// Makes the user a member and tells everyone concerned; the reply carries the new state.
Bytes join(const Call& c, Channel& ch, const Uuid& user) {
    // For someone who is already a member nothing is published and the read marker stays, so
    // joining twice only returns the state again.
    if (!ch.has_member(user)) {
        c.ws.add_member(ch, user);
        MsgpackBuilder e;
        e.map(1).str("user");
        encode::id(e, user);
        c.ws.publish_channel(ch, Workspace::next_seq(ch.stream), "member_added",
                             encode::tagged("member_added", e.bytes()));
        // Set after the event above has taken its number, so the new member starts with the
        // history and their own joining behind the marker. It must also come before the state is
        // encoded, or the client would be sent the old marker.
        ch.member.at(user).last_read_seq = ch.stream.seq;
        MsgpackBuilder s;
        encode::channel_state(s, c.ws, ch, user);
        c.ws.publish_user(user, "channel_joined", encode::tagged("channel_joined", s.bytes()));
    }
    MsgpackBuilder b;
    encode::channel_state(b, c.ws, ch, c.me());
    return c.ok("channel", b);
}

bool blank(std::string_view text) {
    // Empty text counts as blank too. The characters are taken as unsigned because `isspace` is
    // undefined for negative values, which bytes of UTF-8 text can be.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Messages, threads, reactions and pins.

Bytes list_messages(const Call& c) {
    Channel& ch = c.channel_to_read(c.args.id("channel"));
    const Anchor anchor = c.args.anchor("anchor");
    const std::size_t limit = limit_of(c.args);
    // Deleted messages are dropped before the window is chosen, so they neither use up the limit
    // nor make the has_more flags promise messages that cannot be shown.
    std::vector<const Message*> visible;
    visible.reserve(ch.timeline.size());
    for (const auto& id : ch.timeline) {
        const Message& m = c.ws.messages.at(id);
        if (!m.deleted) visible.push_back(&m);
    }
    // Index of the first visible message numbered `seq` or later, or the list's size if there is
    // none. The binary search relies on the timeline being in `seq` order.
    const auto first_at_or_after = [&](std::int64_t seq) {
        return static_cast<std::size_t>(
            std::lower_bound(visible.begin(), visible.end(), seq,
                             [](const Message* m, std::int64_t s) { return m->seq < s; }) -
            visible.begin());
    };
    std::size_t from = 0;
    std::size_t to = visible.size();
    switch (anchor.at) {
        case Anchor::At::latest:
            from = to > limit ? to - limit : 0;
            break;
        case Anchor::At::before:
            // `to` is exclusive, so the anchor message itself is left out, and the page is the
            // `limit` messages just before it.
            to = first_at_or_after(anchor.seq);
            from = to > limit ? to - limit : 0;
            break;
        case Anchor::At::after:
            // Adding one leaves the anchor message out, so a client can pass the last number it
            // holds.
            from = first_at_or_after(anchor.seq + 1);
            to = std::min(visible.size(), from + limit);
            break;
        case Anchor::At::around: {
            const std::size_t at = first_at_or_after(anchor.seq);
            // Half the page goes before the anchor, less near the start, where `min` keeps the
            // subtraction from wrapping.
            from = at - std::min(at, limit / 2);
            to = std::min(visible.size(), from + limit);
            // Near the end the window is pulled back to stay full. With 100 messages, limit 20 and
            // the anchor at index 95, it is first 85 to 100, then 80 to 100.
            if (to - from < limit) from = to > limit ? to - limit : 0;
            break;
        }
    }
    if (limit == 0) to = from;
    MsgpackBuilder b;
    b.map(4).str("messages");
    write_messages(b, c.ws, {visible.begin() + from, visible.begin() + to});
    b.str("has_more_before").boolean(from > 0);
    b.str("has_more_after").boolean(to < visible.size());
    // The stream's position when this page was read; a client can pass it to `sync` as its cursor
    // to get what happened afterwards.
    b.str("as_of_seq").sint(ch.stream.seq);
    return c.ok("messages", b);
}

Bytes send_message(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    const Uuid client_id = c.args.id("client_msg_id");
    // A client that got no answer can send again with the same id and gets the stored message
    // instead of a second one. The lookup comes before the archive check, so such a repeat still
    // succeeds if the channel was archived in between.
    const auto repeated = c.ws.sent_by_client_id.find({c.me(), client_id});
    if (repeated != c.ws.sent_by_client_id.end()) {
        MsgpackBuilder b;
        encode::message(b, c.ws, c.ws.messages.at(repeated->second));
        return c.ok("sent", b);
    }
    if (ch.archived) throw Refusal::forbidden("the channel is archived");
    Message m;
    m.id = random_uuid();
    m.channel = ch.id;
    m.author = c.me();
    m.text = c.args.str("text", kMaxText);
    m.client_msg_id = client_id;
    m.thread_root = c.args.opt_id("thread_root");
    m.also_in_channel = c.args.boolean("also_in_channel");
    m.files = c.args.ids("files", 20);
    if (m.thread_root) {
        const Message& root = c.message_in(ch, *m.thread_root);
        // Threads are one level deep: a message that is itself a reply cannot be a root.
        if (root.thread_root) throw Refusal::invalid("a reply cannot start a thread");
    } else {
        // The flag means something only for replies; an ordinary message is in the timeline
        // anyway.
        m.also_in_channel = false;
    }
    // Checked before `post`, so a message naming an unknown file is refused without being stored.
    for (const auto& f : m.files)
        if (!c.ws.files.contains(f)) throw Refusal::invalid("unknown file");
    const Message& stored = c.ws.post(std::move(m));
    MsgpackBuilder b;
    encode::message(b, c.ws, stored);
    return c.ok("sent", b);
}

Bytes edit_message(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Message& m = c.message_in(ch, c.args.id("id"));
    if (m.author != c.me()) throw Refusal::forbidden("not your message");
    if (m.deleted) throw Refusal::not_found("message");
    // The text is read before the edit time is set, so if reading it throws, the message keeps its
    // old state.
    m.text = c.args.str("text", kMaxText);
    m.edited_at = c.ws.now();
    push_channel_message_event(c.ws, ch, m, "message_updated");
    MsgpackBuilder b;
    encode::message(b, c.ws, m);
    return c.ok("sent", b);
}

Bytes delete_message(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Message& m = c.message_in(ch, c.args.id("id"));
    const User* me = c.ws.user(c.me());
    // Admins may delete other people's messages, though `edit_message` lets nobody but the author
    // change the text.
    if (m.author != c.me() && !(me && me->role == Role::admin))
        throw Refusal::forbidden("not your message");
    // Deleting again succeeds quietly, without a second event.
    if (m.deleted) return c.done();
    // The record is emptied but kept, because the channel's lists and its thread still hold the id
    // and look it up with `at`, which would throw if it were gone.
    m.deleted = true;
    m.text.clear();
    m.reactions.clear();
    m.files.clear();
    // Remembered before the reset, because clients showing the pin need an event of their own
    // below.
    const bool was_pinned = m.pinned.has_value();
    m.pinned.reset();
    MsgpackBuilder e;
    e.map(1).str("id");
    encode::id(e, m.id);
    c.ws.publish_channel(ch, Workspace::next_seq(ch.stream), "message_deleted",
                         encode::tagged("message_deleted", e.bytes()));
    if (was_pinned) {
        MsgpackBuilder u;
        u.map(2).str("message");
        encode::id(u, m.id);
        // Counted after the reset, so the message just deleted is no longer in the number.
        u.str("count").uint(c.ws.pin_count(ch));
        c.ws.publish_channel(ch, Workspace::next_seq(ch.stream), "unpinned",
                             encode::tagged("unpinned", u.bytes()));
    }
    return c.done();
}

Bytes react(const Call& c, bool add) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Message& m = c.message_in(ch, c.args.id("message"));
    const std::string emoji = c.args.str("emoji", kMaxEmoji);
    if (emoji.empty()) throw Refusal::invalid("empty emoji");
    if (m.deleted) throw Refusal::not_found("message");
    auto r = std::find_if(m.reactions.begin(), m.reactions.end(),
                          [&](const Reaction& x) { return x.emoji == emoji; });
    const bool has = r != m.reactions.end() &&
                     std::find(r->users.begin(), r->users.end(), c.me()) != r->users.end();
    // The reaction is already as asked for, so there is nothing to change or publish.
    if (add == has) return c.done();
    if (add) {
        if (r == m.reactions.end()) {
            // The bound is on different emoji, not on people: with 50 in place another user can
            // still join one of them.
            if (m.reactions.size() >= 50) throw Refusal::invalid("too many reactions");
            // Inserting can move the vector's contents, so `r` must be taken from the result.
            r = m.reactions.insert(m.reactions.end(), Reaction{emoji, {}});
        }
        r->users.push_back(c.me());
    } else {
        std::erase(r->users, c.me());
        // An emoji nobody uses any more is removed, which also frees its place under the bound.
        if (r->users.empty()) m.reactions.erase(r);
    }
    MsgpackBuilder e;
    e.map(3).str("message");
    encode::id(e, m.id);
    e.str("emoji").str(emoji).str("user");
    encode::id(e, c.me());
    const std::string_view kind = add ? "reaction_added" : "reaction_removed";
    c.ws.publish_channel(ch, Workspace::next_seq(ch.stream), kind, encode::tagged(kind, e.bytes()));
    return c.done();
}

Bytes pin_message(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Message& m = c.message_in(ch, c.args.id("message"));
    const bool pin = c.args.boolean("pin");
    if (m.deleted) throw Refusal::not_found("message");
    // Pinning a pinned message or unpinning an unpinned one does nothing, so the first pin's
    // author and time stay.
    if (pin == m.pinned.has_value()) return c.done();
    MsgpackBuilder e;
    if (pin) {
        m.pinned = Pin{c.me(), c.ws.now()};
        e.map(3).str("message");
        encode::id(e, m.id);
        e.str("pin").map(2).str("by");
        encode::id(e, m.pinned->by);
        e.str("at").sint(m.pinned->at);
    } else {
        m.pinned.reset();
        e.map(2).str("message");
        encode::id(e, m.id);
    }
    // Shared by both branches, which counted it in their map sizes: three entries for a pin, two
    // for an unpin. It has to follow the change to include it.
    e.str("count").uint(c.ws.pin_count(ch));
    const std::string_view kind = pin ? "pinned" : "unpinned";
    c.ws.publish_channel(ch, Workspace::next_seq(ch.stream), kind, encode::tagged(kind, e.bytes()));
    return c.done();
}

Bytes list_pins(const Call& c) {
    Channel& ch = c.channel_to_read(c.args.id("channel"));
    std::vector<const Message*> pinned;
    // Walks all messages rather than the timeline, so pinned replies inside threads are found too.
    for (const auto& id : ch.messages) {
        const Message& m = c.ws.messages.at(id);
        if (m.pinned && !m.deleted) pinned.push_back(&m);
    }
    // Latest pin first; pins made at the same time stay in message order.
    std::stable_sort(pinned.begin(), pinned.end(), [](const Message* a, const Message* b) {
        return a->pinned->at > b->pinned->at;
    });
    MsgpackBuilder b;
    write_messages(b, c.ws, pinned);
    return c.ok("pins", b);
}

Bytes list_thread(const Call& c) {
    Channel& ch = c.channel_to_read(c.args.id("channel"));
    const Message& root = c.message_in(ch, c.args.id("root"));
    const auto after = c.args.opt_i64("after_seq");
    const std::size_t limit = limit_of(c.args);
    std::vector<const Message*> replies;
    bool more = false;
    for (const auto& id : root.replies) {
        const Message& m = c.ws.messages.at(id);
        if (m.deleted || (after && m.seq <= *after)) continue;
        // The page is full and one more reply qualifies, which proves there is more without
        // counting the rest. With limit 0 the first such reply ends the loop, giving an empty list
        // and `has_more` true.
        if (replies.size() == limit) {
            more = true;
            break;
        }
        replies.push_back(&m);
    }
    const auto& follows = c.ws.own(c.me()).follows;
    const auto f = follows.find(root.id);
    MsgpackBuilder b;
    b.map(4).str("root");
    encode::message(b, c.ws, root);
    b.str("replies");
    write_messages(b, c.ws, replies);
    b.str("has_more").boolean(more);
    // A user with no entry for this thread, or one left only by marking it read, is not following
    // it.
    b.str("following").boolean(f != follows.end() && f->second.following);
    return c.ok("thread", b);
}

Bytes list_threads(const Call& c) {
    const auto before = c.args.opt_i64("before");
    const std::size_t limit = limit_of(c.args);
    struct Entry {
        const Message* root;
        std::int64_t last_read;
    };
    std::vector<Entry> threads;
    for (const auto& [root_id, f] : c.ws.own(c.me()).follows) {
        const Message* root = c.ws.message(root_id);
        // Follow entries can outlive their use: some are switched off, and a root without replies
        // has no time to sort by. Channels the user has left are skipped below.
        if (!f.following || !root || !root->last_reply_at) continue;
        // Strictly older, so passing the last reply time of the previous page's final thread does
        // not return that thread again.
        if (before && *root->last_reply_at >= *before) continue;
        const Channel* ch = c.ws.channel(root->channel);
        if (!ch || !ch->has_member(c.me())) continue;
        threads.push_back({root, f.last_read_seq});
    }
    std::sort(threads.begin(), threads.end(), [](const Entry& a, const Entry& b) {
        return *a.root->last_reply_at > *b.root->last_reply_at;
    });
    if (threads.size() > limit) threads.resize(limit);
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(threads.size()));
    for (const auto& t : threads) {
        std::vector<const Message*> replies;
        std::uint32_t unread = 0;
        // Unread replies are counted over the whole thread, before the list is cut to the last
        // three. With replies 10, 12, 15 and 18, marker 11 and 15 written by the user, unread is 2
        // and the replies sent are 12, 15 and 18.
        for (const auto& id : t.root->replies) {
            const Message& m = c.ws.messages.at(id);
            if (m.deleted) continue;
            replies.push_back(&m);
            if (m.seq > t.last_read && m.author != c.me()) ++unread;
        }
        if (replies.size() > 3) replies.erase(replies.begin(), replies.end() - 3);
        b.map(3).str("root");
        encode::message(b, c.ws, *t.root);
        b.str("replies");
        write_messages(b, c.ws, replies);
        b.str("unread").uint(unread);
    }
    return c.ok("threads", b);
}

// Read markers.

Bytes mark_read(const Call& c, bool unread) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    std::int64_t seq = c.args.i64("seq");
    // Marking message 7 unread puts the marker at 6, so 7 and everything after it is unread.
    if (unread) seq -= 1;
    // Keeps the marker between zero and the newest event, so a number from the client cannot mark
    // future messages read in advance.
    seq = std::clamp<std::int64_t>(seq, 0, ch.stream.seq);
    ch.member.at(c.me()).last_read_seq = seq;
    push_read_state(c.ws, ch, c.me());
    for (auto& item : c.ws.own(c.me()).inbox) {
        // Thread items follow the thread's own marker, moved by `mark_thread_read`, and finished
        // items are left alone.
        if (item.channel != ch.id || item.thread_root || item.done) continue;
        const Message* m = c.ws.message(item.message);
        const bool read = m && m->seq <= seq;
        // Marking read only turns items read; marking unread sets them either way to match the new
        // marker. An item whose message is missing counts as unread.
        if (read == item.read || (!unread && !read)) continue;
        InboxItem changed = item;
        changed.read = read;
        // This loop walks the very inbox being updated, so `upsert_inbox` must replace an item
        // with a known key in place; adding or removing elements would invalidate the iteration.
        c.ws.upsert_inbox(c.me(), changed);
    }
    return c.done();
}

Bytes mark_thread_read(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    const Message& root = c.message_in(ch, c.args.id("root"));
    const std::int64_t seq = c.args.i64("seq");
    // Creates the entry if there is none, with `following` false, so reading a thread does not
    // start following it.
    Follow& f = c.ws.own(c.me()).follows[root.id];
    f.channel = ch.id;
    // Unlike a channel's marker, this one only moves forward: a late request with a smaller number
    // leaves it where it was, and the event reports the number actually kept.
    f.last_read_seq = std::max(f.last_read_seq, seq);
    MsgpackBuilder b;
    b.map(2).str("root");
    encode::id(b, root.id);
    b.str("last_read_seq").sint(f.last_read_seq);
    c.ws.publish_user(c.me(), "thread_read", encode::tagged("thread_read", b.bytes()));
    for (auto& item : c.ws.own(c.me()).inbox) {
        if (item.thread_root != root.id || item.read) continue;
        const Message* m = c.ws.message(item.message);
        // Compares with the kept marker rather than the requested number, so items agree with what
        // the client was just told.
        if (!m || m->seq > f.last_read_seq) continue;
        InboxItem changed = item;
        changed.read = true;
        c.ws.upsert_inbox(c.me(), changed);
    }
    return c.done();
}

// The home lists.

Bytes list_inbox(const Call& c) {
    const bool done = c.args.boolean("done");
    const auto before = c.args.opt_i64("before");
    const std::size_t limit = limit_of(c.args);
    std::vector<const InboxItem*> items;
    for (const auto& item : c.ws.own(c.me()).inbox) {
        // The done and open lists are separate views, and `before` is exclusive, so the last item
        // of one page is not repeated on the next.
        if (item.done != done || (before && item.updated_at >= *before)) continue;
        items.push_back(&item);
    }
    std::sort(items.begin(), items.end(),
              [](const InboxItem* a, const InboxItem* b) { return a->updated_at > b->updated_at; });
    if (items.size() > limit) items.resize(limit);
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(items.size()));
    for (const auto* item : items) encode::inbox_item(b, c.ws, *item);
    return c.ok("inbox", b);
}

Bytes update_inbox(const Call& c) {
    const auto keys = c.args.strs("keys", 1000, 200);
    const auto read = c.args.opt_boolean("read");
    const auto done = c.args.opt_boolean("done");
    for (const auto& key : keys) {
        auto& inbox = c.ws.own(c.me()).inbox;
        const auto it = std::find_if(inbox.begin(), inbox.end(),
                                     [&](const InboxItem& i) { return i.key == key; });
        // Unknown keys are passed over, so one stale key does not stop the others from being
        // updated.
        if (it == inbox.end()) continue;
        InboxItem changed = *it;
        // Finishing an item also reads it, but an explicit `read` is applied afterwards and wins:
        // done true with read false leaves it done and unread. Reopening an item does not touch
        // `read`.
        if (done) {
            changed.done = *done;
            if (*done) changed.read = true;
        }
        if (read) changed.read = *read;
        c.ws.upsert_inbox(c.me(), changed);
    }
    return c.done();
}

Bytes save_message(const Call& c) {
    const Uuid channel = c.args.id("channel");
    Message& m = c.readable_message(c.args.id("message"));
    // The message is looked up by its id alone, so the channel the client named has to be compared
    // separately.
    if (m.channel != channel) throw Refusal::not_found("message");
    // Saving a message again reuses its entry but starts it afresh: new saving time, not done, and
    // the reminder replaced by whatever this request carries.
    SavedItem& item = c.ws.own(c.me()).saved[m.id];
    item.message = m.id;
    item.remind_at = c.args.opt_i64("remind_at");
    item.reminded = false;
    item.saved_at = c.ws.now();
    item.done = false;
    push_saved(c.ws, c.me(), item);
    MsgpackBuilder b;
    encode::saved_item(b, c.ws, item);
    return c.ok("saved", b);
}

Bytes set_reminder(const Call& c) {
    Message& m = c.readable_message(c.args.id("message"));
    auto& saved = c.ws.own(c.me()).saved;
    // Has to be asked before the next line, which inserts the entry. An existing one keeps its
    // saving time, and so its place in the list, as well as its done flag.
    const bool fresh = !saved.contains(m.id);
    SavedItem& item = saved[m.id];
    item.message = m.id;
    if (fresh) item.saved_at = c.ws.now();
    item.remind_at = c.args.opt_i64("remind_at");
    item.reminded = false;
    push_saved(c.ws, c.me(), item);
    MsgpackBuilder b;
    encode::saved_item(b, c.ws, item);
    return c.ok("saved", b);
}

Bytes complete_saved(const Call& c) {
    const Uuid message = c.args.id("message");
    const bool done = c.args.boolean("done");
    auto& saved = c.ws.own(c.me()).saved;
    const auto it = saved.find(message);
    // An unknown item is refused here, while `unsave` treats one as already gone and succeeds
    // without an event.
    if (it == saved.end()) throw Refusal::not_found("saved item");
    it->second.done = done;
    push_saved(c.ws, c.me(), it->second);
    return c.done();
}

Bytes unsave(const Call& c) {
    const Uuid message = c.args.id("message");
    if (c.ws.own(c.me()).saved.erase(message) == 0) return c.done();
    MsgpackBuilder b;
    b.map(1).str("message");
    encode::id(b, message);
    c.ws.publish_user(c.me(), "unsaved", encode::tagged("unsaved", b.bytes()));
    return c.done();
}

Bytes list_saved(const Call& c) {
    const bool done = c.args.boolean("done");
    std::vector<const SavedItem*> items;
    for (const auto& [id, item] : c.ws.own(c.me()).saved)
        if (item.done == done) items.push_back(&item);
    // The map is ordered by message id, which says nothing about when things were saved.
    std::sort(items.begin(), items.end(),
              [](const SavedItem* a, const SavedItem* b) { return a->saved_at > b->saved_at; });
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(items.size()));
    for (const auto* item : items) encode::saved_item(b, c.ws, *item);
    return c.ok("saved_items", b);
}

Bytes save_draft(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    const auto root = c.args.opt_id("thread_root");
    std::string text = c.args.str("text", kMaxText);
    // Called for its check alone: a thread root it cannot find in this channel must be refused
    // before a draft is stored under it.
    if (root) c.message_in(ch, *root);
    const std::string key = draft_key(ch.id, root);
    auto& drafts = c.ws.own(c.me()).drafts;
    // Saving blank text is how a draft is removed. The event goes out only if there was one.
    if (blank(text)) {
        if (drafts.erase(key) == 0) return c.done();
        MsgpackBuilder b;
        b.map(1).str("key").str(key);
        c.ws.publish_user(c.me(), "draft_cleared", encode::tagged("draft_cleared", b.bytes()));
        return c.done();
    }
    // At the bound existing drafts can still be rewritten or cleared; only a new key is refused.
    if (drafts.size() >= 1000 && !drafts.contains(key)) throw Refusal::invalid("too many drafts");
    Draft& d = drafts[key];
    d = Draft{key, ch.id, root, std::move(text), c.ws.now()};
    MsgpackBuilder b;
    encode::draft(b, d);
    c.ws.publish_user(c.me(), "draft", encode::tagged("draft", b.bytes()));
    return c.done();
}

Bytes list_sent(const Call& c) {
    const auto before = c.args.opt_i64("before");
    const std::size_t limit = limit_of(c.args);
    std::vector<const Message*> sent;
    for (const auto& [id, m] : c.ws.messages) {
        if (m.author != c.me() || m.deleted) continue;
        if (before && m.created_at >= *before) continue;
        sent.push_back(&m);
    }
    std::sort(sent.begin(), sent.end(), [](const Message* a, const Message* b) {
        // Ids break ties between messages of the same time, so the order is the same on each
        // request.
        return a->created_at != b->created_at ? a->created_at > b->created_at : a->id > b->id;
    });
    if (sent.size() > limit) sent.resize(limit);
    MsgpackBuilder b;
    write_messages(b, c.ws, sent);
    return c.ok("sent_messages", b);
}

// Channels and conversations.

Bytes list_channels(const Call& c) {
    std::vector<const Channel*> list;
    for (const auto& id : c.ws.channel_order) {
        const Channel& ch = c.ws.channels.at(id);
        // Direct and group conversations are left out even for their members, and private channels
        // are listed only for people in them.
        if (ch.kind == ChannelKind::public_channel ||
            (ch.kind == ChannelKind::private_channel && ch.has_member(c.me())))
            list.push_back(&ch);
    }
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(list.size()));
    for (const auto* ch : list) encode::channel(b, *ch);
    return c.ok("channels", b);
}

Bytes join_channel(const Call& c) {
    Channel* ch = c.ws.channel(c.args.id("channel"));
    if (!ch) throw Refusal::not_found("channel");
    // Members of a private channel or conversation pass and simply get its state back; others can
    // join public channels only.
    if (ch->kind != ChannelKind::public_channel && !ch->has_member(c.me()))
        throw Refusal::forbidden("not a member of this channel");
    if (ch->archived) throw Refusal::forbidden("the channel is archived");
    return join(c, *ch, c.me());
}

Bytes open_conversation(const Call& c) {
    std::vector<Uuid> people = c.args.ids("users", 16);
    // The caller is added, then sorting and removing duplicates turns the list into a set: A
    // asking for B, B and A gives A and B. An empty list leaves the caller alone, which is a
    // conversation too.
    people.push_back(c.me());
    std::sort(people.begin(), people.end());
    people.erase(std::unique(people.begin(), people.end()), people.end());
    // Counted after duplicates are gone and with the caller included, so at most eight others.
    if (people.size() > 9) throw Refusal::invalid("a conversation has at most 9 people");
    for (const auto& p : people)
        if (!c.ws.user(p)) throw Refusal::not_found("user");
    for (const auto& id : c.ws.channel_order) {
        Channel& ch = c.ws.channels.at(id);
        if (ch.kind != ChannelKind::dm && ch.kind != ChannelKind::group) continue;
        // Sorted in a copy, because the channel's own list keeps the order of joining. An exact
        // match reopens the existing conversation instead of making a second one for the same
        // people.
        std::vector<Uuid> members = ch.members;
        std::sort(members.begin(), members.end());
        if (members == people) return join(c, ch, c.me());
    }
    Channel ch;
    ch.id = random_uuid();
    ch.kind = people.size() <= 2 ? ChannelKind::dm : ChannelKind::group;
    c.ws.channel_order.push_back(ch.id);
    // The local channel is moved from here on, so the rest works on the stored one.
    Channel& stored = c.ws.channels[ch.id] = std::move(ch);
    // Everyone is added before any state is encoded, so the first person told already sees the
    // complete conversation.
    for (const auto& p : people) c.ws.add_member(stored, p, p == c.me());
    for (const auto& p : people) {
        if (p == c.me()) continue;
        MsgpackBuilder s;
        encode::channel_state(s, c.ws, stored, p);
        c.ws.publish_user(p, "channel_joined", encode::tagged("channel_joined", s.bytes()));
    }
    // Encoded once for the caller and used twice, for the event and for the reply.
    MsgpackBuilder s;
    encode::channel_state(s, c.ws, stored, c.me());
    c.ws.publish_user(c.me(), "channel_joined", encode::tagged("channel_joined", s.bytes()));
    return c.ok("channel", s);
}

Bytes list_members(const Call& c) {
    Channel& ch = c.channel_to_read(c.args.id("channel"));
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(ch.members.size()));
    for (const auto& m : ch.members) {
        b.map(2).str("user");
        encode::id(b, m);
        b.str("owner").boolean(ch.member.at(m).owner);
    }
    return c.ok("members", b);
}

Bytes set_notify(const Call& c) {
    Channel& ch = c.channel_of_mine(c.args.id("channel"));
    Membership& m = ch.member.at(c.me());
    m.notify = c.args.notify_level("level");
    m.muted = c.args.boolean("muted");
    MsgpackBuilder b;
    b.map(3).str("channel");
    encode::id(b, ch.id);
    b.str("level").str(m.notify == NotifyLevel::everything ? "everything"
                       : m.notify == NotifyLevel::nothing  ? "nothing"
                                                           : "mentions");
    b.str("muted").boolean(m.muted);
    c.ws.publish_user(c.me(), "notify", encode::tagged("notify", b.bytes()));
    return c.done();
}

// The user's profile.

Bytes set_status(const Call& c) {
    User& u = *c.ws.user(c.me());
    u.status_emoji = c.args.str("emoji", kMaxEmoji);
    u.status_text = c.args.str("text", 200);
    // Without an `until` the empty value replaces an earlier end time, so the new status does not
    // inherit it.
    u.status_until = c.args.opt_i64("until");
    return profile_reply(c, u);
}

Bytes set_time_zone(const Call& c) {
    User& u = *c.ws.user(c.me());
    u.time_zone = c.args.str("time_zone", 100);
    return profile_reply(c, u);
}

// Huddles. With a media server the connection hands `join_call` to the huddles before it
// gets here; without one no call starts and nothing rings.

Bytes join_call(const Call& c) {
    // Called for its check alone, so a channel the caller may not use is refused as such before
    // the media server is mentioned.
    c.channel_of_mine(c.args.id("channel"));
    throw Refusal::invalid("Huddles need a media server.");
}

Bytes decline(const Call& c) {
    const Channel& ch = c.channel_of_mine(c.args.id("channel"));
    decline_call(c.ws, ch.id, c.me());
    return c.done();
}

// Search.

Bytes search(const Call& c) {
    SearchRequest r;
    r.query = c.args.str("query", 1000);
    r.files = c.args.unit("scope", {"messages", "files"}) == 1;
    r.newest = c.args.unit("sort", {"best", "newest"}) == 1;
    r.offset = c.args.u32("offset");
    r.limit = limit_of(c.args);
    const std::int64_t offset = c.args.i64("utc_offset");
    // Checked while still 64 bits wide, so the narrowing below cannot change the value. Both ends
    // of the range are allowed.
    if (offset < -kMaxUtcOffset || offset > kMaxUtcOffset) throw Refusal::invalid("utc_offset");
    r.utc_offset = static_cast<std::int32_t>(offset);
    MsgpackBuilder b;
    b.raw(search_results(c.ws, c.me(), r));
    return c.ok("search_results", b);
}

// Catching up with the streams.

void write_events(MsgpackBuilder& b, const StreamLog& log, std::int64_t after) {
    // Collected first because the array's length is written ahead of its elements. The stored
    // contents are already encoded and go in as they are.
    std::vector<const Bytes*> events;
    for (const auto& [seq, content] : log.events)
        if (seq > after) events.push_back(&content);
    b.array(static_cast<std::uint32_t>(events.size()));
    for (const auto* e : events) b.raw(*e);
}

bool pruned(const StreamLog& log, std::int64_t after) {
    // True when the log cannot continue from `after`. With floor 100 and newest 150, cursor 100
    // gets events 101 to 150 and 150 gets an empty list, while 99 has lost events and 151 is ahead
    // of this stream, as after a restart that began numbering anew.
    return after < log.floor || after > log.seq;
}

Bytes sync_user(const Call& c) {
    const std::int64_t after = c.args.i64("after");
    const StreamLog& log = c.ws.own(c.me()).stream;
    MsgpackBuilder b;
    b.map(2);
    // A pruned stream sends no partial events, since the client could not tell what is missing
    // between its copy and theirs.
    if (pruned(log, after)) {
        b.str("status").str("pruned").str("events").array(0);
    } else {
        b.str("status").str("ok").str("events");
        write_events(b, log, after);
    }
    return c.ok("user_synced", b);
}

Bytes sync(const Call& c) {
    const auto cursors = c.args.cursors("cursors", 5000);
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(cursors.size()));
    for (const auto& [channel, after] : cursors) {
        b.map(3).str("channel");
        encode::id(b, channel);
        const Channel* ch = c.ws.channel(channel);
        // Public channels can be followed without joining. An unknown channel gets the same status
        // as a forbidden one.
        const bool allowed =
            ch && (ch->has_member(c.me()) || ch->kind == ChannelKind::public_channel);
        if (!allowed) {
            // A channel that cannot be served still gets its entry, because the array was sized
            // for all cursors, and the other channels are answered as usual.
            b.str("status").str("forbidden").str("events").array(0);
        } else if (pruned(ch->stream, after)) {
            b.str("status").str("pruned").str("events").array(0);
        } else {
            b.str("status").str("ok").str("events");
            write_events(b, ch->stream, after);
        }
    }
    return c.ok("synced", b);
}

// Opposite operations share one handler, with a lambda fixing the flag that tells them apart.
const Operation kOperations[] = {
    {"list_messages", list_messages},
    {"send_message", send_message},
    {"edit_message", edit_message},
    {"delete_message", delete_message},
    {"add_reaction", [](const Call& c) { return react(c, true); }},
    {"remove_reaction", [](const Call& c) { return react(c, false); }},
    {"pin_message", pin_message},
    {"list_pins", list_pins},
    {"mark_read", [](const Call& c) { return mark_read(c, false); }},
    {"mark_unread", [](const Call& c) { return mark_read(c, true); }},
    {"mark_thread_read", mark_thread_read},
    {"list_thread", list_thread},
    {"list_threads", list_threads},
    {"list_inbox", list_inbox},
    {"update_inbox", update_inbox},
    {"save_message", save_message},
    {"unsave", unsave},
    {"complete_saved", complete_saved},
    {"set_reminder", set_reminder},
    {"list_saved", list_saved},
    {"save_draft", save_draft},
    {"list_sent", list_sent},
    {"join_channel", join_channel},
    {"list_channels", list_channels},
    {"open_conversation", open_conversation},
    {"list_members", list_members},
    {"set_notify", set_notify},
    {"set_status", set_status},
    {"set_time_zone", set_time_zone},
    {"search", search},
    {"join_call", join_call},
    {"decline_call", decline},
    {"sync", sync},
    {"sync_user", sync_user},
};

const Operation* find_operation(std::string_view name) {
    // This file's table is searched first, so its entry wins should another table use the same
    // name.
    for (const auto table :
         {std::span<const Operation>(kOperations), channel_operations(), people_operations()})
        for (const auto& o : table)
            if (o.name == name) return &o;
    return nullptr;
}

}  // namespace

bool is_operation(std::string_view name) {
    // Agrees with `answer` by using the same lookup: a known name is one that has a handler.
    return find_operation(name) != nullptr;
}

Bytes answer(Workspace& ws, Session& session, std::uint32_t id, const MsgpackValue& request) {
    const MsgpackValue* op = request.get("op");
    if (request.kind != MsgpackValue::Kind::map || !op || op->kind != MsgpackValue::Kind::str) {
        tamsel_core::log::warn(kTarget, "undecodable request", {{"id", id}});
        return encode::err(id, encode::rpc_error("invalid", "undecodable request"));
    }
    const Operation* found = find_operation(op->str);
    if (!found) {
        tamsel_core::log::info(kTarget, "request not implemented", {{"op", op->str}});
        return encode::err(id, encode::rpc_error("invalid", "not implemented"));
    }
    // Stands in for arguments the request left out, so handlers always read from a map and need no
    // case of their own for it.
    static const MsgpackValue kNoArgs = [] {
        MsgpackValue v;
        v.kind = MsgpackValue::Kind::map;
        return v;
    }();
    tamsel_core::log::debug(kTarget, "request", {{"op", op->str}});
    const MsgpackValue* raw = request.get("args");
    const Args args(raw ? *raw : kNoArgs);
    try {
        // Refusals are meant for the client, so their code and message are sent back. The other
        // exceptions caught below are logged with their text, and the client learns only that the
        // failure was internal.
        return found->handler(Call{ws, session, id, args});
    } catch (const Refusal& r) {
        tamsel_core::log::debug(kTarget, "request refused",
                                {{"op", op->str}, {"code", r.code}, {"err", r.message}});
        return encode::err(id, encode::rpc_error(r.code, r.message));
    } catch (const std::exception& e) {
        tamsel_core::log::error(kTarget, "request failed", {{"op", op->str}, {"err", e.what()}});
        return encode::err(id, encode::rpc_error("internal"));
    }
}

void typing(Workspace& ws, const Session& session, const Uuid& channel) {
    const Channel* ch = ws.channel(channel);
    // There is no reply to carry a refusal, so a notice for an unknown channel or from a
    // non-member is dropped.
    if (!ch || !ch->has_member(session.user)) return;
    MsgpackBuilder b;
    b.map(2).str("channel");
    encode::id(b, channel);
    b.str("user");
    encode::id(b, session.user);
    // Takes no stream number, unlike the channel events above, so a typing notice leaves no gap in
    // the numbering that clients catch up by.
    ws.push_ephemeral(ch->members, encode::tagged("typing", b.bytes()), &session);
}

}  // namespace tamsel_devserver

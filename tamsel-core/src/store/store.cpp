/*
 * Keeps message lists in order and changes a message wherever it is held. A message can stand both
 * in its channel's window and in a thread, so reactions, pins and delivery marks are carried to
 * both. Lists have confirmed messages first, sorted by seq and id, and unconfirmed ones after
 * them; upsert relies on this layout and keeps it. mark and confirm follow a sent message by its
 * client id until the server's copy takes its place. drop_window, release_window and purge let go
 * of a channel's content, from its confirmed messages up to everything held for it.
 */
#include "tamsel_core/store/store.hpp"

#include <algorithm>
#include <tuple>

#include "detail.hpp"
#include "tamsel_core/cache/snapshot.hpp"

namespace tamsel_core::store {

using detail::find_in;

namespace {

std::size_t file_weight(const model::FileInfo& f) {
    return sizeof f + f.name.size() + f.mime.size() + (f.blurhash ? f.blurhash->size() : 0) +
           f.thumbs.size() * sizeof(std::uint32_t);
}

}  // namespace

// An estimate of the memory a message takes in a list, counting string lengths and not capacities.
// The window budget and the cache's size limit are measured with it, so a new field of variable
// length has to be added here to count.
std::size_t weight(const model::Message& m) {
    std::size_t bytes = sizeof(Entry) + m.text.size();
    for (const auto& f : m.files) bytes += file_weight(f);
    for (const auto& p : m.previews) {
        bytes += sizeof p + p.url.size() + p.title.size() + p.description.size() + p.site.size();
        if (p.image) bytes += file_weight(*p.image);
    }
    for (const auto& r : m.reactions)
        bytes += sizeof r + r.emoji.size() + r.users.size() * sizeof(ids::UserId);
    return bytes;
}

void upsert(Entries& list, model::Message message) {
    const auto before = [](const model::Message& a, const model::Message& b) {
        return std::tie(a.seq, a.id) < std::tie(b.seq, b.id);
    };
    // Unconfirmed entries stand at the end, so that is where a client id can match.
    std::size_t tail = list.size();
    while (tail > 0 && !list[tail - 1].confirmed()) --tail;
    // The pending copy goes before the new one is placed. It stands at or after tail, so tail
    // stays correct, and if it was the only one, tail now equals the size and the quick path below
    // is open.
    if (message.client_msg_id) {
        for (std::size_t i = tail; i < list.size(); ++i) {
            if (list[i].message().client_msg_id == message.client_msg_id) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    // A new message mostly comes after every one the list holds.
    if (tail == list.size() && (tail == 0 || before(list[tail - 1].message(), message))) {
        list.emplace_back(std::move(message), Delivery::Sent);
        return;
    }
    auto last = list.begin() + static_cast<std::ptrdiff_t>(tail);
    // Only the sorted, confirmed part is searched. With seqs 3, 5, 8 and one pending entry, a
    // message with seq 6 lands before 8 and the pending entry stays last.
    auto pos = std::lower_bound(
        list.begin(), last, message,
        [&](const Entry& e, const model::Message& m) { return before(e.message(), m); });
    // The same message again, such as an edited copy, replaces the held one instead of standing
    // twice.
    if (pos != last && pos->message().seq == message.seq && pos->message().id == message.id) {
        *pos = Entry{std::move(message), Delivery::Sent};
        return;
    }
    list.insert(pos, Entry{std::move(message), Delivery::Sent});
}

// Adding a reaction twice or removing one that is not there changes nothing, so the same event may
// be applied more than once.
void set_reaction(model::Message& message, std::string_view emoji, const ids::UserId& user,
                  bool add) {
    auto& reactions = message.reactions;
    auto it = std::find_if(reactions.begin(), reactions.end(),
                           [&](const model::Reaction& r) { return r.emoji == emoji; });
    if (it == reactions.end()) {
        if (add) reactions.push_back(model::Reaction{std::string(emoji), {user}});
        return;
    }
    auto& users = it->users;
    bool held = std::find(users.begin(), users.end(), user) != users.end();
    if (add) {
        if (!held) users.push_back(user);
        return;
    }
    // A reaction that lists users but not this one is left alone. One with an empty list falls
    // through and is erased.
    if (!users.empty() && !held) return;
    std::erase(users, user);
    if (users.empty()) reactions.erase(it);
}

void react_in(std::span<Entry> entries, Threads& threads, const ids::MessageId& message,
              std::string_view emoji, const ids::UserId& user, bool add) {
    auto react = [&](model::Message& m) { set_reaction(m, emoji, user, add); };
    detail::each_in(entries, message, react);
    detail::each_in_threads(threads, message, react);
}

const model::User* Store::user(const ids::UserId& id) const {
    return find_in(users, id);
}

const model::Draft* Store::draft(const ids::ChannelId& channel,
                                 const std::optional<ids::MessageId>& root) const {
    return find_in(drafts, model::Draft::key_for(channel, root));
}

bool Store::reacted(const ids::ChannelId& channel, const ids::MessageId& message,
                    std::string_view emoji) const {
    // Without a known user there is no one to look for, so the answer is false.
    if (!me) return false;
    const auto* copy = detail::first_copy(find_in(windows, channel), threads, message);
    if (!copy) return false;
    for (const auto& r : copy->reactions)
        if (r.emoji == emoji)
            return std::find(r.users.begin(), r.users.end(), me->id) != r.users.end();
    return false;
}

// True only if the window was created by this call; an existing one is left untouched.
bool Store::open_window(const ids::ChannelId& channel) {
    return windows.try_emplace(channel).second;
}

// Unconfirmed messages survive, since no page from the server would bring them back. With loaded
// false, the next replacing page is not measured against earlier events.
void Store::drop_window(const ids::ChannelId& channel) {
    auto* w = find_in(windows, channel);
    if (!w) return;
    erase_if(w->entries, [](const Entry& e) { return e.confirmed(); });
    w->applied_seq = 0;
    w->pending.clear();
    w->loaded = false;
}

bool Store::release_window(const ids::ChannelId& channel) {
    auto* w = find_in(windows, channel);
    if (!w) return false;
    const bool live = w->loaded && !w->has_more_after;
    const auto confirmed = static_cast<std::size_t>(std::count_if(
        w->entries.begin(), w->entries.end(), [](const Entry& e) { return e.confirmed(); }));
    // A live window already within the cached count has nothing to give up.
    if (live && confirmed <= cache::kCachedMessages) return false;
    // Already empty of everything a release would drop, so the generation is not raised for
    // nothing.
    if (!live && confirmed == 0 && !w->loaded && w->pending.empty()) return false;

    // Copied into a list of its own, so that the storage of the dropped entries is given back.
    std::size_t skip = live ? confirmed - cache::kCachedMessages : confirmed;
    Entries kept;
    kept.reserve(w->entries.size() - skip);
    for (auto& e : w->entries) {
        // skip runs down over the oldest confirmed entries. For a live window with 120 of them and
        // a limit of 50, the first 70 go; unconfirmed entries are kept either way.
        if (e.confirmed() && skip > 0) {
            --skip;
            continue;
        }
        kept.push_back(std::move(e));
    }
    w->entries = std::move(kept);
    w->loading_before = false;
    w->loading_after = false;
    // Pages asked for before are of the old content: the new generation turns them away.
    ++w->generation;
    // A live window still ends at the newest message, so applied_seq and pending stay valid and
    // events can go on landing in it. Only its older side has been cut off.
    if (live) {
        w->has_more_before = true;
        return true;
    }
    // Any other window goes back to the unloaded state, holding just its unconfirmed messages.
    w->has_more_before = false;
    w->has_more_after = false;
    w->unseen_newer = 0;
    w->applied_seq = 0;
    w->pending.clear();
    w->loaded = false;
    return true;
}

void Store::purge(const ids::ChannelId& channel) {
    channels.erase(channel);
    windows.erase(channel);
    typing.erase(channel);
    // Threads, follows, saved items and drafts are not keyed by channel, so each one is searched
    // by the channel in its value.
    std::erase_if(threads, [&](const auto& t) { return t.second.channel == channel; });
    std::erase_if(follows, [&](const auto& f) { return f.second.channel == channel; });
    std::erase_if(inbox, [&](const model::InboxItem& i) { return i.channel == channel; });
    std::erase_if(saved, [&](const auto& s) { return s.second.message.channel == channel; });
    std::erase_if(drafts, [&](const auto& d) { return d.second.channel == channel; });
}

void Store::mark(const ids::ChannelId& channel, const ids::ClientMsgId& id, Delivery delivery) {
    // A refusal is kept only as long as the message stays failed; any other state, such as a new
    // attempt, clears it.
    if (delivery != Delivery::Failed) refusals.erase(id);
    // Confirmed entries are passed over, so a late failure cannot undo a delivery.
    auto mark_in = [&](Entries& list) {
        for (auto& e : list)
            if (!e.confirmed() && e.message().client_msg_id == id) e.set_delivery(delivery);
    };
    if (auto* w = find_in(windows, channel)) mark_in(w->entries);
    for (auto& [root, thread] : threads)
        if (thread.channel == channel) mark_in(thread.replies);
}

void Store::confirm(model::Message message) {
    if (message.client_msg_id) refusals.erase(*message.client_msg_id);
    // The user's own message counts as read. The maximum keeps a late reply from moving the read
    // position back.
    if (me && message.author == me->id) {
        if (auto* state = channels.find(message.channel))
            state->last_read_seq = std::max(state->last_read_seq, message.seq);
    }
    // The pending copy goes, since the message is delivered.
    const auto drop_pending = [&](Entries& list) {
        if (!message.client_msg_id) return;
        erase_if(list, [&](const Entry& e) {
            return !e.confirmed() && e.message().client_msg_id == message.client_msg_id;
        });
    };
    // The server's news of the message can come before the reply: its event, and then an edit,
    // a reaction or its deletion. What a list holds from them is newer than the reply's copy.
    if (message.thread_root) {
        if (auto* thread = find_in(threads, *message.thread_root)) {
            const bool held = std::any_of(
                thread->replies.begin(), thread->replies.end(),
                [&](const Entry& e) { return e.confirmed() && e.message().id == message.id; });
            // A confirmed copy in the thread wins and only the pending one goes. Otherwise the
            // thread gets a copy, as the message may still be needed for the window below.
            if (held)
                drop_pending(thread->replies);
            else
                upsert(thread->replies, model::Message(message));
        }
        if (!message.also_in_channel) return;
    }
    auto* w = find_in(windows, message.channel);
    if (!w) return;
    // A window whose events reach the message's own holds it as it is now, or without it once
    // deleted; one short of the live end gets the server's copy from a later page.
    const bool newer_held = w->loaded && w->applied_seq >= message.seq;
    if (!w->has_more_after && !newer_held) {
        upsert(w->entries, std::move(message));
        return;
    }
    drop_pending(w->entries);
}

void Store::react(const ids::ChannelId& channel, const ids::MessageId& message,
                  std::string_view emoji, const ids::UserId& user, bool add) {
    // With no window the span is empty, and copies in threads are still changed.
    auto* w = find_in(windows, channel);
    react_in(w ? std::span<Entry>(w->entries) : std::span<Entry>(), threads, message, emoji, user,
             add);
}

void Store::set_pin(const ids::ChannelId& channel, const ids::MessageId& message,
                    const std::optional<model::Pin>& pin) {
    auto* w = find_in(windows, channel);
    const auto* copy = detail::first_copy(w, threads, message);
    if (auto* state = channels.find(channel)) {
        // Has to run before the copies are changed, since their old state tells whether the count
        // moves. A pin on an unpinned copy takes 3 to 4, and the same pin again leaves 4. With no
        // copy to compare, the change is counted, though never below 0.
        if (!copy || copy->pinned.has_value() != pin.has_value()) {
            if (pin)
                ++state->pins;
            else if (state->pins > 0)
                --state->pins;
        }
    }
    auto set = [&](model::Message& m) { m.pinned = pin; };
    if (w) detail::each_in(w->entries, message, set);
    detail::each_in_threads(threads, message, set);
}

}  // namespace tamsel_core::store

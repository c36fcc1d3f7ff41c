/*
 * Turns a store into a snapshot and back. Store::snapshot copies everything, while SnapshotEncoder
 * works in two steps: take copies from the store what differs from the last encoding, and encode,
 * which no longer needs the store, encodes those parts and reuses held bytes for the rest. encode
 * also replaces the held values and bytes that the next take compares against, so one Taken has to
 * be encoded before the next is taken. Store::restore fills a store from a whole snapshot, and
 * restore_windows adds cached windows to a store that may already have some.
 */
#include <algorithm>
#include <ranges>

#include "detail.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_core/store/snapshot_encoder.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/codec.hpp"

namespace tamsel_core::store {

namespace {

// Only a loaded page at the live end is worth showing before the connection is back.
bool worth_caching(const Window& w) {
    return w.loaded && !w.has_more_after;
}

// The newest confirmed messages, up to the count and short of the first one too heavy to cache.
std::optional<cache::CachedWindow> cached(const ids::ChannelId& channel, const Window& w) {
    if (!worth_caching(w)) return std::nullopt;
    const Entries& entries = w.entries;
    std::size_t taken = 0;
    bool left_out = false;
    auto first = entries.end();
    // Walks from the newest entry back, leaving first at the oldest message taken. Unconfirmed
    // entries are stepped over and do not count.
    for (auto it = entries.end(); it != entries.begin();) {
        --it;
        if (!it->confirmed()) continue;
        // A message that is too heavy ends the walk even if lighter ones stand before it, because
        // a cached page must not have a hole. If the fourth newest is too heavy, three are kept
        // and has_more_before comes out true.
        if (taken == cache::kCachedMessages || weight(it->message()) > cache::kCachedMessageBytes) {
            left_out = true;
            break;
        }
        ++taken;
        first = it;
    }
    // Here the newest confirmed message was itself too heavy, and an empty window would
    // misrepresent the channel. A window that holds no confirmed message at all is still cached as
    // empty.
    if (taken == 0 && left_out) return std::nullopt;
    cache::CachedWindow out{channel, w.applied_seq, w.has_more_before || left_out, {}};
    out.messages.reserve(taken);
    for (auto it = first; it != entries.end(); ++it)
        if (it->confirmed()) out.messages.push_back(*it);
    return out;
}

template <class Map>
auto values_of(const Map& map) {
    std::vector<typename Map::mapped_type> out;
    out.reserve(map.size());
    for (const auto& [key, value] : map) out.push_back(value);
    return out;
}

// The values that a snapshot takes from a map, or from a list, in its order.
template <class Range, class Keep>
auto kept_values(const Range& range, Keep keep) {
    using T = std::decay_t<decltype(*std::begin(range))>;
    std::vector<T> out;
    for (const auto& v : range)
        if (keep(v)) out.push_back(v);
    return out;
}

template <class Map>
auto map_values(const Map& map) {
    // A view rather than a copy, so that if_changed can compare in place and copy only on a
    // difference.
    return map | std::views::values;
}

constexpr auto kAll = [](const auto&) { return true; };

// A copy of the values unless they are, in order, the ones copied the last time.
template <class T, class Range, class Keep>
std::optional<std::vector<T>> if_changed(const SnapshotEncoder::List<T>& last, const Range& range,
                                         Keep keep) {
    // Without bytes from an earlier encoding there is nothing to reuse, so the values are copied
    // even if both lists are empty.
    if (last.bytes) {
        std::size_t i = 0;
        bool same = true;
        for (const auto& v : range) {
            if (!keep(v)) continue;
            // The bound is tested first, since the range may hold more values than last time.
            // Order counts: equal values in another order are copied again.
            if (i == last.values.size() || !(v == last.values[i])) {
                same = false;
                break;
            }
            ++i;
        }
        // The range may also have ended early. With five values last time and the first four
        // unchanged, same is still true but i is 4, so the list is copied.
        if (same && i == last.values.size()) return std::nullopt;
    }
    return kept_values(range, keep);
}

// Writes a list from ready-made bytes, new ones if fresh is set and the last ones otherwise.
// if_changed leaves fresh empty only when last.bytes is set, which is what makes the dereference
// at the end valid.
template <class T>
void write_list(tamsel_proto::mp::Writer& w, SnapshotEncoder::List<T>& last,
                std::optional<std::vector<T>> fresh) {
    if (fresh) {
        last.bytes =
            std::make_shared<const SnapshotEncoder::Bytes>(tamsel_proto::mp::encode_large(*fresh));
        last.values = std::move(*fresh);
    }
    w.raw(*last.bytes);
}

Window restored(cache::CachedWindow cached) {
    Window w;
    w.entries = Entries(std::move(cached.messages));
    w.applied_seq = cached.applied_seq;
    w.has_more_before = cached.has_more_before;
    w.loaded = true;
    w.generation = 1;
    return w;
}

}  // namespace

SnapshotEncoder::Taken SnapshotEncoder::take(const Store& store) const {
    Taken t;
    t.windows.reserve(store.windows.size());
    for (const auto& [channel, window] : store.windows) {
        if (!worth_caching(window)) continue;
        // The key stands in for the window's content: while it is equal, the last bytes are shared
        // and no message is copied or compared.
        WindowKey key{window.entries.stamp(), window.applied_seq, window.has_more_before};
        auto last = windows_.find(channel);
        if (last != windows_.end() && last->second.key == key) {
            // Carries either bytes or a fresh copy, never both; encode fills in the bytes for the
            // second kind.
            t.windows.push_back({channel, key, last->second.bytes, std::nullopt});
        } else if (auto fresh = cached(channel, window)) {
            t.windows.push_back({channel, key, nullptr, std::move(fresh)});
        }
    }
    t.me = store.me;
    t.users = if_changed(users_, map_values(store.users), kAll);
    t.channels = if_changed(channels_, store.channels.states(), kAll);
    t.workspace = store.workspace;
    t.user_seq = store.user_seq;
    t.people_version = store.people_version;
    // The inbox has no held copy to compare with, so its first kCachedInboxItems open items are
    // copied each time.
    for (const auto& item : store.inbox_open()) {
        if (t.inbox.size() == cache::kCachedInboxItems) break;
        t.inbox.push_back(item);
    }
    t.saved = if_changed(saved_, map_values(store.saved),
                         [](const model::SavedItem& i) { return !i.done; });
    t.drafts = if_changed(drafts_, map_values(store.drafts), kAll);
    t.emoji = if_changed(emoji_, map_values(store.emoji), kAll);
    t.groups = if_changed(groups_, map_values(store.groups), kAll);
    return t;
}

// The same fields as the snapshot's own encoding, in the order cache::encode writes them.
const SnapshotEncoder::Bytes& SnapshotEncoder::encode(Taken t) {
    namespace mp = tamsel_proto::mp;
    // Built from this Taken alone, so a window that was not taken loses its held bytes once
    // windows_ is replaced.
    std::unordered_map<ids::ChannelId, EncodedWindow> windows;
    windows.reserve(t.windows.size());
    std::size_t size = 64 + t.workspace.size();
    for (auto& part : t.windows) {
        if (part.fresh) part.bytes = std::make_shared<const Bytes>(mp::encode(*part.fresh));
        size += part.bytes->size();
        windows.insert_or_assign(part.channel, EncodedWindow{part.key, part.bytes});
    }
    // These are the sizes from the last encoding, as the new lists are not encoded yet. They only
    // guide the reserve, which adds an eighth: 8000 becomes 9000.
    for (auto* list : {&users_.bytes, &channels_.bytes, &saved_.bytes, &drafts_.bytes,
                       &emoji_.bytes, &groups_.bytes})
        if (*list) size += (*list)->size();

    mp::Writer w;
    out_.clear();
    // The writer borrows the storage of out_. The result is returned by reference to out_, so its
    // content lasts until the next encode.
    w.bytes() = std::move(out_);
    w.bytes().reserve(size + size / 8);
    // Has to equal the number of keys written below, so a new field raises it.
    w.map(13);
    w.str("version");
    mp::write(w, cache::kSnapshotVersion);
    w.str("me");
    mp::write(w, t.me);
    w.str("users");
    write_list(w, users_, std::move(t.users));
    w.str("channels");
    write_list(w, channels_, std::move(t.channels));
    w.str("workspace");
    w.str(t.workspace);
    w.str("user_seq");
    mp::write(w, t.user_seq);
    w.str("people_version");
    mp::write(w, t.people_version);
    w.str("inbox");
    mp::write(w, t.inbox);
    w.str("saved");
    write_list(w, saved_, std::move(t.saved));
    w.str("drafts");
    write_list(w, drafts_, std::move(t.drafts));
    w.str("emoji");
    write_list(w, emoji_, std::move(t.emoji));
    w.str("groups");
    write_list(w, groups_, std::move(t.groups));
    // Last, so that a start can read everything else without reading them.
    w.str("windows");
    w.array(t.windows.size());
    for (const auto& part : t.windows) w.raw(*part.bytes);
    windows_ = std::move(windows);
    out_ = w.take();
    return out_;
}

cache::Snapshot Store::snapshot() const {
    cache::Snapshot s;
    s.windows.reserve(windows.size());
    for (const auto& [channel, window] : windows) {
        if (auto w = cached(channel, window)) s.windows.push_back(std::move(*w));
    }
    s.me = me;
    s.users = values_of(users);
    s.channels = channels.states();
    s.workspace = workspace;
    s.user_seq = user_seq;
    s.people_version = people_version;
    for (const auto& item : inbox_open()) {
        if (s.inbox.size() == cache::kCachedInboxItems) break;
        s.inbox.push_back(item);
    }
    for (const auto& [id, item] : saved)
        if (!item.done) s.saved.push_back(item);
    s.drafts = values_of(drafts);
    s.emoji = values_of(emoji);
    s.groups = values_of(groups);
    s.version = cache::kSnapshotVersion;
    return s;
}

void Store::restore(cache::Snapshot s) {
    people_version = s.people_version;
    me = std::move(s.me);
    channels.assign(std::move(s.channels));
    workspace = std::move(s.workspace);
    // From here on, apply_user turns away user events at or below this seq.
    user_seq = s.user_seq;
    users = detail::keyed<decltype(users)>(s.users, [](const model::User& u) { return u.id; });
    inbox = std::move(s.inbox);
    // The order in the snapshot is not relied on: the list is sorted again before it is cut.
    sort_inbox();
    detail::cut_inbox(inbox);
    saved = detail::keyed<decltype(saved)>(s.saved,
                                           [](const model::SavedItem& i) { return i.message.id; });
    drafts = detail::keyed<decltype(drafts)>(s.drafts, [](const model::Draft& d) { return d.key; });
    emoji =
        detail::keyed<decltype(emoji)>(s.emoji, [](const model::CustomEmoji& e) { return e.name; });
    groups =
        detail::keyed<decltype(groups)>(s.groups, [](const model::UserGroup& g) { return g.id; });
    for (auto& w : s.windows) {
        // Copied out first, because w is moved from in the same call that needs the key.
        auto channel = w.channel;
        windows.insert_or_assign(channel, restored(std::move(w)));
    }
}

// Returns only the channels whose existing, unloaded window was filled. Windows created here are
// not reported.
std::vector<ids::ChannelId> Store::restore_windows(std::vector<cache::CachedWindow> cached) {
    std::vector<ids::ChannelId> changed;
    const auto who = me_id();
    for (auto& c : cached) {
        if (!channels.contains(c.channel)) continue;
        auto found = windows.find(c.channel);
        if (found == windows.end()) {
            auto channel = c.channel;
            windows.emplace(channel, restored(std::move(c)));
            continue;
        }
        Window& held = found->second;
        // A window that already has a page keeps it, and the cached copy is ignored.
        if (held.loaded) continue;
        Window w = restored(std::move(c));
        // Unsent messages exist only in the held window, so they are carried over. They go at the
        // end, where upsert looks for them.
        for (auto& e : held.entries)
            if (!e.confirmed()) w.entries.push_back(std::move(e));
        // Pages asked for before are of the content that was there.
        w.generation = held.generation + 1;
        w.pending = std::move(held.pending);
        // The cached messages already contain events up to applied_seq: at 20, a queued 19 goes
        // and 21 stays to be drained.
        w.pending.erase(w.pending.begin(), w.pending.upper_bound(w.applied_seq));
        drain_pending(w, threads, who);
        // After the drain, since queued events can add messages to the window.
        detail::cut_oldest(w);
        held = std::move(w);
        changed.push_back(found->first);
    }
    return changed;
}

}  // namespace tamsel_core::store

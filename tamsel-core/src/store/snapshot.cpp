#include <algorithm>

#include "detail.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

namespace {

// Only a loaded page at the live end is worth showing before the connection is back.
std::optional<cache::CachedWindow> cached(const ids::ChannelId& channel, const Window& w) {
    if (!w.loaded || w.has_more_after) return std::nullopt;
    auto confirmed = static_cast<std::size_t>(std::count_if(
        w.entries.begin(), w.entries.end(), [](const Entry& e) { return e.confirmed(); }));
    std::size_t skip = confirmed > cache::kCachedMessages ? confirmed - cache::kCachedMessages : 0;
    cache::CachedWindow out{channel, w.applied_seq, w.has_more_before || skip > 0, {}};
    out.messages.reserve(confirmed - skip);
    for (const auto& e : w.entries) {
        if (!e.confirmed()) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        out.messages.push_back(e.message);
    }
    return out;
}

template <class Map>
auto values_of(const Map& map) {
    std::vector<typename Map::mapped_type> out;
    out.reserve(map.size());
    for (const auto& [key, value] : map) out.push_back(value);
    return out;
}

Window restored(cache::CachedWindow cached) {
    Window w;
    w.entries.reserve(cached.messages.size());
    for (auto& m : cached.messages) w.entries.push_back(Entry{std::move(m), Delivery::Sent});
    w.applied_seq = cached.applied_seq;
    w.has_more_before = cached.has_more_before;
    w.loaded = true;
    w.generation = 1;
    return w;
}

}  // namespace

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
    user_seq = s.user_seq;
    users = detail::keyed<decltype(users)>(s.users, [](const model::User& u) { return u.id; });
    inbox = std::move(s.inbox);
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
        auto channel = w.channel;
        windows.insert_or_assign(channel, restored(std::move(w)));
    }
}

}  // namespace tamsel_core::store

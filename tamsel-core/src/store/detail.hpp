#pragma once

// Copies of one message stand in its channel's window and, because a message may be a
// thread's root or one of its replies at the same time, in the open threads.

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store::detail {

// Whether seq is the number right after pos; positions come from the server, so neither end
// of the range may overflow.
inline bool follows_on(std::int64_t seq, std::int64_t pos) {
    return seq > pos && seq - 1 == pos;
}

// What an event added to a window may weigh at most, when that cannot be told.
inline constexpr std::size_t kUnknownGrowth = SIZE_MAX;

// Keeps the newest entries of a window within the cap and the byte budget; older messages then
// exist again. `growth` is at most what the window gained since its bound was last right.
inline void cut_oldest(Window& w, std::size_t growth = kUnknownGrowth) {
    const Entries& entries = w.entries;
    const std::size_t n = entries.size();
    std::size_t cut = n > kWindowCap ? n - kWindowCap : 0;
    if (growth <= kWindowBytes && w.weight_bound <= kWindowBytes - growth) {
        // Within the budget whatever the entries weigh: only the count can cut, and what is cut
        // leaves the bound an upper one.
        w.weight_bound += growth;
    } else {
        std::size_t bytes = 0;
        for (std::size_t i = cut; i < n; ++i) bytes += weight(entries[i].message());
        while (bytes > kWindowBytes && cut + 1 < n) bytes -= weight(entries[cut++].message());
        w.weight_bound = bytes;
    }
    if (cut > 0) {
        w.entries.drop_front(cut);
        w.has_more_before = true;
    }
    w.weighed_stamp = w.entries.stamp();
}

// Asks for the cache lines of an object that is about to be used.
template <class T>
void prefetch(const T* object, bool for_writing = false) {
    const auto* bytes = reinterpret_cast<const char*>(object);
    for (std::size_t at = 0; at < sizeof(T); at += 64) {
        if (for_writing)
            __builtin_prefetch(bytes + at, 1);
        else
            __builtin_prefetch(bytes + at, 0);
    }
}

// Changes every entry of the message in place, each taking a fresh revision.
template <class List, class Fn>
void each_in(List& entries, const ids::MessageId& id, Fn&& fn) {
    for (auto& e : entries)
        if (e.message().id == id) fn(e.edit());
}

// The confirmed entries with the key (seq, id), which order them.
template <class List>
auto keyed_run(List& entries, std::int64_t seq, const ids::MessageId& id) {
    auto tail = entries.end();
    while (tail != entries.begin() && !(tail - 1)->confirmed()) --tail;
    const auto key = std::tie(seq, id);
    auto first = std::lower_bound(entries.begin(), tail, key, [](const Entry& e, const auto& k) {
        return std::tie(e.message().seq, e.message().id) < k;
    });
    auto last = first;
    while (last != tail && last->message().seq == seq && last->message().id == id) ++last;
    return std::pair(first, last);
}

// Like each_in, for a message whose seq is known.
template <class List, class Fn>
void each_keyed(List& entries, std::int64_t seq, const ids::MessageId& id, Fn&& fn) {
    auto [first, last] = keyed_run(entries, seq, id);
    for (; first != last; ++first) fn(first->edit());
}

template <class Fn>
void each_in_threads(Threads& threads, const ids::MessageId& id, Fn&& fn) {
    for (auto& [root_id, thread] : threads) {
        if (thread.root && thread.root->id == id) fn(*thread.root);
        each_in(thread.replies, id, fn);
    }
}

// The first copy: the window's entries first, then thread by thread the root and the replies.
inline const model::Message* first_copy(const Window* window, const Threads& threads,
                                        const ids::MessageId& id) {
    if (window)
        for (const auto& e : window->entries)
            if (e.message().id == id) return &e.message();
    for (const auto& [root_id, thread] : threads) {
        if (thread.root && thread.root->id == id) return &*thread.root;
        for (const auto& e : thread.replies)
            if (e.message().id == id) return &e.message();
    }
    return nullptr;
}

// Later entries of the list win over earlier ones with the same key.
template <class Map, class List, class KeyOf>
Map keyed(List&& list, KeyOf key_of) {
    Map map;
    if constexpr (requires { map.reserve(list.size()); }) map.reserve(list.size());
    for (auto& v : list) {
        auto key = key_of(v);
        map.insert_or_assign(std::move(key), std::move(v));
    }
    return map;
}

inline void cut_inbox(std::vector<model::InboxItem>& inbox) {
    if (inbox.size() > kInboxCap) inbox.resize(kInboxCap);
}

template <class Map, class Key>
auto* find_in(Map& map, const Key& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace tamsel_core::store::detail

/*
 * Folds short-lived signals about typing, people, calls, groups and emoji into the store. The
 * visitor picks a branch by signal type at compile time, updates the state and returns the Change
 * for the area concerned, even if nothing in it differed; presence alone changes nothing and
 * returns none. Ring stops go through a helper, because who stopped the ring decides what is kept.
 */
#include <algorithm>
#include <type_traits>

#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

namespace eph = model::ephemeral;
using client::Change;

namespace {

void ring_stopped(Store& store, const eph::RingStopped& s, Instant now) {
    // While me is unset this is false, so a stop that names a user then counts as someone else's.
    bool own = store.me && s.by && *s.by == store.me->id;
    // The call must match: with call B ringing, a late stop for call A that names nobody or this
    // user leaves the ring in place.
    if (store.ring && store.ring->call == s.call && (!s.by || own)) {
        store.ring.reset();
    } else if (s.by && !own) {
        // Another user declining does not end the ring for this user; the huddle views show it.
        store.ring_stop = RingStop{s.channel, *s.by, now};
    }
}

}  // namespace

std::optional<Change> Store::apply_ephemeral(const model::Ephemeral& signal, Instant now) {
    return std::visit(
        [&](const auto& s) -> std::optional<Change> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, eph::Typing>) {
                auto& list = typing[s.channel];
                // Dropping the user's older entry first leaves one per user, carrying the latest
                // time, at the end of the list.
                std::erase_if(list, [&](const Typist& t) { return t.user == s.user; });
                list.push_back(Typist{s.user, now});
                return Change::typing(s.channel);
            } else if constexpr (std::is_same_v<S, eph::Presence>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, eph::UserUpdated>) {
                if (s.active) {
                    // me is a copy held apart from users, so both have to take the new data.
                    if (me && me->id == s.user.id) me = s.user;
                    users.insert_or_assign(s.user.id, s.user);
                } else {
                    users.erase(s.user.id);
                }
                return Change::people();
            } else if constexpr (std::is_same_v<S, eph::Call>) {
                calls.insert_or_assign(s.state.channel, s.state);
                return Change::calls();
            } else if constexpr (std::is_same_v<S, eph::CallEnded>) {
                auto held = calls.find(s.channel);
                // A channel holds one call, so if call B has already replaced call A there, a late
                // end for A must not remove B.
                if (held != calls.end() && held->second.id == s.call) calls.erase(held);
                return Change::calls();
            } else if constexpr (std::is_same_v<S, eph::Ring>) {
                ring = Ring{s.channel, s.call, s.from, now};
                return Change::calls();
            } else if constexpr (std::is_same_v<S, eph::RingStopped>) {
                ring_stopped(*this, s, now);
                return Change::calls();
            } else if constexpr (std::is_same_v<S, eph::GroupChanged>) {
                groups.insert_or_assign(s.group.id, s.group);
                return Change::people();
            } else if constexpr (std::is_same_v<S, eph::GroupRemoved>) {
                groups.erase(s.id);
                return Change::people();
            } else if constexpr (std::is_same_v<S, eph::EmojiAdded>) {
                emoji.insert_or_assign(s.emoji.name, s.emoji);
                return Change::emoji();
            } else {
                // A signal type added to the variant without a branch of its own stops the build
                // here.
                static_assert(std::is_same_v<S, eph::EmojiRemoved>);
                emoji.erase(s.name);
                return Change::emoji();
            }
        },
        signal);
}

}  // namespace tamsel_core::store

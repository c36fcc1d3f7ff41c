#include <algorithm>
#include <type_traits>

#include "detail.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_core/store/notice.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

namespace ev = model::event;

namespace {

void log_undecodable(std::string stream, std::int64_t seq,
                     const tamsel_proto::mp::DecodeError& error) {
    log::debug("tamsel_core::client", "undecodable event",
               {{"stream", std::move(stream)}, {"seq", seq}, {"err", error.text}});
}

// What a buffered event holds of a message counts against the window's budget as its entry
// would.
std::size_t event_weight(const model::Event& event) {
    return std::visit(
        [](const auto& e) -> std::size_t {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::MessageCreated> ||
                          std::is_same_v<E, ev::MessageUpdated>)
                return weight(e.message);
            else
                return sizeof e;
        },
        event);
}

// At most what applying the event can add to its window's weight: a new or changed message
// weighs no more than it does itself, a deleted one frees; any other change is weighed again.
std::size_t event_growth(const model::Event& event) {
    if (std::holds_alternative<ev::MessageCreated>(event) ||
        std::holds_alternative<ev::MessageUpdated>(event))
        return event_weight(event);
    if (std::holds_alternative<ev::MessageDeleted>(event)) return 0;
    return detail::kUnknownGrowth;
}

// Past the count or the budget a window's buffer goes.
bool overflowing(const Window& w) {
    if (w.pending.size() > kPendingCap) return true;
    std::size_t bytes = 0;
    for (const auto& [seq, event] : w.pending) bytes += event_weight(event);
    return bytes > kWindowBytes;
}

// The channel state follows every newer event at once, gap or not.
void count_in_state(model::ChannelState& state, const EventOrFailure& event,
                    const std::optional<model::User>& me,
                    const std::unordered_map<ids::GroupId, model::UserGroup>& groups) {
    if (!event.ok()) return;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::MessageCreated>) {
                const auto& m = e.message;
                if (me && m.author == me->id) return;
                if (!m.system && (!m.thread_root || m.also_in_channel)) ++state.unread;
                if (me && mentions_in(groups, m.text, me->id)) ++state.mentions;
            } else if constexpr (std::is_same_v<E, ev::ChannelUpdated>) {
                // The stream names the channel, and the state keeps its own member list.
                auto members = std::move(state.channel.members);
                auto id = state.channel.id;
                state.channel = e.channel;
                state.channel.members = std::move(members);
                state.channel.id = id;
            } else if constexpr (std::is_same_v<E, ev::MemberAdded>) {
                ++state.channel.member_count;
            } else if constexpr (std::is_same_v<E, ev::MemberRemoved>) {
                if (state.channel.member_count > 0) --state.channel.member_count;
            } else if constexpr (std::is_same_v<E, ev::Pinned> || std::is_same_v<E, ev::Unpinned>) {
                state.pins = e.count;
            } else if constexpr (std::is_same_v<E, ev::BookmarksChanged>) {
                state.bookmarks = e.bookmarks;
            }
        },
        event.value());
}

void message_created(Window& w, Threads& threads, model::Message&& m,
                     const std::optional<ids::UserId>& me) {
    if (m.thread_root) {
        const auto& r = *m.thread_root;
        auto bump = [&](model::Message& root) {
            ++root.reply_count;
            root.last_reply_at = m.created_at;
        };
        auto thread = threads.find(r);
        // An open thread's root tells where the root stands in the window, if it is there.
        const bool root_known =
            thread != threads.end() && thread->second.root && thread->second.root->id == r;
        if (root_known)
            detail::each_keyed(w.entries, thread->second.root->seq, r, bump);
        else
            detail::each_in(w.entries, r, bump);
        if (thread != threads.end()) {
            auto& replies = thread->second.replies;
            // Without the channel's window nothing orders the events, so one that came twice
            // counts once.
            const auto& held_replies = replies;
            const auto [first, last] = detail::keyed_run(held_replies, m.seq, m.id);
            const bool held = first != last;
            if (!held && thread->second.root && thread->second.root->id == r)
                bump(*thread->second.root);
            upsert(replies, model::Message(m));
        }
        if (!m.also_in_channel) return;
    }
    if (!w.has_more_after) {
        upsert(w.entries, std::move(m));
    } else if (!me || m.author != *me) {
        ++w.unseen_newer;
    }
}

void message_updated(Window& w, Threads& threads, model::Message&& m) {
    auto holds = [&](const Entries& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Entry& e) { return e.message().id == m.id; });
    };
    if (!m.thread_root || m.also_in_channel) {
        if (!w.has_more_after || holds(w.entries)) upsert(w.entries, model::Message(m));
    }
    for (auto& [root_id, thread] : threads) {
        if (thread.root && thread.root->id == m.id) *thread.root = m;
        if (holds(thread.replies)) upsert(thread.replies, model::Message(m));
    }
}

}  // namespace

void apply_event(Window& w, Threads& threads, model::Event&& event,
                 const std::optional<ids::UserId>& me) {
    std::visit(
        [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::MessageCreated>) {
                message_created(w, threads, std::move(e.message), me);
            } else if constexpr (std::is_same_v<E, ev::MessageUpdated>) {
                message_updated(w, threads, std::move(e.message));
            } else if constexpr (std::is_same_v<E, ev::MessageDeleted>) {
                auto same = [&](const Entry& x) { return x.message().id == e.id; };
                erase_if(w.entries, same);
                for (auto& [root_id, thread] : threads) erase_if(thread.replies, same);
            } else if constexpr (std::is_same_v<E, ev::ReactionAdded>) {
                react_in(w.entries, threads, e.message, e.emoji, e.user, true);
            } else if constexpr (std::is_same_v<E, ev::ReactionRemoved>) {
                react_in(w.entries, threads, e.message, e.emoji, e.user, false);
            } else if constexpr (std::is_same_v<E, ev::Pinned> || std::is_same_v<E, ev::Unpinned>) {
                std::optional<model::Pin> pin;
                if constexpr (std::is_same_v<E, ev::Pinned>) pin = e.pin;
                auto set = [&](model::Message& m) { m.pinned = pin; };
                detail::each_in(w.entries, e.message, set);
                detail::each_in_threads(threads, e.message, set);
            }
        },
        std::move(event));
}

void drain_pending(Window& w, Threads& threads, const std::optional<ids::UserId>& me) {
    while (!w.pending.empty()) {
        auto first = w.pending.begin();
        if (!detail::follows_on(first->first, w.applied_seq)) return;
        auto seq = first->first;
        auto event = std::move(first->second);
        w.pending.erase(first);
        apply_event(w, threads, std::move(event), me);
        w.applied_seq = seq;
    }
}

ApplyOutcome Store::apply(const ids::ChannelId& channel, std::int64_t seq, EventOrFailure event) {
    if (!event.ok()) log_undecodable(channel.to_string(), seq, event.error());

    auto found = windows.find(channel);
    // A full window lets its oldest entry go once it took the new one after its last; those
    // entries have mostly left the cache since the window's last event, and arrive while the
    // event is counted and applied.
    if (found != windows.end()) {
        if (const Entries& entries = found->second.entries; entries.size() >= kWindowCap) {
            detail::prefetch(&entries.front());
            detail::prefetch(&entries.back());
            detail::prefetch(entries.end(), true);
        }
    }

    if (auto* state = channels.find(channel); state && seq > state->last_seq) {
        state->last_seq = seq;
        count_in_state(*state, event, me, groups);
    }

    if (found == windows.end()) {
        // A thread panel may be open while another channel is shown: its thread still follows
        // the channel's events.
        if (event.ok() && !threads.empty()) {
            Window none;
            apply_event(none, threads, std::move(event).value(), me_id());
        }
        return ApplyOutcome::NotApplied;
    }
    Window& w = found->second;
    if (!w.loaded) {
        if (event.ok()) w.pending.insert_or_assign(seq, std::move(event).value());
        // Its first page brings it up to date from wherever the server is by then.
        if (overflowing(w)) w.pending.clear();
        return ApplyOutcome::NotApplied;
    }
    if (seq <= w.applied_seq) return ApplyOutcome::NotApplied;
    if (!detail::follows_on(seq, w.applied_seq)) {
        if (event.ok()) w.pending.insert_or_assign(seq, std::move(event).value());
        if (overflowing(w)) {
            w.pending.clear();
            w.loaded = false;
        }
        return ApplyOutcome::Gap;
    }
    auto who = me_id();
    // What this event and the buffered ones after it may add, if the window's bound still holds.
    std::size_t growth = detail::kUnknownGrowth;
    if (w.weighed_stamp != 0 && w.entries.stamp() == w.weighed_stamp) {
        growth = event.ok() ? event_growth(event.value()) : 0;
        for (const auto& [later, buffered] : w.pending) {
            const std::size_t more = event_growth(buffered);
            growth =
                more > detail::kUnknownGrowth - growth ? detail::kUnknownGrowth : growth + more;
        }
    }
    if (event.ok()) apply_event(w, threads, std::move(event).value(), who);
    w.applied_seq = seq;
    drain_pending(w, threads, who);
    detail::cut_oldest(w, growth);
    return ApplyOutcome::Applied;
}

}  // namespace tamsel_core::store

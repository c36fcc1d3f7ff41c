/*
 * Applies the user's own event stream in order of seq. apply_user handles the event that follows
 * user_seq and then drains the queued ones this makes reachable; an event beyond a gap waits in
 * user_pending, and the Gap outcome tells the caller. apply_user_event changes the matching part
 * of the store. user_seq is the last event dealt with and moves only after that event has been
 * handled.
 */
#include <algorithm>
#include <type_traits>

#include "detail.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

namespace ue = model::user_event;

ApplyOutcome Store::apply_user(std::int64_t seq, UserEventOrFailure event) {
    if (!event.ok()) {
        log::debug("tamsel_core::client", "undecodable event",
                   {{"stream", "user"}, {"seq", seq}, {"err", event.error().text}});
    }
    // Repeats and events already covered by a greeting or a restored snapshot end here.
    if (seq <= user_seq) return ApplyOutcome::NotApplied;
    if (!detail::follows_on(seq, user_seq)) {
        if (event.ok()) user_pending.insert_or_assign(seq, std::move(event).value());
        // Over the cap the whole queue goes, including the event just put in.
        if (user_pending.size() > kPendingCap) user_pending.clear();
        return ApplyOutcome::Gap;
    }
    // An undecodable event in its turn is skipped, but user_seq still moves past it, so the stream
    // does not stall.
    if (event.ok()) apply_user_event(std::move(event).value());
    user_seq = seq;
    drain_user_pending();
    return ApplyOutcome::Applied;
}

void Store::drain_user_pending() {
    while (!user_pending.empty()) {
        auto first = user_pending.begin();
        if (!detail::follows_on(first->first, user_seq)) return;
        auto seq = first->first;
        auto event = std::move(first->second);
        // The seq and the event are taken out first, because erasing the node makes first
        // unusable.
        user_pending.erase(first);
        apply_user_event(std::move(event));
        user_seq = seq;
    }
}

void Store::apply_user_event(model::UserEvent event) {
    std::visit(
        [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            // An event type without a branch changes nothing, yet still counts as applied.
            if constexpr (std::is_same_v<E, ue::ChannelJoined>) {
                channels.upsert(std::move(e.state));
            } else if constexpr (std::is_same_v<E, ue::ChannelLeft>) {
                purge(e.channel);
            } else if constexpr (std::is_same_v<E, ue::ReadState>) {
                if (auto* s = channels.find(e.channel)) {
                    // Taken as sent, so the read position can also move back; the thread's
                    // position below only moves forward.
                    s->last_read_seq = e.last_read_seq;
                    s->unread = e.unread;
                    s->mentions = e.mentions;
                }
            } else if constexpr (std::is_same_v<E, ue::ThreadFollow>) {
                // A new follow starts with a read position of 0. For a known one only the flag
                // changes and its read position stays.
                auto [it, added] = follows.try_emplace(e.root, Follow{e.channel, 0, e.following});
                if (!added) it->second.following = e.following;
            } else if constexpr (std::is_same_v<E, ue::ThreadRead>) {
                if (auto* f = detail::find_in(follows, e.root))
                    f->last_read_seq = std::max(f->last_read_seq, e.last_read_seq);
            } else if constexpr (std::is_same_v<E, ue::Profile>) {
                // The user's own profile is held twice. me is copied first, because e.user is
                // moved into users afterwards.
                if (me && me->id == e.user.id) me = e.user;
                auto id = e.user.id;
                users.insert_or_assign(id, std::move(e.user));
            } else if constexpr (std::is_same_v<E, ue::Inbox>) {
                upsert_inbox(std::move(e.item));
            } else if constexpr (std::is_same_v<E, ue::InboxRemoved>) {
                std::erase_if(inbox, [&](const model::InboxItem& i) { return i.key == e.key; });
            } else if constexpr (std::is_same_v<E, ue::Saved>) {
                // The key is copied out before the item is moved, as both are arguments of one
                // call.
                auto id = e.item.message.id;
                saved.insert_or_assign(id, std::move(e.item));
            } else if constexpr (std::is_same_v<E, ue::Unsaved>) {
                saved.erase(e.message);
            } else if constexpr (std::is_same_v<E, ue::Notify>) {
                // While the channel is listed in notify_unanswered, the held settings win and the
                // event is dropped, not kept for later. The return leaves only the visitor, so
                // user_seq still advances.
                if (notify_unanswered.contains(e.channel)) return;
                if (auto* s = channels.find(e.channel)) {
                    s->notify = e.level;
                    s->muted = e.muted;
                }
            } else if constexpr (std::is_same_v<E, ue::DraftStored>) {
                auto key = e.draft.key;
                drafts.insert_or_assign(std::move(key), std::move(e.draft));
            } else if constexpr (std::is_same_v<E, ue::DraftCleared>) {
                drafts.erase(e.key);
            }
        },
        std::move(event));
}

}  // namespace tamsel_core::store

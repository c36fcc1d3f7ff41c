/*
 * Replaces the account-wide part of a store with what a server greeting carries, then brings the
 * user's event stream in line with it. apply_hello swaps in the lists, sets user_seq to the
 * greeting's position and replays the queued user events that come after it. Inbox changes,
 * whether from a greeting or a single item, are sorted first and cut second, so that the cut works
 * on a newest-first list.
 */
#include <algorithm>

#include "detail.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

using detail::cut_inbox;
using detail::keyed;

void Store::apply_hello(model::Hello hello) {
    // With the flag set, hello.users is not read and the held users stay.
    if (!hello.people_unchanged) {
        users = keyed<decltype(users)>(hello.users, [](const model::User& u) { return u.id; });
    }
    // A version of 0 is stored as no version at all.
    people_version = hello.people_version != 0 ? std::optional<std::uint64_t>(hello.people_version)
                                               : std::nullopt;
    me = std::move(hello.me);
    channels.assign(std::move(hello.channels));
    workspace = std::move(hello.workspace);
    calls =
        keyed<decltype(calls)>(hello.calls, [](const model::CallState& c) { return c.channel; });
    inbox = std::move(hello.inbox);
    sort_inbox();
    cut_inbox(inbox);
    saved =
        keyed<decltype(saved)>(hello.saved, [](const model::SavedItem& s) { return s.message.id; });
    drafts = keyed<decltype(drafts)>(hello.drafts, [](const model::Draft& d) { return d.key; });
    emoji = keyed<decltype(emoji)>(hello.emoji, [](const model::CustomEmoji& e) { return e.name; });
    groups = keyed<decltype(groups)>(hello.groups, [](const model::UserGroup& g) { return g.id; });
    user_seq = hello.user_seq;

    // Events up to and including user_seq are already part of the greeting. With user_seq 40 and
    // 39, 40 and 41 queued, only 41 stays for the drain.
    user_pending.erase(user_pending.begin(), user_pending.upper_bound(user_seq));
    drain_user_pending();

    // Windows and threads are this client's own and outlive a reconnection, but not the
    // channels the user no longer belongs to.
    std::erase_if(windows, [&](const auto& w) { return !channels.contains(w.first); });
    std::erase_if(threads, [&](const auto& t) { return !channels.contains(t.second.channel); });
}

void Store::sort_inbox() {
    // Stable, so items with the same updated_at keep their order.
    std::stable_sort(inbox.begin(), inbox.end(),
                     [](const model::InboxItem& a, const model::InboxItem& b) {
                         return a.updated_at > b.updated_at;
                     });
}

void Store::upsert_inbox(model::InboxItem item) {
    auto held = std::find_if(inbox.begin(), inbox.end(),
                             [&](const model::InboxItem& i) { return i.key == item.key; });
    if (held != inbox.end())
        *held = std::move(item);
    else
        inbox.push_back(std::move(item));
    // A replaced item may carry a new updated_at, so its old place cannot be relied on.
    sort_inbox();
    cut_inbox(inbox);
}

}  // namespace tamsel_core::store

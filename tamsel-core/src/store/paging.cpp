#include <algorithm>
#include <unordered_set>

#include "detail.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

using tamsel_proto::rpc::MessagePage;

namespace {

void replace(Window& w, Threads& threads, MessagePage page, const std::optional<ids::UserId>& me) {
    // Events this window already took are not kept for a page; one taken before them (the
    // server may answer a page with what it held just before a message that reached us first)
    // lacks them and so does not reach the end.
    const std::int64_t seen = w.loaded ? w.applied_seq : 0;
    Entries kept;
    for (auto& e : w.entries)
        if (!e.confirmed()) kept.push_back(std::move(e));
    w.entries.clear();
    w.entries.reserve(page.messages.size() + kept.size());
    for (auto& m : page.messages) w.entries.push_back(Entry{std::move(m), Delivery::Sent});

    w.has_more_before = page.has_more_before;
    w.has_more_after = page.has_more_after || page.as_of_seq < seen;
    w.loading_before = false;
    w.loading_after = false;
    w.unseen_newer = 0;
    ++w.generation;
    w.loaded = true;
    w.load_error.reset();
    w.applied_seq = page.as_of_seq;
    w.pending.erase(w.pending.begin(), w.pending.upper_bound(page.as_of_seq));
    drain_pending(w, threads, me);
    detail::cut_oldest(w);

    if (kept.empty()) return;
    // A pending message whose confirmed copy came with the page or a drained event is done.
    std::unordered_set<ids::ClientMsgId> confirmed;
    for (const auto& e : w.entries)
        if (e.message().client_msg_id) confirmed.insert(*e.message().client_msg_id);
    for (auto& e : kept) {
        if (e.message().client_msg_id && confirmed.count(*e.message().client_msg_id)) continue;
        w.entries.push_back(std::move(e));
    }
}

void older(Window& w, MessagePage page) {
    w.loading_before = false;
    std::unordered_set<ids::MessageId> held;
    held.reserve(w.entries.size());
    for (const auto& e : w.entries) held.insert(e.message().id);

    Entries merged;
    merged.reserve(page.messages.size() + w.entries.size());
    for (auto& m : page.messages)
        if (!held.count(m.id)) merged.push_back(Entry{std::move(m), Delivery::Sent});
    std::move(w.entries.begin(), w.entries.end(), std::back_inserter(merged));
    w.entries = std::move(merged);
    w.has_more_before = page.has_more_before;

    // Over the cap or the budget the newest confirmed messages go (the oldest of them stays),
    // so the window no longer reaches the end.
    const Entries& entries = w.entries;
    std::size_t confirmed = 0, bytes = 0;
    for (const auto& e : entries) {
        confirmed += e.confirmed() ? 1 : 0;
        bytes += weight(e.message());
    }
    std::size_t boundary = entries.size();
    while (confirmed > kWindowCap || (bytes > kWindowBytes && confirmed > 1)) {
        --boundary;
        if (!entries[boundary].confirmed()) continue;
        --confirmed;
        bytes -= weight(entries[boundary].message());
    }
    if (boundary == entries.size()) return;
    auto gone = std::remove_if(w.entries.begin() + static_cast<std::ptrdiff_t>(boundary),
                               w.entries.end(), [](const Entry& e) { return e.confirmed(); });
    w.entries.erase(gone, w.entries.end());
    w.has_more_after = true;
}

void newer(Window& w, MessagePage page) {
    w.loading_after = false;
    for (auto& m : page.messages) upsert(w.entries, std::move(m));
    if (page.has_more_after) {
        w.has_more_after = true;
    } else {
        // A page taken before events this window already applied does not reach the end.
        w.has_more_after = page.as_of_seq < w.applied_seq;
        if (!w.has_more_after) w.unseen_newer = 0;
    }
    detail::cut_oldest(w);
}

}  // namespace

void Store::set_page(const ids::ChannelId& channel, MessagePage page, PageEdge edge) {
    Window& w = windows[channel];
    switch (edge) {
        case PageEdge::Replace:
            replace(w, threads, std::move(page), me_id());
            break;
        case PageEdge::Older:
            older(w, std::move(page));
            break;
        case PageEdge::Newer:
            newer(w, std::move(page));
            break;
    }
}

}  // namespace tamsel_core::store

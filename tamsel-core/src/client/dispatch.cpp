// Everything the server pushes, routed to the Store, the waiting requests and the listeners.

#include <algorithm>
#include <span>

#include "inner.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_core/store/notice.hpp"

namespace tamsel_core::client {

namespace {

namespace model = tamsel_proto::model;
using tamsel_proto::ids::ChannelId;

using tamsel_proto::ids::MessageId;

}  // namespace

// Gives the root id of the thread an event may touch. Only created and updated messages carry
// thread_root; for deletions, reactions and pins the message's own id is returned without a look
// in the Store, so it names a thread only when that message is a root.
std::optional<MessageId> thread_of(const model::Event& event) {
    return std::visit(
        [](const auto& e) -> std::optional<MessageId> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, model::event::MessageCreated> ||
                          std::is_same_v<E, model::event::MessageUpdated>) {
                // A reply 12 under root 7 gives 7, while a top-level message 7 has no thread_root
                // and gives 7 itself, as the root of its own thread.
                return e.message.thread_root ? *e.message.thread_root : e.message.id;
            } else if constexpr (std::is_same_v<E, model::event::MessageDeleted>) {
                return e.id;
            } else if constexpr (std::is_same_v<E, model::event::ReactionAdded> ||
                                 std::is_same_v<E, model::event::ReactionRemoved> ||
                                 std::is_same_v<E, model::event::Pinned> ||
                                 std::is_same_v<E, model::event::Unpinned>) {
                return e.message;
            } else {
                return std::nullopt;
            }
        },
        event);
}

std::optional<MessageId> thread_of(const store::EventOrFailure& event) {
    if (!event) return std::nullopt;
    return thread_of(event.value());
}

namespace {

std::optional<MessageId> thread_target(const store::EventOrFailure& event) {
    return thread_of(event);
}

// A deleted reply leaves every open thread that held it.
void threads_holding(const store::Store& s, const store::EventOrFailure& event, Changes& out) {
    // Must see the Store before the deletion is applied, since it finds the affected threads by
    // scanning their replies. thread_of alone gives the deleted id, which is the thread's root
    // only if the root was deleted.
    if (!event) return;
    const auto* deleted = std::get_if<model::event::MessageDeleted>(&event.value());
    if (!deleted) return;
    for (const auto& [root, thread] : s.threads)
        for (const auto& e : thread.replies)
            if (e.message().id == deleted->id) out.add(Change::thread(root));
}

// What one user event changes, by the kinds of the views that show it.
void user_event_changes(const model::UserEvent& event, Changes& out) {
    using namespace model::user_event;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Inbox> || std::is_same_v<E, InboxRemoved> ||
                          std::is_same_v<E, Saved> || std::is_same_v<E, Unsaved> ||
                          std::is_same_v<E, DraftStored> || std::is_same_v<E, DraftCleared>) {
                out.add(Change::home());
            } else if constexpr (std::is_same_v<E, Profile>) {
                out.add(Change::people());
                out.add(Change::channels());
            } else if constexpr (std::is_same_v<E, ChannelLeft>) {
                // Its window, threads, typing, inbox items, saved items and drafts go with it.
                out.add(Change::channels());
                out.add(Change::home());
                out.add(Change::channel(e.channel));
                out.add(Change::typing(e.channel));
            } else if constexpr (std::is_same_v<E, ThreadFollow> || std::is_same_v<E, ThreadRead>) {
                out.add(Change::thread(e.root));
                out.add(Change::channels());
            } else {
                // Every kind not named above refreshes the channel list alone, so a new event kind
                // that shows in another view needs a branch of its own.
                out.add(Change::channels());
            }
        },
        event);
}

// The thread targets of the buffered channel events that would follow `seq` in the window.
void drained_thread_changes(const store::Store& s, const ChannelId& channel, std::int64_t seq,
                            Changes& out) {
    auto w = s.windows.find(channel);
    if (w == s.windows.end()) return;
    // Relies on pending being walked in ascending seq. With seq 5 and buffered 6, 7 and 9, it
    // reports 6 and 7, then stops at 9 because 8 is still missing.
    for (const auto& [at, event] : w->second.pending) {
        if (at <= seq) continue;
        if (at != seq + 1) break;
        if (auto target = thread_of(event)) out.add(Change::thread(*target));
        seq = at;
    }
}

// Applies a run of channel events, in order, under one hold of the Store's lock, then emits
// what they changed, each change once, and announces their new messages.
void channel_events(const Client& client, std::span<const tamsel_proto::Envelope* const> run) {
    auto& inner = *client.inner();
    Changes changes;
    // The threads touched, apart: each message of a run may touch a thread of its own.
    std::vector<tamsel_proto::ids::UuidBytes> threads;
    // Changes::add searches its whole list for a duplicate, which grows costly when a run touches
    // many threads. Thread ids are therefore collected raw and made unique once after the loop;
    // the other kinds go through add.
    auto note = [&](const Change& c) {
        if (c.kind == Change::Kind::Thread) {
            threads.push_back(c.id);
        } else {
            changes.add(c);
        }
    };
    std::vector<Notice> notices;
    std::vector<std::pair<ChannelId, std::int64_t>> reloads;  // and the seq that found the gap
    bool sync = false;
    {
        // The write lock covers the whole run and ends with this block. Emitting, reloading,
        // syncing and delivering all come after it, so none of them runs under the Store's lock.
        auto store = inner.store.write();
        for (const auto* envelope : run) {
            const ChannelId& channel = std::get<tamsel_proto::stream::Channel>(envelope->stream).id;
            store::EventOrFailure event = envelope->decode_event();
            // The target, the notice and the drained changes are all worked out before apply,
            // which takes the event by move and may consume the buffered events that follow it.
            auto target = thread_target(event);
            std::optional<Notice> notice;
            if (event) {
                if (auto* created = std::get_if<model::event::MessageCreated>(&event.value())) {
                    notice = store::message_notice(*store, channel, *envelope, created->message,
                                                   inner.wall_ms());
                }
            }
            Changes own;
            drained_thread_changes(*store, channel, envelope->seq, own);
            threads_holding(*store, event, own);
            auto w = store->windows.find(channel);
            // A channel without a window counts as holding 0, so the held > 0 test below also
            // keeps w from being dereferenced when it is end().
            const std::size_t held = w == store->windows.end() ? 0 : w->second.pending.size();
            const auto outcome = store->apply(channel, envelope->seq, std::move(event));
            // A gap held open for too long cost the window its buffer: it starts afresh.
            if (outcome == store::ApplyOutcome::Gap && held > 0 && w->second.pending.empty()) {
                changes.add(Change::channel(channel));
                reloads.emplace_back(channel, envelope->seq);
                // Skips the switch and the notice: this event neither asks for a sync nor
                // announces its message. The reload queued above stands in for both the window and
                // its buffer.
                continue;
            }
            switch (outcome) {
                case store::ApplyOutcome::Applied:
                    note(Change::channel(channel));
                    // An applied event changes the channel's window and, beyond that, everything a
                    // NotApplied one does, hence the fall through.
                    [[fallthrough]];
                case store::ApplyOutcome::NotApplied:
                    note(Change::channels());
                    // An open thread follows its channel's events also without the channel's
                    // window.
                    if (target) note(Change::thread(*target));
                    for (const auto& c : own.list) note(c);
                    break;
                case store::ApplyOutcome::Gap:
                    // Nothing is noted for a gap, as no view has changed yet. However many gaps a
                    // run meets, the flag leads to one schedule_sync.
                    sync = true;
                    break;
            }
            // Reached with Gap and NotApplied too, so the announcement doesn't depend on the
            // window's state. The check by message id before deliver decides whether it goes out.
            if (notice) notices.push_back(std::move(*notice));
        }
    }
    // unique removes only neighbouring duplicates, so the ids are sorted first: A, B, A becomes A,
    // A, B and then A, B.
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    // Can bypass add and its search: the ids are unique by now and no other path puts a Thread
    // change in this list.
    for (const auto& root : threads) changes.list.push_back(Change{Change::Kind::Thread, root});
    emit_all(client, changes);
    for (const auto& [channel, seq] : reloads) {
        log::warn(kTarget, "gap buffer dropped", {{"stream", channel.to_string()}, {"seq", seq}});
        spawn_load_replace(client, channel, tamsel_proto::rpc::anchor::Latest{});
    }
    if (sync) client.schedule_sync();
    for (const auto& notice : notices)
        if (inner.noticed.first(notice.message.id)) deliver(client, notice);
}

void user_event(const Client& client, const tamsel_proto::Envelope& envelope) {
    auto& inner = *client.inner();
    store::UserEventOrFailure event = envelope.decode_user_event();
    Changes changes;
    if (event)
        user_event_changes(event.value(), changes);
    else
        changes.add(Change::channels());
    std::optional<Notice> notice;
    if (event) {
        if (auto* inbox = std::get_if<model::user_event::Inbox>(&event.value())) {
            // Built before apply_user takes the event by move, and delivered only if the outcome
            // is Applied.
            notice = store::reminder_notice(inbox->item, inner.wall_ms());
        }
    }
    store::ApplyOutcome outcome;
    bool dropped = false;
    {
        auto store = inner.store.write();
        // The buffered followers are read before apply_user can drain them. The snapshot of
        // windows and threads is taken next, so that vanished can tell what the event removed, all
        // under one hold of the lock.
        drained_user_changes(*store, envelope.seq, changes);
        const auto before = Traces::of(*store);
        const std::size_t held = store->user_pending.size();
        outcome = store->apply_user(envelope.seq, std::move(event));
        // A gap that leaves a formerly filled buffer empty means the buffer was thrown away: 3
        // events held before, Gap returned, 0 held after.
        dropped = outcome == store::ApplyOutcome::Gap && held > 0 && store->user_pending.empty();
        before.vanished(*store, changes);
    }
    if (dropped) {
        // A fresh connection's hello replaces the user's state.
        log::warn(kTarget, "gap buffer dropped", {{"stream", "user"}, {"seq", envelope.seq}});
        // Wakes the session's wait on reconnect, which ends the connection without an error;
        // supervise then drains the link and connects again. The collected changes are not emitted
        // here.
        inner.reconnect.notify_one();
        return;
    }
    if (outcome == store::ApplyOutcome::Gap) {
        // Unlike in channel_events, a gap here also discards the notice along with the changes.
        client.schedule_sync();
        return;
    }
    if (outcome == store::ApplyOutcome::NotApplied) return;
    emit_all(client, changes);
    if (notice) deliver(client, *notice);
}

}  // namespace

void Changes::add(Change change) {
    // Keeps the first occurrence and the order of insertion. The search is linear, which suits
    // short lists.
    if (std::find(list.begin(), list.end(), change) == list.end()) list.push_back(change);
}

Traces Traces::of(const store::Store& s) {
    // Copies ids rather than keeping references, so the snapshot stays valid while the Store is
    // changed.
    Traces t;
    t.windows.reserve(s.windows.size());
    for (const auto& [channel, window] : s.windows) t.windows.push_back(channel);
    t.threads.reserve(s.threads.size());
    for (const auto& [root, thread] : s.threads) t.threads.push_back(root);
    return t;
}

void Traces::vanished(const store::Store& s, Changes& out) const {
    // Reports only what was there at the snapshot and is gone now; windows and threads added since
    // are ignored.
    for (const auto& channel : windows)
        if (!s.windows.count(channel)) out.add(Change::channel(channel));
    for (const auto& root : threads)
        if (!s.threads.count(root)) out.add(Change::thread(root));
}

void user_changes(const model::UserEvent& event, Changes& out) {
    user_event_changes(event, out);
}

// The changes of the buffered user events that follow `seq` without a gap: they are applied
// together with the event at `seq`.
void drained_user_changes(const store::Store& s, std::int64_t seq, Changes& out) {
    // Also needs ascending seq. After a hello with user_seq 40 and buffered 41, 42 and 44, the
    // changes of 41 and 42 are added and 44 is left out.
    for (const auto& [at, event] : s.user_pending) {
        if (at <= seq) continue;
        if (at != seq + 1) break;
        user_event_changes(event, out);
        seq = at;
    }
}

void apply_hello(const Client& client, tamsel_proto::model::Hello hello) {
    // A hello replaces the whole workspace but the windows and threads, and drops those of the
    // channels the user left.
    Changes changes;
    for (auto c :
         {Change::channels(), Change::people(), Change::home(), Change::emoji(), Change::calls()})
        changes.add(c);
    {
        auto store = client.inner()->store.write();
        // Reads user_seq before hello is moved into the Store below, and the buffer before the
        // Store can drain it.
        drained_user_changes(*store, hello.user_seq, changes);
        const auto before = Traces::of(*store);
        store->apply_hello(std::move(hello));
        before.vanished(*store, changes);
    }
    emit_all(client, changes);
}

void handle_frame(const Client& client, tamsel_proto::ServerFrame frame,
                  const std::shared_ptr<Pending>& pending, LastPong& last_pong) {
    namespace sf = tamsel_proto::server_frame;
    auto& inner = *client.inner();
    std::visit(
        [&](auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, sf::Hello>) {
                apply_hello(client, std::move(*f.hello));
            } else if constexpr (std::is_same_v<F, sf::Res>) {
                std::lock_guard lock(pending->mutex);
                auto it = pending->slots.find(f.id);
                // Leaves only the visitor. A response whose id has no slot, such as a second one
                // for the same request, is dropped.
                if (it == pending->slots.end()) return;
                auto sender = std::move(it->second);
                // The slot goes before the result is sent, so each request is answered at most
                // once. The mutex also keeps this apart from drain_link, which clears the slots
                // when the connection ends.
                pending->slots.erase(it);
                sender.send(std::move(*f.res));
            } else if constexpr (std::is_same_v<F, sf::Event>) {
                if (std::holds_alternative<tamsel_proto::stream::Channel>(f.envelope.stream)) {
                    const tamsel_proto::Envelope* one = &f.envelope;
                    // Wraps the single envelope as a run of one, so a lone event takes the same
                    // path as a batch.
                    channel_events(client, std::span(&one, 1));
                } else {
                    user_event(client, f.envelope);
                }
            } else if constexpr (std::is_same_v<F, sf::Ephemeral>) {
                std::optional<Change> change;
                {
                    auto store = inner.store.write();
                    change = store->apply_ephemeral(f.event, inner.steady_now());
                }
                // Emitted after the block above has released the Store's lock, and only if the
                // ephemeral event changed something.
                if (change) client.emit(*change);
            } else if constexpr (std::is_same_v<F, sf::Pong>) {
                std::lock_guard lock(last_pong.mutex);
                // Stamps the time of handling, not of arrival, and doesn't compare the ping's
                // number. The watchdog and the pinger measure their liveness limit from this
                // value.
                last_pong.at = inner.steady_now();
            } else {
                client.schedule_sync();
            }
        },
        frame);
}

void handle_frames(const Client& client, std::vector<tamsel_proto::ServerFrame>& frames,
                   const std::shared_ptr<Pending>& pending, LastPong& last_pong) {
    namespace sf = tamsel_proto::server_frame;
    // Holds pointers into frames, so the vector must not be resized while a run is open.
    std::vector<const tamsel_proto::Envelope*> run;
    for (auto& frame : frames) {
        if (auto* event = std::get_if<sf::Event>(&frame);
            event &&
            std::holds_alternative<tamsel_proto::stream::Channel>(event->envelope.stream)) {
            run.push_back(&event->envelope);
            continue;
        }
        if (!run.empty()) {
            // Flushing the run before any other frame keeps arrival order. Channel events C1 and
            // C2, a user event U and then C3 are handled as the run C1, C2, then U, then the run
            // C3.
            channel_events(client, run);
            run.clear();
        }
        // If handling throws, the rest of the batch stays unhandled; Held::handle keeps the
        // exception and the reader ends the connection with it.
        handle_frame(client, std::move(frame), pending, last_pong);
    }
    if (!run.empty()) channel_events(client, run);
}

}  // namespace tamsel_core::client

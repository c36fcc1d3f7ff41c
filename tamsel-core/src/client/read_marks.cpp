// Read markers: the read position moves at once in the Store and reaches the server after a
// short pause, one request per channel carrying the highest position marked meanwhile.

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "inner.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace rpc = tamsel_proto::rpc;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

// Later messages that still count as unread: the server's copies of other people's messages.
std::uint32_t unread_after(const store::Window& w, std::int64_t seq,
                           const std::optional<tamsel_proto::ids::UserId>& me) {
    auto n = std::count_if(w.entries.begin(), w.entries.end(), [&](const store::Entry& e) {
        const auto& m = e.message();
        return e.confirmed() && !m.system && m.seq > seq && (!me || m.author != *me);
    });
    return static_cast<std::uint32_t>(n);
}

asio::awaitable<void> flush_marks(Client client) {
    auto& inner = *client.inner();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(inner.options.read_mark_delay);
    co_await timer.async_wait(asio::use_awaitable);
    // Cleared before the batch is taken: a mark that comes after this starts a task of its own.
    inner.marks_pending.store(false);
    // Queued together under the lock: a request that an action queues after taking the marks
    // still waiting leaves after every mark taken before it.
    std::vector<SentRequest> sent;
    {
        std::lock_guard lock(inner.read_marks_mutex);
        sent.reserve(inner.read_marks.size());
        for (const auto& [channel, seq] : inner.read_marks)
            sent.push_back(send_request(client, rpc::op::MarkRead{channel, seq}));
        inner.read_marks.clear();
    }
    for (auto& mark : sent) {
        auto outcome = co_await reply_to(client, std::move(mark));
        if (!outcome) log::debug(kTarget, "mark read failed", {{"err", outcome.error().display()}});
    }
}

asio::awaitable<void> mark_thread_read_reply(Client client, SentRequest request) {
    co_await reply_to(client, std::move(request));
}

}  // namespace

void Client::mark_read(const ChannelId& channel, std::int64_t seq) const {
    {
        auto s = inner_->store.write();
        auto* state = s->channels.find(channel);
        if (!state) return;
        auto w = s->windows.find(channel);
        const bool live = w != s->windows.end() && w->second.loaded && !w->second.has_more_after;
        if (seq <= state->last_read_seq) {
            // The user's own message moves the position without a word to the server, also
            // past a message of someone else counted a moment later: seen at the live end, such
            // counters are stale, and the server hears of the position.
            if (!live || (state->unread == 0 && state->mentions == 0)) return;
            const auto& entries = w->second.entries;
            const auto first = std::find_if(entries.begin(), entries.end(),
                                            [](const store::Entry& e) { return e.confirmed(); });
            // Only a window that reaches back to the position can tell what is left unread.
            if (first == entries.end() || first->message().seq > state->last_read_seq) return;
            const auto left = unread_after(w->second, state->last_read_seq, s->me_id());
            if (left >= state->unread && (left > 0 || state->mentions == 0)) return;
            state->unread = left;
            if (left == 0) state->mentions = 0;
            seq = state->last_read_seq;
        } else {
            state->last_read_seq = seq;
            if (seq >= state->last_seq) {
                state->unread = 0;
                state->mentions = 0;
            } else if (live) {
                state->unread = unread_after(w->second, seq, s->me_id());
            }
        }
    }
    emit(Change::channels());
    {
        std::lock_guard lock(inner_->read_marks_mutex);
        auto [held, fresh] = inner_->read_marks.try_emplace(channel, seq);
        if (!fresh) held->second = std::max(held->second, seq);
    }
    // After shutdown the request could only fail.
    if (inner_->shutdown.load(std::memory_order_relaxed)) return;
    if (inner_->marks_pending.exchange(true)) return;
    spawn(*this, flush_marks(*this), "mark read");
}

void Client::mark_unread(const ChannelId& channel, std::int64_t seq) const {
    // A read mark of the channel still waiting goes first: sent after, it would read the channel
    // again. Marking unread is one of the user's actions and logs with them.
    spawn_after_marks(*this, {channel}, rpc::op::MarkUnread{channel, seq},
                      "tamsel_core::client::actions", "mark unread failed");
}

void Client::mark_thread_read(const ChannelId& channel, const MessageId& root,
                              std::int64_t seq) const {
    {
        auto s = inner_->store.read();
        auto follow = s->follows.find(root);
        if (follow == s->follows.end() || follow->second.last_read_seq >= seq) return;
    }
    // Queued now, in order with the action that marks it (an inbox item done, then undone).
    spawn(*this,
          mark_thread_read_reply(*this,
                                 send_request(*this, rpc::op::MarkThreadRead{channel, root, seq})),
          "mark thread read");
}

}  // namespace tamsel_core::client

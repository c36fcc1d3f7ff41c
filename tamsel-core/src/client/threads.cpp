// Open threads: loaded once when the panel opens, then kept current by events and sends.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "inner.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace rpc = tamsel_proto::rpc;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

using store::Thread;

constexpr std::string_view kActionsTarget = "tamsel_core::client::actions";
// Sent as the limit of each thread request; whether replies remain beyond the page is kept in
// has_more.
constexpr std::uint16_t kThreadLimit = 100;

// Takes its arguments by value, so the coroutine's frame owns them after open_thread has returned.
asio::awaitable<void> thread_task(Client client, ChannelId channel, MessageId root) {
    co_await client.load_thread(channel, root, std::nullopt);
}

void store_page(store::Store& s, rpc::ThreadPage page) {
    const MessageId r = page.root.id;
    const ChannelId c = page.root.channel;
    if (auto f = s.follows.find(r); f != s.follows.end())
        f->second.following = page.following;
    else
        s.follows.emplace(r, store::Follow{c, 0, page.following});

    // A thread closed while its load ran opens again with the page's content.
    auto [it, inserted] = s.threads.try_emplace(r);
    auto& thread = it->second;
    // An entry that was already there got its channel from open_thread.
    if (inserted) thread.channel = c;
    thread.root = std::move(page.root);
    // The user's own replies that are still unconfirmed stay; a confirmed copy replaces one.
    erase_if(thread.replies, [](const auto& e) { return e.confirmed(); });
    for (auto& reply : page.replies) store::upsert(thread.replies, std::move(reply));
    thread.has_more = page.has_more;
    thread.loading = false;
    thread.loaded = true;
}

}  // namespace

// The check and the loading mark share one write lock, so of two calls at once only the first
// starts a load. A loaded thread is left as it is.
void Client::open_thread(const ChannelId& channel, const MessageId& root) const {
    {
        auto store = inner_->store.write();
        auto it = store->threads.find(root);
        if (it != store->threads.end() && (it->second.loaded || it->second.loading)) return;
        // Starts over from a failed load, with everything it held.
        Thread fresh;
        fresh.channel = channel;
        fresh.loading = true;
        store->threads.insert_or_assign(root, std::move(fresh));
    }
    spawn(*this, thread_task(*this, channel, root), "open thread");
}

void Client::close_thread(const MessageId& root) const {
    {
        auto store = inner_->store.write();
        if (store->threads.erase(root) == 0) return;
    }
    emit(Change::thread(root));
}

// Fills the thread from the reply, or on failure only clears the loading flag, so that a later
// open_thread gets past its check and tries again.
asio::awaitable<void> Client::load_thread(ChannelId channel, MessageId root,
                                          std::optional<std::int64_t> after_seq) const {
    auto outcome = co_await request(rpc::op::ListThread{channel, root, after_seq, kThreadLimit});
    // Null for an error and also for a successful reply of another type; both take the failure
    // path.
    auto* thread = outcome ? std::get_if<rpc::response::Thread>(&outcome.value()) : nullptr;
    if (thread) {
        auto store = inner_->store.write();
        store_page(*store, std::move(thread->page));
    } else {
        log::warn(kActionsTarget, "loading thread failed", {{"other", debug_outcome(outcome)}});
        auto store = inner_->store.write();
        if (auto it = store->threads.find(root); it != store->threads.end())
            it->second.loading = false;
    }
    // Emitted on success and failure alike, after the store's lock has been released.
    emit(Change::thread(root));
}

}  // namespace tamsel_core::client

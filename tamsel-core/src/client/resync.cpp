// Catching up on missed events: the user's stream, then every loaded window.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "inner.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace rpc = tamsel_proto::rpc;

// Requests that come within this time of each other share one run.
constexpr auto kMergeWindow = std::chrono::milliseconds(50);

asio::awaitable<void> sync_user_now(Client client) {
    std::int64_t after;
    {
        auto store = client.inner()->store.read();
        after = store->user_seq;
    }
    auto reply = co_await client.request(rpc::op::SyncUser{after});
    if (!reply) co_return;
    auto* synced = std::get_if<rpc::response::UserSynced>(&reply.value());
    if (!synced) co_return;
    if (synced->sync.status != rpc::SyncStatus::Ok) {
        // The user's state is rebuilt from a new connection's hello.
        client.inner()->reconnect.notify_one();
        co_return;
    }
    {
        auto store = client.inner()->store.write();
        for (const auto& envelope : synced->sync.events)
            store->apply_user(envelope.seq, envelope.decode_user_event());
    }
    client.emit(Change::channels());
    client.emit(Change::people());
}

asio::awaitable<void> sync_now(Client client) {
    rpc::op::Sync request;
    {
        auto store = client.inner()->store.read();
        for (const auto& [channel, window] : store->windows)
            if (window.loaded) request.cursors.push_back({channel, window.applied_seq});
    }
    if (request.cursors.empty()) co_return;
    auto reply = co_await client.request(std::move(request));
    if (!reply) co_return;
    auto* synced = std::get_if<rpc::response::Synced>(&reply.value());
    if (!synced) co_return;
    for (const auto& stream : synced->streams) {
        switch (stream.status) {
            case rpc::SyncStatus::Ok: {
                {
                    auto store = client.inner()->store.write();
                    for (const auto& envelope : stream.events)
                        store->apply(stream.channel, envelope.seq, envelope.decode_event());
                }
                client.emit(Change::channel(stream.channel));
                break;
            }
            case rpc::SyncStatus::Pruned: {
                {
                    auto store = client.inner()->store.write();
                    store->drop_window(stream.channel);
                }
                client.emit(Change::channel(stream.channel));
                // The newest page makes the window loaded again.
                spawn_load_replace(client, stream.channel, rpc::anchor::Latest{});
                break;
            }
            case rpc::SyncStatus::Forbidden: {
                {
                    auto store = client.inner()->store.write();
                    store->windows.erase(stream.channel);
                    store->channels.erase(stream.channel);
                }
                client.emit(Change::channels());
                break;
            }
        }
    }
}

asio::awaitable<void> run_sync(Client client) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(kMergeWindow);
    co_await timer.async_wait(asio::use_awaitable);
    client.inner()->sync_pending.store(false, std::memory_order_release);
    co_await sync_user_now(client);
    co_await sync_now(client);
}

}  // namespace

void Client::schedule_sync() const {
    if (inner_->sync_pending.exchange(true)) return;
    asio::co_spawn(inner_->runtime.context(), run_sync(*this), asio::detached);
}

}  // namespace tamsel_core::client

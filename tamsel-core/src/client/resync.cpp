// Catching up on missed events: the user's stream, then every loaded window.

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

// Requests that come within this time of each other share one run.
constexpr auto kMergeWindow = std::chrono::milliseconds(50);

asio::awaitable<void> sync_user_now(Client client) {
    std::int64_t after;
    // The first event kept beyond a hole when the request left: the reply must reach it.
    std::optional<std::int64_t> held;
    {
        auto store = client.inner()->store.read();
        after = store->user_seq;
        if (!store->user_pending.empty()) held = store->user_pending.begin()->first;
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
    Changes changes;
    changes.add(Change::channels());
    changes.add(Change::people());
    std::optional<std::pair<std::int64_t, std::int64_t>> gap;
    {
        auto store = client.inner()->store.write();
        const auto before = Traces::of(*store);
        for (const auto& envelope : synced->sync.events) {
            auto event = envelope.decode_user_event();
            if (event) user_changes(event.value(), changes);
            // Buffered events that this one releases are applied with it.
            drained_user_changes(*store, envelope.seq, changes);
            store->apply_user(envelope.seq, std::move(event));
        }
        before.vanished(*store, changes);
        if (held && !store->user_pending.empty() && store->user_pending.begin()->first <= *held) {
            gap.emplace(store->user_seq, store->user_pending.begin()->first);
            store->user_pending.clear();
        }
    }
    emit_all(client, changes);
    if (gap) {
        // A fresh connection's hello replaces the user's state.
        log::warn(kTarget, "gap not filled",
                  {{"stream", "user"}, {"applied_seq", gap->first}, {"next_seq", gap->second}});
        client.inner()->reconnect.notify_one();
    }
}

asio::awaitable<void> sync_now(Client client) {
    rpc::op::Sync request;
    // The first event each window kept beyond a hole when the request left: the reply must
    // reach it.
    std::unordered_map<tamsel_proto::ids::ChannelId, std::int64_t> held;
    {
        auto store = client.inner()->store.read();
        for (const auto& [channel, window] : store->windows) {
            if (!window.loaded) continue;
            request.cursors.push_back({channel, window.applied_seq});
            if (!window.pending.empty()) held.emplace(channel, window.pending.begin()->first);
        }
    }
    if (request.cursors.empty()) co_return;
    auto reply = co_await client.request(std::move(request));
    if (!reply) co_return;
    auto* synced = std::get_if<rpc::response::Synced>(&reply.value());
    if (!synced) co_return;
    for (const auto& stream : synced->streams) {
        switch (stream.status) {
            case rpc::SyncStatus::Ok: {
                Changes changes;
                changes.add(Change::channel(stream.channel));
                changes.add(Change::channels());
                std::optional<std::pair<std::int64_t, std::int64_t>> gap;
                {
                    auto store = client.inner()->store.write();
                    for (const auto& envelope : stream.events) {
                        auto event = envelope.decode_event();
                        if (auto target = thread_of(event)) changes.add(Change::thread(*target));
                        store->apply(stream.channel, envelope.seq, std::move(event));
                    }
                    // Events still buffered after the catch-up lie beyond a hole the server did
                    // not fill; waiting would keep the window stuck for good.
                    auto it = store->windows.find(stream.channel);
                    auto first = held.find(stream.channel);
                    if (first != held.end() && it != store->windows.end() && it->second.loaded &&
                        !it->second.pending.empty() &&
                        it->second.pending.begin()->first <= first->second) {
                        gap.emplace(it->second.applied_seq, it->second.pending.begin()->first);
                        store->drop_window(stream.channel);
                    }
                }
                emit_all(client, changes);
                if (gap) {
                    log::warn(kTarget, "gap not filled",
                              {{"stream", stream.channel.to_string()},
                               {"applied_seq", gap->first},
                               {"next_seq", gap->second}});
                    spawn_load_replace(client, stream.channel, rpc::anchor::Latest{});
                }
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
                client.emit(Change::channel(stream.channel));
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
    spawn(*this, run_sync(*this), "sync");
}

}  // namespace tamsel_core::client

// Message windows: the first page of a channel, jumps, and pages at either edge.

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "inner.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_proto/debug.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace rpc = tamsel_proto::rpc;
using store::PageEdge;
using tamsel_proto::ids::ChannelId;

constexpr std::uint16_t kPageLimit = 60;
// While the status reads connected, requests can still fail at once (the connection's writer
// has ended before its reader): the repeat waits this long instead of spinning.
constexpr auto kRetryPause = std::chrono::milliseconds(200);

bool transient(ClientError::Kind kind) {
    return kind == ClientError::Kind::NotConnected || kind == ClientError::Kind::Timeout ||
           kind == ClientError::Kind::Transfer;
}

// Counts one replacing load of a channel from its start until its task ends, however it ends.
class ReplacingLoad {
  public:
    ReplacingLoad(std::shared_ptr<Inner> inner, ChannelId channel)
        : inner_(std::move(inner)), channel_(channel) {
        std::lock_guard lock(inner_->loads_mutex);
        ++inner_->replacing_loads[channel_];
    }
    ReplacingLoad(ReplacingLoad&& other) noexcept
        : inner_(std::move(other.inner_)), channel_(other.channel_) {}
    ReplacingLoad(const ReplacingLoad&) = delete;
    ReplacingLoad& operator=(const ReplacingLoad&) = delete;
    ReplacingLoad& operator=(ReplacingLoad&&) = delete;
    ~ReplacingLoad() { finish(); }
    // Before the load tells the view, so that a view that asks again at once is heard.
    void finish() {
        if (!inner_) return;
        std::lock_guard lock(inner_->loads_mutex);
        auto it = inner_->replacing_loads.find(channel_);
        if (it != inner_->replacing_loads.end() && --it->second == 0)
            inner_->replacing_loads.erase(it);
        inner_.reset();
    }

  private:
    std::shared_ptr<Inner> inner_;
    ChannelId channel_;
};

bool replacing(Inner& inner, const ChannelId& channel) {
    std::lock_guard lock(inner.loads_mutex);
    return inner.replacing_loads.count(channel) != 0;
}

asio::awaitable<void> load_replacing(Client client, ChannelId channel, rpc::Anchor anchor,
                                     ReplacingLoad* load);

// The token travels as a parameter so that it ends with the task's frame, also when the task
// is destroyed before it ran.
asio::awaitable<void> replace_task(Client client, ChannelId channel, rpc::Anchor anchor,
                                   ReplacingLoad load) {
    co_await load_replacing(client, channel, anchor, &load);
}

void spawn_replace(const Client& client, const ChannelId& channel, rpc::Anchor anchor,
                   ReplacingLoad load) {
    spawn(client, replace_task(client, channel, anchor, std::move(load)), "load channel");
}

// Where a channel's first page lies: around the first unread message when the read position
// is behind the channel's end, else the newest page.
rpc::Anchor first_anchor(const store::Store& store, const ChannelId& channel) {
    const auto* state = store.channels.find(channel);
    if (state && state->unread != 0 && state->last_read_seq < state->last_seq)
        return rpc::anchor::Around{state->last_read_seq + 1};
    return rpc::anchor::Latest{};
}

// Returns once a retry makes sense: at once-ish while connected, else once connected.
asio::awaitable<void> await_online(const Client& client) {
    auto online = client.inner()->online.listen();
    if (client.status() == kConnected) {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        pause.expires_after(kRetryPause);
        co_await pause.async_wait(asio::use_awaitable);
        co_return;
    }
    co_await online.wait();
}

// `generation`: the window's when the page was asked for, none when there was no window.
asio::awaitable<void> edge_task(Client client, ChannelId channel, rpc::Anchor anchor, PageEdge edge,
                                std::optional<std::uint64_t> generation) {
    auto outcome = co_await client.request(rpc::op::ListMessages{channel, anchor, kPageLimit});
    auto* messages = outcome ? std::get_if<rpc::response::Messages>(&outcome.value()) : nullptr;
    {
        auto store = client.inner()->store.write();
        auto it = store->windows.find(channel);
        // A page asked for at an edge of content that was replaced or cut meanwhile would
        // leave a hole in the window: whoever changed the content has cleared the flags.
        if (it != store->windows.end() && generation && it->second.generation != *generation)
            co_return;
        if (messages) {
            store->set_page(channel, std::move(messages->page), edge);
        } else if (it != store->windows.end()) {
            // The view may ask again.
            it->second.loading_before = false;
            it->second.loading_after = false;
        }
    }
    client.emit(Change::channel(channel));
}

}  // namespace

std::string debug_outcome(const Outcome<rpc::Response>& outcome) {
    if (outcome) return "Ok(" + tamsel_proto::debug(outcome.value()) + ")";
    return "Err(" + outcome.error().debug() + ")";
}

void spawn_load_replace(const Client& client, const ChannelId& channel, rpc::Anchor anchor) {
    spawn_replace(client, channel, anchor, ReplacingLoad(client.inner(), channel));
}

void Client::open_channel(const ChannelId& channel) const {
    std::optional<ReplacingLoad> load;
    rpc::Anchor anchor;
    {
        auto store = inner_->store.write();
        // A window that exists but never loaded (made by a send, or its first load was
        // refused) would otherwise stay empty and buffer its events without bound.
        if (!store->open_window(channel) &&
            (store->windows.at(channel).loaded || replacing(*inner_, channel)))
            return;
        // The cache may hold the window: it shows that, or loads once the cache has been read.
        if (store->restoring) {
            store->restoring->push_back(channel);
            return;
        }
        anchor = first_anchor(*store, channel);
        // Counted before the lock goes, so that a second call sees this load.
        load.emplace(inner_, channel);
    }
    spawn_replace(*this, channel, anchor, std::move(*load));
}

void Client::close_channel(const ChannelId& channel) const {
    {
        auto store = inner_->store.write();
        if (!store->release_window(channel)) return;
    }
    emit(Change::channel(channel));
}

void Client::jump_to(const ChannelId& channel, std::int64_t seq) const {
    {
        auto store = inner_->store.write();
        store->open_window(channel);
    }
    spawn_load_replace(*this, channel, rpc::anchor::Around{std::max<std::int64_t>(seq, 1)});
}

void Client::jump_to_latest(const ChannelId& channel) const {
    {
        auto store = inner_->store.read();
        auto it = store->windows.find(channel);
        if (it == store->windows.end() || !it->second.has_more_after) return;
    }
    spawn_load_replace(*this, channel, rpc::anchor::Latest{});
}

void Client::load_older(const ChannelId& channel) const {
    std::int64_t seq;
    std::uint64_t generation;
    {
        auto store = inner_->store.write();
        auto it = store->windows.find(channel);
        if (it == store->windows.end()) return;
        auto& w = it->second;
        if (w.loading_before || !w.has_more_before || !w.loaded) return;
        auto oldest = std::find_if(w.entries.begin(), w.entries.end(),
                                   [](const auto& e) { return e.confirmed(); });
        if (oldest == w.entries.end()) return;
        seq = oldest->message().seq;
        w.loading_before = true;
        generation = w.generation;
    }
    spawn(*this, edge_task(*this, channel, rpc::anchor::Before{seq}, PageEdge::Older, generation),
          "load page");
}

void Client::load_newer(const ChannelId& channel) const {
    std::int64_t seq;
    std::uint64_t generation;
    {
        auto store = inner_->store.write();
        auto it = store->windows.find(channel);
        if (it == store->windows.end()) return;
        auto& w = it->second;
        if (w.loading_after || !w.has_more_after || !w.loaded) return;
        // Past the unconfirmed entries at the end.
        auto newest = std::find_if(w.entries.rbegin(), w.entries.rend(),
                                   [](const auto& e) { return e.confirmed(); });
        if (newest == w.entries.rend()) return;
        seq = newest->message().seq;
        w.loading_after = true;
        generation = w.generation;
    }
    spawn(*this, edge_task(*this, channel, rpc::anchor::After{seq}, PageEdge::Newer, generation),
          "load page");
}

void Client::load_edge(ChannelId channel, rpc::Anchor anchor, PageEdge edge) const {
    std::optional<std::uint64_t> generation;
    {
        auto store = inner_->store.read();
        if (auto it = store->windows.find(channel); it != store->windows.end())
            generation = it->second.generation;
    }
    spawn(*this, edge_task(*this, channel, anchor, edge, generation), "load page");
}

asio::awaitable<void> Client::load_replace(ChannelId channel, rpc::Anchor anchor) const {
    return load_replacing(*this, channel, anchor, nullptr);
}

namespace {

asio::awaitable<void> load_replacing(Client client, ChannelId channel, rpc::Anchor anchor,
                                     ReplacingLoad* load) {
    const auto& inner = client.inner();
    const rpc::op::ListMessages list{channel, anchor, kPageLimit};
    for (;;) {
        auto outcome = co_await client.request(list);
        if (outcome) {
            if (auto* messages = std::get_if<rpc::response::Messages>(&outcome.value())) {
                bool gap;
                {
                    auto store = inner->store.write();
                    store->set_page(channel, std::move(messages->page), PageEdge::Replace);
                    // Events kept while the page came may lie beyond a hole: only a catch-up
                    // fills it, as no later event would ask for one.
                    gap = !store->windows.at(channel).pending.empty();
                }
                if (load) load->finish();
                client.emit(Change::channel(channel));
                if (gap) client.schedule_sync();
                co_return;
            }
        } else if (transient(outcome.error().kind)) {
            if (inner->shutdown.load(std::memory_order_relaxed)) co_return;
            co_await await_online(client);
            continue;
        }
        log::warn(kTarget, "loading channel failed", {{"other", debug_outcome(outcome)}});
        // The view learns of it, can say why and offer to open the channel again.
        {
            auto store = inner->store.write();
            if (auto it = store->windows.find(channel); it != store->windows.end())
                it->second.load_error =
                    outcome ? ClientError::from_rpc(rpc::rpc_error::Internal{}).display()
                            : outcome.error().display();
        }
        if (load) load->finish();
        client.emit(Change::channel(channel));
        co_return;
    }
}

}  // namespace

}  // namespace tamsel_core::client

#include <boost/asio/this_coro.hpp>

#include "inner.hpp"

namespace tamsel_core::client {

namespace {

// Takes a request's slot out of the map when the request stops waiting without a reply: after
// its time-out, or when the waiting task is dropped.
struct SlotGuard {
    std::weak_ptr<Pending> pending;
    std::uint32_t id = 0;
    bool settled = false;

    ~SlotGuard() {
        if (settled) return;
        if (auto p = pending.lock()) {
            std::lock_guard lock(p->mutex);
            p->slots.erase(id);
        }
    }
};

}  // namespace

boost::asio::awaitable<Outcome<tamsel_proto::rpc::Response>> Client::request(
    tamsel_proto::rpc::Request request) const {
    std::uint32_t id = inner_->next_request_id.fetch_add(1);
    auto [sender, receiver] = sync::reply_slot<Reply>();
    SlotGuard guard;
    guard.id = id;
    {
        std::lock_guard link_lock(inner_->link_mutex);
        if (!inner_->link) {
            guard.settled = true;
            co_return tamsel_proto::Err{ClientError::not_connected()};
        }
        auto& link = *inner_->link;
        guard.pending = link.pending;
        {
            std::lock_guard pending_lock(link.pending->mutex);
            // After the counter wraps, a slot still waiting under this id is replaced and closed.
            link.pending->slots.insert_or_assign(id, std::move(sender));
        }
        auto bytes = tamsel_proto::encode(
            tamsel_proto::ClientFrame{tamsel_proto::client_frame::Req{id, std::move(request)}});
        if (!link.frames.push(std::move(bytes))) {
            std::lock_guard pending_lock(link.pending->mutex);
            link.pending->slots.erase(id);
            guard.settled = true;
            co_return tamsel_proto::Err{ClientError::not_connected()};
        }
    }
    auto outcome = co_await receiver.wait_for(inner_->options.request_timeout);
    if (!outcome) {
        if (outcome.error() == sync::SlotEnd::timed_out)
            co_return tamsel_proto::Err{ClientError::timeout()};
        guard.settled = true;
        co_return tamsel_proto::Err{ClientError::not_connected()};
    }
    guard.settled = true;
    auto& reply = outcome.value();
    if (!reply.ok()) co_return tamsel_proto::Err{ClientError::from_rpc(std::move(reply.error()))};
    co_return std::move(reply.value());
}

}  // namespace tamsel_core::client

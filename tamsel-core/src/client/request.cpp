#include <boost/asio/this_coro.hpp>

#include "inner.hpp"

namespace tamsel_core::client {

SentRequest::SentRequest(SentRequest&& other) noexcept
    : id_(other.id_),
      pending_(std::move(other.pending_)),
      receiver_(std::move(other.receiver_)),
      error_(std::move(other.error_)) {
    other.pending_.reset();
}

SentRequest::~SentRequest() {
    // Dropped without its reply: after its time-out, or with the task that waited for it.
    if (auto p = pending_.lock()) {
        std::lock_guard lock(p->mutex);
        p->slots.erase(id_);
    }
}

SentRequest send_request(const Client& client, tamsel_proto::rpc::Request request) {
    auto& inner = *client.inner();
    SentRequest sent;
    sent.id_ = inner.next_request_id.fetch_add(1);
    auto [sender, receiver] = sync::reply_slot<Reply>();
    std::lock_guard link_lock(inner.link_mutex);
    if (!inner.link) {
        sent.error_ = ClientError::not_connected();
        return sent;
    }
    auto& link = *inner.link;
    {
        std::lock_guard pending_lock(link.pending->mutex);
        // After the counter wraps, a slot still waiting under this id is replaced and closed.
        link.pending->slots.insert_or_assign(sent.id_, std::move(sender));
    }
    auto bytes = tamsel_proto::encode(
        tamsel_proto::ClientFrame{tamsel_proto::client_frame::Req{sent.id_, std::move(request)}});
    if (!link.frames.push(std::move(bytes))) {
        std::lock_guard pending_lock(link.pending->mutex);
        link.pending->slots.erase(sent.id_);
        sent.error_ = ClientError::not_connected();
        return sent;
    }
    sent.pending_ = link.pending;
    sent.receiver_.emplace(std::move(receiver));
    return sent;
}

boost::asio::awaitable<Outcome<tamsel_proto::rpc::Response>> reply_to(Client client,
                                                                      SentRequest sent) {
    if (sent.error_) co_return tamsel_proto::Err{std::move(*sent.error_)};
    auto outcome = co_await sent.receiver_->wait_for(client.inner()->options.request_timeout);
    if (!outcome) {
        if (outcome.error() == sync::SlotEnd::timed_out)
            co_return tamsel_proto::Err{ClientError::timeout()};
        sent.pending_.reset();
        co_return tamsel_proto::Err{ClientError::not_connected()};
    }
    sent.pending_.reset();
    auto& reply = outcome.value();
    if (!reply.ok()) co_return tamsel_proto::Err{ClientError::from_rpc(std::move(reply.error()))};
    co_return std::move(reply.value());
}

boost::asio::awaitable<Outcome<tamsel_proto::rpc::Response>> Client::request(
    tamsel_proto::rpc::Request request) const {
    // Queued at the call, not when the reply is first awaited: requests made one after another
    // leave in that order, whichever threads their tasks then run on.
    return reply_to(*this, send_request(*this, std::move(request)));
}

}  // namespace tamsel_core::client

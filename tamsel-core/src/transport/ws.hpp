/*
 * Adapts a Beast WebSocket to the detail::Stream interface, so that the code above it need not
 * know whether TLS lies underneath. An opener builds a WsStream, connects the layers below through
 * ws(), runs upgrade() on it and then hands it on as a Socket. From there, read() gathers binary
 * messages in a buffer kept between calls, and a received close ends the stream for good. Nothing
 * here locks; the calls rely on sharing one strand.
 */
#pragma once

// The WebSocket stream over either kind of TCP stream; ws_plain.cpp and ws_tls.cpp each
// instantiate it for one.

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "parts.hpp"
#include "read_ahead.hpp"

namespace tamsel_core::transport::parts {

template <class Ws>
class WsStream final : public detail::Stream {
  public:
    explicit WsStream(boost::asio::any_io_executor strand) : Stream(strand), ws_(strand) {}
    // ws_ is built from *context_, so context_ must stay declared before it; the parameter is
    // already moved from by then.
    WsStream(boost::asio::any_io_executor strand,
             std::shared_ptr<boost::asio::ssl::context> context)
        : Stream(strand), context_(std::move(context)), ws_(strand, *context_) {}

    Ws& ws() { return ws_; }

    boost::asio::awaitable<tamsel_proto::Result<std::optional<Bytes>, Error>> read() override {
        namespace websocket = boost::beast::websocket;
        for (;;) {
            if (ended_) co_return std::optional<Bytes>{};
            // A message piece by piece: one operation a piece, where a whole-message read
            // would run one more around them.
            error_code ec;
            // The test comes last because is_message_done() still reports the previous message as
            // done before the first piece is read.
            do {
                auto piece = buffer_.prepare(ws_.read_size_hint(buffer_));
                auto [failed, size] = co_await ws_.async_read_some(piece, kAwait);
                buffer_.commit(size);
                ec = failed;
            } while (!ec && !ws_.is_message_done());
            if (ec == websocket::error::closed) {
                ended_ = true;
                co_return std::optional<Bytes>{};
            }
            if (ec) co_return tamsel_proto::Err{error_of(ec)};
            // Text messages are dropped. Without the consume, a 5-byte text would be stuck in
            // front of the next binary message.
            if (ws_.got_text()) {
                buffer_.consume(buffer_.size());
                continue;
            }
            const auto* data = static_cast<const std::uint8_t*>(buffer_.data().data());
            Bytes bytes(data, data + buffer_.size());
            buffer_.consume(buffer_.size());
            co_return std::optional<Bytes>(std::move(bytes));
        }
    }

    // Taking the bytes by value keeps them in the coroutine frame until the write has finished.
    boost::asio::awaitable<std::optional<Error>> write(Bytes bytes) override {
        ws_.binary(true);
        auto [ec, size] = co_await ws_.async_write(boost::asio::buffer(bytes), kAwait);
        if (ec) co_return error_of(ec);
        co_return std::nullopt;
    }

    void on_wait(std::function<void()> f) override {
        if constexpr (std::is_same_v<typename Ws::next_layer_type, ReadAhead>) {
            ws_.next_layer().on_wait(std::move(f));
        } else {
            ws_.next_layer().next_layer().on_wait(std::move(f));
        }
    }

    // Closes the TCP socket directly, with no WebSocket closing handshake.
    void close() override {
        error_code ignored;
        boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    // Set for TLS; outlives the stream that uses it.
    std::shared_ptr<boost::asio::ssl::context> context_;
    Ws ws_;
    boost::beast::flat_buffer buffer_;
    bool ended_ = false;  // a close was received; the stream gives nothing more
};

template <class Ws>
boost::asio::awaitable<std::optional<Error>> upgrade(Ws& ws, const Target& t) {
    boost::beast::websocket::response_type response;
    auto [ec] = co_await ws.async_handshake(response, t.host_header, t.path, kAwait);
    if (ec) co_return error_of(ec);
    co_return std::nullopt;
}

}  // namespace tamsel_core::transport::parts

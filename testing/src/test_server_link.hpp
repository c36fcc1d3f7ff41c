/*
 * Sends and receives on one WebSocket connection on behalf of a script running in another thread.
 * Incoming data flows through a read loop into a mutex-guarded record, where waiters are woken by
 * a condition variable. Outgoing operations start as coroutines on the stream's executor, while
 * the calling thread waits on a future for the result. Reading and sending share the one stream,
 * so both have to run on that executor.
 */
#pragma once

// The server side of one WebSocket connection of the test server.

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tamsel_testing/test_server.hpp"

namespace tamsel_testing::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// Completes with a tuple holding the error code instead of throwing, so a dropped connection is an
// ordinary result that callers test.
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// What the client sent on one connection, and whether the connection is over.
struct Record {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Bytes> unread;
    std::vector<Bytes> all;
    std::deque<std::string> unread_text;  // text messages, kept apart from the binary ones
    bool ended = false;
    // When false, binary messages go only to the unread queue, so the full history doesn't grow.
    bool keep_all = true;

    void add(Bytes bytes) {
        {
            std::lock_guard lock(mutex);
            // The copy has to come before the move below, which empties the bytes.
            if (keep_all) all.push_back(bytes);
            unread.push_back(std::move(bytes));
        }
        changed.notify_all();
    }
    void add_text(std::string text) {
        {
            std::lock_guard lock(mutex);
            unread_text.push_back(std::move(text));
        }
        changed.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mutex);
            // Set under the lock so that a waiter can't test the flag, miss the change and then
            // sleep through the notification.
            ended = true;
        }
        changed.notify_all();
    }
};

// The operations a script asks for; each runs on the connection's strand and blocks the
// script's thread until it is done.
class Link {
  public:
    virtual ~Link() = default;
    virtual bool send(Bytes bytes, bool text) = 0;
    virtual bool send_all(std::vector<Bytes> messages) = 0;
    virtual bool ping() = 0;
    virtual bool pong() = 0;
    virtual bool close(std::optional<std::uint16_t> code) = 0;
    virtual void reset() = 0;
};

template <class Stream>
class WsLink final : public Link, public std::enable_shared_from_this<WsLink<Stream>> {
  public:
    explicit WsLink(Stream stream) : ws(std::move(stream)) {}

    websocket::stream<Stream> ws;

    // Reads until the connection ends, so that control frames are answered and every message is
    // recorded.
    static asio::awaitable<void> read_all(std::shared_ptr<WsLink> self,
                                          std::shared_ptr<Record> record) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, size] = co_await self->ws.async_read(buffer, kAwait);
            // Any error ends the loop, whether a normal close, a reset or a message over the size
            // limit.
            if (ec) break;
            if (self->ws.got_binary()) {
                const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
                record->add(Bytes(data, data + buffer.size()));
            } else {
                record->add_text(beast::buffers_to_string(buffer.data()));
            }
            // async_read appends to the buffer, so without this the next message would begin with
            // the bytes of this one.
            buffer.consume(buffer.size());
        }
        record->end();
    }

    bool send(Bytes bytes, bool text) override {
        // The lambda is not itself a coroutine: it moves its captures into the parameters of one,
        // whose frame then owns them after the lambda is gone.
        return run([bytes = std::move(bytes), text](WsLink& l) mutable -> asio::awaitable<bool> {
            return write(l.shared_from_this(), std::move(bytes), text);
        });
    }
    bool send_all(std::vector<Bytes> messages) override {
        return run([messages = std::move(messages)](WsLink& l) mutable -> asio::awaitable<bool> {
            return write_all(l.shared_from_this(), std::move(messages));
        });
    }
    bool ping() override {
        return run([](WsLink& l) { return control(l.shared_from_this(), Control::ping, {}); });
    }
    bool pong() override {
        return run([](WsLink& l) { return control(l.shared_from_this(), Control::pong, {}); });
    }
    bool close(std::optional<std::uint16_t> code) override {
        return run(
            [code](WsLink& l) { return control(l.shared_from_this(), Control::close, code); });
    }
    void reset() override {
        run([](WsLink& l) { return abort(l.shared_from_this()); });
    }

  private:
    enum class Control { ping, pong, close };

    template <class Op>
    bool run(Op op) {
        auto done = asio::co_spawn(ws.get_executor(), op(*this), asio::use_future);
        return done.get();
    }

    static asio::awaitable<bool> write(std::shared_ptr<WsLink> self, Bytes bytes, bool text) {
        self->ws.text(text);
        auto [ec, size] = co_await self->ws.async_write(asio::buffer(bytes), kAwait);
        co_return !ec;
    }

    // The messages as unmasked final binary frames, as a server sends them, written to the
    // connection in one go: a burst that reaches the client as fast as the socket takes it.
    static asio::awaitable<bool> write_all(std::shared_ptr<WsLink> self,
                                           std::vector<Bytes> messages) {
        Bytes wire;
        std::size_t total = 0;
        // A frame header takes at most 10 bytes: two fixed ones and up to eight of extended
        // length.
        for (const auto& m : messages) total += m.size() + 10;
        wire.reserve(total);
        for (const auto& m : messages) {
            wire.push_back(0x82);
            const std::uint64_t n = m.size();
            // The length takes the shortest form, high byte first: 5 is the single byte 5, 300
            // becomes 126, 1, 44, and 65536 becomes 127 followed by eight bytes.
            if (n < 126) {
                wire.push_back(static_cast<std::uint8_t>(n));
            } else if (n < 65536) {
                wire.push_back(126);
                wire.push_back(static_cast<std::uint8_t>(n >> 8));
                wire.push_back(static_cast<std::uint8_t>(n));
            } else {
                wire.push_back(127);
                for (int shift = 56; shift >= 0; shift -= 8)
                    wire.push_back(static_cast<std::uint8_t>(n >> shift));
            }
            wire.insert(wire.end(), m.begin(), m.end());
        }
        auto [ec, size] =
            co_await asio::async_write(self->ws.next_layer(), asio::buffer(wire), kAwait);
        co_return !ec;
    }

    static asio::awaitable<bool> control(std::shared_ptr<WsLink> self, Control what,
                                         std::optional<std::uint16_t> code) {
        boost::system::error_code ec;
        switch (what) {
            case Control::ping:
                std::tie(ec) = co_await self->ws.async_ping({}, kAwait);
                break;
            case Control::pong:
                std::tie(ec) = co_await self->ws.async_pong({}, kAwait);
                break;
            case Control::close: {
                websocket::close_reason reason;
                // Without a code the reason stays empty, and the close frame carries no status.
                if (code) reason = websocket::close_reason(*code);
                std::tie(ec) = co_await self->ws.async_close(reason, kAwait);
                break;
            }
        }
        co_return !ec;
    }

    static asio::awaitable<bool> abort(std::shared_ptr<WsLink> self) {
        auto& socket = beast::get_lowest_layer(self->ws).socket();
        boost::system::error_code ignored;
        // A linger time of zero makes close drop the connection with a TCP reset instead of an
        // orderly shutdown. The pending read then fails, which marks the record as ended.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        co_return true;
    }
};

}  // namespace tamsel_testing::detail

#pragma once

// The TCP stream under the WebSocket (and under TLS, when there is TLS), read ahead in large
// pieces. A read first takes what the kernel already holds without waiting; only when nothing
// is there does it wait for the network, and it tells its owner just before that wait, so that
// work held back while bytes kept coming can be done then. A read that needs no wait completes
// through the handler's own executor, never inline.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tamsel_core::transport::parts {

class ReadAhead {
  public:
    using next_layer_type = boost::beast::tcp_stream;
    using lowest_layer_type = next_layer_type::socket_type;
    using executor_type = next_layer_type::executor_type;

    static constexpr std::size_t kPiece = 64 * 1024;

    explicit ReadAhead(const executor_type& ex) : next_(ex) {}

    next_layer_type& next_layer() { return next_; }
    const next_layer_type& next_layer() const { return next_; }
    lowest_layer_type& lowest_layer() { return next_.socket(); }
    const lowest_layer_type& lowest_layer() const { return next_.socket(); }
    executor_type get_executor() { return next_.get_executor(); }

    // Called on the stream's strand each time a read is about to wait for the network.
    void on_wait(std::function<void()> f) { on_wait_ = std::move(f); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        namespace asio = boost::asio;
        using boost::system::error_code;
        enum Step { start, ready, waited };
        return asio::async_compose<Token, void(error_code, std::size_t)>(
            [this, buffers, step = start, failure = error_code()](auto& self, error_code ec = {},
                                                                  std::size_t n = 0) mutable {
                switch (step) {
                    case start:
                        if (held() == 0 && asio::buffer_size(buffers) > 0) {
                            fill(ec);
                            if (ec == asio::error::would_block) {
                                if (on_wait_) on_wait_();
                                step = waited;
                                begin_ = end_ = 0;
                                next_.async_read_some(asio::buffer(piece_), std::move(self));
                                return;
                            }
                        }
                        // What is there already, or the error, goes out once this call has
                        // returned.
                        step = ready;
                        failure = ec;
                        asio::post(std::move(self));
                        return;
                    case waited:
                        end_ = n;
                        break;
                    case ready:
                        ec = failure;
                        break;
                }
                if (ec) {
                    self.complete(ec, 0);
                    return;
                }
                self.complete(ec, take(buffers));
            },
            token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

  private:
    std::size_t held() const { return end_ - begin_; }

    // Takes what the kernel holds without waiting; would_block when it holds nothing.
    void fill(boost::system::error_code& ec) {
        auto& socket = next_.socket();
        if (!socket.non_blocking()) {
            socket.non_blocking(true, ec);
            if (ec) return;
        }
        piece_.resize(kPiece);
        begin_ = end_ = 0;
        end_ = socket.read_some(boost::asio::buffer(piece_), ec);
    }

    template <class Buffers>
    std::size_t take(const Buffers& buffers) {
        const std::size_t n =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(piece_.data() + begin_, held()));
        begin_ += n;
        return n;
    }

    next_layer_type next_;
    std::vector<char> piece_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::function<void()> on_wait_;
};

// The WebSocket's closing handshake ends on the TCP stream; what was read ahead goes with it.
inline void teardown(boost::beast::role_type role, ReadAhead& stream,
                     boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, ReadAhead& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tamsel_core::transport::parts

// The WebSocket over plain TCP.

#include <boost/asio/this_coro.hpp>

#include "ws.hpp"

namespace tamsel_core::transport::parts {

namespace beast = boost::beast;
using PlainWs = beast::websocket::stream<ReadAhead>;

// The coroutine's own executor becomes the stream's strand, so it must be started on the strand
// that later reads and writes will use.
boost::asio::awaitable<tamsel_proto::Result<Socket, Error>> open_plain(
    const Target& t, const tcp::resolver::results_type& found, steady_clock::time_point deadline) {
    auto strand = co_await boost::asio::this_coro::executor;
    auto stream = std::make_shared<WsStream<PlainWs>>(strand);
    auto& tcp = beast::get_lowest_layer(stream->ws());
    // One deadline covers both the connect and the upgrade.
    tcp.expires_at(deadline);
    if (auto [ec, ep] = co_await tcp.async_connect(found, kAwait); ec)
        co_return tamsel_proto::Err{error_of(ec)};
    if (auto e = co_await upgrade(stream->ws(), t)) co_return tamsel_proto::Err{*e};
    // Left in place, the deadline would also cut off reads and writes on the open socket.
    tcp.expires_never();
    co_return detail::Access::socket(stream);
}

}  // namespace tamsel_core::transport::parts

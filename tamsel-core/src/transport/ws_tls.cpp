// The WebSocket over TLS.

#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws.hpp"

namespace tamsel_core::transport::parts {

namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using TlsWs = beast::websocket::stream<beast::ssl_stream<ReadAhead>>;

// The order is fixed: host name, connect, TLS handshake, upgrade. The upgrade request must already
// travel encrypted, and each step returns its error at once, which drops the half-open stream.
boost::asio::awaitable<tamsel_proto::Result<Socket, Error>> open_tls(
    const Target& t, const tcp::resolver::results_type& found, steady_clock::time_point deadline,
    std::shared_ptr<ssl::context> context) {
    auto strand = co_await boost::asio::this_coro::executor;
    auto stream = std::make_shared<WsStream<TlsWs>>(strand, std::move(context));
    // Borrowed from the stream, which owns it; valid here because `stream` lives until the
    // coroutine returns.
    SSL* ssl = stream->ws().next_layer().native_handle();
    if (auto named = expect_host(ssl, t.host); !named) co_return tamsel_proto::Err{named.error()};
    auto& tcp = beast::get_lowest_layer(stream->ws());
    // Connect, TLS handshake and upgrade share this one point in time.
    tcp.expires_at(deadline);
    if (auto [ec, ep] = co_await tcp.async_connect(found, kAwait); ec)
        co_return tamsel_proto::Err{error_of(ec)};
    if (auto [ec] =
            co_await stream->ws().next_layer().async_handshake(ssl::stream_base::client, kAwait);
        ec) {
        co_return tamsel_proto::Err{tls_error(ec, ssl)};
    }
    if (auto e = co_await upgrade(stream->ws(), t)) co_return tamsel_proto::Err{*e};
    // An open socket may stay idle for long, so the opening's deadline must not outlast the
    // opening.
    tcp.expires_never();
    co_return detail::Access::socket(stream);
}

}  // namespace tamsel_core::transport::parts

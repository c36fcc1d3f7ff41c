// HTTP over TLS.

#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/ssl.hpp>

#include "http.hpp"

namespace tamsel_core::transport::parts {

// Connect and TLS handshake run under one expiry, set once, so a slow connect leaves less time for
// the handshake.
boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> exchange_tls(
    const Target& t, const tcp::resolver::results_type& found, const HttpRequest& r,
    const Limits& limits, const std::function<bool(unsigned)>& want_body,
    const std::shared_ptr<boost::asio::ssl::context>& context) {
    namespace ssl = boost::asio::ssl;
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream(
        co_await boost::asio::this_coro::executor, *context);
    // This has to come before the handshake: SNI travels in the client's first message, and the
    // certificate is checked against the name during the handshake.
    if (auto named = expect_host(stream.native_handle(), t.host); !named)
        co_return tamsel_proto::Err{named.error()};
    auto& tcp = boost::beast::get_lowest_layer(stream);
    tcp.expires_at(limits.next());
    if (auto [ec, ep] = co_await tcp.async_connect(found, kAwait); ec)
        co_return tamsel_proto::Err{error_of(ec)};
    // A failure here goes through tls_error, which needs the SSL handle to read the certificate
    // check's verdict.
    if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait); ec)
        co_return tamsel_proto::Err{tls_error(ec, stream.native_handle())};
    co_return co_await exchange(stream, t, r, limits, want_body);
}

}  // namespace tamsel_core::transport::parts

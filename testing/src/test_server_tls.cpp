/*
 * Performs the server side of the TLS handshake, then serves HTTP over the encrypted stream.
 */
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "test_server_http.hpp"

namespace tamsel_testing::detail {

asio::awaitable<void> serve_tls(SessionHost* host, beast::tcp_stream tcp,
                                asio::ssl::context& context) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), context);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    // Read before the error check, so the host is told the name even when the handshake fails.
    const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    host->note_server_name(name ? name : "");
    if (ec) co_return;
    co_await serve_http(host, std::move(stream));
}

}  // namespace tamsel_testing::detail

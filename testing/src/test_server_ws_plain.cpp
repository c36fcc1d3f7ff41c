/*
 * Compiles the WebSocket session for unencrypted TCP streams, passing the upgrade request on so
 * the handshake can be accepted.
 */
#include "test_server_http.hpp"
#include "test_server_ws.hpp"

namespace tamsel_testing::detail {

asio::awaitable<void> websocket_session(SessionHost* host, beast::tcp_stream stream,
                                        http::request<http::string_body> req) {
    co_await serve_websocket(host, std::move(stream), std::move(req));
}

}  // namespace tamsel_testing::detail

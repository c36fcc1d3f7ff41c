/*
 * Serves a connection without TLS by handing its TCP stream straight on.
 */
#include "test_server_http.hpp"

namespace tamsel_testing::detail {

asio::awaitable<void> serve_plain(SessionHost* host, beast::tcp_stream stream) {
    co_await serve_http(host, std::move(stream));
}

}  // namespace tamsel_testing::detail

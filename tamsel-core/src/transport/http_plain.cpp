// HTTP over plain TCP.

#include <boost/asio/this_coro.hpp>

#include "http.hpp"

namespace tamsel_core::transport::parts {

// The stream lives in this coroutine's frame, so the exchange is awaited here, not handed back
// unfinished.
boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> exchange_plain(
    const Target& t, const tcp::resolver::results_type& found, const HttpRequest& r,
    const Limits& limits, const std::function<bool(unsigned)>& want_body) {
    boost::beast::tcp_stream tcp(co_await boost::asio::this_coro::executor);
    // Bounds the connect: with a 10 s step and 4 s left until the deadline, it gets 4 s.
    tcp.expires_at(limits.next());
    if (auto [ec, ep] = co_await tcp.async_connect(found, kAwait); ec)
        co_return tamsel_proto::Err{error_of(ec)};
    co_return co_await exchange(tcp, t, r, limits, want_body);
}

}  // namespace tamsel_core::transport::parts

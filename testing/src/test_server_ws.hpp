#pragma once

// The WebSocket side of a test server connection, for either kind of stream;
// test_server_ws_plain.cpp and test_server_ws_tls.cpp each instantiate it for one.

#include <boost/beast/http.hpp>

#include "test_server_session.hpp"

namespace tamsel_testing::detail {

template <class Stream>
asio::awaitable<void> serve_websocket(
    SessionHost* host, Stream stream,
    boost::beast::http::request<boost::beast::http::string_body> req) {
    auto link = std::make_shared<WsLink<Stream>>(std::move(stream));
    link->ws.read_message_max(host->message_limit());
    auto [ec] = co_await link->ws.async_accept(req, kAwait);
    if (ec) co_return;
    auto record = std::make_shared<Record>();
    host->open_websocket(link, record);
    co_await WsLink<Stream>::read_all(link, record);
}

}  // namespace tamsel_testing::detail

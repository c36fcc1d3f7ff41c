#pragma once

// The HTTP side of a test server connection, for either kind of stream; test_server_plain.cpp
// and test_server_tls.cpp each instantiate it for one.

#include <array>
#include <chrono>
#include <cstdint>
#include <tuple>

#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "test_server_session.hpp"

namespace tamsel_testing::detail {

namespace http = boost::beast::http;

inline HttpRequest recorded(const http::request<http::string_body>& req) {
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.path = r.target.substr(0, r.target.find('?'));
    for (const auto& field : req) {
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    r.body = req.body();
    return r;
}

// Turns the connection into the WebSocket that a script serves (test_server_ws_plain.cpp,
// test_server_ws_tls.cpp: the WebSocket over each kind of stream in a file of its own).
asio::awaitable<void> websocket_session(SessionHost* host, beast::tcp_stream stream,
                                        http::request<http::string_body> req);
asio::awaitable<void> websocket_session(SessionHost* host,
                                        beast::ssl_stream<beast::tcp_stream> stream,
                                        http::request<http::string_body> req);

// Answers 413 to a request whose body is over the limit, then reads and drops what the client
// still sends, so that it gets to read the answer instead of a reset connection.
template <class Stream>
asio::awaitable<void> refuse_large(Stream& stream, unsigned version) {
    http::response<http::string_body> res{http::status::payload_too_large, version};
    res.set(http::field::content_type, "text/plain");
    res.body() = "too large";
    res.keep_alive(false);
    res.prepare_payload();
    auto [wec, written] = co_await http::async_write(stream, res, kAwait);
    if (wec) co_return;
    auto& tcp = beast::get_lowest_layer(stream);
    boost::system::error_code ignored;
    tcp.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    std::array<char, 65536> sink;
    std::uint64_t dropped = 0;
    constexpr std::uint64_t kMaxDropped = std::uint64_t{4} << 30;
    while (dropped < kMaxDropped) {
        tcp.expires_after(std::chrono::seconds(10));
        auto [ec, n] = co_await tcp.async_read_some(asio::buffer(sink), kAwait);
        if (ec) break;
        dropped += n;
    }
}

template <class Stream>
asio::awaitable<void> serve_http(SessionHost* host, Stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(host->body_limit());
        auto [ec, size] = co_await http::async_read_header(stream, buffer, parser, kAwait);
        if (!ec && !parser.is_done())
            std::tie(ec, size) = co_await http::async_read(stream, buffer, parser, kAwait);
        if (ec == http::error::body_limit) {
            co_await refuse_large(stream, parser.get().version());
            co_return;
        }
        if (ec) co_return;
        http::request<http::string_body> req = parser.release();
        HttpRequest r = recorded(req);
        host->note(r);
        if (websocket::is_upgrade(req) && r.path == "/ws") {
            co_await websocket_session(host, std::move(stream), std::move(req));
            co_return;
        }
        const HttpAnswer a = host->answer(r);
        http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
        res.set(http::field::content_type, a.content_type);
        for (const auto& [name, value] : a.headers) res.insert(name, value);
        res.body() = a.body;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        auto [wec, written] = co_await http::async_write(stream, res, kAwait);
        if (wec || !req.keep_alive()) co_return;
    }
}

}  // namespace tamsel_testing::detail

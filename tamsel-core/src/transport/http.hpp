#pragma once

// One HTTP exchange on either kind of TCP stream; http_plain.cpp and http_tls.cpp each
// instantiate it for one.

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "parts.hpp"

namespace tamsel_core::transport::parts {

using BufferRequest = boost::beast::http::request<boost::beast::http::buffer_body>;

// The request's header, or why it cannot be sent; nothing has gone out then.
tamsel_proto::Result<BufferRequest, Error> build_request(const HttpRequest& r, const Target& t);

// Why a request could not be sent whole: the connection failed, or the body's source did.
struct WriteFailure {
    Error error;
    bool source = false;
};

// Writes the header, then the body piece by piece, each within one step. The body goes out
// as it is: its length is in the header.
template <class Stream>
boost::asio::awaitable<std::optional<WriteFailure>> write_request(Stream& stream,
                                                                  BufferRequest& request,
                                                                  const HttpRequest& r,
                                                                  const Limits& limits) {
    namespace http = boost::beast::http;
    auto& tcp = boost::beast::get_lowest_layer(stream);
    http::request_serializer<http::buffer_body> serializer(request);
    tcp.expires_at(limits.next());
    if (auto [ec, n] = co_await http::async_write_header(stream, serializer, kAwait); ec)
        co_return WriteFailure{error_of(ec)};
    const std::uint64_t size = r.body ? r.body->size : 0;
    const std::size_t chunk = r.chunk ? r.chunk : std::size_t{65536};
    for (std::uint64_t at = 0; at < size;) {
        auto next =
            r.body->next(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at)));
        if (!next) co_return WriteFailure{std::move(next.error()), true};
        const std::span<const std::uint8_t> piece = next.value();
        if (piece.empty() || piece.size() > size - at)
            co_return WriteFailure{Error{"the body is not the length it announced"}, true};
        tcp.expires_at(limits.next());
        auto [ec, written] = co_await boost::asio::async_write(
            stream, boost::asio::buffer(piece.data(), piece.size()), kAwait);
        if (ec) co_return WriteFailure{error_of(ec)};
        at += piece.size();
        if (r.sent) r.sent(piece.size());
    }
    co_return std::nullopt;
}

template <class Stream>
boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> read_response(
    Stream& stream, const HttpRequest& r, const Limits& limits,
    const std::function<bool(unsigned)>& want_body) {
    namespace http = boost::beast::http;
    auto& tcp = boost::beast::get_lowest_layer(stream);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    tcp.expires_at(limits.next());
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kAwait); ec)
        co_return tamsel_proto::Err{error_of(ec)};
    HttpResponse response;
    response.status = static_cast<unsigned>(parser.get().result_int());
    if (!want_body || !want_body(response.status)) co_return response;
    if (const auto announced = parser.content_length(); announced && *announced > r.body_limit) {
        response.broken = Error{too_large(r.body_limit)};
        co_return response;
    }
    // The body grows with the bytes that came, whatever length the header announces, up to
    // the request's bound.
    std::vector<std::uint8_t> piece(65536);
    std::uint64_t taken = 0;
    while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        tcp.expires_at(limits.next());
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = piece.size() - parser.get().body().size;
        taken += got;
        if (!ec && taken > r.body_limit) response.broken = Error{too_large(r.body_limit)};
        if (!ec && !response.broken && got) {
            const std::span<const std::uint8_t> bytes(piece.data(), got);
            if (r.body_sink) {
                if (auto refused = r.body_sink(bytes)) response.broken = Error{std::move(*refused)};
            } else {
                response.body.insert(response.body.end(), bytes.begin(), bytes.end());
            }
        }
        if (ec) response.broken = error_of(ec);
        if (response.broken) {
            response.body.clear();
            break;
        }
    }
    co_return response;
}

template <class Stream>
boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> exchange(
    Stream& stream, const Target& t, const HttpRequest& r, const Limits& limits,
    const std::function<bool(unsigned)>& want_body) {
    auto request = build_request(r, t);
    if (!request) co_return tamsel_proto::Err{request.error()};
    if (auto failed = co_await write_request(stream, request.value(), r, limits)) {
        // The server still waits for the rest of the body: there is no answer to wait for.
        if (failed->source) co_return tamsel_proto::Err{std::move(failed->error)};
        // A server may refuse a body it will not take (413) and close before the body is in:
        // its answer counts more than the broken write.
        auto early = co_await read_response(stream, r, limits, want_body);
        if (early) co_return early;
        co_return tamsel_proto::Err{std::move(failed->error)};
    }
    co_return co_await read_response(stream, r, limits, want_body);
}

}  // namespace tamsel_core::transport::parts

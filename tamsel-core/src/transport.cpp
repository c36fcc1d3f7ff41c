#include "tamsel_core/transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "strand_call.hpp"
#include "tamsel_core/sync.hpp"

namespace tamsel_core::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;
using tamsel_proto::Err;
using tamsel_proto::Result;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

namespace detail {

// One open WebSocket, plain or over TLS. Every member runs on `strand`.
class Stream {
  public:
    explicit Stream(asio::any_io_executor strand) : strand(std::move(strand)) {}
    virtual ~Stream() = default;

    virtual asio::awaitable<Result<std::optional<Bytes>, Error>> read() = 0;
    virtual asio::awaitable<std::optional<Error>> write(Bytes bytes) = 0;
    virtual void close() = 0;

    const asio::any_io_executor strand;
};

// What the socket and its halves share. The last of them to go closes the TCP connection, which
// also ends any read or write still under way.
struct Shared {
    explicit Shared(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
    ~Shared() {
        asio::post(stream->strand, [s = stream] { s->close(); });
    }
    std::shared_ptr<Stream> stream;
};

struct Access {
    static Socket socket(std::shared_ptr<Stream> stream) {
        return Socket(std::make_shared<Shared>(std::move(stream)));
    }
};

}  // namespace detail

namespace {

Error error_of(const error_code& ec) {
    return Error{ec.message()};
}

Error timed_out() {
    return error_of(beast::error::timeout);
}

// Where and how a ws or wss URL is opened.
struct Target {
    bool tls = false;
    std::string host;  // as connected to and checked against the certificate
    std::string port;
    std::string host_header;  // host and port as the URL writes them
    std::string path;
};

Result<Target, Error> target_of(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return Err{error_of(parsed.error())};
    Target t;
    switch (parsed->scheme_id()) {
        case boost::urls::scheme::ws:
        case boost::urls::scheme::http:
            t.tls = false;
            break;
        case boost::urls::scheme::wss:
        case boost::urls::scheme::https:
            t.tls = true;
            break;
        default:
            return Err{Error{"unsupported URL scheme"}};
    }
    t.host = parsed->host_address();
    if (t.host.empty()) return Err{Error{"URL has no host"}};
    t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
    t.host_header = std::string(parsed->encoded_host_and_port());
    t.path = std::string(parsed->encoded_target());
    if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
    return t;
}

bool is_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

using Resolved = Result<tcp::resolver::results_type, Error>;

// A name lookup cannot be interrupted, and Asio's own resolver thread is joined when its
// runtime shuts down, which would make the shutdown wait for the lookup. So each lookup runs on
// a detached thread of its own; the deadline is kept by waiting for the outcome in a reply slot,
// and a lookup left behind finishes on its own and hands its outcome to nobody.
asio::awaitable<Resolved> resolve(const Target& t, steady_clock::time_point deadline) {
    auto [sender, receiver] = sync::reply_slot<Resolved>();
    try {
        std::thread([sender = std::move(sender), host = t.host, port = t.port]() mutable {
            asio::io_context own;
            tcp::resolver resolver(own);
            error_code ec;
            auto found = resolver.resolve(host, port, ec);
            if (ec) {
                sender.send(Err{error_of(ec)});
            } else {
                sender.send(std::move(found));
            }
        }).detach();
    } catch (const std::system_error& e) {
        co_return Err{Error{e.what()}};
    }
    auto outcome = co_await receiver.wait_for(deadline - steady_clock::now());
    if (!outcome) co_return Err{timed_out()};
    co_return std::move(outcome).value();
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
class WsStream final : public detail::Stream {
  public:
    explicit WsStream(asio::any_io_executor strand) : Stream(strand), ws_(strand) {}
    WsStream(asio::any_io_executor strand, std::shared_ptr<ssl::context> context)
        : Stream(strand), context_(std::move(context)), ws_(strand, *context_) {}

    Ws& ws() { return ws_; }

    asio::awaitable<Result<std::optional<Bytes>, Error>> read() override {
        for (;;) {
            if (ended_) co_return std::optional<Bytes>{};
            auto [ec, size] = co_await ws_.async_read(buffer_, kAwait);
            if (ec == websocket::error::closed) {
                ended_ = true;
                co_return std::optional<Bytes>{};
            }
            if (ec) co_return Err{error_of(ec)};
            if (ws_.got_text()) {
                buffer_.consume(buffer_.size());
                continue;
            }
            const auto* data = static_cast<const std::uint8_t*>(buffer_.data().data());
            Bytes bytes(data, data + buffer_.size());
            buffer_.consume(buffer_.size());
            co_return std::optional<Bytes>(std::move(bytes));
        }
    }

    asio::awaitable<std::optional<Error>> write(Bytes bytes) override {
        ws_.binary(true);
        auto [ec, size] = co_await ws_.async_write(asio::buffer(bytes), kAwait);
        if (ec) co_return error_of(ec);
        co_return std::nullopt;
    }

    void close() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    std::shared_ptr<ssl::context> context_;  // set for TLS; outlives the stream that uses it
    Ws ws_;
    beast::flat_buffer buffer_;
    bool ended_ = false;  // a close was received; the stream gives nothing more
};

Result<std::shared_ptr<ssl::context>, Error> tls_context(const std::string& extra_ca_pem) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return Err{error_of(ec)};
    if (!extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
        if (ec) return Err{error_of(ec)};
    }
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// The peer must prove the host name (or the address) of the URL; names also go out as SNI.
Result<bool, Error> expect_host(SSL* ssl, const std::string& host) {
    if (is_address(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
            return Err{Error{"invalid host address"}};
        return true;
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
        return Err{Error{"invalid host name"}};
    return true;
}

Error tls_error(const error_code& ec, SSL* ssl) {
    Error e = error_of(ec);
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
        e.text += " (";
        e.text += X509_verify_cert_error_string(verdict);
        e.text += ")";
    }
    return e;
}

template <class Ws>
asio::awaitable<std::optional<Error>> upgrade(Ws& ws, const Target& t) {
    websocket::response_type response;
    auto [ec] = co_await ws.async_handshake(response, t.host_header, t.path, kAwait);
    if (ec) co_return error_of(ec);
    co_return std::nullopt;
}

asio::awaitable<Result<Socket, Error>> open(std::string url, Duration timeout,
                                            std::string extra_ca_pem) {
    const auto deadline =
        steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(timeout);
    auto target = target_of(url);
    if (!target) co_return Err{target.error()};
    const Target& t = *target;
    auto strand = co_await asio::this_coro::executor;

    auto found = co_await resolve(t, deadline);
    if (!found) co_return Err{found.error()};

    if (!t.tls) {
        auto stream = std::make_shared<WsStream<PlainWs>>(strand);
        auto& tcp = beast::get_lowest_layer(stream->ws());
        tcp.expires_at(deadline);
        if (auto [ec, ep] = co_await tcp.async_connect(*found, kAwait); ec)
            co_return Err{error_of(ec)};
        if (auto e = co_await upgrade(stream->ws(), t)) co_return Err{*e};
        tcp.expires_never();
        co_return detail::Access::socket(stream);
    }

    auto context = tls_context(extra_ca_pem);
    if (!context) co_return Err{context.error()};
    auto stream = std::make_shared<WsStream<TlsWs>>(strand, std::move(context).value());
    SSL* ssl = stream->ws().next_layer().native_handle();
    if (auto named = expect_host(ssl, t.host); !named) co_return Err{named.error()};
    auto& tcp = beast::get_lowest_layer(stream->ws());
    tcp.expires_at(deadline);
    if (auto [ec, ep] = co_await tcp.async_connect(*found, kAwait); ec) co_return Err{error_of(ec)};
    if (auto [ec] =
            co_await stream->ws().next_layer().async_handshake(ssl::stream_base::client, kAwait);
        ec) {
        co_return Err{tls_error(ec, ssl)};
    }
    if (auto e = co_await upgrade(stream->ws(), t)) co_return Err{*e};
    tcp.expires_never();
    co_return detail::Access::socket(stream);
}

// co_spawn hands results over through a default-constructed value, which a Result has not.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> inner) {
    co_return co_await std::move(inner);
}

template <class T>
asio::awaitable<T> on_strand(asio::any_io_executor strand, asio::awaitable<T> inner) {
    auto result = co_await ::tamsel_core::detail::call_on_strand(strand, boxed(std::move(inner)));
    co_return std::move(*result);
}

asio::awaitable<Result<std::optional<Bytes>, Error>> read_on_strand(
    std::shared_ptr<detail::Stream> stream) {
    co_return co_await stream->read();
}

asio::awaitable<std::optional<Error>> write_on_strand(std::shared_ptr<detail::Stream> stream,
                                                      Bytes bytes) {
    co_return co_await stream->write(std::move(bytes));
}

// The limits of one HTTP exchange: each step gets `step`, and none runs past `deadline`.
struct Limits {
    Duration step;
    steady_clock::time_point deadline;

    steady_clock::time_point next() const {
        const auto by_step =
            steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(step);
        return std::min(by_step, deadline);
    }
};

bool valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
    }
    return true;
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f || c == ':') return false;
    }
    return true;
}

using BufferRequest = beast::http::request<beast::http::buffer_body>;

Result<BufferRequest, Error> build_request(const HttpRequest& r, const Target& t) {
    const auto verb = beast::http::string_to_verb(r.method);
    if (verb == beast::http::verb::unknown) return Err{Error{"invalid HTTP method"}};
    BufferRequest request(verb, t.path, 11);
    request.set(beast::http::field::host, t.host_header);
    if (!r.bearer.empty()) {
        const std::string value = "Bearer " + r.bearer;
        if (!valid_header_value(value)) return Err{Error{"invalid header value"}};
        request.set(beast::http::field::authorization, value);
    }
    for (const auto& [name, value] : r.headers) {
        if (!valid_header_name(name)) return Err{Error{"invalid header name"}};
        if (!valid_header_value(value)) return Err{Error{"invalid header value"}};
        request.insert(name, value);
    }
    if (r.body || verb != beast::http::verb::get)
        request.content_length(r.body ? r.body->size() : 0);
    request.keep_alive(false);
    return request;
}

// Writes the header and the body piece by piece, each piece within one step.
template <class Stream>
asio::awaitable<std::optional<Error>> write_request(Stream& stream, BufferRequest& request,
                                                    const HttpRequest& r, const Limits& limits) {
    auto& tcp = beast::get_lowest_layer(stream);
    beast::http::request_serializer<beast::http::buffer_body> serializer(request);
    const std::uint8_t* data = r.body ? r.body->data() : nullptr;
    const std::size_t size = r.body ? r.body->size() : 0;
    const std::size_t chunk = r.chunk ? r.chunk : size;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(chunk, size - at);
        request.body().data = n ? const_cast<std::uint8_t*>(data + at) : nullptr;
        request.body().size = n;
        request.body().more = at + n < size;
        tcp.expires_at(limits.next());
        auto [ec, written] = co_await beast::http::async_write(stream, serializer, kAwait);
        if (ec == beast::http::error::need_buffer) ec = {};
        if (ec) co_return error_of(ec);
        at += n;
        if (n && r.sent) r.sent(n);
    } while (at < size);
    co_return std::nullopt;
}

template <class Stream>
asio::awaitable<Result<HttpResponse, Error>> read_response(
    Stream& stream, const Limits& limits, const std::function<bool(unsigned)>& want_body) {
    auto& tcp = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    beast::http::response_parser<beast::http::buffer_body> parser;
    parser.body_limit(boost::none);
    tcp.expires_at(limits.next());
    if (auto [ec, n] = co_await beast::http::async_read_header(stream, buffer, parser, kAwait); ec)
        co_return Err{error_of(ec)};
    HttpResponse response;
    response.status = static_cast<unsigned>(parser.get().result_int());
    if (!want_body || !want_body(response.status)) co_return response;
    // The body grows with the bytes that came, whatever length the header announces.
    std::vector<std::uint8_t> piece(65536);
    while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        tcp.expires_at(limits.next());
        auto [ec, n] = co_await beast::http::async_read(stream, buffer, parser, kAwait);
        if (ec == beast::http::error::need_buffer) ec = {};
        const std::size_t got = piece.size() - parser.get().body().size;
        response.body.insert(response.body.end(), piece.begin(), piece.begin() + got);
        if (ec) {
            response.broken = error_of(ec);
            response.body.clear();
            break;
        }
    }
    co_return response;
}

template <class Stream>
asio::awaitable<Result<HttpResponse, Error>> exchange(
    Stream& stream, const Target& t, const HttpRequest& r, const Limits& limits,
    const std::function<bool(unsigned)>& want_body) {
    auto request = build_request(r, t);
    if (!request) co_return Err{request.error()};
    if (auto failed = co_await write_request(stream, request.value(), r, limits)) {
        // A server may refuse a body it will not take (413) and close before the body is in:
        // its answer counts more than the broken write.
        auto early = co_await read_response(stream, limits, want_body);
        if (early) co_return early;
        co_return Err{*failed};
    }
    co_return co_await read_response(stream, limits, want_body);
}

}  // namespace

struct HttpClient::Shared {
    Duration step;
    // Made once for all the exchanges of this client; the error when it cannot be made.
    Result<std::shared_ptr<ssl::context>, Error> tls = Err{Error{}};
};

namespace {

asio::awaitable<Result<HttpResponse, Error>> http_exchange(
    std::shared_ptr<const HttpClient::Shared> shared, HttpRequest r,
    std::function<bool(unsigned)> want_body) {
    Limits limits{shared->step, steady_clock::time_point::max()};
    if (r.total)
        limits.deadline =
            steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(*r.total);
    auto target = target_of(r.url);
    if (!target) co_return Err{target.error()};
    const Target& t = *target;
    if (t.path.find_first_of("\r\n") != std::string::npos) co_return Err{Error{"invalid URL"}};
    auto executor = co_await asio::this_coro::executor;
    auto found = co_await resolve(t, limits.next());
    if (!found) co_return Err{found.error()};
    if (!t.tls) {
        beast::tcp_stream tcp(executor);
        tcp.expires_at(limits.next());
        if (auto [ec, ep] = co_await tcp.async_connect(*found, kAwait); ec)
            co_return Err{error_of(ec)};
        co_return co_await exchange(tcp, t, r, limits, want_body);
    }
    if (!shared->tls) co_return Err{shared->tls.error()};
    beast::ssl_stream<beast::tcp_stream> stream(executor, *shared->tls.value());
    if (auto named = expect_host(stream.native_handle(), t.host); !named)
        co_return Err{named.error()};
    auto& tcp = beast::get_lowest_layer(stream);
    tcp.expires_at(limits.next());
    if (auto [ec, ep] = co_await tcp.async_connect(*found, kAwait); ec) co_return Err{error_of(ec)};
    if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait); ec)
        co_return Err{tls_error(ec, stream.native_handle())};
    co_return co_await exchange(stream, t, r, limits, want_body);
}

// On a strand of its own, so that the stream's time-out never runs on one thread while one of
// its operations completes on another.
asio::awaitable<Result<HttpResponse, Error>> http_on_strand(
    std::shared_ptr<const HttpClient::Shared> shared, HttpRequest r,
    std::function<bool(unsigned)> want_body) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await on_strand(
        strand, http_exchange(std::move(shared), std::move(r), std::move(want_body)));
}

asio::awaitable<Result<Socket, Error>> open_on_strand(std::string url, Duration timeout,
                                                      std::string extra_ca_pem) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await on_strand(strand, open(std::move(url), timeout, std::move(extra_ca_pem)));
}

}  // namespace

Socket::Socket(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::~Socket() = default;

asio::any_io_executor Socket::executor() const {
    return shared_->stream->strand;
}
asio::any_io_executor ReadHalf::executor() const {
    return shared_->stream->strand;
}
asio::any_io_executor WriteHalf::executor() const {
    return shared_->stream->strand;
}

std::pair<ReadHalf, WriteHalf> split(Socket socket) {
    return {ReadHalf(socket.shared_), WriteHalf(std::move(socket.shared_))};
}

namespace {

asio::awaitable<Result<unsigned, Error>> status_of(HttpClient client, HttpRequest request) {
    auto response = co_await client.send(std::move(request), nullptr);
    if (!response) co_return Err{response.error()};
    co_return response.value().status;
}

}  // namespace

asio::awaitable<Result<unsigned, Error>> http_status(std::string url, std::string bearer,
                                                     const Options& options) {
    Options within = options;
    within.http_timeout = options.connect_timeout;
    HttpRequest request;
    request.url = std::move(url);
    request.bearer = std::move(bearer);
    request.total = options.connect_timeout;
    return status_of(HttpClient(within), std::move(request));
}

HttpClient::HttpClient(const Options& options) {
    auto shared = std::make_shared<Shared>();
    shared->step = options.http_timeout;
    shared->tls = tls_context(options.extra_ca_pem);
    shared_ = std::move(shared);
}

asio::awaitable<Result<HttpResponse, Error>> HttpClient::send(
    HttpRequest request, std::function<bool(unsigned)> want_body) const {
    return http_on_strand(shared_, std::move(request), std::move(want_body));
}

std::string status_line(unsigned status) {
    std::string line = std::to_string(status);
    line += ' ';
    // Beast also names a few codes of single servers' own (444, 499, 599) and misses a few
    // registered ones.
    switch (status) {
        case 103:
            return line + "Early Hints";
        case 418:
            return line + "I'm a teapot";
        case 425:
            return line + "Too Early";
        case 444:
        case 499:
        case 599:
            return line + "<unknown status code>";
        default:
            break;
    }
    if (status < 1000 && beast::http::int_to_status(status) != beast::http::status::unknown) {
        line += std::string(beast::http::obsolete_reason(static_cast<beast::http::status>(status)));
    } else {
        line += "<unknown status code>";
    }
    return line;
}

std::string_view without_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

asio::awaitable<Result<Socket, Error>> connect(std::string url, const Options& options) {
    return open_on_strand(std::move(url), options.connect_timeout, options.extra_ca_pem);
}

// A caller already on the socket's strand (the connection's reader and writer are) reads and
// writes in place: no task and no hand-over per message, and its cancellation reaches the
// operation on the strand directly.
asio::awaitable<Result<std::optional<Bytes>, Error>> next_binary(ReadHalf& half) {
    auto stream = half.shared_->stream;
    if ((co_await asio::this_coro::executor) == stream->strand) co_return co_await stream->read();
    co_return co_await on_strand(stream->strand, read_on_strand(stream));
}

asio::awaitable<std::optional<Error>> send(WriteHalf& half, Bytes bytes) {
    auto stream = half.shared_->stream;
    if ((co_await asio::this_coro::executor) == stream->strand)
        co_return co_await stream->write(std::move(bytes));
    co_return co_await on_strand(stream->strand, write_on_strand(stream, std::move(bytes)));
}

}  // namespace tamsel_core::transport

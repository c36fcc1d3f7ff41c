// The HTTP client: the request's header, the choice of stream and the status texts.

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/status.hpp>

#include "http.hpp"

namespace tamsel_core::transport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using parts::Limits;
using parts::Target;
using tamsel_proto::Err;
using tamsel_proto::Result;

namespace parts {

namespace {

// Refuses control bytes except the tab, so a value cannot hold a line break and start a header of
// its own. The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
// and fail the first test.
bool valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
    }
    return true;
}

// Stricter than the value check: spaces, the colon that ends a name, and bytes outside ASCII are
// refused too.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f || c == ':') return false;
    }
    return true;
}

}  // namespace

Result<BufferRequest, Error> build_request(const HttpRequest& r, const Target& t) {
    const auto verb = http::string_to_verb(r.method);
    if (verb == http::verb::unknown) return Err{Error{"invalid HTTP method"}};
    // The number 11 is Beast's way to write HTTP/1.1. The path goes into the request line as it
    // is; http_exchange has refused line breaks in it by then.
    BufferRequest request(verb, t.path, 11);
    request.set(http::field::host, t.host_header);
    if (!r.bearer.empty()) {
        const std::string value = "Bearer " + r.bearer;
        if (!valid_header_value(value)) return Err{Error{"invalid header value"}};
        request.set(http::field::authorization, value);
    }
    for (const auto& [name, value] : r.headers) {
        if (!valid_header_name(name)) return Err{Error{"invalid header name"}};
        if (!valid_header_value(value)) return Err{Error{"invalid header value"}};
        // Unlike set, insert keeps earlier fields of the same name, so a header listed twice is
        // sent twice.
        request.insert(name, value);
    }
    // A GET without a body announces no length, while a POST without one sends Content-Length: 0.
    // With a body, this is the size that write_request holds the source to.
    if (r.body || verb != http::verb::get) request.content_length(r.body ? r.body->size : 0);
    // Each connection carries one exchange, so the server is told not to keep it open.
    request.keep_alive(false);
    return request;
}

}  // namespace parts

// Members are initialised in the order the class declares them, so size must come before next,
// which moves the pointer away. A null pointer gives size 0, and write_request then never calls
// next.
BodySource::BodySource(std::shared_ptr<const Bytes> bytes)
    : size(bytes ? bytes->size() : 0),
      next([bytes = std::move(bytes), at = std::size_t{0}](std::size_t most) mutable -> Piece {
          // With 100000 bytes and most at 65536, the calls give 65536 bytes, then 34464, then an
          // empty piece. The position is never reset, so a source serves one sending. The pieces
          // point into the bytes that the closure keeps alive.
          const std::size_t n = std::min(most, bytes->size() - at);
          const std::span<const std::uint8_t> piece(bytes->data() + at, n);
          at += n;
          return piece;
      }) {}

BodySource::BodySource(std::uint64_t size, std::function<Piece(std::size_t most)> next)
    : size(size), next(std::move(next)) {}

struct HttpClient::Shared {
    Duration step;
    // Authorities trusted besides the system's; the context is made on the first TLS exchange,
    // so a client of a plain http server never reads the trust store.
    std::string extra_ca_pem;
};

namespace {

using std::chrono::steady_clock;

asio::awaitable<Result<HttpResponse, Error>> http_exchange(
    std::shared_ptr<const HttpClient::Shared> shared, HttpRequest r,
    std::function<bool(unsigned)> want_body) {
    // The step bounds the single operations and the deadline the whole exchange; without a total
    // the deadline is never reached.
    Limits limits{shared->step, steady_clock::time_point::max()};
    if (r.total)
        limits.deadline =
            steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(*r.total);
    auto target = parts::target_of(r.url);
    if (!target) co_return Err{target.error()};
    const Target& t = *target;
    // A line break here would end the request line early and turn the rest of the path into
    // headers.
    if (t.path.find_first_of("\r\n") != std::string::npos) co_return Err{Error{"invalid URL"}};
    auto found = co_await parts::resolve(t, limits.next());
    if (!found) co_return Err{found.error()};
    if (!t.tls) co_return co_await parts::exchange_plain(t, *found, r, limits, want_body);
    auto tls = parts::tls_context(shared->extra_ca_pem);
    if (!tls) co_return Err{tls.error()};
    co_return co_await parts::exchange_tls(t, *found, r, limits, want_body, tls.value());
}

// On a strand of its own, so that the stream's time-out never runs on one thread while one of
// its operations completes on another.
asio::awaitable<Result<HttpResponse, Error>> http_on_strand(
    std::shared_ptr<const HttpClient::Shared> shared, HttpRequest r,
    std::function<bool(unsigned)> want_body) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await parts::on_strand(
        strand, http_exchange(std::move(shared), std::move(r), std::move(want_body)));
}

asio::awaitable<Result<unsigned, Error>> status_of(HttpClient client, HttpRequest request) {
    // With no want_body, read_response stops after the header, so the body is never read.
    auto response = co_await client.send(std::move(request), nullptr);
    if (!response) co_return Err{response.error()};
    co_return response.value().status;
}

}  // namespace

// Not a coroutine itself: it copies what it needs from options before it returns, so the reference
// need not outlive the call. The connect timeout serves as both step and total; at 5 seconds, the
// whole exchange gets 5 seconds however many steps it takes.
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

// Exchanges receive these settings as const, so several can use them at once without a lock.
HttpClient::HttpClient(const Options& options) {
    auto shared = std::make_shared<Shared>();
    shared->step = options.http_timeout;
    shared->extra_ca_pem = options.extra_ca_pem;
    shared_ = std::move(shared);
}

asio::awaitable<Result<HttpResponse, Error>> HttpClient::send(
    HttpRequest request, std::function<bool(unsigned)> want_body) const {
    // The coroutine gets its own share of the settings, so the client may be destroyed while the
    // exchange runs.
    return http_on_strand(shared_, std::move(request), std::move(want_body));
}

std::string too_large(std::uint64_t limit) {
    return "the reply is larger than " + std::to_string(limit) + " bytes";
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
        // Caught before the lookup below, which would give them a name.
        case 444:
        case 499:
        case 599:
            return line + "<unknown status code>";
        default:
            break;
    }
    // A code that Beast does not know keeps its number: 404 gives "404 Not Found", 299 gives "299
    // <unknown status code>".
    if (status < 1000 && http::int_to_status(status) != http::status::unknown) {
        line += std::string(http::obsolete_reason(static_cast<http::status>(status)));
    } else {
        line += "<unknown status code>";
    }
    return line;
}

}  // namespace tamsel_core::transport

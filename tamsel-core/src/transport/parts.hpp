#pragma once

// What the WebSocket and the HTTP client share. Their plain and TLS streams are compiled in
// files of their own: Beast's composed operations on each kind of stream take much of a
// compiler's memory, and one file holding all of them takes too much.

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "../strand_call.hpp"
#include "tamsel_core/transport.hpp"

namespace tamsel_core::transport {

namespace detail {

// One open WebSocket, plain or over TLS. Every member runs on `strand`.
class Stream {
  public:
    explicit Stream(boost::asio::any_io_executor strand) : strand(std::move(strand)) {}
    virtual ~Stream() = default;

    virtual boost::asio::awaitable<tamsel_proto::Result<std::optional<Bytes>, Error>> read() = 0;
    virtual boost::asio::awaitable<std::optional<Error>> write(Bytes bytes) = 0;
    // See transport::on_wait.
    virtual void on_wait(std::function<void()> f) = 0;
    virtual void close() = 0;

    const boost::asio::any_io_executor strand;
};

// What the socket and its halves share. The last of them to go closes the TCP connection, which
// also ends any read or write still under way.
struct Shared {
    explicit Shared(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
    ~Shared() {
        boost::asio::post(stream->strand, [s = stream] { s->close(); });
    }
    std::shared_ptr<Stream> stream;
};

struct Access {
    static Socket socket(std::shared_ptr<Stream> stream) {
        return Socket(std::make_shared<Shared>(std::move(stream)));
    }
};

}  // namespace detail

namespace parts {

using boost::system::error_code;
using std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;

inline constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

Error error_of(const error_code& ec);
Error timed_out();

// Where and how a ws, wss, http or https URL is opened.
struct Target {
    bool tls = false;
    std::string host;  // as connected to and checked against the certificate
    std::string port;
    std::string host_header;  // host and port as the URL writes them
    std::string path;
};

tamsel_proto::Result<Target, Error> target_of(const std::string& url);

using Resolved = tamsel_proto::Result<tcp::resolver::results_type, Error>;

// Name resolution runs on a thread of its own that cannot be interrupted, so the deadline is
// kept by waiting for its outcome in a reply slot and leaving it behind when time runs out.
boost::asio::awaitable<Resolved> resolve(const Target& t, steady_clock::time_point deadline);

// The client context that trusts the system's authorities and `extra_ca_pem`. Reading the whole
// trust store takes tens of milliseconds, so each is made once per process, on first use by a
// TLS connection (on the network threads), and shared by every connection after it; a context
// is not changed once made, which makes sharing it across threads safe.
tamsel_proto::Result<std::shared_ptr<boost::asio::ssl::context>, Error> tls_context(
    const std::string& extra_ca_pem);

// The peer must prove the host name (or the address) of the URL; names also go out as SNI.
tamsel_proto::Result<bool, Error> expect_host(SSL* ssl, const std::string& host);

// The handshake's error with the certificate check's verdict, if it failed.
Error tls_error(const error_code& ec, SSL* ssl);

// The WebSocket's opening after resolving, each within `deadline`.
boost::asio::awaitable<tamsel_proto::Result<Socket, Error>> open_plain(
    const Target& t, const tcp::resolver::results_type& found, steady_clock::time_point deadline);
boost::asio::awaitable<tamsel_proto::Result<Socket, Error>> open_tls(
    const Target& t, const tcp::resolver::results_type& found, steady_clock::time_point deadline,
    std::shared_ptr<boost::asio::ssl::context> context);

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

// One HTTP exchange after resolving: connecting, the TLS handshake, the request and the reply.
boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> exchange_plain(
    const Target& t, const tcp::resolver::results_type& found, const HttpRequest& r,
    const Limits& limits, const std::function<bool(unsigned)>& want_body);
boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> exchange_tls(
    const Target& t, const tcp::resolver::results_type& found, const HttpRequest& r,
    const Limits& limits, const std::function<bool(unsigned)>& want_body,
    const std::shared_ptr<boost::asio::ssl::context>& context);

// co_spawn hands results over through a default-constructed value, which a Result has not.
template <class T>
boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> inner) {
    co_return co_await std::move(inner);
}

template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::any_io_executor strand,
                                    boost::asio::awaitable<T> inner) {
    auto result = co_await ::tamsel_core::detail::call_on_strand(strand, boxed(std::move(inner)));
    co_return std::move(*result);
}

}  // namespace parts

}  // namespace tamsel_core::transport

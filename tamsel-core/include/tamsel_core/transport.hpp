#pragma once

// The WebSocket under the connection: where it is opened, how, and which messages carry frames.
// One binary message is one frame; everything else the server sends is skipped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tamsel_core/options.hpp"
#include "tamsel_proto/result.hpp"

namespace tamsel_core::transport {

// A failure of the socket, with the WebSocket client's own text.
struct Error {
    std::string text;
};

using Bytes = std::vector<std::uint8_t>;

namespace detail {
struct Shared;
struct Access;
}  // namespace detail

class ReadHalf;
class WriteHalf;

// An open WebSocket. Split it to read on one task while another writes.
class Socket {
  public:
    Socket(Socket&&) noexcept;
    Socket& operator=(Socket&&) noexcept;
    ~Socket();

    // The strand that every operation on this socket runs on; tasks that use the halves run
    // best on it too.
    boost::asio::any_io_executor executor() const;

  private:
    friend struct detail::Access;
    friend std::pair<ReadHalf, WriteHalf> split(Socket socket);
    explicit Socket(std::shared_ptr<detail::Shared> shared);
    std::shared_ptr<detail::Shared> shared_;
};

// The two halves share the socket; it closes, without a close message, once both are gone.
class ReadHalf {
  public:
    boost::asio::any_io_executor executor() const;

  private:
    friend std::pair<ReadHalf, WriteHalf> split(Socket socket);
    friend boost::asio::awaitable<tamsel_proto::Result<std::optional<Bytes>, Error>> next_binary(
        ReadHalf& half);
    friend void on_wait(ReadHalf& half, std::function<void()> f);
    explicit ReadHalf(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<detail::Shared> shared_;
};

class WriteHalf {
  public:
    boost::asio::any_io_executor executor() const;

  private:
    friend std::pair<ReadHalf, WriteHalf> split(Socket socket);
    friend boost::asio::awaitable<std::optional<Error>> send(WriteHalf& half, Bytes bytes);
    explicit WriteHalf(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<detail::Shared> shared_;
};

// The WebSocket address of a server base URL: trailing "/" removed, "https://" turned into
// "wss://" and "http://" into "ws://" (case-sensitive; other beginnings stay), then "/ws".
std::string socket_url(std::string_view base);

// Opens a ws or wss URL: resolving, TCP, TLS with the system's roots plus
// `options.extra_ca_pem`, the host name checked and sent as SNI, and the upgrade with no extra
// header. All of it together is bounded by `options.connect_timeout`.
boost::asio::awaitable<tamsel_proto::Result<Socket, Error>> connect(std::string url,
                                                                    const Options& options);

std::pair<ReadHalf, WriteHalf> split(Socket socket);

// The status of a GET of an http or https URL with a bearer token, over the same verified TLS and
// within the same time limit as `connect`; redirects are not followed.
boost::asio::awaitable<tamsel_proto::Result<unsigned, Error>> http_status(std::string url,
                                                                          std::string bearer,
                                                                          const Options& options);

// One HTTP/1.1 exchange on a connection of its own, closed after the reply. Redirects are
// answers like any other: nothing is followed, so the bearer token never reaches another host.
// The default bound of a reply's body: account calls and server answers, never files.
inline constexpr std::uint64_t kReplyLimit = std::uint64_t{4} << 20;

// The text of a body that went past its bound.
std::string too_large(std::uint64_t limit);

// A request body, handed out piece by piece as the exchange sends it, so that a file on disk
// never sits in memory whole.
struct BodySource {
    using Piece = tamsel_proto::Result<std::span<const std::uint8_t>, Error>;
    // Bytes in memory; the pieces point into them.
    BodySource(std::shared_ptr<const Bytes> bytes);  // NOLINT: a body is bytes more often than not
    BodySource(std::uint64_t size, std::function<Piece(std::size_t most)> next);

    // Sent as Content-Length; the pieces add up to it.
    std::uint64_t size = 0;
    // The next piece, of at most `most` bytes, valid until the next call; an empty one only
    // when `size` is reached. An error ends the exchange at once, before anything more goes
    // out and without waiting for an answer.
    std::function<Piece(std::size_t most)> next;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // http or https
    // Sent as "Authorization: Bearer …" when not empty; never logged.
    std::string bearer;
    // Sent after the Authorization header, in this order; a value holding a control character
    // fails the request before anything is sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // With a body, or with any method but GET, Content-Length follows the headers.
    std::optional<BodySource> body;
    // The body goes out in pieces of at most this size; `sent` learns each piece's length once
    // it has been written.
    std::size_t chunk = 65536;
    std::function<void(std::size_t)> sent;
    // A bound on the whole exchange, besides the client's limit on each step.
    std::optional<Duration> total;
    // The most bytes of reply body taken. A reply that announces more is not read; one that
    // brings more is cut off there; either way the body counts as broken.
    std::uint64_t body_limit = kReplyLimit;
    // When set, the body's bytes go here piece by piece instead of into the response, so that a
    // large file never sits in memory whole; an error text it returns ends the read as broken.
    std::function<std::optional<std::string>(std::span<const std::uint8_t>)> body_sink;
};

struct HttpResponse {
    unsigned status = 0;
    // Empty when the body was not wanted or could not be read.
    Bytes body;
    // Why the body could not be read in full.
    std::optional<Error> broken;
};

// The HTTP client of the account calls and file transfers. Each step of an exchange (resolving,
// connecting with the TLS handshake, a piece of the body going out, bytes of the reply coming
// in) must make progress within `options.http_timeout`; TLS verifies as `connect` does. Cheap to
// copy; copies share the TLS set-up.
class HttpClient {
  public:
    explicit HttpClient(const Options& options);

    // Sends the request and reads the reply's header; the body only when `want_body` says so
    // for the status.
    boost::asio::awaitable<tamsel_proto::Result<HttpResponse, Error>> send(
        HttpRequest request, std::function<bool(unsigned)> want_body) const;

    struct Shared;

  private:
    std::shared_ptr<const Shared> shared_;
};

// The code, a space and the standard reason phrase, or "<unknown status code>" for a code that
// has none: "404 Not Found".
std::string status_line(unsigned status);

// The URL text with every trailing "/" removed, for a path to follow.
std::string_view without_trailing_slashes(std::string_view base);

// The next binary message, an empty one as an empty vector. None when the server closed the
// WebSocket (with any close code or none) or the stream has ended after a close; an error when
// the connection broke without a closing handshake. Text, ping and pong messages are skipped.
boost::asio::awaitable<tamsel_proto::Result<std::optional<Bytes>, Error>> next_binary(
    ReadHalf& half);

// Runs `f` on the socket's strand whenever a read has taken everything that had arrived and is
// about to wait for more from the network: the moment to finish work held back while messages
// kept coming. Set on the strand, before reading.
void on_wait(ReadHalf& half, std::function<void()> f);

// Sends the bytes as one binary message and returns once it has been written out; the error,
// if any, otherwise.
boost::asio::awaitable<std::optional<Error>> send(WriteHalf& half, Bytes bytes);

}  // namespace tamsel_core::transport

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel_testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header (names compared without case); none when absent.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpAnswer {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Sent after Content-Type, in this order.
    std::vector<std::pair<std::string, std::string>> headers = {};
};

namespace detail {
class Link;
struct Record;
}  // namespace detail

// One accepted WebSocket connection as its script sees it. Everything the client sends is
// recorded whether or not the script reads it. The calls block the script's own thread.
class Peer {
  public:
    Peer(std::shared_ptr<detail::Link> link, std::shared_ptr<detail::Record> record,
         std::size_t index);

    // The position of this connection among all WebSocket connections of the server.
    std::size_t index() const { return index_; }

    // The next binary message from the client; none when the connection has ended or nothing
    // came within the timeout.
    std::optional<Bytes> next_frame(std::chrono::milliseconds timeout = 5s);
    // The next text message from the client, likewise.
    std::optional<std::string> next_text(std::chrono::milliseconds timeout = 5s);

    // Each gives false when the connection is gone.
    bool send_binary(std::span<const std::uint8_t> bytes);
    // Each as one binary message, in order, written to the connection in one burst; not while
    // another send of the script's own is under way.
    bool send_binaries(std::span<const Bytes> messages);
    bool send_text(std::string_view text);
    bool send_ping();
    bool send_pong();
    bool close();  // a close message without a code
    bool close(std::uint16_t code);
    // Ends the TCP connection at once with a reset, without any closing handshake.
    void reset();

    void pause(std::chrono::milliseconds how_long);
    // Whether the connection ended (the client went away, or it was closed or reset) in time.
    bool wait_ended(std::chrono::milliseconds timeout = 5s);

  private:
    std::shared_ptr<detail::Link> link_;
    std::shared_ptr<detail::Record> record_;
    std::size_t index_;
};

// What one WebSocket connection does, run on a thread of its own once the upgrade is done. When
// it returns the connection stays open, reading and recording, and sends nothing more.
using Script = std::function<void(Peer&)>;

// A scriptable server on 127.0.0.1 at a free port: the WebSocket at "/ws" and plain HTTP routes
// on the same port, over TLS when asked.
class TestServer {
  public:
    enum class Tls {
        none,
        trusted,     // a certificate for localhost and 127.0.0.1 from the test CA
        untrusted,   // a self-signed certificate for localhost and 127.0.0.1
        wrong_host,  // a certificate from the test CA for another host
    };

    // How the server listens and what it keeps. The defaults are those of a test server.
    struct Options {
        Tls tls = Tls::none;
        std::uint16_t port = 0;  // 0: a free port; always on 127.0.0.1
        // Keep every HTTP request and every client frame for http_requests() and frames();
        // a long-running server turns this off so that it does not grow without bound.
        bool record = true;
        // Larger request bodies are answered 413 and the connection closed.
        std::size_t body_limit = 1024 * 1024;
        // Larger WebSocket messages end the connection (close code 1009).
        std::size_t message_limit = 16 * 1024 * 1024;
    };

    explicit TestServer(Tls tls = Tls::none);
    explicit TestServer(const Options& options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", or https with TLS; another host may stand in for 127.0.0.1.
    std::string base_url(std::string_view host = "127.0.0.1") const;
    // The base URL with the scheme ws or wss and "/ws" appended.
    std::string ws_url(std::string_view host = "127.0.0.1") const;

    // The script of the next WebSocket connection not yet given one, in call order.
    void on_connection(Script script);
    // The script of connections beyond those; by default one that sends nothing.
    void set_fallback(Script script);

    // While held, a WebSocket connection's script waits before it starts, so that a test can
    // attach what listens to the client before the server says anything.
    void hold_scripts(bool held);

    // From now on, TCP connections are accepted and then never answered; what comes in is
    // thrown away until the client goes.
    void set_silent(bool silent);

    // Answers for HTTP requests by method and path; anything else gets 404.
    void route(std::string method, std::string path, HttpAnswer answer);
    void route(std::string method, std::string path,
               std::function<HttpAnswer(const HttpRequest&)> handler);

    // Answers for HTTP requests whose path starts with `prefix`, when no exact route matches;
    // the longest matching prefix wins.
    void route_prefix(std::string method, std::string prefix,
                      std::function<HttpAnswer(const HttpRequest&)> handler);

    // Every HTTP request, WebSocket upgrades included, in arrival order.
    std::vector<HttpRequest> http_requests() const;
    // TCP connections the server holds open right now, silent ones included.
    std::size_t open_connections() const;
    bool wait_for_open_connections(std::size_t count,
                                   std::chrono::milliseconds timeout = 20s) const;
    // WebSocket connections accepted so far.
    std::size_t connections() const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = 20s) const;
    // The binary messages the client sent on one WebSocket connection, as received.
    std::vector<Bytes> frames(std::size_t connection) const;
    bool wait_for_frames(std::size_t connection, std::size_t count,
                         std::chrono::milliseconds timeout = 20s) const;
    // The server name (SNI) of each TLS handshake, empty when the client sent none.
    std::vector<std::string> server_names() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel_testing

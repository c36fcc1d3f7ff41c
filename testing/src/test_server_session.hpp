#pragma once

// One HTTP connection of the test server, which may turn into a WebSocket. The plain and the TLS
// form are compiled in files of their own (test_server_plain.cpp, test_server_tls.cpp): Beast's
// operations on each kind of stream take much of a compiler's memory.

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "tamsel_testing/test_server.hpp"
#include "test_server_link.hpp"

namespace tamsel_testing::detail {

// What a connection asks of the server it belongs to; every call may come from its thread.
class SessionHost {
  public:
    virtual void note(HttpRequest r) = 0;
    virtual HttpAnswer answer(const HttpRequest& r) = 0;
    virtual void open_websocket(std::shared_ptr<Link> link, std::shared_ptr<Record> record) = 0;
    // The name the client asked for in its TLS handshake, "" for none.
    virtual void note_server_name(std::string name) = 0;
    // Larger request bodies are answered 413; larger WebSocket messages end the connection.
    virtual std::size_t body_limit() const = 0;
    virtual std::size_t message_limit() const = 0;

  protected:
    ~SessionHost() = default;
};

// Serves requests on the connection until it ends or turns into a WebSocket at "/ws".
boost::asio::awaitable<void> serve_plain(SessionHost* host, boost::beast::tcp_stream stream);
// The same after the TLS handshake as a server with `context`.
boost::asio::awaitable<void> serve_tls(SessionHost* host, boost::beast::tcp_stream stream,
                                       boost::asio::ssl::context& context);

}  // namespace tamsel_testing::detail

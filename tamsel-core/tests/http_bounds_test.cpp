// Reply bodies are bounded: a server that sends without end cannot fill the memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tamsel_core/runtime.hpp"
#include "tamsel_core/transport.hpp"
#include "tamsel_testing/coro.hpp"

namespace http_bounds_test {

namespace {

namespace transport = tamsel_core::transport;

// Answers one request with status 200 and a body that goes on until the client hangs up (or,
// as a bound of the test itself, 1 GiB has gone out), with or without a Content-Length.
class EndlessServer {
  public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // writes the chosen port back into the same struct. Listening begins before the constructor
    // returns, so a client that connects before the thread reaches accept4 waits in the backlog.
    explicit EndlessServer(std::optional<std::uint64_t> announced) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
        // Started last, since serve uses listener_ from its first line.
        thread_ = std::thread([this, announced] { serve(announced); });
    }
    // The shutdown wakes a thread still waiting in accept4 when no client ever came; without it
    // the join would hang. The close comes after the join, so the thread never works on a
    // descriptor number that has been given away again.
    ~EndlessServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/files/x"; }
    std::uint64_t sent() const { return sent_.load(); }

  private:
    void serve(std::optional<std::uint64_t> announced) {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        std::string request;
        char buffer[4096];
        // The blank line that ends the request head may be split over two reads, so the search
        // runs over all that has been gathered and not over the last piece alone.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        // The announced length is only a header: the loop below does not stop at it, so 300000
        // announced bytes are followed by more.
        if (announced) head += "Content-Length: " + std::to_string(*announced) + "\r\n";
        head += "Connection: close\r\n\r\n";
        ::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string piece(65536, 'x');
        // A send may take only part of the piece, hence the count by n. MSG_NOSIGNAL turns the
        // client's hang-up into a failed send that ends the loop, where SIGPIPE would kill the
        // test process.
        while (sent_ < (std::uint64_t{1} << 30)) {
            const auto n = ::send(peer, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ += static_cast<std::uint64_t>(n);
        }
        ::close(peer);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// The request is taken by value so that it lives in the coroutine's frame across suspensions, as
// the options do. The client is a temporary that lasts until the co_await is done.
boost::asio::awaitable<tamsel_proto::Result<transport::HttpResponse, transport::Error>> get(
    transport::HttpRequest request) {
    tamsel_core::Options options;
    co_return co_await transport::HttpClient(options).send(std::move(request),
                                                           [](unsigned) { return true; });
}

TEST(HttpBounds, AnEndlessBodyEndsAtTheBoundAsBroken) {
    constexpr std::uint64_t kLimit = 1 << 20;
    struct Case {
        std::optional<std::uint64_t> announced;
        bool sink;
    };
    // Covers a body of unknown length, gathered or passed to a sink, a length far over the limit
    // (1 << 40 against 1 << 20), and one that is over by a single byte.
    const Case cases[] = {
        {std::nullopt, false},
        {std::nullopt, true},
        {std::uint64_t{1} << 40, false},
        {kLimit + 1, true},
    };
    tamsel_core::Runtime runtime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced ? std::to_string(*c.announced) : "no length");
        EndlessServer server(c.announced);
        transport::HttpRequest request;
        request.url = server.url();
        request.body_limit = kLimit;
        std::uint64_t sunk = 0;
        // An empty optional tells the client to go on, so here the limit alone can end the body.
        if (c.sink)
            request.body_sink = [&sunk](std::span<const std::uint8_t> bytes) {
                sunk += bytes.size();
                return std::optional<std::string>();
            };
        auto response = tamsel_testing::run_on(runtime.context(), get(std::move(request)));
        // Running over the limit is no error of the call: the response arrives with its status,
        // the reason stands in broken, and the body is left empty even when no sink took it.
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response.value().status, 200u);
        ASSERT_TRUE(response.value().broken);
        EXPECT_EQ(response.value().broken->text, "the reply is larger than 1048576 bytes");
        EXPECT_TRUE(response.value().body.empty());
        // The sink is never handed bytes past the limit, not even the one extra byte of the last
        // case.
        EXPECT_LE(sunk, kLimit);
    }
}

TEST(HttpBounds, ASinkTakesTheBodyAndMayRefuseIt) {
    tamsel_core::Runtime runtime;
    EndlessServer server(std::uint64_t{300000});
    transport::HttpRequest request;
    request.url = server.url();
    std::uint64_t sunk = 0;
    // The text a sink returns ends the transfer and comes back unchanged as the text of broken. A
    // total of exactly 100000 is still accepted; the first piece that passes it is refused, well
    // before the announced 300000.
    request.body_sink = [&sunk](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
        sunk += bytes.size();
        if (sunk > 100000) return "disk full";
        return std::nullopt;
    };
    auto response = tamsel_testing::run_on(runtime.context(), get(std::move(request)));
    ASSERT_TRUE(response);
    ASSERT_TRUE(response.value().broken);
    EXPECT_EQ(response.value().broken->text, "disk full");
    EXPECT_TRUE(response.value().body.empty());
}

}  // namespace

}  // namespace http_bounds_test

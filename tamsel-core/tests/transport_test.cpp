/*
 * Runs the WebSocket transport against a local test server, from building the address to reading,
 * writing and closing. The fixture's helpers block on the runtime until a coroutine is done, so
 * most tests read as plain sequences; one spawns a reader to overlap with its writes. A server's
 * script has to be set before the client opens, because it runs once the connection is there.
 * After the open the socket is split into halves that are used separately.
 */
#include "tamsel_core/transport.hpp"

#include <gtest/gtest.h>

#include "tamsel_core/runtime.hpp"
#include "tamsel_testing/coro.hpp"
#include "tamsel_testing/hex.hpp"
#include "tamsel_testing/test_server.hpp"

namespace transport_test {

namespace {

namespace transport = tamsel_core::transport;
using tamsel_testing::hex;
using tamsel_testing::Peer;
using tamsel_testing::run_on;
using tamsel_testing::TestServer;
using transport::Bytes;

struct UrlCase {
    const char* base;
    const char* url;
};

class SocketUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SocketUrlTest, TurnsTheBaseIntoTheSocketAddress) {
    EXPECT_EQ(transport::socket_url(GetParam().base), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, SocketUrlTest,
    ::testing::Values(UrlCase{"https://chat.example.com/", "wss://chat.example.com/ws"},
                      UrlCase{"http://localhost:8080//", "ws://localhost:8080/ws"},
                      UrlCase{"https://example.com/team/a", "wss://example.com/team/a/ws"},
                      UrlCase{"ws://example.com", "ws://example.com/ws"},
                      UrlCase{"wss://example.com/", "wss://example.com/ws"},
                      UrlCase{"HTTPS://example.com", "HTTPS://example.com/ws"},
                      UrlCase{"", "/ws"}));

// What the client side saw of one binary read.
struct Read {
    bool error = false;
    // Without an error, an empty optional means that the stream has ended. A message with no bytes
    // is a present but empty value.
    std::optional<Bytes> bytes;
};

// The coroutine holds the reader by reference, so the half must outlive it.
boost::asio::awaitable<std::vector<Bytes>> read_up_to(transport::ReadHalf& reader,
                                                      std::size_t count) {
    std::vector<Bytes> got;
    while (got.size() < count) {
        auto next = co_await transport::next_binary(reader);
        // An error and the end of the stream both stop the loop, so the result may be shorter than
        // count.
        if (!next || !*next) break;
        got.push_back(std::move(**next));
    }
    co_return got;
}

class TransportTest : public ::testing::Test {
  protected:
    TransportTest() { options.connect_timeout = std::chrono::seconds(5); }

    tamsel_proto::Result<transport::Socket, transport::Error> open(std::string url) {
        return run_on(runtime.context(), transport::connect(std::move(url), options));
    }

    std::pair<transport::ReadHalf, transport::WriteHalf> open_halves(const TestServer& server) {
        auto socket = open(server.ws_url());
        if (!socket) ADD_FAILURE() << "connect failed: " << socket.error().text;
        return transport::split(std::move(socket).value());
    }

    Read read(transport::ReadHalf& half) {
        auto got = run_on(runtime.context(), transport::next_binary(half));
        if (!got) return Read{true, std::nullopt};
        return Read{false, std::move(got).value()};
    }

    tamsel_core::Runtime runtime;
    tamsel_core::Options options;
};

TEST_F(TransportTest, ReturnsOnlyBinaryMessagesInOrder) {
    TestServer server;
    server.on_connection([](Peer& peer) {
        peer.send_binary(hex("01"));
        peer.send_text("not a frame");
        peer.send_ping();
        peer.send_binary(hex("02 03"));
        peer.send_pong();
        // An empty binary message must reach the client as a message and not look like the end.
        peer.send_binary({});
        peer.send_binary(hex("04"));
    });
    auto [reader, writer] = open_halves(server);
    for (const auto& expected : {hex("01"), hex("02 03"), Bytes{}, hex("04")}) {
        Read r = read(reader);
        ASSERT_FALSE(r.error);
        ASSERT_TRUE(r.bytes);
        EXPECT_EQ(*r.bytes, expected);
    }
}

class CloseTest : public TransportTest, public ::testing::WithParamInterface<int> {};

TEST_P(CloseTest, AClosedSocketEndsTheStreamWhateverTheCode) {
    TestServer server;
    const int code = GetParam();
    server.on_connection([code](Peer& peer) {
        peer.send_binary(hex("01"));
        // -1 stands for a close without a code.
        if (code < 0) {
            peer.close();
        } else {
            peer.close(static_cast<std::uint16_t>(code));
        }
    });
    auto [reader, writer] = open_halves(server);
    ASSERT_TRUE(read(reader).bytes);
    // The second pass checks that the end is lasting: reading again gives the end once more, not
    // an error.
    for (int i = 0; i < 2; ++i) {
        Read r = read(reader);
        EXPECT_FALSE(r.error);
        EXPECT_FALSE(r.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, CloseTest, ::testing::Values(1000, 4000, -1));

TEST_F(TransportTest, AConnectionLostWithoutClosingIsAnError) {
    TestServer server;
    server.on_connection([](Peer& peer) {
        peer.send_binary(hex("01"));
        // The connection drops with no close message, which is what separates this error from the
        // quiet end in CloseTest.
        peer.reset();
    });
    auto [reader, writer] = open_halves(server);
    ASSERT_TRUE(read(reader).bytes);
    EXPECT_TRUE(read(reader).error);
}

TEST_F(TransportTest, SendsEachFrameAsOneBinaryMessage) {
    TestServer server;
    auto [reader, writer] = open_halves(server);
    // The empty frame and the 70000-byte one are the edges: the latter is past 65535, where
    // WebSocket switches to its 64-bit length, and must still arrive whole as one message.
    const std::vector<Bytes> sent{hex("82 a1 74"), Bytes{}, Bytes(70000, 0x5a)};
    for (const auto& frame : sent) {
        auto failed = run_on(runtime.context(), transport::send(writer, frame));
        // The text after << is evaluated only when the expectation fails, so failed is
        // dereferenced only when it holds an error.
        EXPECT_FALSE(failed) << failed->text;
    }
    ASSERT_TRUE(server.wait_for_frames(0, sent.size()));
    EXPECT_EQ(server.frames(0), sent);
}

TEST_F(TransportTest, ReadsWhileAnotherTaskWrites) {
    TestServer server;
    server.on_connection([](Peer& peer) {
        while (auto frame = peer.next_frame()) peer.send_binary(*frame);
    });
    auto [reader, writer] = open_halves(server);
    // Reading starts before the first write and goes on by itself on the reader's executor, so
    // reads and writes overlap on one connection.
    auto reading =
        boost::asio::co_spawn(reader.executor(), read_up_to(reader, 50), boost::asio::use_future);
    std::vector<Bytes> sent;
    for (std::uint8_t i = 0; i < 50; ++i) {
        // Each frame holds its own index, so a lost, doubled or reordered one breaks the
        // comparison.
        sent.push_back({i});
        run_on(runtime.context(), transport::send(writer, sent.back()));
    }
    // The wait has a limit because get alone would block for good if an echo went missing.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(reading.get(), sent);
}

TEST_F(TransportTest, UpgradesWithNothingButTheStandardRequest) {
    TestServer server;
    ASSERT_TRUE(open(server.ws_url()));
    auto requests = server.http_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& upgrade = requests[0];
    EXPECT_EQ(upgrade.method, "GET");
    EXPECT_EQ(upgrade.target, "/ws");
    // The port belongs in the Host header, since the server does not listen on the scheme's
    // default one.
    EXPECT_EQ(upgrade.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    for (const char* name : {"Authorization", "Origin", "Sec-WebSocket-Protocol", "Cookie"}) {
        EXPECT_FALSE(upgrade.header(name)) << name;
    }
}

TEST_F(TransportTest, OpeningFailsWithTheClientsError) {
    TestServer server;
    // Nothing listens on port 1; a closed server's port may be taken by another test.
    const std::string closed_port = "ws://127.0.0.1:1/ws";
    const std::string http_only = "ws://127.0.0.1:" + std::to_string(server.port()) + "/other";
    // In order: a path that does not open a socket, a refused connection, a scheme that socket_url
    // leaves unconverted because of its capitals, an address without a host, and text that is no
    // address. Each must come back as an error with a text.
    for (const std::string& url :
         {http_only, closed_port, transport::socket_url("HTTP://127.0.0.1"), std::string("ws://"),
          std::string("not a url")}) {
        auto socket = open(url);
        ASSERT_FALSE(socket) << url;
        EXPECT_FALSE(socket.error().text.empty()) << url;
    }
}

TEST_F(TransportTest, OpeningIsBoundedByTheConnectTimeout) {
    // With TLS the silence is met already in the handshake, without it in the upgrade. The one
    // limit has to cover both and give the same error.
    for (auto tls : {TestServer::Tls::none, TestServer::Tls::trusted}) {
        TestServer server(tls);
        server.set_silent(true);
        // Replaces the fixture's five seconds, so that the test itself ends quickly.
        options.connect_timeout = std::chrono::milliseconds(200);
        auto socket = open(server.ws_url());
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error().text, "The socket was closed due to a timeout");
    }
}

}  // namespace

}  // namespace transport_test

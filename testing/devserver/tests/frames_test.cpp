// What the server does with frames the engine would never send, read over a bare WebSocket.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support.hpp"
#include "tamsel_testing/hex.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/msgpack_view.hpp"

namespace devserver_testing {
namespace frames_test {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tamsel_testing::hex;
using tamsel_testing::MsgpackBuilder;
using tamsel_testing::MsgpackValue;
using Bytes = std::vector<std::uint8_t>;

// A WebSocket client whose every step gives up after five seconds.
class RawSocket {
  public:
    // Connects and upgrades to a WebSocket, but does not authenticate. Messages go out as binary,
    // and the limit for incoming ones is raised above Beast's default of 16 MiB so that the client
    // is not the side that gives up on a large message.
    explicit RawSocket(std::uint16_t port) {
        boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
        beast::get_lowest_layer(ws_).connect(at);
        ws_.handshake("127.0.0.1", "/ws");
        ws_.binary(true);
        ws_.read_message_max(64 * 1024 * 1024);
    }

    // False when the write failed or timed out. The handler refers to the local result and the
    // write to the caller's bytes, which is sound because step() does not return before the
    // handler has run.
    bool send(const Bytes& bytes) {
        boost::system::error_code result = boost::asio::error::timed_out;
        ws_.async_write(boost::asio::buffer(bytes),
                        [&](boost::system::error_code ec, std::size_t) { result = ec; });
        step();
        return !result;
    }

    // The next message; none when the connection closed or broke.
    std::optional<Bytes> read() {
        beast::flat_buffer buffer;
        boost::system::error_code result = boost::asio::error::timed_out;
        ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
        step();
        if (result) return std::nullopt;
        const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
        return Bytes(data, data + buffer.size());
    }

    // The close code the server sent; 0 for none.
    std::uint16_t close_code() const { return ws_.reason().code; }

    // Authenticates and returns the hello's content.
    std::optional<MsgpackValue> authenticate(const std::string& token) {
        // Each map states its number of pairs first, so a field added here must also raise the
        // count: map(3) covers token, protocol and people_version.
        MsgpackBuilder b;
        b.map(2).str("t").str("auth").str("d").map(3);
        b.str("token").str(token).str("protocol").uint(1).str("people_version").nil();
        if (!send(b.take())) return std::nullopt;
        const auto hello = read();
        if (!hello) return std::nullopt;
        auto value = tamsel_testing::read_msgpack(*hello);
        if (!value || !value->get("t") || value->get("t")->str != "hello") return std::nullopt;
        return *value->get("d");
    }

  private:
    // Drives the one pending operation to its end. An io_context that has run out of work stays
    // stopped, so it is restarted first. If five seconds pass with the operation still open, it is
    // cancelled and the context runs again until the handler has been called with the error;
    // otherwise that handler would later write to locals that are gone.
    void step() {
        io_.restart();
        io_.run_for(5s);
        if (!io_.stopped()) {
            beast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
        }
    }

    // Declared before the stream that uses it: members are destroyed in reverse order, so the
    // context outlives the stream.
    boost::asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_{io_};
};

// The envelope ends with the key "req" still lacking its value. The callback has to append exactly
// one value, of whatever type, or the frame is malformed.
Bytes request(std::uint32_t id, const std::function<void(MsgpackBuilder&)>& req) {
    MsgpackBuilder b;
    b.map(2).str("t").str("req").str("d").map(2).str("id").uint(id).str("req");
    req(b);
    return b.take();
}

Bytes ping(std::uint32_t n) {
    MsgpackBuilder b;
    b.map(2).str("t").str("ping").str("d").map(1).str("n").uint(n);
    return b.take();
}

class FramesTest : public DevServerTest {
  protected:
    // Each call signs in again, so tests that open several sockets for one person keep the
    // returned token.
    std::string token() { return sign_in("ana@tamsel.test").second; }
};

TEST_F(FramesTest, HelloCarriesTheSignedInUser) {
    RawSocket socket(server_.port());
    const auto hello = socket.authenticate(token());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->get("protocol")->uint, 1u);
    EXPECT_EQ(hello->get("me")->get("handle")->str, "ana");
    EXPECT_EQ(hello->get("users")->items.size(), 8u);
    // authenticate() sends nil as people_version, and the answer holds the full list of users and
    // does not claim that it is unchanged.
    EXPECT_FALSE(hello->get("people_unchanged")->boolean);
    ASSERT_TRUE(socket.send(ping(300)));
    // The pong is compared byte for byte, so its encoding counts as well. It must return the
    // number sent: 300 needs two bytes, 01 2c, as 1 * 256 + 44.
    EXPECT_EQ(socket.read(), hex("82 a1 74 a4 70 6f 6e 67 a1 64 81 a1 6e cd 01 2c"));
}

TEST_F(FramesTest, UnknownTokenIsClosedBeforeAnyHello) {
    RawSocket socket(server_.port());
    EXPECT_FALSE(socket.authenticate("0000"));
    // WebSocket's code for a policy violation. Undecodable frames get a different one, 1003, in
    // the next test.
    EXPECT_EQ(socket.close_code(), 1008);
}

TEST_F(FramesTest, UndecodableFrameWithoutIdClosesTheConnection) {
    const std::string t = token();
    // An error answer needs a request id to refer to. These frames yield none, so closing is the
    // only reply, and each frame needs a fresh connection.
    for (const Bytes& bad :
         {hex("c1"), hex("92 01 02"), hex("81 a1 74 a4 6e 6f 70 65"),
          hex("82 a1 74 a3 72 65 71 a1 64 80"), hex("82 a1 74 a4 70 69 6e 67 a1 64 81 a1 6e ff"),
          // An array that claims more elements than the frame has bytes.
          hex("dd 7f ff ff ff c0 c0")}) {
        RawSocket socket(server_.port());
        ASSERT_TRUE(socket.authenticate(t));
        ASSERT_TRUE(socket.send(bad));
        EXPECT_FALSE(socket.read()) << tamsel_testing::to_hex(bad);
        EXPECT_EQ(socket.close_code(), 1003) << tamsel_testing::to_hex(bad);
    }
    // The server goes on.
    RawSocket socket(server_.port());
    ASSERT_TRUE(socket.authenticate(t));
    ASSERT_TRUE(socket.send(ping(1)));
    EXPECT_TRUE(socket.read());
}

TEST_F(FramesTest, BadRequestsAreAnsweredWithErrors) {
    RawSocket socket(server_.port());
    ASSERT_TRUE(socket.authenticate(token()));
    struct Case {
        const char* what;
        std::function<void(MsgpackBuilder&)> req;
        const char* code;
        const char* message;
    };
    // Has the full 16 bytes of an id, so it passes the length check and fails only when the
    // channel is looked up. The last case captures it by reference, so it must outlive the table.
    const Bytes zero(16, 0);
    const Case cases[] = {
        {"a request that is no map", [](MsgpackBuilder& b) { b.str("list_channels"); }, "invalid",
         "undecodable request"},
        {"an unknown operation", [](MsgpackBuilder& b) { b.map(1).str("op").str("format_disk"); },
         "invalid", "not implemented"},
        {"a missing argument",
         [](MsgpackBuilder& b) { b.map(2).str("op").str("mark_read").str("args").map(0); },
         "invalid", "missing field `channel`"},
        {"an id of the wrong length",
         [](MsgpackBuilder& b) {
             // Three bytes where an id has sixteen. The field is present, so the answer is "bad
             // field" and not "missing field".
             b.map(2)
                 .str("op")
                 .str("list_pins")
                 .str("args")
                 .map(1)
                 .str("channel")
                 .bin(std::vector<std::uint8_t>(3, 1));
         },
         "invalid", "bad field `channel`"},
        {"text that is not UTF-8",
         [&](MsgpackBuilder& b) {
             b.map(2).str("op").str("set_time_zone").str("args").map(1).str("time_zone");
             // Added raw so that the string's content is exactly these bytes: the first of the two
             // opens a two-byte UTF-8 character and the second cannot continue it.
             b.raw(hex("a2 c3 28"));
         },
         "invalid", "bad field `time_zone`"},
        {"an unknown channel",
         [&](MsgpackBuilder& b) {
             b.map(2).str("op").str("list_messages").str("args").map(3).str("channel").bin(zero);
             b.str("anchor").map(1).str("at").str("latest").str("limit").uint(10);
         },
         "not_found", "channel"},
    };
    std::uint32_t id = 100;
    for (const auto& c : cases) {
        // Ids run from 101 to 106, one for each case, so an answer to an earlier request cannot
        // pass for the current one. All six go over the same connection, which has to survive
        // every error.
        ++id;
        ASSERT_TRUE(socket.send(request(id, c.req))) << c.what;
        const auto reply = socket.read();
        ASSERT_TRUE(reply) << c.what;
        const auto value = tamsel_testing::read_msgpack(*reply);
        ASSERT_TRUE(value) << c.what;
        const MsgpackValue* d = value->get("d");
        ASSERT_TRUE(d && d->get("id")) << c.what;
        EXPECT_EQ(d->get("id")->uint, id) << c.what;
        // A failure is wrapped as "Err" inside "res". A successful answer, or one without "res",
        // gives null here and fails the assertion.
        const MsgpackValue* error = d->get("res") ? d->get("res")->get("Err") : nullptr;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->get("code")->str, c.code) << c.what;
        EXPECT_EQ(error->get("message")->str, c.message) << c.what;
    }
    ASSERT_TRUE(socket.send(ping(7)));
    EXPECT_TRUE(socket.read());
}

// The presence a frame announces: (user, active); none for any other frame.
std::optional<std::pair<Bytes, bool>> presence(const std::optional<Bytes>& frame) {
    // A missing or unreadable frame leaves d null and ends in none. The type is tested before "k"
    // is read, so a pong, which has a "d" but no "k", is turned away in time.
    const auto value = frame ? tamsel_testing::read_msgpack(*frame) : std::nullopt;
    const MsgpackValue* d = value ? value->get("d") : nullptr;
    if (!d || value->get("t")->str != "ephemeral" || d->get("k")->str != "presence")
        return std::nullopt;
    const MsgpackValue* v = d->get("v");
    return std::pair{v->get("user")->bin, v->get("active")->boolean};
}

TEST_F(FramesTest, PresenceFollowsTheFirstAndTheLastConnection) {
    const std::string ana = token();
    // The watcher connects first, so that it is already listening when the other person arrives.
    RawSocket watcher(server_.port());
    ASSERT_TRUE(watcher.authenticate(sign_in("ben@tamsel.test").second));
    auto first = std::make_unique<RawSocket>(server_.port());
    const auto hello = first->authenticate(ana);
    ASSERT_TRUE(hello);
    const Bytes ana_id = hello->get("me")->get("id")->bin;
    EXPECT_EQ(presence(watcher.read()), std::pair(ana_id, true));

    // A second connection of the same person is no news.
    auto second = std::make_unique<RawSocket>(server_.port());
    ASSERT_TRUE(second->authenticate(ana));
    // The ping works as a marker: had the second connection been announced, that frame would have
    // arrived ahead of the pong and been read in its place.
    ASSERT_TRUE(watcher.send(ping(5)));
    EXPECT_EQ(watcher.read(), hex("82 a1 74 a4 70 6f 6e 67 a1 64 81 a1 6e 05"));

    // Whichever ends first, only the end of the last one is.
    second.reset();
    first.reset();
    EXPECT_EQ(presence(watcher.read()), std::pair(ana_id, false));
    // The same marker again: the two endings together must have produced a single announcement.
    ASSERT_TRUE(watcher.send(ping(6)));
    EXPECT_EQ(watcher.read(), hex("82 a1 74 a4 70 6f 6e 67 a1 64 81 a1 6e 06"));
}

TEST_F(FramesTest, FrameOverTheLimitEndsTheConnection) {
    const std::string t = token();
    {
        RawSocket socket(server_.port());
        ASSERT_TRUE(socket.authenticate(t));
        // One byte over 16 MiB. The result of send() is ignored, since the server may drop the
        // connection while the bytes are still being written; what counts is that nothing can be
        // read afterwards.
        socket.send(Bytes(16 * 1024 * 1024 + 1, 0xc0));
        EXPECT_FALSE(socket.read());
    }
    RawSocket socket(server_.port());
    ASSERT_TRUE(socket.authenticate(t));
}

}  // namespace frames_test
}  // namespace devserver_testing

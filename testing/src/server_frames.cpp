/*
 * Builds the MessagePack messages that a test server sends to its client. A tagged frame is a map
 * with its kind under "t" and its content under "d". Replies are nested from the inside out:
 * response or rpc_error makes the innermost value, res_ok or res_err adds the request id and the
 * arm, and frame adds the tag. No state is kept between calls.
 */
#include "tamsel_testing/server_frames.hpp"

#include "tamsel_testing/msgpack_builder.hpp"

namespace tamsel_testing::server_frames {
namespace {

// Map sizes are written ahead of their entries, so a new key in the envelope means raising map(5)
// as well. The payload goes in as a binary value, not as nested MessagePack, so a reader decodes
// it in a second step.
Bytes envelope_frame(std::string_view stream, const Uuid& id, std::int64_t seq, std::int64_t ts,
                     std::span<const std::uint8_t> payload, std::string_view kind) {
    MsgpackBuilder b;
    b.map(2).str("t").str("event").str("d").map(5);
    b.str("stream").map(2).str("s").str(stream).str("id").bin(id);
    b.str("seq").sint(seq).str("ts").sint(ts).str("kind").str(kind);
    b.str("payload").bin(payload);
    return b.take();
}

// The arm is the single key of the inner map: id 7 with "Ok" gives {"id": 7, "res": {"Ok": value}}
// as the content of a "res" frame. The value has to be encoded already.
Bytes res(std::uint32_t id, std::string_view arm, std::span<const std::uint8_t> value) {
    MsgpackBuilder b;
    b.map(2).str("id").uint(id).str("res").map(1).str(arm).raw(value);
    return frame("res", b.bytes());
}

}  // namespace

Bytes frame(std::string_view tag, std::span<const std::uint8_t> content) {
    MsgpackBuilder b;
    b.map(2).str("t").str(tag).str("d").raw(content);
    return b.take();
}

// Same entries as frame() in the opposite order, so a reader meets the content before it knows the
// tag.
Bytes frame_content_first(std::string_view tag, std::span<const std::uint8_t> content) {
    MsgpackBuilder b;
    b.map(2).str("d").raw(content).str("t").str(tag);
    return b.take();
}

Bytes hello_content(const Uuid& me, std::string_view name, std::string_view handle) {
    MsgpackBuilder b;
    b.map(4).str("protocol").uint(1);
    b.str("me").map(3).str("id").bin(me).str("name").str(name).str("handle").str(handle);
    b.str("users").array(0).str("channels").array(0);
    return b.take();
}

Bytes hello(const Uuid& me) {
    return frame("hello", hello_content(me));
}

Bytes res_ok(std::uint32_t id, std::span<const std::uint8_t> response) {
    return res(id, "Ok", response);
}

Bytes res_err(std::uint32_t id, std::span<const std::uint8_t> error) {
    return res(id, "Err", error);
}

Bytes response(std::string_view kind, std::span<const std::uint8_t> payload) {
    MsgpackBuilder b;
    b.map(2).str("r").str(kind).str("v").raw(payload);
    return b.take();
}

Bytes done() {
    MsgpackBuilder b;
    b.map(1).str("r").str("done");
    return b.take();
}

Bytes rpc_error(std::string_view code) {
    MsgpackBuilder b;
    b.map(1).str("code").str(code);
    return b.take();
}

Bytes rpc_error(std::string_view code, std::string_view message) {
    MsgpackBuilder b;
    b.map(2).str("code").str(code).str("message").str(message);
    return b.take();
}

Bytes channel_event(const Uuid& channel, std::int64_t seq, std::int64_t ts,
                    std::span<const std::uint8_t> payload, std::string_view kind) {
    return envelope_frame("channel", channel, seq, ts, payload, kind);
}

Bytes user_event(const Uuid& user, std::int64_t seq, std::int64_t ts,
                 std::span<const std::uint8_t> payload, std::string_view kind) {
    return envelope_frame("user", user, seq, ts, payload, kind);
}

Bytes pong(std::uint32_t n) {
    MsgpackBuilder b;
    b.map(1).str("n").uint(n);
    return frame("pong", b.bytes());
}

Bytes resync() {
    MsgpackBuilder b;
    b.map(1).str("t").str("resync");
    return b.take();
}

}  // namespace tamsel_testing::server_frames

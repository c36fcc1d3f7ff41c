#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tamsel_testing::server_frames {

using Bytes = std::vector<std::uint8_t>;
using Uuid = std::array<std::uint8_t, 16>;

// {"t": tag, "d": content}, and the same with the content before the tag.
Bytes frame(std::string_view tag, std::span<const std::uint8_t> content);
Bytes frame_content_first(std::string_view tag, std::span<const std::uint8_t> content);

// A hello with the required fields only: protocol 1, the signed-in user {id, name, handle},
// no other users and no channels.
Bytes hello_content(const Uuid& me, std::string_view name = "Me", std::string_view handle = "me");
Bytes hello(const Uuid& me);

// {"t": "res", "d": {"id": id, "res": {"Ok": response}}} and the same with {"Err": error}.
Bytes res_ok(std::uint32_t id, std::span<const std::uint8_t> response);
Bytes res_err(std::uint32_t id, std::span<const std::uint8_t> error);

// Responses {"r": kind, "v": payload}; done carries no payload.
Bytes response(std::string_view kind, std::span<const std::uint8_t> payload);
Bytes done();

// RPC errors {"code": code} and {"code": code, "message": message}.
Bytes rpc_error(std::string_view code);
Bytes rpc_error(std::string_view code, std::string_view message);

// {"t": "event", "d": envelope} for a channel's stream or the user's own.
Bytes channel_event(const Uuid& channel, std::int64_t seq, std::int64_t ts,
                    std::span<const std::uint8_t> payload, std::string_view kind = "event");
Bytes user_event(const Uuid& user, std::int64_t seq, std::int64_t ts,
                 std::span<const std::uint8_t> payload, std::string_view kind = "event");

Bytes pong(std::uint32_t n);
Bytes resync();

}  // namespace tamsel_testing::server_frames

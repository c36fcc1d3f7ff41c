#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tamsel_proto/codec.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/rpc/request.hpp"

namespace tamsel_proto {

namespace client_frame {
// The first message of every connection.
struct Auth {
    mp::Secret token;
    std::uint16_t protocol = 1;
    std::optional<std::uint64_t> people_version;
};
struct Req {
    std::uint32_t id = 0;
    rpc::Request req;
};
struct Ping {
    std::uint32_t n = 0;
};
struct Typing {
    ids::ChannelId channel;
};
}  // namespace client_frame

// Everything the client sends over its WebSocket, one frame per binary message.
using ClientFrame =
    std::variant<client_frame::Auth, client_frame::Req, client_frame::Ping, client_frame::Typing>;

// The bytes of exactly one MessagePack value.
std::vector<std::uint8_t> encode(const ClientFrame& frame);

// The diagnostic form for logs; the token and passwords are left out.
std::string debug(const ClientFrame& frame);
std::string debug_expanded(const ClientFrame& frame);

}  // namespace tamsel_proto

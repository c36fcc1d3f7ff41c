#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/events.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/model/hello.hpp"
#include "tamsel_proto/result.hpp"
#include "tamsel_proto/rpc/error.hpp"
#include "tamsel_proto/rpc/response.hpp"

namespace tamsel_proto {

using RpcResult = Result<rpc::Response, rpc::RpcError>;

namespace server_frame {
struct Hello {
    std::unique_ptr<model::Hello> hello;
};
// The answer to the request with the same id.
struct Res {
    std::uint32_t id = 0;
    std::unique_ptr<RpcResult> res;
};
struct Event {
    Envelope envelope;
};
struct Ephemeral {
    model::Ephemeral event;
};
struct Pong {
    std::uint32_t n = 0;
};
struct Resync {};
}  // namespace server_frame

// Everything the server says over the WebSocket, one frame per binary message.
using ServerFrame = std::variant<server_frame::Hello, server_frame::Res, server_frame::Event,
                                 server_frame::Ephemeral, server_frame::Pong, server_frame::Resync>;

using UploadReply = Result<model::FileInfo, rpc::RpcError>;

// Each reads one value from the front of the bytes; what follows it is not looked at.
Result<ServerFrame, mp::DecodeError> decode_server_frame(std::span<const std::uint8_t> bytes);
// The same from a frame handed over: an event's envelope keeps the frame as its payload's
// bytes instead of copying them out.
Result<ServerFrame, mp::DecodeError> decode_server_frame(std::vector<std::uint8_t>&& bytes);
Result<UploadReply, mp::DecodeError> decode_upload_reply(std::span<const std::uint8_t> bytes);

// The diagnostic form for logs.
std::string debug(const ServerFrame& frame);
std::string debug_expanded(const ServerFrame& frame);

}  // namespace tamsel_proto

/*
 * Describes the client frames for the codec and offers encoding, debug text and operation names on
 * top. The Record specialisations list the fields of each frame and Adjacent joins the frames into
 * one tagged union, which mp::encode and the debug templates work on.
 */
#include "tamsel_proto/client_frame.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "rpc/request_codec.hpp"
#include "tamsel_proto/debug.hpp"

namespace tamsel_proto::mp {

// Field order matters as well as the names, since read_field_key also accepts a field's position
// as its key.
template <>
struct Record<client_frame::Auth> {
    static constexpr std::string_view kName = "Auth";
    static constexpr auto kFields =
        std::tuple{required("token", &client_frame::Auth::token),
                   required("protocol", &client_frame::Auth::protocol),
                   required("people_version", &client_frame::Auth::people_version)};
};
template <>
struct Record<client_frame::Req> {
    static constexpr std::string_view kName = "Req";
    static constexpr auto kFields = std::tuple{required("id", &client_frame::Req::id),
                                               required("req", &client_frame::Req::req)};
};
template <>
struct Record<client_frame::Ping> {
    static constexpr std::string_view kName = "Ping";
    static constexpr auto kFields = std::tuple{required("n", &client_frame::Ping::n)};
};
template <>
struct Record<client_frame::Typing> {
    static constexpr std::string_view kName = "Typing";
    static constexpr auto kFields = std::tuple{required("channel", &client_frame::Typing::channel)};
};
template <>
struct Adjacent<ClientFrame> {
    static constexpr std::string_view kName = "ClientFrame";
    static constexpr std::string_view kTag = "t";
    static constexpr std::string_view kContent = "d";
    // Must follow the order of the alternatives in ClientFrame, because the writer picks the name
    // by the variant's index. A Ping goes out with "t" set to "ping" and its record under "d".
    static constexpr auto kVariants =
        std::tuple{struct_variant<client_frame::Auth>("auth", "Auth"),
                   struct_variant<client_frame::Req>("req", "Req"),
                   struct_variant<client_frame::Ping>("ping", "Ping"),
                   struct_variant<client_frame::Typing>("typing", "Typing")};
};

}  // namespace tamsel_proto::mp

namespace tamsel_proto {

std::vector<std::uint8_t> encode(const ClientFrame& frame) {
    try {
        return mp::encode(frame);
    } catch (const std::bad_alloc&) {
        // Growing the buffer is the writer's only way to fail.
        std::fputs("protocol types always serialize: out of memory\n", stderr);
        // Running out of memory ends the process, so callers have no failure to handle.
        std::abort();
    }
}

std::string debug(const ClientFrame& frame) {
    // The explicit template argument selects the template; a plain debug(frame) would choose this
    // overload and recurse.
    return tamsel_proto::debug<ClientFrame>(frame);
}

std::string debug_expanded(const ClientFrame& frame) {
    return tamsel_proto::debug_expanded<ClientFrame>(frame);
}

namespace rpc {

// The name is a constant of the alternative's type, so the request's contents play no part.
std::string_view op_name(const Request& request) {
    return std::visit([](const auto& op) { return std::decay_t<decltype(op)>::kOp; }, request);
}

}  // namespace rpc

}  // namespace tamsel_proto

/*
 * Decodes frames and upload replies from MessagePack bytes and renders frames as debug text. The
 * Record and Adjacent specialisations are compile-time tables of wire names: a frame is a tag
 * under "t" with its content under "d", and the generic codec is driven by them. Decoding from a
 * span goes straight to that codec, while decoding from an owned vector first tries to let an
 * event keep the input buffer as its payload storage.
 */
#include "tamsel_proto/server_frame.hpp"

#include "tamsel_proto/debug.hpp"

namespace tamsel_proto::mp {

template <>
struct Record<server_frame::Res> {
    using R = server_frame::Res;
    static constexpr std::string_view kName = "Res";
    static constexpr auto kFields = std::tuple{required("id", &R::id), required("res", &R::res)};
};
template <>
struct Record<server_frame::Pong> {
    using R = server_frame::Pong;
    static constexpr std::string_view kName = "Pong";
    static constexpr auto kFields = std::tuple{required("n", &R::n)};
};
template <>
struct Adjacent<ServerFrame> {
    static constexpr std::string_view kName = "ServerFrame";
    static constexpr std::string_view kTag = "t";
    static constexpr std::string_view kContent = "d";
    // The lambda is called on the spot because a namespace alias cannot be declared at class
    // scope, only inside a function body.
    static constexpr auto kVariants = [] {
        namespace e = server_frame;
        return std::tuple{newtype<e::Hello>("hello", "Hello", &e::Hello::hello),
                          struct_variant<e::Res>("res", "Res"),
                          newtype<e::Event>("event", "Event", &e::Event::envelope),
                          newtype<e::Ephemeral>("ephemeral", "Ephemeral", &e::Ephemeral::event),
                          struct_variant<e::Pong>("pong", "Pong"),
                          unit<e::Resync>("resync", "Resync")};
    }();
};

}  // namespace tamsel_proto::mp

namespace tamsel_proto {

Result<ServerFrame, mp::DecodeError> decode_server_frame(std::span<const std::uint8_t> bytes) {
    return mp::decode<ServerFrame>(bytes);
}

// Takes the buffer over so that one event payload can stay in it instead of being copied. Whatever
// happens, the result is a full decode: frames that lent nothing are returned as they are, and
// other cases fall back to the span overload.
Result<ServerFrame, mp::DecodeError> decode_server_frame(std::vector<std::uint8_t>&& bytes) {
    std::size_t lent = 0;
    Result<ServerFrame, mp::DecodeError> frame = [&]() -> Result<ServerFrame, mp::DecodeError> {
        try {
            mp::Reader r(bytes);
            r.lend_parts();
            auto out = mp::Codec<ServerFrame>::read(r);
            // The count must be taken here, as the reader ends with this scope and the decision
            // below needs it.
            lent = r.lent();
            return out;
        } catch (mp::DecodeError& e) {
            return Err{std::move(e)};
        }
    }();
    // With nothing lent, the frame does not depend on `bytes`, which may then go away with the
    // caller.
    if (!frame || lent == 0) return frame;
    // Both conditions matter: the buffer can be moved to one owner only, and only an Event has the
    // single envelope that takes it.
    if (auto* event = std::get_if<server_frame::Event>(&frame.value()); event && lent == 1) {
        event->envelope.payload.data = std::move(bytes);
        return frame;
    }
    // Payloads of several envelopes (a reply that carries a list of them) are copied out.
    return decode_server_frame(std::span<const std::uint8_t>(bytes));
}

Result<UploadReply, mp::DecodeError> decode_upload_reply(std::span<const std::uint8_t> bytes) {
    return mp::decode<UploadReply>(bytes);
}

std::string debug(const ServerFrame& frame) {
    return tamsel_proto::debug<ServerFrame>(frame);
}

std::string debug_expanded(const ServerFrame& frame) {
    return tamsel_proto::debug_expanded<ServerFrame>(frame);
}

}  // namespace tamsel_proto

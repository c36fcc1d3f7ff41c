#pragma once

// Reading tables for pushed events, in the notation of content_wire.hpp. Channel and user
// events are read from an envelope's payload; an ephemeral event from the server frame that
// carries it, with the frame's tag before or after its content.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content_wire.hpp"
#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/server_frame.hpp"

namespace event_wire {

namespace mp = tamsel_proto::mp;
namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;
using content_wire::id;
using content_wire::wire;

// A bin holding the bytes of an ASCII text, as hex.
inline std::string bin(std::string_view text) {
    std::string out = fmt::format(" c4 {:02x}", text.size());
    for (unsigned char c : text) out += fmt::format(" {:02x}", c);
    return out + " ";
}

// `depth` arrays, each holding the next, around nil.
inline std::string nested(std::size_t depth) {
    std::string out;
    out.reserve(depth * 3 + 2);
    for (std::size_t k = 0; k < depth; ++k) out += "91 ";
    return out + "c0";
}

// The error text, or the event read.
template <class T>
struct Case {
    std::string input;
    std::variant<std::string, T> expected;
};

template <class T>
std::string outcome(const tamsel_proto::Result<T, mp::DecodeError>& r) {
    return r ? "read " + tamsel_proto::debug(*r) : r.error().text;
}

template <class T>
std::string wanted(const std::variant<std::string, T>& expected) {
    if (const T* value = std::get_if<T>(&expected)) return "read " + tamsel_proto::debug(*value);
    return std::get<std::string>(expected);
}

inline tamsel_proto::Envelope envelope_of(std::string_view payload) {
    tamsel_proto::Envelope e;
    e.stream = tamsel_proto::stream::Channel{id<ids::ChannelId>(0xc)};
    e.payload.data = wire(payload);
    return e;
}

inline void check_channel(const std::vector<Case<model::Event>>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(outcome(envelope_of(c.input).decode_event()), wanted(c.expected)) << c.input;
}

inline void check_user(const std::vector<Case<model::UserEvent>>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(outcome(envelope_of(c.input).decode_user_event()), wanted(c.expected)) << c.input;
}

enum class Frame { TagFirst, ContentFirst };
inline const std::vector<Frame> kBothFrames = {Frame::TagFirst, Frame::ContentFirst};
inline const std::vector<Frame> kTagFirst = {Frame::TagFirst};
inline const std::vector<Frame> kContentFirst = {Frame::ContentFirst};

inline std::string frame_of(Frame order, std::string_view content) {
    if (order == Frame::TagFirst) return "82 't' 'ephemeral' 'd' " + std::string(content);
    return "82 'd' " + std::string(content) + " 't' 'ephemeral'";
}

inline tamsel_proto::Result<model::Ephemeral, mp::DecodeError> ephemeral(Frame order,
                                                                         std::string_view content) {
    auto read = tamsel_proto::decode_server_frame(wire(frame_of(order, content)));
    if (!read) return tamsel_proto::Err{std::move(read.error())};
    auto* frame = std::get_if<tamsel_proto::server_frame::Ephemeral>(&*read);
    if (!frame)
        return tamsel_proto::Err{mp::DecodeError{mp::ErrorKind::InvalidType, "not ephemeral"}};
    return std::move(frame->event);
}

// Each input is the content of an ephemeral frame.
inline void check_ephemeral(const std::vector<Frame>& orders,
                            const std::vector<Case<model::Ephemeral>>& cases) {
    for (Frame order : orders) {
        for (const auto& c : cases) {
            EXPECT_EQ(outcome(ephemeral(order, c.input)), wanted(c.expected))
                << (order == Frame::TagFirst ? "tag first: " : "content first: ") << c.input;
        }
    }
}

}  // namespace event_wire

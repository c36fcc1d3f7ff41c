#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"

namespace tamsel_core::client {

// What changed, so that the application can refresh what shows it. Equal changes hash alike, so
// a burst can be gathered in a set and each handled once.
struct Change {
    enum class Kind : std::uint8_t {
        Status,    // the connection status byte
        Channels,  // the channel list or a channel's state
        People,    // users or user groups
        Channel,   // one channel's message window (id)
        Thread,    // one thread, by its root (id)
        Typing,    // who is typing in one channel (id)
        Calls,     // the running calls or the incoming ring
        Home,      // inbox, saved items or drafts
        Emoji,     // custom emoji
    };

    Kind kind = Kind::Status;
    tamsel_proto::ids::UuidBytes id{};  // the channel's or thread root's id, zero otherwise

    static Change status() { return {Kind::Status, {}}; }
    static Change channels() { return {Kind::Channels, {}}; }
    static Change people() { return {Kind::People, {}}; }
    static Change channel(const tamsel_proto::ids::ChannelId& c) {
        return {Kind::Channel, c.bytes()};
    }
    static Change thread(const tamsel_proto::ids::MessageId& root) {
        return {Kind::Thread, root.bytes()};
    }
    static Change typing(const tamsel_proto::ids::ChannelId& c) {
        return {Kind::Typing, c.bytes()};
    }
    static Change calls() { return {Kind::Calls, {}}; }
    static Change home() { return {Kind::Home, {}}; }
    static Change emoji() { return {Kind::Emoji, {}}; }

    friend bool operator==(const Change&, const Change&) = default;
};

// Why the user is told of a message.
enum class NoticeKind : std::uint8_t { Direct, Mention, ThreadReply, Reminder, ChannelMessage };

// A request to notify the user of one message.
struct Notice {
    tamsel_proto::model::Message message;
    tamsel_proto::ids::ChannelId channel;
    NoticeKind kind = NoticeKind::Direct;
};

}  // namespace tamsel_core::client

template <>
struct std::hash<tamsel_core::client::Change> {
    std::size_t operator()(const tamsel_core::client::Change& c) const noexcept {
        return tamsel_proto::ids::hash_bytes(c.id) * 31 + static_cast<std::size_t>(c.kind);
    }
};

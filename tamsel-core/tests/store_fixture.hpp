#pragma once

// Small builders for tests over plain Store values: ids from small numbers, messages, channel
// states and windows, and compact views of message lists.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tamsel_core/store/store.hpp"

namespace store_testing {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using namespace tamsel_core::store;

// The id whose last two bytes hold n, so that ids order as their numbers do.
template <class Id>
Id id(unsigned n) {
    ids::UuidBytes b{};
    b[0] = 0xab;  // a letter in the text form, for the case-sensitive tests
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}

inline ids::UserId user(unsigned n) {
    return id<ids::UserId>(n);
}
inline ids::ChannelId channel(unsigned n) {
    return id<ids::ChannelId>(n);
}
inline ids::MessageId msg(unsigned n) {
    return id<ids::MessageId>(n);
}
inline ids::ClientMsgId cid(unsigned n) {
    return id<ids::ClientMsgId>(n);
}
inline ids::GroupId group(unsigned n) {
    return id<ids::GroupId>(n);
}
inline ids::CallId call(unsigned n) {
    return id<ids::CallId>(n);
}

inline const ids::UserId kMe = user(1);
inline const ids::UserId kOther = user(2);
inline const ids::ChannelId kChan = channel(1);

// A confirmed message n at seq in kChan by kOther.
inline model::Message message(unsigned n, std::int64_t seq, ids::UserId author = kOther) {
    model::Message m;
    m.id = msg(n);
    m.channel = kChan;
    m.seq = seq;
    m.author = author;
    m.text = "message " + std::to_string(n);
    m.created_at = 1000 + seq;
    return m;
}

inline model::Message with_client_id(model::Message m, unsigned client) {
    m.client_msg_id = cid(client);
    return m;
}

inline model::Message reply(unsigned n, std::int64_t seq, unsigned root, bool also = false) {
    auto m = message(n, seq);
    m.thread_root = msg(root);
    m.also_in_channel = also;
    return m;
}

// The user's own unsent message, as the outbox shows it.
inline Entry pending(unsigned client, Delivery d = Delivery::Pending) {
    model::Message m;
    m.id = ids::MessageId(cid(client).bytes());
    m.channel = kChan;
    m.seq = kUnconfirmedSeq;
    m.author = kMe;
    m.client_msg_id = cid(client);
    return Entry{m, d};
}

inline Entry sent(unsigned n, std::int64_t seq) {
    return Entry{message(n, seq), Delivery::Sent};
}

// Confirmed entries for messages first..last, message n at seq n.
inline Entries run(unsigned first, unsigned last) {
    Entries out;
    for (unsigned n = first; n <= last; ++n) out.push_back(sent(n, n));
    return out;
}

inline model::User person(ids::UserId id, std::string name = "someone") {
    model::User u;
    u.id = id;
    u.name = std::move(name);
    u.handle = "h";
    return u;
}

inline model::ChannelState state(ids::ChannelId id,
                                 model::ChannelKind kind = model::ChannelKind::Public,
                                 std::int64_t last_seq = 10) {
    model::ChannelState s;
    s.channel.id = id;
    s.channel.kind = kind;
    s.channel.name = "general";
    s.last_seq = last_seq;
    return s;
}

// A store with the user signed in, kChan's state and a loaded window at applied_seq.
inline Store with_window(std::int64_t applied_seq = 10, Entries entries = {}) {
    Store s;
    s.me = person(kMe, "me");
    s.channels.assign({state(kChan, model::ChannelKind::Public, applied_seq)});
    auto& w = s.windows[kChan];
    w.loaded = true;
    w.applied_seq = applied_seq;
    w.entries = std::move(entries);
    return s;
}

inline Thread open_thread(std::optional<model::Message> root, Entries replies = {}) {
    Thread t;
    t.root = std::move(root);
    t.replies = std::move(replies);
    t.channel = kChan;
    t.loaded = true;
    return t;
}

// Each entry as (message number, delivery); unconfirmed entries give their client number.
inline std::vector<std::pair<unsigned, Delivery>> shape(const Entries& list) {
    std::vector<std::pair<unsigned, Delivery>> out;
    for (const auto& e : list) {
        const auto& b = e.message().id.bytes();
        out.emplace_back((unsigned(b[14]) << 8) | b[15], e.delivery());
    }
    return out;
}

inline std::vector<unsigned> numbers(const Entries& list) {
    std::vector<unsigned> out;
    for (const auto& [n, d] : shape(list)) out.push_back(n);
    return out;
}

inline model::Event created(model::Message m) {
    return model::event::MessageCreated{std::move(m)};
}

template <class E>
model::Event event(E e) {
    return model::Event(std::move(e));
}

inline model::CallState call_state(ids::CallId id, ids::ChannelId where) {
    model::CallState c;
    c.id = id;
    c.channel = where;
    return c;
}

inline model::UserGroup user_group(ids::GroupId id, std::string handle,
                                   std::vector<ids::UserId> members = {}) {
    model::UserGroup g;
    g.id = id;
    g.handle = std::move(handle);
    g.members = std::move(members);
    return g;
}

inline model::CustomEmoji custom_emoji(std::string name, ids::UserId added_by = kOther) {
    model::CustomEmoji e;
    e.name = std::move(name);
    e.added_by = added_by;
    return e;
}

inline model::SavedItem saved_item(model::Message m) {
    model::SavedItem i;
    i.message = std::move(m);
    return i;
}

}  // namespace store_testing

#pragma once

// What the request handlers of every topic share: the request being answered, the checks of
// who may see or change a channel, and the way a changed profile goes out.

#include <cstdint>
#include <span>
#include <string_view>

#include "encode.hpp"
#include "rpc_args.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// One request being answered.
struct Call {
    Workspace& ws;
    Session& session;
    std::uint32_t id;
    const Args& args;

    const Uuid& me() const { return session.user; }
    User& user() const { return ws.users.at(session.user); }

    Bytes done() const { return encode::ok_done(id); }
    Bytes ok(std::string_view kind, const tamsel_testing::MsgpackBuilder& payload) const {
        return encode::ok(id, kind, payload.bytes());
    }

    Channel& channel_to_read(const Uuid& channel) const {
        Channel* ch = ws.channel(channel);
        if (!ch) throw Refusal::not_found("channel");
        if (ch->kind != ChannelKind::public_channel && !ch->has_member(me()))
            throw Refusal::forbidden("You're not a member of this channel.");
        return *ch;
    }
    Channel& channel_of_mine(const Uuid& channel) const {
        Channel* ch = ws.channel(channel);
        if (!ch) throw Refusal::not_found("channel");
        if (!ch->has_member(me())) throw Refusal::forbidden("You're not a member of this channel.");
        return *ch;
    }
    Message& message_in(const Channel& ch, const Uuid& message) const {
        Message* m = ws.message(message);
        if (!m || m->channel != ch.id) throw Refusal::not_found("message");
        return *m;
    }
    // A message in any channel the user may read.
    Message& readable_message(const Uuid& message) const {
        Message* m = ws.message(message);
        if (!m) throw Refusal::not_found("message");
        channel_to_read(m->channel);
        return *m;
    }
};

using Handler = Bytes (*)(const Call&);

struct Operation {
    std::string_view name;
    Handler handler;
};

// The handlers of channels, bookmarks, threads and previews; of people, groups, emoji,
// profiles, invitations and administration.
std::span<const Operation> channel_operations();
std::span<const Operation> people_operations();

// A changed profile: the "profile" event of the person's own stream and "user_updated" to every
// connection but `except`.
void push_profile(Workspace& ws, const User& u, const Session* except);
// The same, answered with the person's own profile.
Bytes profile_reply(const Call& c, const User& u);

}  // namespace tamsel_devserver

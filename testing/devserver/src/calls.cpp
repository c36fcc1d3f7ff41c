/*
 * Writes huddle events as MessagePack maps and hands them to the workspace as ephemeral pushes
 * with a list of recipients. A huddle is looked up by its channel; ending or declining one that
 * does not exist does nothing.
 */
#include "calls.hpp"

#include <algorithm>

#include "encode.hpp"

namespace tamsel_devserver {

namespace {

using tamsel_testing::MsgpackBuilder;

// Returns a reference, so a missing channel needs an empty list that outlives the call.
const std::vector<Uuid>& members_of(Workspace& ws, const Huddle& h) {
    static const std::vector<Uuid> kNobody;
    const Channel* ch = ws.channel(h.channel);
    return ch ? ch->members : kNobody;
}

}  // namespace

void push_call(Workspace& ws, const Huddle& h) {
    MsgpackBuilder b;
    encode::call_state(b, h);
    ws.push_ephemeral(members_of(ws, h), encode::tagged("call", b.bytes()));
}

void push_ring(Workspace& ws, const Huddle& h, const Uuid& from) {
    MsgpackBuilder b;
    b.map(3).str("channel");
    encode::id(b, h.channel);
    b.str("call");
    encode::id(b, h.id);
    b.str("from");
    encode::id(b, from);
    ws.push_ephemeral(h.ringing, encode::tagged("ring", b.bytes()));
}

void push_ring_stopped(Workspace& ws, const Huddle& h, const std::vector<Uuid>& to,
                       const std::optional<Uuid>& by) {
    MsgpackBuilder b;
    // The size announced must match the pairs written: `by` is left out, not sent as nil.
    b.map(by ? 3 : 2).str("channel");
    encode::id(b, h.channel);
    b.str("call");
    encode::id(b, h.id);
    if (by) {
        b.str("by");
        encode::id(b, *by);
    }
    ws.push_ephemeral(to, encode::tagged("ring_stopped", b.bytes()));
}

void end_call(Workspace& ws, const Uuid& channel) {
    const auto it = ws.calls.find(channel);
    if (it == ws.calls.end()) return;
    const Huddle& h = it->second;
    if (!h.ringing.empty()) push_ring_stopped(ws, h, h.ringing, std::nullopt);
    MsgpackBuilder b;
    b.map(2).str("channel");
    encode::id(b, h.channel);
    b.str("call");
    encode::id(b, h.id);
    ws.push_ephemeral(members_of(ws, h), encode::tagged("call_ended", b.bytes()));
    // `h` refers into this entry, so it is erased after the last event is built.
    ws.calls.erase(it);
}

void decline_call(Workspace& ws, const Uuid& channel, const Uuid& user) {
    const auto it = ws.calls.find(channel);
    if (it == ws.calls.end()) return;
    Huddle& h = it->second;
    // Zero removed means the user was not rung, so a repeated decline sends nothing.
    if (std::erase(h.ringing, user) == 0) return;
    // Sent to the members because the user has just left `ringing`.
    push_ring_stopped(ws, h, members_of(ws, h), user);
}

}  // namespace tamsel_devserver

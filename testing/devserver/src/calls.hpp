#pragma once

// The huddle events as the workspace sends them: the state of a call to the members of its
// channel, rings to the people rung, and the end. Called with the workspace's mutex held.

#include <optional>
#include <vector>

#include "workspace.hpp"

namespace tamsel_devserver {

// How long a ring lasts unanswered.
inline constexpr std::chrono::seconds kRingFor{30};

// "call" with the huddle's state, to every member of its channel.
void push_call(Workspace& ws, const Huddle& h);
// "ring" to everyone the huddle rings.
void push_ring(Workspace& ws, const Huddle& h, const Uuid& from);
// "ring_stopped" to `to`, naming who stopped the ring when someone did.
void push_ring_stopped(Workspace& ws, const Huddle& h, const std::vector<Uuid>& to,
                       const std::optional<Uuid>& by);
// Stops the ring of everyone still rung, tells the members that the huddle ended and forgets
// it. Its room is the caller's to destroy.
void end_call(Workspace& ws, const Uuid& channel);
// The user turns down the ring of the huddle in the channel: the members learn who declined,
// the user's other connections stop ringing. Nothing when the user was not rung.
void decline_call(Workspace& ws, const Uuid& channel, const Uuid& user);

}  // namespace tamsel_devserver

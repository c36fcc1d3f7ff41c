#pragma once

#include <cstdint>
#include <string_view>

#include "tamsel_testing/msgpack_view.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// The "res" frame answering one request {"op", "args"}; the events it causes are pushed to the
// connections concerned before it. Called with the workspace's mutex held.
Bytes answer(Workspace& ws, Session& session, std::uint32_t id,
             const tamsel_testing::MsgpackValue& request);

// Whether the server answers an operation of that name.
bool is_operation(std::string_view name);

// A typing notice in a channel, passed on to its other members.
void typing(Workspace& ws, const Session& session, const Uuid& channel);

}  // namespace tamsel_devserver

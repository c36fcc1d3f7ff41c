#pragma once

// The one way a conversation is named on screen, and who else is in it.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel.hpp"

namespace tamsel::ui::names {

// The members other than `me`, in the members' order; all of them while `me` is unknown.
std::vector<tamsel_proto::ids::UserId> others(const std::optional<tamsel_proto::ids::UserId>& me,
                                              std::span<const tamsel_proto::ids::UserId> members);

// A channel's name without "#"; a direct message's other person ("Someone" when unknown) or
// the viewer's own name and " (you)"; a group's first names sorted by their bytes, joined by
// ", ". Read under the store's read lock.
std::string conversation(const tamsel_core::store::Store& store,
                         const tamsel_proto::model::Channel& channel);

}  // namespace tamsel::ui::names

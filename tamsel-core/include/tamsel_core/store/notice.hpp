#pragma once

// Which new messages deserve a system notification, and whether a text mentions the user.
// Pure reads of the store, taken under its read lock; the wall-clock time comes in.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tamsel_core/client/change.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/envelope.hpp"

namespace tamsel_core::store {

// Messages and reminders older than this are not announced.
inline constexpr std::int64_t kNoticeMaxAgeMs = 120000;

// "<@id>" for the user, or a broadcast ("<!here>", "<!channel>", "<!everyone>").
bool mentions(std::string_view text, const ids::UserId& user);
// The same, or a reference to a group the user belongs to ("<!group:id…").
bool mentions_in(const std::unordered_map<ids::GroupId, model::UserGroup>& groups,
                 std::string_view text, const ids::UserId& user);

// The notice for a message created in a channel, decided before the event is applied.
std::optional<client::Notice> message_notice(const Store& store, const ids::ChannelId& channel,
                                             const tamsel_proto::Envelope& envelope,
                                             const model::Message& message, std::int64_t now_ms);
// The notice for an inbox item that arrived on the user's stream; reads no store.
std::optional<client::Notice> reminder_notice(const model::InboxItem& item, std::int64_t now_ms);

}  // namespace tamsel_core::store

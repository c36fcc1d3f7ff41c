#pragma once

// What the scenes drawn over a store of their own share: ids made from numbers, a workspace of
// one conversation with its people, the conversation's messages, and the conversation column's
// timeline and the composer under it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsel_core/client/client.hpp"
#include "tamsel_core/store/store.hpp"

class QLayout;
class QWidget;

namespace tamsel::ui::timeline {
class TimelineWidget;
}

namespace tamsel::shots {

namespace tl = ui::timeline;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

inline constexpr std::int64_t kMinute = 60000;

// Ids from numbers: the kind in the first byte, the number in the last (its high byte in the
// thirteenth), and `mix` times it in byte `at`. Each scene mixes its own, and the colours of
// its people's avatars follow their ids.
struct SceneIds {
    std::size_t at = 14;
    int mix = 29;

    template <class Id>
    Id make(std::uint8_t kind, int n) const {
        ids::UuidBytes b{};
        b[0] = kind;
        b[12] = static_cast<std::uint8_t>(n >> 8);
        b[at] = static_cast<std::uint8_t>(n * mix);
        b[15] = static_cast<std::uint8_t>(n);
        return Id(b);
    }
    ids::UserId person(int n) const { return make<ids::UserId>(1, n); }
};

// A store over one conversation: the people, numbered as they stand, the first of them the
// viewer; the conversation of `kind` with these members; its window loaded and empty.
Store one_conversation(const SceneIds& ids, std::span<const char* const> people,
                       const ids::ChannelId& channel, model::ChannelKind kind,
                       const std::vector<int>& members, std::string name, std::string topic = {});

// A message of the conversation, by person `author`.
model::Message scene_message(const SceneIds& ids, const ids::ChannelId& channel, int seq,
                             int author, std::int64_t at, std::string text);

// The conversation's timeline as the store has it. With a divider, the "NEW" line stands
// above that message, and the messages up to it count as read.
tl::TimelineWidget* scene_timeline(const Store& store, const ids::ChannelId& channel,
                                   std::optional<std::int64_t> divider, QWidget* parent);

// The composer under a conversation's timeline, 16 px in from the sides and 8 above the
// bottom, reading the scene's store.
QLayout* composer_slot(const tamsel_core::client::Client& client, const Store& store,
                       const std::string& placeholder, QWidget* parent);

}  // namespace tamsel::shots

#pragma once

// The thread panel as data: what one render copies out of the Store (the title, the root, the
// replies with their delivery states, whether the first page arrived), which replies start a
// group under their author's header, the reply-count text, and the panel's render-time state:
// the message to bring into view and flash, the reply count of the last render and the reply
// the thread is read up to. Nothing here draws or calls the engine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"

namespace tamsel::ui::thread {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using Instant = std::chrono::steady_clock::time_point;

// Replies by one author at most this far apart share one header.
inline constexpr std::int64_t kGroupMs = 300000;

struct Snapshot {
    std::string title;  // empty when the channel is not in the Store
    std::optional<model::Message> root;
    std::vector<Entry> replies;
    bool loaded = false;
};

// "#" and the name of a channel, the conversation's name for a direct or group one; empty when
// the channel is not in the Store. Run under the Store's read lock.
std::string title_of(const tamsel_core::store::Store& store, const ids::ChannelId& channel);

// Copies the thread; a thread the Store does not hold has no root, no replies and is not
// loaded. Run under the Store's read lock.
Snapshot snapshot(const tamsel_core::store::Store& store, const ids::ChannelId& channel,
                  const ids::MessageId& root);

// Whether reply i is drawn with its author's header: the first reply, another author than the
// previous reply's, or created more than kGroupMs after it.
std::vector<bool> header_flags(const std::vector<Entry>& replies);

// "No replies yet", "1 reply", "2 replies".
QString replies_text(std::size_t count);

// What the list shows instead of the thread while there is no root: "Loading…" until the
// first page arrived, then "This thread is no longer available."; empty with a root.
QString state_text(const Snapshot& thread);

// The list's items: 0 the root, 1 the reply-count line, 2 + i reply i.
inline constexpr int kFirstReply = 2;

// What a render leaves to the panel between renders.
struct RenderState {
    // A message to bring into view and flash, by sequence number; kept until it is loaded.
    std::optional<std::int64_t> target;
    std::optional<std::pair<ids::MessageId, Instant>> flash;
    std::size_t seen = 0;
};

// What the list is asked to do after a render.
struct ScrollRequest {
    std::optional<int> reveal;  // an item index
    bool to_end = false;
    bool operator==(const ScrollRequest&) const = default;
};

// Brings a pending target into view and flashes it once the thread has it, else scrolls to the
// end when replies were added since the last render; the count is then remembered.
ScrollRequest take_target(RenderState& state, const Snapshot& thread, Instant now);

// The sequence number of the newest reply the server confirmed; none without one.
std::optional<std::int64_t> read_up_to(const Snapshot& thread);

}  // namespace tamsel::ui::thread

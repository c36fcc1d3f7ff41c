#pragma once

// What a render of the timeline asks of the engine and shows, from the scroll position and the
// window's state: older and newer pages, read marking, the jump control. Evaluated after every
// layout, scroll and window activation; it reads only what it is given.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tamsel::ui::timeline {

// Load older while the first visible row's index is at most this.
inline constexpr int kOlderThreshold = 11;
// Load newer once the row this far from the end comes up from below the viewport.
inline constexpr int kNewerLookahead = 12;
// The jump control shows while the row this far from the end is below the viewport.
inline constexpr int kJumpLookahead = 4;

struct Inputs {
    int n = 0;      // rows
    int first = 0;  // the row at the top edge of the viewport
    // The viewport's bottom in the rows' coordinates; none before the first layout.
    std::optional<int> list_bottom;
    // A row's top in the same coordinates; none when the row has not been laid out.
    std::function<std::optional<int>(int)> row_top;
    // The seq of the row when it is a confirmed message.
    std::function<std::optional<std::int64_t>(int)> confirmed_seq;
    bool list_at_end = false;  // the list's own verdict
    bool loaded = false;
    bool more_after = false;
    std::uint32_t missed = 0;
    std::optional<std::int64_t> last_confirmed_seq;
    bool window_active = false;
    bool hold_unread = false;
    std::int64_t marked_seq = 0;
    std::uint32_t unseen = 0;
    // The channel still counts unread messages or mentions.
    bool counted_unread = false;
};

struct Actions {
    bool load_older = false;
    bool load_newer = false;
    bool at_end = false;
    bool clear_unseen = false;
    std::optional<std::int64_t> mark_read = std::nullopt;
    // The jump control's text while it shows.
    std::optional<std::string> jump = std::nullopt;

    bool operator==(const Actions&) const = default;
};

Actions decide(const Inputs& in);

// "Jump to latest", "1 new message", "5 new messages".
std::string jump_text(std::uint64_t count);

}  // namespace tamsel::ui::timeline

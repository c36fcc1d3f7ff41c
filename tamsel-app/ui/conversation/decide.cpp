/*
 * Turns one snapshot of scroll position and counters into the actions to take. decide settles
 * first whether the view is at the end, because clearing the unseen count, choosing the seq to
 * mark read and hiding the jump control all follow from that answer. A row without a known top is
 * treated as not starting above the viewport's bottom.
 */
#include "ui/conversation/decide.hpp"

#include <fmt/format.h>

namespace tamsel::ui::timeline {
namespace {

std::optional<int> top_of(const Inputs& in, int k) {
    if (!in.row_top || k < 0 || k >= in.n) return std::nullopt;
    return in.row_top(k);
}

// Whether row k begins above the bottom of the viewport.
bool starts_above_bottom(const Inputs& in, int k) {
    const auto top = top_of(in, k);
    return in.list_bottom && top && *top < *in.list_bottom;
}

// Walks down to the last row that starts above the bottom, then back up to the nearest confirmed
// seq, past the viewport's top if need be.
std::optional<std::int64_t> seen_seq(const Inputs& in) {
    if (!in.list_bottom || in.first >= in.n || !starts_above_bottom(in, in.first))
        return std::nullopt;
    int last = in.first;
    while (last + 1 < in.n && starts_above_bottom(in, last + 1)) ++last;
    if (!in.confirmed_seq) return std::nullopt;
    for (int i = last; i >= 0; --i) {
        if (auto seq = in.confirmed_seq(i)) return seq;
    }
    return std::nullopt;
}

}  // namespace

std::string jump_text(std::uint64_t count) {
    if (count == 0) return "Jump to latest";
    if (count == 1) return "1 new message";
    return fmt::format("{} new messages", count);
}

Actions decide(const Inputs& in) {
    Actions out;
    if (in.n > 0) {
        out.load_older = in.first <= kOlderThreshold;
        if (in.more_after) {
            // With 30 rows k is 18. A k above the first visible row was already scrolled past, so
            // its top is not needed.
            const int k = in.n < kNewerLookahead ? 0 : in.n - kNewerLookahead;
            out.load_newer = in.list_bottom && (k < in.first || starts_above_bottom(in, k));
            out.at_end = false;
        } else {
            out.at_end = in.list_at_end;
        }
    } else {
        out.at_end = !in.more_after && in.list_at_end;
    }

    std::uint32_t unseen = in.unseen;
    if (out.at_end) {
        out.clear_unseen = true;
        unseen = 0;
    }

    if (in.loaded && in.window_active && !in.hold_unread) {
        const auto seq = out.at_end ? in.last_confirmed_seq : seen_seq(in);
        // Read at the end, a conversation keeps no count, also one left from before the view's
        // own marks (the user's reply in a thread moves the read position past the message).
        if (seq && (*seq > in.marked_seq || (out.at_end && in.counted_unread))) out.mark_read = seq;
    }

    // Widened before adding, so two large 32-bit counts cannot wrap.
    const std::uint64_t count = std::uint64_t{unseen} + in.missed;
    bool far = false;
    if (in.n > 0 && in.list_bottom) {
        const int k4 = in.n < kJumpLookahead ? 0 : in.n - kJumpLookahead;
        const auto top = top_of(in, k4);
        far = k4 >= in.first && top && *top >= *in.list_bottom;
    }
    if (!out.at_end && (in.more_after || far || count > 0)) out.jump = jump_text(count);
    return out;
}

}  // namespace tamsel::ui::timeline

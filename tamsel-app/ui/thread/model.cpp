/*
 * Turns what the Store holds about one thread into plain values and decides what a render does
 * with them. snapshot copies the thread while the lock is held; the header flags, the state text,
 * the scroll request and the read position are then worked out from that copy. take_target alone
 * changes state that outlives the call, so it is run once per render: it uses up the target and
 * remembers the reply count.
 */
#include "ui/thread/model.hpp"

#include "tamsel_proto/model/channel.hpp"
#include "ui/message/message_row.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::thread {

std::string title_of(const tamsel_core::store::Store& store, const ids::ChannelId& channel) {
    const auto* state = store.channels.find(channel);
    if (!state) return {};
    const auto& c = state->channel;
    if (c.kind == model::ChannelKind::Public || c.kind == model::ChannelKind::Private)
        return "#" + c.name;
    return names::conversation(store, c);
}

Snapshot snapshot(const tamsel_core::store::Store& store, const ids::ChannelId& channel,
                  const ids::MessageId& root) {
    Snapshot s;
    s.title = title_of(store, channel);
    const auto found = store.threads.find(root);
    if (found == store.threads.end()) return s;
    const auto& t = found->second;
    s.root = t.root;
    s.replies.assign(t.replies.begin(), t.replies.end());
    s.loaded = t.loaded;
    return s;
}

std::vector<bool> header_flags(const std::vector<Entry>& replies) {
    std::vector<bool> flags(replies.size(), true);
    for (std::size_t i = 1; i < replies.size(); ++i) {
        const auto& before = replies[i - 1].message();
        // The gap is measured from the reply just before, not from the group's first: one author's
        // replies at 0, 200000 and 400000 ms share one header.
        const auto& now = replies[i].message();
        flags[i] = now.author != before.author || now.created_at - before.created_at > kGroupMs;
    }
    return flags;
}

QString replies_text(std::size_t count) {
    if (count == 0) return QStringLiteral("No replies yet");
    return message::replies_label(static_cast<std::uint32_t>(count));
}

QString state_text(const Snapshot& thread) {
    if (thread.root) return {};
    return thread.loaded ? QStringLiteral("This thread is no longer available.")
                         : QStringLiteral("Loading\u2026");
}

ScrollRequest take_target(RenderState& state, const Snapshot& thread, Instant now) {
    ScrollRequest request;
    // A target still waiting also holds back the scroll to the end, and replies that arrive
    // meanwhile count as seen, so they cause no scroll later. With the target at the fourth reply
    // (i = 3), reveal is item 2 + 3 = 5; the root is item 0.
    if (state.target) {
        if (thread.loaded) {
            std::optional<std::pair<int, ids::MessageId>> found;
            for (std::size_t i = 0; i < thread.replies.size() && !found; ++i) {
                const auto& m = thread.replies[i].message();
                if (m.seq == *state.target) found.emplace(kFirstReply + static_cast<int>(i), m.id);
            }
            if (!found && thread.root && thread.root->seq == *state.target)
                found.emplace(0, thread.root->id);
            if (found) {
                request.reveal = found->first;
                state.flash.emplace(found->second, now);
                state.target.reset();
            }
        }
    } else if (thread.replies.size() > state.seen) {
        request.to_end = true;
    }
    state.seen = thread.replies.size();
    return request;
}

std::optional<std::int64_t> read_up_to(const Snapshot& thread) {
    // Goes from the newest back, passing over replies that are not confirmed yet.
    for (auto it = thread.replies.rbegin(); it != thread.replies.rend(); ++it)
        if (it->confirmed()) return it->message().seq;
    return std::nullopt;
}

}  // namespace tamsel::ui::thread

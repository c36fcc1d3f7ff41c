/*
 * Decides whether a message or a reminder deserves a notice, and of which kind. message_notice
 * first rules out old messages, the user's own and quiet channels, then weighs mentions, followed
 * threads and the channel's notify level; reminder_notice looks at an inbox item's state and age.
 * Mentions are found by searching the text for the written form of an id, without parsing it.
 */
#include "tamsel_core/store/notice.hpp"

#include <algorithm>
#include <limits>

namespace tamsel_core::store {

using client::Notice;
using client::NoticeKind;

namespace {

constexpr std::string_view kGroupRef = "<!group:";

// now - then, saturated: the times come from the server and may be anything.
std::int64_t age_ms(std::int64_t now, std::int64_t then) {
    std::int64_t age = 0;
    // Overflow needs opposite signs, so the sign of then tells the direction: a far negative then
    // gives the largest age, and a far positive one the smallest, which passes as recent.
    if (!__builtin_sub_overflow(now, then, &age)) return age;
    return then < 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
}

bool contains_ref(std::string_view text, std::string_view prefix, const ids::UuidBytes& id,
                  std::string_view suffix) {
    // The id takes 36 characters, which leaves 12 for prefix and suffix together. The group form
    // needs 8 + 36 = 44, the user form 2 + 36 + 1 = 39; a longer prefix needs a larger buffer.
    char ref[48];
    std::copy(prefix.begin(), prefix.end(), ref);
    ids::uuid_text(id, ref + prefix.size());
    std::copy(suffix.begin(), suffix.end(), ref + prefix.size() + 36);
    return text.find(std::string_view(ref, prefix.size() + 36 + suffix.size())) !=
           std::string_view::npos;
}

}  // namespace

bool mentions(std::string_view text, const ids::UserId& user) {
    if (contains_ref(text, "<@", user.bytes(), ">")) return true;
    for (std::string_view broadcast : {"<!here>", "<!channel>", "<!everyone>"})
        if (text.find(broadcast) != std::string_view::npos) return true;
    return false;
}

bool mentions_in(const std::unordered_map<ids::GroupId, model::UserGroup>& groups,
                 std::string_view text, const ids::UserId& user) {
    if (mentions(text, user)) return true;
    // Spares the walk over the groups and their members for a text that names no group.
    if (text.find(kGroupRef) == std::string_view::npos) return false;
    // Only the group's id is looked for: the label and the closing '>' may be anything.
    for (const auto& [id, group] : groups) {
        const auto& members = group.members;
        if (std::find(members.begin(), members.end(), user) == members.end()) continue;
        if (contains_ref(text, kGroupRef, id.bytes(), "")) return true;
    }
    return false;
}

std::optional<Notice> message_notice(const Store& store, const ids::ChannelId& channel,
                                     const tamsel_proto::Envelope& envelope,
                                     const model::Message& message, std::int64_t now_ms) {
    // Age counts from the later of the two times, so an old created_at under a recent envelope
    // still passes. An age equal to the limit passes too.
    if (age_ms(now_ms, std::max(message.created_at, envelope.ts)) > kNoticeMaxAgeMs)
        return std::nullopt;
    if (!store.me || message.author == store.me->id) return std::nullopt;
    const auto* state = store.channels.find(channel);
    // Checked before mentions, so a muted channel stays quiet even when the user is named.
    if (!state || state->muted || state->notify == model::NotifyLevel::Nothing) return std::nullopt;

    bool following = false;
    if (message.thread_root) {
        auto f = store.follows.find(*message.thread_root);
        following = f != store.follows.end() && f->second.following;
    }
    bool mentioned = mentions_in(store.groups, message.text, store.me->id);

    std::optional<NoticeKind> kind;
    switch (state->channel.kind) {
        case model::ChannelKind::Dm:
        case model::ChannelKind::Group:
            kind = mentioned ? NoticeKind::Mention : NoticeKind::Direct;
            break;
        case model::ChannelKind::Public:
        case model::ChannelKind::Private:
            // A mention outranks a followed thread, and both outrank the notify level. The last
            // case leaves out system messages and thread replies that were not also sent to the
            // channel.
            if (mentioned)
                kind = NoticeKind::Mention;
            else if (following)
                kind = NoticeKind::ThreadReply;
            else if (state->notify == model::NotifyLevel::Everything &&
                     (!message.thread_root || message.also_in_channel) && !message.system)
                kind = NoticeKind::ChannelMessage;
            break;
    }
    if (!kind) return std::nullopt;
    return Notice{message, channel, *kind};
}

std::optional<Notice> reminder_notice(const model::InboxItem& item, std::int64_t now_ms) {
    if (item.kind != model::InboxKind::Reminder || item.read || item.done) return std::nullopt;
    // Unlike a message, a reminder whose age equals the limit is already too old.
    if (age_ms(now_ms, item.updated_at) >= kNoticeMaxAgeMs) return std::nullopt;
    return Notice{item.message, item.channel, NoticeKind::Reminder};
}

}  // namespace tamsel_core::store

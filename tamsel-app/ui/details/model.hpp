#pragma once

// The words and small decisions of the details panel and its pins view, apart from drawing:
// subtitles, notification choices, leave texts, bookmark domains, the pin lines, a person's
// status line, and when an open pins view loads its list again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamsel_core/client/client.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/clock/zone.hpp"

namespace tamsel::ui::details {

namespace model = tamsel_proto::model;

// A conversation with more pins than this is satisfied by a list of this many.
inline constexpr std::uint32_t kPinsShown = 100;

// "#general" for channels; the members' names for direct and group conversations. Under the
// store's read lock.
std::string title(const tamsel_core::store::Store& store, const model::Channel& channel);

// "Public channel", "Private channel", "Group conversation"; empty for a direct conversation.
std::string_view kind_label(model::ChannelKind kind);
// The icon of the identity block; empty for a direct conversation.
std::string_view kind_icon(model::ChannelKind kind);
// "Public channel", "Public channel · 1 member", "Group conversation · 5 members".
std::string subtitle(model::ChannelKind kind, std::uint32_t members);

// "None yet", or the count in plain digits.
std::string pin_count(std::uint32_t pins);

struct Choice {
    std::string_view label;
    model::NotifyLevel level;
    std::string_view description;
};
// Two choices for a direct conversation (none of them `everything`), three for the others.
std::span<const Choice> choices(model::ChannelKind kind);

// Whether a member row carries the "Owner" badge: only in channels.
bool owner_badge(model::ChannelKind kind, bool owner);

// "channel" or "conversation", as in "Leave channel".
std::string_view leave_noun(model::ChannelKind kind);
// What leaving means, under "Leave #general?".
std::string_view leave_consequence(model::ChannelKind kind);

// The host of a bookmark's url: after the scheme's "://", up to the first "/", "?" or "#",
// without any leading "www.". A "://" that comes after a "/", "?" or "#" belongs to the path or
// the query and is no scheme: the domain shown is always the one the link goes to.
std::string bookmark_domain(std::string_view url);

// "@ana · Workspace admin", "@ben · Guest", "@chloe".
std::string handle_line(const model::User& user);

struct StatusLine {
    std::string emoji;
    std::string text;  // the status text and, for one that ends, " · until …"
};
// Shown while the status has a text or an emoji and has not ended.
std::optional<StatusLine> status_line(const model::User& user,
                                      const clock::Local& local = clock::Local::system());

// "Pinned by you · 5m ago": the pinner's first name, "you" or "Someone". Under the read lock.
std::string pinned_by(const tamsel_core::store::Store& store, const model::Pin& pin,
                      const clock::Local& local = clock::Local::system());

// The file names of a pinned message, joined by ", ".
std::string file_names(const model::Message& message);

// Whether an open pins view loads its list again: only while a list is loaded, when its length
// differs from the store's count (capped at kPinsShown), and only once for each such count, so
// that a server whose list keeps disagreeing with the count is not asked again and again.
// `asked_for` is the capped count the last load was made for.
bool reload_pins(std::optional<std::size_t> loaded, std::uint32_t store_count,
                 std::optional<std::uint32_t> asked_for);

// The failure line of a topic save or a leave: a refusal's own words when the server forbade
// it or found it invalid, else the panel's sentence.
std::string failure_text(const tamsel_core::client::ClientError& error, std::string_view fallback);

inline constexpr std::string_view kTopicFailed = "Couldn't save the topic. Check your connection.";
inline constexpr std::string_view kLeaveFailed = "Couldn't leave. Check your connection.";
inline constexpr std::string_view kNotifyFailed =
    "Couldn't change the notifications. Check your connection.";

}  // namespace tamsel::ui::details

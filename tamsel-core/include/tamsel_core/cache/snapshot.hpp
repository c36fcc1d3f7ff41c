#pragma once

// The engine's cached copy of the workspace, stored as one MessagePack value in the account's
// cache database and read back at the next start before any connection exists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsel_core/store/entry.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel_state.hpp"
#include "tamsel_proto/model/custom_emoji.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_core::cache {

// The format of the stored value; the database row's version column selects rows of it.
inline constexpr std::uint32_t kSnapshotVersion = 1;
// A cached window keeps at most this many of its newest confirmed messages, and the snapshot
// at most this many open inbox items.
inline constexpr std::size_t kCachedMessages = 100;
inline constexpr std::size_t kCachedInboxItems = 100;
// No cached message weighs more (store::weight): a window keeps only the messages newer than
// the newest one beyond it, and the others are fetched again when scrolled to. A window whose
// newest message is beyond it is not cached and loads afresh.
inline constexpr std::size_t kCachedMessageBytes = std::size_t{256} << 10;

// One channel's message window at the live end: its newest confirmed messages, oldest first.
struct CachedWindow {
    tamsel_proto::ids::ChannelId channel;
    std::int64_t applied_seq = 0;
    // Also set when older confirmed messages were left out of `messages`.
    bool has_more_before = false;
    // Read as entries, so that the Store takes them over as they are.
    std::vector<store::Entry> messages;

    friend bool operator==(const CachedWindow&, const CachedWindow&) = default;
};

struct Snapshot {
    // Written as the format version; not compared on reading.
    std::uint32_t version = kSnapshotVersion;
    std::optional<tamsel_proto::model::User> me;
    std::vector<tamsel_proto::model::User> users;
    std::vector<tamsel_proto::model::ChannelState> channels;
    std::string workspace;
    std::int64_t user_seq = 0;
    std::optional<std::uint64_t> people_version;
    std::vector<CachedWindow> windows;
    std::vector<tamsel_proto::model::InboxItem> inbox;
    std::vector<tamsel_proto::model::SavedItem> saved;
    std::vector<tamsel_proto::model::Draft> drafts;
    std::vector<tamsel_proto::model::CustomEmoji> emoji;  // ascending byte order of the name
    std::vector<tamsel_proto::model::UserGroup> groups;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace tamsel_core::cache

namespace tamsel_proto::mp {

template <>
struct Record<tamsel_core::cache::CachedWindow> {
    using S = tamsel_core::cache::CachedWindow;
    static constexpr std::string_view kName = "CachedWindow";
    static constexpr auto kFields = std::tuple{
        required("channel", &S::channel),
        required("applied_seq", &S::applied_seq),
        required("has_more_before", &S::has_more_before),
        required("messages", &S::messages),
    };
};

// `me` and `people_version` may be missing from the map form only; an array must reach
// `windows`, and the lists after it may be left off.
template <>
struct Record<tamsel_core::cache::Snapshot> {
    using S = tamsel_core::cache::Snapshot;
    static constexpr std::string_view kName = "Snapshot";
    static constexpr auto kFields = std::tuple{
        required("version", &S::version),
        optional("me", &S::me),
        required("users", &S::users),
        required("channels", &S::channels),
        required("workspace", &S::workspace),
        required("user_seq", &S::user_seq),
        optional("people_version", &S::people_version),
        required("windows", &S::windows),
        defaulted("inbox", &S::inbox),
        defaulted("saved", &S::saved),
        defaulted("drafts", &S::drafts),
        defaulted("emoji", &S::emoji),
        defaulted("groups", &S::groups),
    };
};

}  // namespace tamsel_proto::mp

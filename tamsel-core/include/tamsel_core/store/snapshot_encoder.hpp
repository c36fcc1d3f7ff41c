#pragma once

// Takes the cached copy of a Store again and again and keeps what it encoded the time before,
// so that the Store's read lock is held only for copying what changed since then: a window is
// copied again only when its entries or its position changed, the people, channels, saved
// items, drafts, emoji and groups only when they differ from the last copy. The copies are
// encoded after the lock is released, and the bytes put together are those of encoding
// Store::snapshot at the time of `take`.
//
// One caller at a time: the cache writer, which holds its own mutex around both steps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_core::store {

class SnapshotEncoder {
  public:
    using Bytes = std::vector<std::uint8_t>;
    using Shared = std::shared_ptr<const Bytes>;

    // A list of the snapshot as last encoded: the values, to compare the next copy with, and
    // their bytes.
    template <class T>
    struct List {
        std::vector<T> values;
        Shared bytes;
    };

    // Which copy of a window its encoded bytes were made from.
    struct WindowKey {
        std::uint64_t stamp = 0;
        std::int64_t applied_seq = 0;
        bool has_more_before = false;

        friend bool operator==(const WindowKey&, const WindowKey&) = default;
    };
    struct EncodedWindow {
        WindowKey key;
        Shared bytes;
    };
    struct WindowPart {
        ids::ChannelId channel;
        WindowKey key;
        Shared bytes;                              // unchanged since the last time
        std::optional<cache::CachedWindow> fresh;  // or copied now
    };

    // What `take` copied under the lock; the lists are absent when they did not change.
    struct Taken {
        std::optional<model::User> me;
        std::optional<std::vector<model::User>> users;
        std::optional<std::vector<model::ChannelState>> channels;
        std::string workspace;
        std::int64_t user_seq = 0;
        std::optional<std::uint64_t> people_version;
        std::vector<WindowPart> windows;
        std::vector<model::InboxItem> inbox;
        std::optional<std::vector<model::SavedItem>> saved;
        std::optional<std::vector<model::Draft>> drafts;
        std::optional<std::vector<model::CustomEmoji>> emoji;
        std::optional<std::vector<model::UserGroup>> groups;
    };

    // Under the Store's read lock.
    Taken take(const Store& store) const;
    // Without any lock; keeps what it encoded for the next time. The bytes stay valid until
    // the next call: their buffer is kept too, since fresh memory is slow to touch and a large
    // workspace's snapshot is tens of megabytes.
    const Bytes& encode(Taken taken);

  private:
    List<model::User> users_;
    List<model::ChannelState> channels_;
    List<model::SavedItem> saved_;
    List<model::Draft> drafts_;
    List<model::CustomEmoji> emoji_;
    List<model::UserGroup> groups_;
    std::unordered_map<ids::ChannelId, EncodedWindow> windows_;
    Bytes out_;
};

}  // namespace tamsel_core::store

#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tamsel_proto/result.hpp"

namespace tamsel_proto::ids {

using UuidBytes = std::array<std::uint8_t, 16>;

// The 36-character hyphenated lower-case form, written into `out`.
void uuid_text(const UuidBytes& bytes, char out[36]);
std::string uuid_text(const UuidBytes& bytes);

// Parses the simple (32 digits), hyphenated, braced and "urn:uuid:" forms, digits in either
// case. The error is the reason, such as "invalid length: found 3".
Result<UuidBytes, std::string> parse_uuid(std::string_view text);

// A UUID that names one kind of object; the tag keeps kinds apart at compile time.
template <class Tag>
class Id {
  public:
    static constexpr std::string_view kTypeName = Tag::kName;

    constexpr Id() = default;
    constexpr explicit Id(const UuidBytes& bytes) : bytes_(bytes) {}

    static Result<Id, std::string> parse(std::string_view text) {
        auto r = parse_uuid(text);
        if (!r) return Err{std::move(r.error())};
        return Id(*r);
    }

    const UuidBytes& bytes() const { return bytes_; }
    std::string to_string() const { return uuid_text(bytes_); }
    // "UserId(0190f3c2-…)"
    std::string debug() const { return std::string(kTypeName) + "(" + to_string() + ")"; }

    // Ids are compared in every scan of a message list: as two 64-bit words, not a call to
    // memcmp. The order is that of the bytes.
    friend constexpr bool operator==(const Id& a, const Id& b) {
        if (std::is_constant_evaluated()) return a.bytes_ == b.bytes_;
        return ((a.word(0) ^ b.word(0)) | (a.word(1) ^ b.word(1))) == 0;
    }
    friend constexpr std::strong_ordering operator<=>(const Id& a, const Id& b) {
        if (std::is_constant_evaluated()) return a.bytes_ <=> b.bytes_;
        const std::uint64_t a0 = a.high_first(0), b0 = b.high_first(0);
        if (a0 != b0) return a0 <=> b0;
        return a.high_first(1) <=> b.high_first(1);
    }

  private:
    std::uint64_t word(int i) const {
        std::uint64_t w;
        std::memcpy(&w, bytes_.data() + 8 * i, 8);
        return w;
    }
    // The word with its first byte as the most significant, so that words order as bytes do.
    std::uint64_t high_first(int i) const {
        const std::uint64_t w = word(i);
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
        return w;
    }

    UuidBytes bytes_{};
};

struct UserIdTag {
    static constexpr std::string_view kName = "UserId";
};
struct ChannelIdTag {
    static constexpr std::string_view kName = "ChannelId";
};
struct MessageIdTag {
    static constexpr std::string_view kName = "MessageId";
};
struct ClientMsgIdTag {
    static constexpr std::string_view kName = "ClientMsgId";
};
struct FileIdTag {
    static constexpr std::string_view kName = "FileId";
};
struct CallIdTag {
    static constexpr std::string_view kName = "CallId";
};
struct BookmarkIdTag {
    static constexpr std::string_view kName = "BookmarkId";
};
struct GroupIdTag {
    static constexpr std::string_view kName = "GroupId";
};

using UserId = Id<UserIdTag>;
using ChannelId = Id<ChannelIdTag>;
using MessageId = Id<MessageIdTag>;
using ClientMsgId = Id<ClientMsgIdTag>;
using FileId = Id<FileIdTag>;
using CallId = Id<CallIdTag>;
using BookmarkId = Id<BookmarkIdTag>;
using GroupId = Id<GroupIdTag>;

// A fresh time-ordered (version 7) id from the current wall-clock time. Ids minted by this
// process are strictly increasing, from any thread.
ClientMsgId mint_client_msg_id();
// The same from a given time, for tests of the layout.
ClientMsgId mint_client_msg_id_at(std::int64_t unix_ms);

std::size_t hash_bytes(const UuidBytes& bytes);

}  // namespace tamsel_proto::ids

template <class Tag>
struct std::hash<tamsel_proto::ids::Id<Tag>> {
    std::size_t operator()(const tamsel_proto::ids::Id<Tag>& id) const noexcept {
        return tamsel_proto::ids::hash_bytes(id.bytes());
    }
};

#pragma once

// Records and frames in the form the client reads, written with the test support's own byte
// builder.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tamsel_testing/msgpack_builder.hpp"
#include "workspace.hpp"

namespace tamsel_devserver::encode {

using tamsel_testing::MsgpackBuilder;

void id(MsgpackBuilder& b, const Uuid& value);
void opt_id(MsgpackBuilder& b, const std::optional<Uuid>& value);
void ids(MsgpackBuilder& b, std::span<const Uuid> values);
void opt_i64(MsgpackBuilder& b, const std::optional<std::int64_t>& value);

void user(MsgpackBuilder& b, const User& u);
void file(MsgpackBuilder& b, const StoredFile& f);
void message(MsgpackBuilder& b, const Workspace& ws, const Message& m);
// Lists members in full for conversations and small channels; member_count always.
void channel(MsgpackBuilder& b, const Channel& c);
void channel_state(MsgpackBuilder& b, const Workspace& ws, const Channel& c, const Uuid& user);
void inbox_item(MsgpackBuilder& b, const Workspace& ws, const InboxItem& item);
void saved_item(MsgpackBuilder& b, const Workspace& ws, const SavedItem& item);
void draft(MsgpackBuilder& b, const Draft& d);
void custom_emoji(MsgpackBuilder& b, const Workspace& ws, const CustomEmoji& e);
void group(MsgpackBuilder& b, const UserGroup& g);
void call_state(MsgpackBuilder& b, const Huddle& h);

// The hello for a user; the directory is left out when the client holds `people_version`.
Bytes hello(const Workspace& ws, const Uuid& me, std::optional<std::uint64_t> people_version);

// {"k": kind, "v": content} with the content as already written bytes; none for no content.
Bytes tagged(std::string_view kind, std::span<const std::uint8_t> content);

// The "event" frame's content: the envelope of a stored event.
Bytes envelope(std::string_view stream, const Uuid& id, std::int64_t seq, std::int64_t ts,
               std::string_view kind, std::span<const std::uint8_t> payload);

// {"t": tag, "d": content}.
Bytes frame(std::string_view tag, std::span<const std::uint8_t> content);

// The "res" frame with {"Ok": {"r": kind, "v": payload}} or {"Err": error}.
Bytes ok(std::uint32_t id, std::string_view kind, std::span<const std::uint8_t> payload);
Bytes ok_done(std::uint32_t id);
Bytes err(std::uint32_t id, std::span<const std::uint8_t> error);

// RPC errors: unauthenticated and internal carry no message.
Bytes rpc_error(std::string_view code, std::optional<std::string_view> message = std::nullopt);

}  // namespace tamsel_devserver::encode

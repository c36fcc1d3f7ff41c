/*
 * Pairs wire text with equal C++ values, so that decoding and encoding can be checked against both
 * sides. The strings stay in notation until `content_wire::wire` turns them into bytes, and the
 * records are built afresh on each call. Larger samples embed smaller ones: the file goes into the
 * preview, and both go into the full message. A change to one side therefore needs the same change
 * in its partner and in the samples that embed it.
 */
#pragma once

// Sample content records, each as the server may send it (in the notation of content_wire.hpp)
// and as the record it reads into.

#include <string>

#include "content_wire.hpp"
#include "tamsel_proto/model/message.hpp"

namespace content_samples {

namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;
using content_wire::id;

// Only the seven fields that a message cannot do without.
inline const std::string kMinimal =
    "87 'id' @1 'channel' @2 'seq' 05 'author' @3 'text' 'hi' 'created_at' cd 03 e8 "
    "'reply_count' 00";

// The fields not set here keep their defaults, which have to agree with what kMinimalWritten
// spells out: nil, false, zero or an empty list.
inline model::Message minimal_message() {
    model::Message m;
    m.id = id<ids::MessageId>(1);
    m.channel = id<ids::ChannelId>(2);
    m.seq = 5;
    m.author = id<ids::UserId>(3);
    m.text = "hi";
    m.created_at = 1000;
    return m;
}

// The same message as the cache writes it.
inline const std::string kMinimalWritten =
    "de 00 12 'id' @1 'channel' @2 'seq' 05 'author' @3 'text' 'hi' 'created_at' cd 03 e8 "
    "'edited_at' c0 'thread_root' c0 'reply_count' 00 'client_msg_id' c0 'reactions' 90 "
    "'also_in_channel' c2 'deleted' c2 'files' 90 'system' c0 'last_reply_at' c0 'pinned' c0 "
    "'previews' 90";

// Numbers are big-endian after their marker: cd 02 80 is 0x0280, or 640, while 64 fits in the
// single byte 40.
inline const std::string kFile =
    "88 'id' @6 'name' 'a.png' 'mime' 'image/png' 'size' cd 10 00 'width' cd 02 80 "
    "'height' cd 01 e0 'blurhash' 'LEHV6nWB2yk8' 'thumbs' 92 cd 01 90 40";

inline model::FileInfo full_file() {
    return {.id = id<ids::FileId>(6),
            .name = "a.png",
            .mime = "image/png",
            .size = 4096,
            .width = 640,
            .height = 480,
            .blurhash = "LEHV6nWB2yk8",
            .thumbs = {400, 64}};
}

// kFile completes the map as the value of 'image', the last of the five entries that 85 announces.
// It must stay defined above this string, which copies it during initialization.
inline const std::string kPreview =
    "85 'url' 'https://x.io/a' 'title' 'A' 'description' 'About a' 'site' 'x.io' 'image' " + kFile;

inline model::LinkPreview full_preview() {
    return {.url = "https://x.io/a",
            .title = "A",
            .description = "About a",
            .site = "x.io",
            .image = full_file()};
}

inline const std::string kReaction = "82 'emoji' '👍' 'users' 92 @3 @7";
inline const std::string kNotice =
    "84 'kind' 'huddle_ended' 'started_at' 01 'ended_at' 02 'participants' 91 @3";
// Pinned at 1700000000000.
inline const std::string kPin = "82 'by' @3 'at' cf 00 00 01 8b cf e5 68 00";

// Every field set, in the cache writer's form.
inline const std::string kFull =
    "de 00 12 'id' @1 'channel' @2 'seq' 05 'author' @3 'text' 'hi' 'created_at' cd 03 e8 "
    "'edited_at' cd 03 e9 'thread_root' @4 'reply_count' 02 'client_msg_id' @5 "
    "'reactions' 91 " +
    kReaction + " 'also_in_channel' c3 'deleted' c2 'files' 91 " + kFile + " 'system' " + kNotice +
    " 'last_reply_at' cd 03 ea 'pinned' " + kPin + " 'previews' 91 " + kPreview;

// `deleted` is left at its default, to match the c2 in kFull.
inline model::Message full_message() {
    model::Message m = minimal_message();
    m.edited_at = 1001;
    m.thread_root = id<ids::MessageId>(4);
    m.reply_count = 2;
    m.client_msg_id = id<ids::ClientMsgId>(5);
    m.reactions = {{"👍", {id<ids::UserId>(3), id<ids::UserId>(7)}}};
    m.also_in_channel = true;
    m.files = {full_file()};
    // The values follow kNotice: started_at, ended_at, then the participants.
    m.system = model::system_event::HuddleEnded{1, 2, {id<ids::UserId>(3)}};
    m.last_reply_at = 1002;
    m.pinned = model::Pin{id<ids::UserId>(3), 1700000000000};
    m.previews = {full_preview()};
    return m;
}

}  // namespace content_samples

/*
 * Defines the composite payloads that the response variant wraps, then describes each one's wire
 * fields through a specialisation in the mp namespace. A struct and its description are separate,
 * so a member added to the first also needs an entry in the second. The keys are string literals
 * that happen to equal the member names, which means renaming a member leaves the wire name alone
 * until the literal is changed too.
 */
#pragma once

// Records that exist only to answer one request.

#include <cstdint>
#include <string>
#include <vector>

#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::rpc {

// Two flags are needed because a page can be cut at either end: one requested around a sequence
// number may have both older and newer messages left out.
struct MessagePage {
    std::vector<model::Message> messages;
    bool has_more_before = false;
    bool has_more_after = false;
    std::int64_t as_of_seq = 0;  // the channel stream's position the page reflects
};

// The root travels in its own field, apart from the replies, and one flag covers whatever lies
// beyond the page.
struct ThreadPage {
    model::Message root;
    std::vector<model::Message> replies;
    bool has_more = false;
    bool following = false;
};

// Pairs a file with a whole message, so a file result can be shown without a second lookup.
struct FileHit {
    model::FileInfo file;
    model::Message message;
};

// The counts are fields of their own and nothing here ties them to the vector sizes, so do not
// derive one from the other.
struct SearchResults {
    std::vector<model::Message> messages;
    std::vector<FileHit> files;
    std::uint32_t message_count = 0;
    std::uint32_t file_count = 0;
    bool has_more = false;
};

struct Member {
    ids::UserId user;
    bool owner = false;
};

// The enumerators' positions matter: UnitEnum lists only names, so Ok, Pruned and Forbidden are 0,
// 1 and 2 and index "ok", "pruned" and "forbidden".
enum class SyncStatus { Ok, Pruned, Forbidden };

// Look at status before events: an empty list with Ok differs from an empty list with Pruned or
// Forbidden.
struct UserSync {
    SyncStatus status = SyncStatus::Ok;
    std::vector<Envelope> events;
};

// Adds the channel to what UserSync carries, since one answer holds a vector of these. The status
// sits on each stream, so one channel can be refused while another succeeds.
struct StreamSync {
    ids::ChannelId channel;
    SyncStatus status = SyncStatus::Ok;
    std::vector<Envelope> events;
};

struct Invite {
    std::string url;
    std::int64_t expires_at = 0;
    bool emailed = false;
};

// Admission to a huddle's media room; the token is a credential.
struct CallToken {
    std::string url;
    // Typed as mp::Secret, like the passwords in op::ChangePassword, while url and room stay plain
    // strings.
    mp::Secret token;
    std::string room;
};

}  // namespace tamsel_proto::rpc

namespace tamsel_proto::mp {

template <>
struct Record<rpc::MessagePage> {
    using R = rpc::MessagePage;
    static constexpr std::string_view kName = "MessagePage";
    static constexpr auto kFields = std::tuple{
        required("messages", &R::messages), required("has_more_before", &R::has_more_before),
        required("has_more_after", &R::has_more_after), required("as_of_seq", &R::as_of_seq)};
};
template <>
struct Record<rpc::ThreadPage> {
    using R = rpc::ThreadPage;
    static constexpr std::string_view kName = "ThreadPage";
    static constexpr auto kFields =
        std::tuple{required("root", &R::root), required("replies", &R::replies),
                   required("has_more", &R::has_more), required("following", &R::following)};
};
template <>
struct Record<rpc::FileHit> {
    using R = rpc::FileHit;
    static constexpr std::string_view kName = "FileHit";
    static constexpr auto kFields =
        std::tuple{required("file", &R::file), required("message", &R::message)};
};
template <>
struct Record<rpc::SearchResults> {
    using R = rpc::SearchResults;
    static constexpr std::string_view kName = "SearchResults";
    static constexpr auto kFields =
        std::tuple{required("messages", &R::messages), required("files", &R::files),
                   required("message_count", &R::message_count),
                   required("file_count", &R::file_count), required("has_more", &R::has_more)};
};
template <>
struct Record<rpc::Member> {
    using R = rpc::Member;
    static constexpr std::string_view kName = "Member";
    static constexpr auto kFields =
        std::tuple{required("user", &R::user), required("owner", &R::owner)};
};
template <>
struct UnitEnum<rpc::SyncStatus> {
    static constexpr std::string_view kName = "SyncStatus";
    // Must stay in the order of the SyncStatus enumerators; swapping two names would silently
    // change the meaning of both.
    static constexpr std::array<std::string_view, 3> kVariants = {"ok", "pruned", "forbidden"};
};
template <>
struct Record<rpc::UserSync> {
    using R = rpc::UserSync;
    static constexpr std::string_view kName = "UserSync";
    static constexpr auto kFields =
        std::tuple{required("status", &R::status), required("events", &R::events)};
};
template <>
struct Record<rpc::StreamSync> {
    using R = rpc::StreamSync;
    static constexpr std::string_view kName = "StreamSync";
    static constexpr auto kFields =
        std::tuple{required("channel", &R::channel), required("status", &R::status),
                   required("events", &R::events)};
};
// The emailed entry is the one field among these records listed as defaulted instead of required;
// its member initialiser is false.
template <>
struct Record<rpc::Invite> {
    using R = rpc::Invite;
    static constexpr std::string_view kName = "Invite";
    static constexpr auto kFields =
        std::tuple{required("url", &R::url), required("expires_at", &R::expires_at),
                   defaulted("emailed", &R::emailed)};
};
template <>
struct Record<rpc::CallToken> {
    using R = rpc::CallToken;
    static constexpr std::string_view kName = "CallToken";
    static constexpr auto kFields = std::tuple{
        required("url", &R::url), required("token", &R::token), required("room", &R::room)};
};

}  // namespace tamsel_proto::mp

// These lines stand at global scope with fully qualified names, after the specialisations they
// rely on. SyncStatus is absent because it is described as a UnitEnum, not a Record.
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::MessagePage);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::ThreadPage);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::FileHit);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::SearchResults);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::Member);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::UserSync);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::StreamSync);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::Invite);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::rpc::CallToken);

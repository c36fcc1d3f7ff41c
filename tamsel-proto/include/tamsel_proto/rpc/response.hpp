/*
 * Wraps each kind of successful answer in its own struct, joins them in one variant and describes
 * the tagged wire form of that variant. The wrappers give payloads of equal type different
 * identities, so a receiver selects by alternative and then reads the single member. An answer
 * added here needs a struct, a place in the variant and an entry in kVariants.
 */
#pragma once

// The server's successful answers; which kind answers which request is the caller's to check.

#include <variant>
#include <vector>

#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/channel_state.hpp"
#include "tamsel_proto/model/custom_emoji.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"
#include "tamsel_proto/rpc/replies.hpp"
#include "tamsel_proto/tagged.hpp"

namespace tamsel_proto::rpc {

namespace response {
struct Messages {
    MessagePage page;
};
struct Sent {
    model::Message message;
};
struct Synced {
    std::vector<StreamSync> streams;
};
struct UserSynced {
    UserSync sync;
};
struct Channels {
    std::vector<model::Channel> channels;
};
// Carries a ChannelState, whereas the plural Channels carries model::Channel records; the two are
// not one and many of the same type.
struct Channel {
    model::ChannelState state;
};
struct Thread {
    ThreadPage page;
};
struct CallToken {
    // The rpc:: prefix is required: inside this namespace a bare CallToken names the wrapper
    // itself. The same holds for Invite and SearchResults.
    rpc::CallToken token;
};
struct Invite {
    rpc::Invite invite;
};
struct Profile {
    model::User user;
};
struct Members {
    // Member needs no prefix, since no wrapper has that name and lookup reaches rpc::Member.
    std::vector<Member> members;
};
struct Inbox {
    std::vector<model::InboxItem> items;
};
struct Saved {
    model::SavedItem item;
};
struct SavedItems {
    std::vector<model::SavedItem> items;
};
// Has the same payload type as Pins; only the wrapper, and with it the tag, tells them apart.
struct SentMessages {
    std::vector<model::Message> messages;
};
struct Threads {
    std::vector<model::ThreadSummary> threads;
};
struct SearchResults {
    rpc::SearchResults results;
};
struct Pins {
    std::vector<model::Message> messages;
};
struct Emoji {
    model::CustomEmoji emoji;
};
struct Group {
    model::UserGroup group;
};
// Success with nothing to return, hence a unit entry with no member pointer in kVariants.
struct Done {};
}  // namespace response

using Response =
    std::variant<response::Messages, response::Sent, response::Synced, response::UserSynced,
                 response::Channels, response::Channel, response::Thread, response::CallToken,
                 response::Invite, response::Profile, response::Members, response::Inbox,
                 response::Saved, response::SavedItems, response::SentMessages, response::Threads,
                 response::SearchResults, response::Pins, response::Emoji, response::Group,
                 response::Done>;

}  // namespace tamsel_proto::rpc

namespace tamsel_proto::mp {

template <>
struct Adjacent<rpc::Response> {
    static constexpr std::string_view kName = "Response";
    static constexpr std::string_view kTag = "r";
    static constexpr std::string_view kContent = "v";
    // An immediately invoked lambda gives the namespace alias a place to live, since a class body
    // cannot contain one.
    static constexpr auto kVariants = [] {
        namespace e = rpc::response;
        // Entries follow the order of the Response alternatives; keep the lists aligned. A Sent
        // answer pairs "sent" under "r" with its message under "v".
        return std::tuple{
            newtype<e::Messages>("messages", "Messages", &e::Messages::page),
            newtype<e::Sent>("sent", "Sent", &e::Sent::message),
            newtype<e::Synced>("synced", "Synced", &e::Synced::streams),
            newtype<e::UserSynced>("user_synced", "UserSynced", &e::UserSynced::sync),
            newtype<e::Channels>("channels", "Channels", &e::Channels::channels),
            newtype<e::Channel>("channel", "Channel", &e::Channel::state),
            newtype<e::Thread>("thread", "Thread", &e::Thread::page),
            newtype<e::CallToken>("call_token", "CallToken", &e::CallToken::token),
            newtype<e::Invite>("invite", "Invite", &e::Invite::invite),
            newtype<e::Profile>("profile", "Profile", &e::Profile::user),
            newtype<e::Members>("members", "Members", &e::Members::members),
            newtype<e::Inbox>("inbox", "Inbox", &e::Inbox::items),
            newtype<e::Saved>("saved", "Saved", &e::Saved::item),
            newtype<e::SavedItems>("saved_items", "SavedItems", &e::SavedItems::items),
            newtype<e::SentMessages>("sent_messages", "SentMessages", &e::SentMessages::messages),
            newtype<e::Threads>("threads", "Threads", &e::Threads::threads),
            newtype<e::SearchResults>("search_results", "SearchResults",
                                      &e::SearchResults::results),
            newtype<e::Pins>("pins", "Pins", &e::Pins::messages),
            newtype<e::Emoji>("emoji", "Emoji", &e::Emoji::emoji),
            newtype<e::Group>("group", "Group", &e::Group::group),
            unit<e::Done>("done", "Done")};
    }();
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_ADJACENT_ONCE(tamsel_proto::rpc::Response);

// The calls a view awaits for an answer: one request each, its reply checked for the expected
// kind, and what the reply carries put into the Store where the call says so. Nothing changes
// before the reply.
//
// Each method hands a copy of the handle to a coroutine of its own, so the call does not depend
// on the Client it was made on outliving it.

#include <algorithm>
#include <functional>

#include "inner.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_proto/debug.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
namespace op = rpc::op;
namespace response = rpc::response;
using tamsel_proto::Err;
using tamsel_proto::ids::BookmarkId;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::FileId;
using tamsel_proto::ids::GroupId;
using tamsel_proto::ids::MessageId;
using tamsel_proto::ids::UserId;

using Other = ClientError (*)(rpc::Response);
using None = std::monostate;

// Logs the reply in full under the given target, then stands in an Internal rpc error for it, so
// the caller of a method sees an ordinary failed call and the reply's real kind shows only in the
// log. It borrows the reply because it only prints it.
ClientError other_in(std::string_view target, const rpc::Response& reply) {
    log::warn(target, "unexpected response", {{"other", tamsel_proto::debug(reply)}});
    return ClientError::from_rpc(rpc::rpc_error::Internal{});
}

// Fits the Other function pointer, which carries no state, so each log target needs a function of
// its own. The target is all that differs between these functions; this one also serves the
// profile, emoji and group calls below.
ClientError pins_other(rpc::Response reply) {
    return other_in("tamsel_core::client::pins", reply);
}

// Same mapping as pins_other, with mismatched search replies logged under their own target.
ClientError search_other(rpc::Response reply) {
    return other_in("tamsel_core::client::search", reply);
}

using Reply = asio::awaitable<Outcome<rpc::Response>>;

// The client and the pending reply are taken by value because they must live in the coroutine's
// frame across the wait. K is named by the caller, the rest is deduced. The result type is
// whatever `take` returns for a mutable K, so `take` may move parts out of the reply but must
// return an owned value: the reply dies with this frame.
template <class K, class Take>
auto expect_reply(Client client, Reply pending, Other other, Take take)
    -> asio::awaitable<Outcome<std::invoke_result_t<Take&, const Client&, K&>>> {
    // An awaitable can be awaited once and only moved, hence the std::move.
    auto reply = co_await std::move(pending);
    // A failed request keeps its own error and ends here: neither `other` nor `take` runs, so the
    // Store stays as it was.
    if (!reply) co_return Err{std::move(reply.error())};
    // This points into `reply`, so the reply has to stay in place until `take` is done with it. It
    // is moved away only on the mismatch path, where the pointer is null.
    auto* kind = std::get_if<K>(&reply.value());
    if (!kind) co_return Err{other(std::move(reply.value()))};
    co_return take(client, *kind);
}

// One exchange expecting a reply of kind K; `take` makes the result from it. The request leaves
// at the call, so that the person's changes reach the server in the order they were made.
template <class K, class Take>
auto expect(const Client& client, rpc::Request request, Other other, Take take) {
    // This has to stay a plain function. An asio coroutine does not begin until it is awaited, so
    // with a co_await in here client.request would run only then, and two calls would go out in
    // the order they were awaited. As it stands the request call is an argument, evaluated before
    // expect_reply even exists.
    return expect_reply<K>(client, client.request(std::move(request)), other, std::move(take));
}

// Gives the payload to the caller and leaves the Store alone.
template <auto Member>
auto payload() {
    // `auto&` binds to the mutable reply held by expect_reply, so the member is moved and not
    // copied. The lambda's deduced return type is a value, never a reference into that reply:
    // payload<&response::Pins::messages>() gives a vector of messages that the caller owns.
    return [](const Client&, auto& kind) { return std::move(kind.*Member); };
}

// Only the transport of the answer is checked: an error still fails the call, while the content of
// a successful reply is dropped unread. `after` is held by value since it runs once the method
// that built it has returned.
asio::awaitable<Outcome<None>> any_reply_to(Client client, Reply pending,
                                            std::function<void(const Client&)> after) {
    auto reply = co_await std::move(pending);
    if (!reply) co_return Err{std::move(reply.error())};
    // An empty std::function throws when called, and empty is the default for calls with nothing
    // to do afterwards.
    if (after) after(client);
    co_return None{};
}

// One exchange in which a reply of any kind counts as success; `after` then runs.
asio::awaitable<Outcome<None>> any_reply(const Client& client, rpc::Request request,
                                         std::function<void(const Client&)> after = {}) {
    // Not a coroutine, for the same reason as `expect`: the request is made here and only the
    // waiting is left for later.
    return any_reply_to(client, client.request(std::move(request)), std::move(after));
}

// Used as the `take` of every call answered by a Profile. The Store gets a copy of the user first,
// and only then is the user moved out to the caller; the other order would store a moved-from
// user.
model::User apply_profile(const Client& client, response::Profile& reply) {
    {
        // The inner braces end the write lock before the emit. Client::emit runs the listeners on
        // this very thread, and one that reads the Store would otherwise wait for a lock its own
        // thread holds.
        auto s = client.inner()->store.write();
        s->apply_user_event(model::user_event::Profile{reply.user});
    }
    // Emitting also marks the cache dirty, so it has to follow the write. save_cache clears the
    // mark before it copies the Store; a mark set too early could be cleared by a save that copies
    // the old user, and nothing would then call for another.
    client.emit(Change::people());
    return std::move(reply.user);
}

// The item goes in as the Saved user event, by copy, because the caller still gets the reply's own
// item afterwards.
model::SavedItem apply_saved(const Client& client, response::Saved& reply) {
    client.apply_own(model::user_event::Saved{reply.item});
    return std::move(reply.item);
}

// No kind is checked here. The whole reply goes to client.joined, and what that returns, value or
// error, is the outcome of the call.
asio::awaitable<Outcome<model::ChannelState>> joined_by(Client client, Reply pending) {
    auto reply = co_await std::move(pending);
    if (!reply) co_return Err{std::move(reply.error())};
    co_return client.joined(std::move(reply.value()));
}

// Taking the client by reference is fine in a plain function: joined_by copies it into its own
// frame before this returns.
asio::awaitable<Outcome<model::ChannelState>> join_with(const Client& client,
                                                        rpc::Request request) {
    return joined_by(client, client.request(std::move(request)));
}

// Works together with Client::set_state, which stores the status before it notifies. A connection
// made before the status is read is seen by the read; one made after it reaches the listener
// registered above it.
asio::awaitable<void> wait_for_online(Client client) {
    // Registered before the status is read, so a connection made in between is not missed.
    auto listener = client.inner()->online.listen();
    if (client.status() == kConnected) co_return;
    // The status is not read again after waking. Returning means that a connection was announced,
    // not that it still stands when the caller resumes.
    co_await listener.wait();
}

}  // namespace

// Shared by the setters whose answer is the whole updated user, so each of them only has to build
// its request.
asio::awaitable<Outcome<model::User>> Client::profile_request(rpc::Request request) const {
    return expect<response::Profile>(*this, std::move(request), pins_other, apply_profile);
}

asio::awaitable<Outcome<model::User>> Client::set_status(std::string emoji, std::string text,
                                                         std::optional<std::int64_t> until) const {
    return profile_request(op::SetStatus{std::move(emoji), std::move(text), until});
}

asio::awaitable<Outcome<model::User>> Client::pause_notifications(
    std::optional<std::int64_t> until) const {
    return profile_request(op::PauseNotifications{until});
}

asio::awaitable<Outcome<model::User>> Client::set_dnd_schedule(
    std::optional<model::DndSchedule> schedule) const {
    return profile_request(op::SetDndSchedule{std::move(schedule)});
}

asio::awaitable<Outcome<model::User>> Client::set_time_zone(std::string time_zone) const {
    return profile_request(op::SetTimeZone{std::move(time_zone)});
}

// Bypasses profile_request only to have a mismatched reply logged under the actions target; the
// effect on the Store is the same.
asio::awaitable<Outcome<model::User>> Client::update_profile(
    std::optional<std::string> name, std::optional<std::string> status_text) const {
    return expect<response::Profile>(*this,
                                     op::UpdateProfile{std::move(name), std::move(status_text)},
                                     actions::unexpected, apply_profile);
}

asio::awaitable<Outcome<std::vector<model::Message>>> Client::list_pins(ChannelId channel) const {
    return expect<response::Pins>(*this, op::ListPins{channel}, pins_other,
                                  payload<&response::Pins::messages>());
}

// No `after` is given, so success changes nothing in the Store from here, and the caller learns
// only that the server answered without an error. The other two bookmark calls work alike.
asio::awaitable<Outcome<None>> Client::add_bookmark(ChannelId channel, std::string url,
                                                    std::string title) const {
    return any_reply(*this, op::AddBookmark{channel, std::move(url), std::move(title)});
}

asio::awaitable<Outcome<None>> Client::update_bookmark(ChannelId channel, BookmarkId id,
                                                       std::string url, std::string title) const {
    return any_reply(*this, op::UpdateBookmark{channel, id, std::move(url), std::move(title)});
}

asio::awaitable<Outcome<None>> Client::remove_bookmark(ChannelId channel, BookmarkId id) const {
    return any_reply(*this, op::RemoveBookmark{channel, id});
}

asio::awaitable<Outcome<model::CustomEmoji>> Client::add_emoji(std::string name,
                                                               FileId file) const {
    return expect<response::Emoji>(*this, op::AddEmoji{std::move(name), file}, pins_other,
                                   [](const Client& client, response::Emoji& reply) {
                                       {
                                           auto s = client.inner()->store.write();
                                           // Keyed by name, so an emoji added under a name already
                                           // held replaces the old entry. Name and emoji are
                                           // copied, which leaves the reply whole for the move
                                           // below.
                                           s->emoji.insert_or_assign(reply.emoji.name, reply.emoji);
                                       }
                                       client.emit(Change::emoji());
                                       return std::move(reply.emoji);
                                   });
}

// The optional id is only sent along. The Store entry is filed under the id in the reply, so the
// call works the same whether or not the caller had one.
asio::awaitable<Outcome<model::UserGroup>> Client::save_group(std::optional<GroupId> id,
                                                              std::string handle, std::string name,
                                                              std::string description,
                                                              std::vector<UserId> members) const {
    return expect<response::Group>(*this,
                                   op::SaveGroup{id, std::move(handle), std::move(name),
                                                 std::move(description), std::move(members)},
                                   pins_other, [](const Client& client, response::Group& reply) {
                                       {
                                           auto s = client.inner()->store.write();
                                           s->groups.insert_or_assign(reply.group.id, reply.group);
                                       }
                                       client.emit(Change::people());
                                       return std::move(reply.group);
                                   });
}

asio::awaitable<Outcome<None>> Client::delete_group(GroupId id) const {
    // The id is captured by value because the lambda runs after this method has returned. The
    // group leaves the Store only once the server has answered; on an error it stays.
    return any_reply(*this, op::DeleteGroup{id}, [id](const Client& client) {
        {
            auto s = client.inner()->store.write();
            s->groups.erase(id);
        }
        client.emit(Change::people());
    });
}

asio::awaitable<Outcome<None>> Client::remove_preview(ChannelId channel, MessageId message,
                                                      std::string url) const {
    return any_reply(*this, op::RemovePreview{channel, message, std::move(url)});
}

asio::awaitable<Outcome<std::vector<model::InboxItem>>> Client::list_inbox(
    bool done, std::optional<std::int64_t> before) const {
    return expect<response::Inbox>(
        *this, op::ListInbox{done, before, 50}, inbox::unexpected,
        [done](const Client& client, response::Inbox& reply) {
            // A list of done items goes to the caller alone and never touches the Store's inbox.
            if (!done) {
                // What the Store holds came from the user stream, which may be newer than the
                // list; only items it does not know are added.
                auto s = client.inner()->store.write();
                // With key A in the Store and A and B in the reply, A keeps the Store's version
                // and only B is added. The caller still receives both, with A as the server listed
                // it. Items are copied in, since the list itself is moved out below.
                for (const auto& item : reply.items) {
                    bool known =
                        std::any_of(s->inbox.begin(), s->inbox.end(),
                                    [&](const model::InboxItem& i) { return i.key == item.key; });
                    if (!known) s->upsert_inbox(item);
                }
            }
            return std::move(reply.items);
        });
}

asio::awaitable<Outcome<std::vector<model::SavedItem>>> Client::list_saved(bool done) const {
    return expect<response::SavedItems>(*this, op::ListSaved{done}, inbox::unexpected,
                                        payload<&response::SavedItems::items>());
}

asio::awaitable<Outcome<std::vector<model::ThreadSummary>>> Client::list_threads(
    std::optional<std::int64_t> before) const {
    return expect<response::Threads>(*this, op::ListThreads{before, 30}, inbox::unexpected,
                                     payload<&response::Threads::threads>());
}

asio::awaitable<Outcome<std::vector<model::Message>>> Client::list_sent(
    std::optional<std::int64_t> before) const {
    return expect<response::SentMessages>(*this, op::ListSent{before, 50}, inbox::unexpected,
                                          payload<&response::SentMessages::messages>());
}

// This call and set_reminder are both answered by a Saved reply, so both go through apply_saved
// and leave the Store with the item as the server returned it.
asio::awaitable<Outcome<model::SavedItem>> Client::save_for_later(
    ChannelId channel, MessageId message, std::optional<std::int64_t> remind_at) const {
    return expect<response::Saved>(*this, op::SaveMessage{channel, message, remind_at},
                                   inbox::unexpected, apply_saved);
}

asio::awaitable<Outcome<model::SavedItem>> Client::set_reminder(
    MessageId message, std::optional<std::int64_t> remind_at) const {
    return expect<response::Saved>(*this, op::SetReminder{message, remind_at}, inbox::unexpected,
                                   apply_saved);
}

// Offset and limit go out as given and the results are not kept, so paging, and joining the pages,
// is up to the caller.
asio::awaitable<Outcome<rpc::SearchResults>> Client::search(
    std::string query, rpc::SearchScope scope, rpc::SearchSort sort, std::uint32_t offset,
    std::uint16_t limit, std::int32_t utc_offset) const {
    return expect<response::SearchResults>(
        *this, op::Search{std::move(query), scope, sort, offset, limit, utc_offset}, search_other,
        payload<&response::SearchResults::results>());
}

// The channels listed are not added to the Store: being listed here does not make a channel one
// that the engine holds.
asio::awaitable<Outcome<std::vector<model::Channel>>> Client::browse_channels() const {
    return expect<response::Channels>(*this, op::ListChannels{}, actions::unexpected,
                                      payload<&response::Channels::channels>());
}

asio::awaitable<Outcome<std::vector<rpc::Member>>> Client::list_members(ChannelId channel) const {
    return expect<response::Members>(*this, op::ListMembers{channel}, actions::unexpected,
                                     payload<&response::Members::members>());
}

asio::awaitable<Outcome<model::ChannelState>> Client::join_channel(ChannelId channel) const {
    return join_with(*this, op::JoinChannel{channel});
}

asio::awaitable<Outcome<model::ChannelState>> Client::open_conversation(
    std::vector<UserId> users) const {
    return join_with(*this, op::OpenConversation{std::move(users)});
}

// Like joining and opening a conversation, this ends in client.joined, so a new channel takes the
// same path as one that existed before.
asio::awaitable<Outcome<model::ChannelState>> Client::create_channel(
    std::string name, std::string topic, bool is_private, std::vector<UserId> members) const {
    return join_with(*this, op::CreateChannel{std::move(name), std::move(topic), is_private,
                                              std::move(members)});
}

asio::awaitable<Outcome<None>> Client::add_members(ChannelId channel,
                                                   std::vector<UserId> users) const {
    return any_reply(*this, op::AddMembers{channel, std::move(users)});
}

asio::awaitable<Outcome<None>> Client::update_channel(ChannelId channel,
                                                      std::optional<std::string> name,
                                                      std::optional<std::string> topic) const {
    return any_reply(*this, op::UpdateChannel{channel, std::move(name), std::move(topic)});
}

asio::awaitable<Outcome<None>> Client::leave_channel(ChannelId channel) const {
    // The channel is purged only after a successful reply, so a failed leave keeps it and its
    // content. The lambda holds its own copy of the id, as the method's parameter is gone by then.
    return any_reply(*this, op::LeaveChannel{channel}, [channel](const Client& client) {
        {
            auto s = client.inner()->store.write();
            s->purge(channel);
        }
        client.emit(Change::channels());
    });
}

// The edited message goes to the caller only; this call does not replace the Store's copy.
asio::awaitable<Outcome<model::Message>> Client::edit_message(ChannelId channel, MessageId id,
                                                              std::string text) const {
    return expect<response::Sent>(*this, op::EditMessage{channel, id, std::move(text)},
                                  actions::unexpected, payload<&response::Sent::message>());
}

// Success does not remove the message from the Store here; the call reports only the server's
// answer.
asio::awaitable<Outcome<None>> Client::delete_message(ChannelId channel, MessageId id) const {
    return any_reply(*this, op::DeleteMessage{channel, id});
}

asio::awaitable<Outcome<rpc::Invite>> Client::create_invite(std::optional<std::string> email,
                                                            model::Role role, std::uint16_t days,
                                                            std::uint16_t max_uses) const {
    return expect<response::Invite>(*this, op::CreateInvite{std::move(email), role, days, max_uses},
                                    actions::unexpected, payload<&response::Invite::invite>());
}

// Completes without waiting when already connected. No time limit is set, so a caller that needs
// one has to race this against a timer.
asio::awaitable<void> Client::wait_online() const {
    return wait_for_online(*this);
}

}  // namespace tamsel_core::client

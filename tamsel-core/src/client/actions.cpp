// The user's actions on channels and messages: an optimistic change to the Store, the Changes
// that show it, and one request on a task of its own.

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../store/detail.hpp"
#include "inner.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace model = tamsel_proto::model;
namespace op = tamsel_proto::rpc::op;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

constexpr std::string_view kActions = "tamsel_core::client::actions";
constexpr std::string_view kInbox = "tamsel_core::client::inbox";
constexpr std::string_view kPins = "tamsel_core::client::pins";

void failed(const Client& client, const ClientError& error, std::string_view target,
            std::string_view failure, const Undo& undo) {
    log::warn(target, failure, {{"err", error.display()}});
    if (undo) undo(client);
}

asio::awaitable<void> run_action(Client client, SentRequest request, std::string_view target,
                                 std::string_view failure, Undo undo) {
    auto reply = co_await reply_to(client, std::move(request));
    if (!reply) failed(client, reply.error(), target, failure, undo);
}

// Empty, or Unicode white space only. Bytes that do not form a character count as text.
bool blank(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

std::optional<model::Pin> current_pin(const store::Store& s, const ChannelId& channel,
                                      const MessageId& message) {
    auto window = s.windows.find(channel);
    const auto* copy = store::detail::first_copy(
        window == s.windows.end() ? nullptr : &window->second, s.threads, message);
    return copy ? copy->pinned : std::nullopt;
}

void emit_pin(const Client& client, const ChannelId& channel, const MessageId& message) {
    client.emit(Change::channel(channel));
    client.emit(Change::thread(message));
    client.emit(Change::channels());
}

// Awaits the replies to the read marks sent ahead of an action's request, then the request's.
asio::awaitable<void> after_marks(Client client, std::vector<SentRequest> marks,
                                  SentRequest request, std::string_view target,
                                  std::string_view failure) {
    for (auto& mark : marks) {
        auto outcome = co_await reply_to(client, std::move(mark));
        if (!outcome) log::debug(target, "mark read failed", {{"err", outcome.error().display()}});
    }
    co_await run_action(client, std::move(request), target, failure, {});
}

// Where marking an inbox item done moves a read marker to.
struct ReadUpTo {
    ChannelId channel;
    std::optional<MessageId> thread_root;
    std::int64_t seq = 0;
};

}  // namespace

void spawn_action(const Client& client, tamsel_proto::rpc::Request request, std::string_view target,
                  std::string_view failure, Undo undo) {
    // Queued now, so that the person's actions reach the server in the order they were taken
    // (marking done and at once undoing it must not arrive the other way round).
    auto sent = send_request(client, std::move(request));
    // A stopped engine would never run the task; the request could only fail to connect.
    if (spawn(client, run_action(client, std::move(sent), target, failure, undo), failure)) return;
    failed(client, ClientError::not_connected(), target, failure, undo);
}

void spawn_after_marks(const Client& client, const std::vector<ChannelId>& channels,
                       tamsel_proto::rpc::Request request, std::string_view target,
                       std::string_view failure) {
    auto& inner = *client.inner();
    std::vector<SentRequest> marks;
    std::optional<SentRequest> sent;
    {
        // The flush queues the marks it takes under the same lock: none of them can fall between.
        std::lock_guard lock(inner.read_marks_mutex);
        for (const auto& channel : channels) {
            if (auto it = inner.read_marks.find(channel); it != inner.read_marks.end()) {
                marks.push_back(send_request(client, op::MarkRead{it->first, it->second}));
                inner.read_marks.erase(it);
            }
        }
        sent.emplace(send_request(client, std::move(request)));
    }
    spawn(client, after_marks(client, std::move(marks), std::move(*sent), target, failure),
          failure);
}

namespace {

struct NotifyChoice {
    model::NotifyLevel level = model::NotifyLevel::Everything;
    bool muted = false;
};

// Puts the choice into the Store at once, as one more change of the channel for the server to
// answer; the choice it replaced, none without the channel.
std::optional<NotifyChoice> put_notify(const Client& client, const ChannelId& channel,
                                       NotifyChoice choice) {
    NotifyChoice old;
    {
        auto s = client.inner()->store.write();
        auto* state = s->channels.find(channel);
        if (!state) return std::nullopt;
        old = {state->notify, state->muted};
        state->notify = choice.level;
        state->muted = choice.muted;
        ++s->notify_unanswered[channel];
    }
    client.emit(Change::channels());
    return old;
}

// The server answered one of the channel's changes; a failed one puts back the choice before it.
void notify_answered(const Client& client, const ChannelId& channel,
                     std::optional<NotifyChoice> failed) {
    {
        auto s = client.inner()->store.write();
        if (auto left = s->notify_unanswered.find(channel); left != s->notify_unanswered.end())
            if (--left->second == 0) s->notify_unanswered.erase(left);
        auto* state = failed ? s->channels.find(channel) : nullptr;
        if (!state) return;
        state->notify = failed->level;
        state->muted = failed->muted;
    }
    client.emit(Change::channels());
}

// `old`: the choice the Store held before this one was put in; none when it holds no channel.
asio::awaitable<Outcome<std::monostate>> change_notify_task(
    Client client, ChannelId channel, asio::awaitable<Outcome<tamsel_proto::rpc::Response>> pending,
    std::optional<NotifyChoice> old) {
    auto reply = co_await std::move(pending);
    if (!reply)
        log::warn(kPins, "changing notifications failed", {{"err", reply.error().display()}});
    if (old) notify_answered(client, channel, reply ? std::nullopt : old);
    if (reply) co_return std::monostate{};
    co_return tamsel_proto::Err{std::move(reply.error())};
}

asio::awaitable<void> discard(asio::awaitable<Outcome<std::monostate>> task) {
    co_await std::move(task);
}

}  // namespace

void Client::set_notify(const ChannelId& channel, model::NotifyLevel level, bool muted) const {
    const auto old = put_notify(*this, channel, {level, muted});
    if (!old) return;
    auto task =
        change_notify_task(*this, channel, request(op::SetNotify{channel, level, muted}), old);
    // A stopped engine would never run the task: the change could only fail.
    if (!spawn(*this, discard(std::move(task)), "changing notifications failed"))
        notify_answered(*this, channel, old);
}

asio::awaitable<Outcome<std::monostate>> Client::change_notify(ChannelId channel,
                                                               model::NotifyLevel level,
                                                               bool muted) const {
    // In the Store at once, as the person sees the choice taken before the server answers.
    const auto old = put_notify(*this, channel, {level, muted});
    // Sent now: choices clicked one after another reach the server in that order.
    return change_notify_task(*this, channel, request(op::SetNotify{channel, level, muted}), old);
}

void Client::pin(const ChannelId& channel, const MessageId& message, bool pin) const {
    tamsel_proto::ids::UserId me;
    std::optional<model::Pin> old;
    {
        auto s = inner_->store.read();
        if (!s->me) return;
        me = s->me->id;
        old = current_pin(*s, channel, message);
    }
    std::optional<model::Pin> now;
    if (pin) now = model::Pin{me, inner_->wall_ms()};
    {
        auto s = inner_->store.write();
        s->set_pin(channel, message, now);
    }
    emit_pin(*this, channel, message);
    spawn_action(*this, op::PinMessage{channel, message, pin}, kPins, "pinning failed",
                 [channel, message, old](const Client& c) {
                     {
                         auto s = c.inner()->store.write();
                         s->set_pin(channel, message, old);
                     }
                     emit_pin(c, channel, message);
                 });
}

void Client::toggle_reaction(const ChannelId& channel, const MessageId& message,
                             const std::string& emoji) const {
    tamsel_proto::ids::UserId me;
    bool add;
    {
        auto s = inner_->store.read();
        if (!s->me) return;
        me = s->me->id;
        add = !s->reacted(channel, message, emoji);
    }
    {
        auto s = inner_->store.write();
        s->react(channel, message, emoji, me, add);
    }
    emit(Change::channel(channel));
    emit(Change::thread(message));
    tamsel_proto::rpc::Request request =
        add ? tamsel_proto::rpc::Request(op::AddReaction{channel, message, emoji})
            : op::RemoveReaction{channel, message, emoji};
    spawn_action(*this, std::move(request), kActions, "reaction failed",
                 [channel, message, emoji, me, add](const Client& c) {
                     {
                         auto s = c.inner()->store.write();
                         s->react(channel, message, emoji, me, !add);
                     }
                     c.emit(Change::channel(channel));
                     c.emit(Change::thread(message));
                 });
}

void Client::save_draft(const ChannelId& channel, const std::optional<MessageId>& thread_root,
                        std::string text) const {
    auto key = model::Draft::key_for(channel, thread_root);
    const bool clear = blank(text);
    {
        auto s = inner_->store.write();
        auto stored = s->drafts.find(key);
        if (stored != s->drafts.end() && stored->second.text == text) return;
        if (stored == s->drafts.end() && clear) return;
        if (clear) {
            s->drafts.erase(stored);
        } else {
            s->drafts.insert_or_assign(
                key, model::Draft{key, channel, thread_root, text, inner_->wall_ms()});
        }
    }
    emit(Change::home());
    spawn_action(*this, op::SaveDraft{channel, thread_root, std::move(text)}, kInbox,
                 "saving the draft failed");
}

void Client::update_inbox(std::vector<std::string> keys, std::optional<bool> read,
                          std::optional<bool> done) const {
    if (keys.empty()) return;
    std::vector<ReadUpTo> reached;
    std::vector<ChannelId> unread_in;
    {
        auto s = inner_->store.write();
        for (auto& item : s->inbox) {
            if (std::find(keys.begin(), keys.end(), item.key) == keys.end()) continue;
            if (read && !*read) unread_in.push_back(item.channel);
            if (done) {
                item.done = *done;
                if (*done) {
                    item.read = true;
                    reached.push_back({item.channel, item.thread_root, item.message.seq});
                }
            }
            if (read) item.read = *read;
        }
    }
    emit(Change::home());
    for (const auto& r : reached) {
        if (r.thread_root) {
            mark_thread_read(r.channel, *r.thread_root, r.seq);
            continue;
        }
        bool behind;
        {
            auto s = inner_->store.read();
            const auto* state = s->channels.find(r.channel);
            behind = state && state->last_read_seq < r.seq;
        }
        if (behind) mark_read(r.channel, r.seq);
    }
    if (!unread_in.empty()) {
        // A server that reads inbox items along with their channel must hear the position
        // before the items' own state, else a mark still waiting, sent late, would read again
        // the items just put back as unread.
        spawn_after_marks(*this, unread_in, op::UpdateInbox{std::move(keys), read, done}, kInbox,
                          "updating the inbox failed");
        return;
    }
    spawn_action(*this, op::UpdateInbox{std::move(keys), read, done}, kInbox,
                 "updating the inbox failed");
}

void Client::complete_saved(const MessageId& message, bool done) const {
    {
        auto s = inner_->store.write();
        if (auto it = s->saved.find(message); it != s->saved.end()) it->second.done = done;
    }
    emit(Change::home());
    spawn_action(*this, op::CompleteSaved{message, done}, kInbox,
                 "completing a saved message failed");
}

void Client::unsave(const MessageId& message) const {
    {
        auto s = inner_->store.write();
        s->saved.erase(message);
    }
    emit(Change::home());
    spawn_action(*this, op::Unsave{message}, kInbox, "unsaving failed");
}

void Client::decline_call(const ChannelId& channel) const {
    {
        auto s = inner_->store.write();
        s->ring.reset();
    }
    emit(Change::calls());
    spawn_action(*this, op::DeclineCall{channel}, kActions, "declining the huddle failed");
}

void Client::apply_own(model::UserEvent event) const {
    Changes changes;
    user_changes(event, changes);
    {
        auto s = inner_->store.write();
        const auto before = Traces::of(*s);
        s->apply_user_event(std::move(event));
        before.vanished(*s, changes);
    }
    emit_all(*this, changes);
}

Outcome<model::ChannelState> Client::joined(tamsel_proto::rpc::Response reply) const {
    auto* channel = std::get_if<tamsel_proto::rpc::response::Channel>(&reply);
    if (!channel) return tamsel_proto::Err{actions::unexpected(std::move(reply))};
    {
        auto s = inner_->store.write();
        s->apply_user_event(model::user_event::ChannelJoined{channel->state});
    }
    emit(Change::channels());
    return std::move(channel->state);
}

}  // namespace tamsel_core::client

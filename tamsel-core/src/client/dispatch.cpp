// Everything the server pushes, routed to the Store, the waiting requests and the listeners.

#include "inner.hpp"
#include "tamsel_core/store/notice.hpp"

namespace tamsel_core::client {

namespace {

namespace model = tamsel_proto::model;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

std::optional<MessageId> thread_target(const store::EventOrFailure& event) {
    if (!event) return std::nullopt;
    return std::visit(
        [](const auto& e) -> std::optional<MessageId> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, model::event::MessageCreated> ||
                          std::is_same_v<E, model::event::MessageUpdated>) {
                return e.message.thread_root ? *e.message.thread_root : e.message.id;
            } else if constexpr (std::is_same_v<E, model::event::ReactionAdded> ||
                                 std::is_same_v<E, model::event::ReactionRemoved> ||
                                 std::is_same_v<E, model::event::Pinned> ||
                                 std::is_same_v<E, model::event::Unpinned>) {
                return e.message;
            } else {
                return std::nullopt;
            }
        },
        event.value());
}

bool home_kind(const store::UserEventOrFailure& event) {
    if (!event) return false;
    using namespace model::user_event;
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            return std::is_same_v<E, Inbox> || std::is_same_v<E, InboxRemoved> ||
                   std::is_same_v<E, Saved> || std::is_same_v<E, Unsaved> ||
                   std::is_same_v<E, DraftStored> || std::is_same_v<E, DraftCleared>;
        },
        event.value());
}

void channel_event(const Client& client, const ChannelId& channel,
                   const tamsel_proto::Envelope& envelope) {
    auto& inner = *client.inner();
    store::EventOrFailure event = envelope.decode_event();
    auto target = thread_target(event);
    std::optional<Notice> notice;
    if (event) {
        if (auto* created = std::get_if<model::event::MessageCreated>(&event.value())) {
            auto store = inner.store.read();
            notice =
                store::message_notice(*store, channel, envelope, created->message, inner.wall_ms());
        }
    }
    store::ApplyOutcome outcome;
    {
        auto store = inner.store.write();
        outcome = store->apply(channel, envelope.seq, std::move(event));
    }
    switch (outcome) {
        case store::ApplyOutcome::Applied:
            client.emit(Change::channel(channel));
            client.emit(Change::channels());
            if (target) client.emit(Change::thread(*target));
            break;
        case store::ApplyOutcome::NotApplied:
            client.emit(Change::channels());
            break;
        case store::ApplyOutcome::Gap:
            client.schedule_sync();
            break;
    }
    if (notice) deliver(client, *notice);
}

void user_event(const Client& client, const tamsel_proto::Envelope& envelope) {
    auto& inner = *client.inner();
    store::UserEventOrFailure event = envelope.decode_user_event();
    bool home = home_kind(event);
    std::optional<Notice> notice;
    if (event) {
        if (auto* inbox = std::get_if<model::user_event::Inbox>(&event.value())) {
            notice = store::reminder_notice(inbox->item, inner.wall_ms());
        }
    }
    store::ApplyOutcome outcome;
    {
        auto store = inner.store.write();
        outcome = store->apply_user(envelope.seq, std::move(event));
    }
    if (outcome == store::ApplyOutcome::Gap) {
        client.schedule_sync();
        return;
    }
    if (outcome == store::ApplyOutcome::NotApplied) return;
    client.emit(home ? Change::home() : Change::channels());
    if (notice) deliver(client, *notice);
}

}  // namespace

void apply_hello(const Client& client, tamsel_proto::model::Hello hello) {
    {
        auto store = client.inner()->store.write();
        store->apply_hello(std::move(hello));
    }
    client.emit(Change::channels());
    client.emit(Change::people());
}

void handle_frame(const Client& client, tamsel_proto::ServerFrame frame,
                  const std::shared_ptr<Pending>& pending, LastPong& last_pong) {
    namespace sf = tamsel_proto::server_frame;
    auto& inner = *client.inner();
    std::visit(
        [&](auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, sf::Hello>) {
                apply_hello(client, std::move(*f.hello));
            } else if constexpr (std::is_same_v<F, sf::Res>) {
                std::lock_guard lock(pending->mutex);
                auto it = pending->slots.find(f.id);
                if (it == pending->slots.end()) return;
                auto sender = std::move(it->second);
                pending->slots.erase(it);
                sender.send(std::move(*f.res));
            } else if constexpr (std::is_same_v<F, sf::Event>) {
                if (auto* channel =
                        std::get_if<tamsel_proto::stream::Channel>(&f.envelope.stream)) {
                    channel_event(client, channel->id, f.envelope);
                } else {
                    user_event(client, f.envelope);
                }
            } else if constexpr (std::is_same_v<F, sf::Ephemeral>) {
                std::optional<Change> change;
                {
                    auto store = inner.store.write();
                    change = store->apply_ephemeral(f.event, inner.steady_now());
                }
                if (change) client.emit(*change);
            } else if constexpr (std::is_same_v<F, sf::Pong>) {
                std::lock_guard lock(last_pong.mutex);
                last_pong.at = inner.steady_now();
            } else {
                client.schedule_sync();
            }
        },
        frame);
}

}  // namespace tamsel_core::client

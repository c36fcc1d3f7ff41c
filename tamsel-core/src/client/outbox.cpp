// The outbox: the user's messages show at once as pending, leave one at a time, go out again
// after transport failures and are then confirmed or marked failed.

#include <algorithm>
#include <unordered_set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cache.hpp"
#include "inner.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_proto/debug.hpp"

namespace tamsel_core::client {

namespace {

namespace asio = boost::asio;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::ClientMsgId;
using tamsel_proto::ids::MessageId;
using tamsel_proto::ids::UserId;

// Without a signed-in user the copy gets an author of its own, so that it does not show as the
// user's until the server's copy replaces it.
UserId author_in(const store::Store& s) {
    if (s.me) return s.me->id;
    return UserId(tamsel_proto::ids::mint_client_msg_id().bytes());
}

model::Message pending_copy(const ClientMsgId& id, const Outgoing& out, const UserId& author,
                            std::int64_t created_at) {
    model::Message m;
    m.id = MessageId(id.bytes());
    m.channel = out.channel;
    m.seq = store::kUnconfirmedSeq;
    m.author = author;
    m.text = out.text;
    m.created_at = created_at;
    m.thread_root = out.thread_root;
    m.client_msg_id = id;
    m.also_in_channel = out.also_in_channel;
    m.files = out.files;
    return m;
}

// Where the message shows: its channel's window, made when missing, or its open thread. A reply
// to a thread that is not open shows nowhere.
store::Entries* list_for(store::Store& s, const model::Message& copy) {
    if (!copy.thread_root) return &s.windows[copy.channel].entries;
    auto thread = s.threads.find(*copy.thread_root);
    return thread == s.threads.end() ? nullptr : &thread->second.replies;
}

const store::Entry* copy_in(const store::Entries& list, const ClientMsgId& id) {
    for (const auto& e : list)
        if (e.message().client_msg_id == id) return &e;
    return nullptr;
}

const model::Message* unconfirmed_copy(const store::Store& s, const ClientMsgId& id,
                                       const Outgoing& out) {
    auto pending = [&](const store::Entries& list) -> const model::Message* {
        const auto* e = copy_in(list, id);
        return e && !e->confirmed() ? &e->message() : nullptr;
    };
    if (auto w = s.windows.find(out.channel); w != s.windows.end())
        if (const auto* m = pending(w->second.entries)) return m;
    for (const auto& [root, thread] : s.threads)
        if (const auto* m = pending(thread.replies)) return m;
    return nullptr;
}

asio::awaitable<void> sleep_for(Duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
}

// The send arguments of the queued message, none when they are gone.
std::optional<rpc::op::SendMessage> request_for(Inner& inner, const ClientMsgId& id) {
    std::lock_guard lock(inner.outgoing_mutex);
    auto found = inner.outgoing.find(id);
    if (found == inner.outgoing.end()) return std::nullopt;
    const auto& out = found->second;
    rpc::op::SendMessage request;
    request.channel = out.channel;
    request.client_msg_id = id;
    request.text = out.text;
    request.thread_root = out.thread_root;
    request.also_in_channel = out.also_in_channel;
    request.files.reserve(out.files.size());
    for (const auto& f : out.files) request.files.push_back(f.id);
    return request;
}

void confirmed(const Client& client, const store::Queued& queued, model::Message message) {
    auto& inner = *client.inner();
    auto root = message.thread_root;
    {
        auto s = inner.store.write();
        s->outbox.pop_front();
        s->confirm(std::move(message));
    }
    {
        std::lock_guard lock(inner.outgoing_mutex);
        inner.outgoing.erase(queued.id);
    }
    client.emit(Change::channel(queued.channel));
    if (root) client.emit(Change::thread(*root));
    // The user's own message moves the channel's read position.
    client.emit(Change::channels());
}

// What the person reads beside "Not sent.": the server's message where it gave one.
std::string refusal_text(const ClientError& error) {
    if (error.kind == ClientError::Kind::Rpc && error.rpc) {
        const std::string* message = std::visit(
            [](const auto& e) -> const std::string* {
                if constexpr (requires { e.message; })
                    return &e.message;
                else
                    return nullptr;
            },
            *error.rpc);
        if (message && !message->empty()) return *message;
    }
    return error.display();
}

void refused(const Client& client, const store::Queued& queued, const ClientError& error) {
    auto& inner = *client.inner();
    log::warn(kTarget, "sending failed",
              {{"channel", queued.channel.to_string()},
               {"client_msg_id", queued.id.to_string()},
               {"err", error.display()}});
    {
        auto s = inner.store.write();
        s->outbox.pop_front();
        s->mark(queued.channel, queued.id, store::Delivery::Failed);
        s->refusals[queued.id] = refusal_text(error);
    }
    client.emit(Change::channel(queued.channel));
    // The message may be a reply in any open thread.
    std::vector<MessageId> roots;
    {
        auto s = inner.store.read();
        for (const auto& [root, thread] : s->threads) roots.push_back(root);
    }
    for (const auto& root : roots) client.emit(Change::thread(root));
}

bool passing(const ClientError& error) {
    return error.kind != ClientError::Kind::Rpc;
}

}  // namespace

ClientMsgId Client::send_inner(const ChannelId& channel, std::string text,
                               const std::optional<MessageId>& thread_root, bool also_in_channel,
                               std::vector<model::FileInfo> files) const {
    auto now = inner_->wall_ms();
    auto id = tamsel_proto::ids::mint_client_msg_id_at(now);
    UserId author;
    {
        auto s = inner_->store.read();
        author = author_in(*s);
    }
    Outgoing out{channel, thread_root, std::move(text), also_in_channel, std::move(files)};
    auto copy = pending_copy(id, out, author, now);
    // The arguments are kept before the queue names the message: the outbox drops a queued id
    // whose arguments it cannot find.
    {
        std::lock_guard lock(inner_->outgoing_mutex);
        inner_->outgoing.insert_or_assign(id, std::move(out));
    }
    {
        auto s = inner_->store.write();
        if (auto* list = list_for(*s, copy))
            list->push_back(store::Entry{std::move(copy), store::Delivery::Pending});
        s->outbox.push_back({channel, id});
    }
    // On disk before the caller goes on: a crash from here on loses nothing the user saw.
    save_outbox_now(*this);
    emit(thread_root ? Change::thread(*thread_root) : Change::channel(channel));
    on_runtime(*this, [](Inner& inner) { inner.outbox_wake.notify_one(); });
    return id;
}

void Client::retry(const ChannelId& channel, const ClientMsgId& id) const {
    {
        auto s = inner_->store.write();
        s->mark(channel, id, store::Delivery::Pending);
        s->outbox.push_back({channel, id});
    }
    save_outbox_now(*this);
    emit(Change::channel(channel));
    on_runtime(*this, [](Inner& inner) { inner.outbox_wake.notify_one(); });
}

asio::awaitable<void> run_outbox(Client client) {
    auto& inner = *client.inner();
    while (true) {
        std::optional<store::Queued> front;
        {
            auto s = inner.store.read();
            if (!s->outbox.empty()) front = s->outbox.front();
        }
        if (!front) {
            co_await inner.outbox_wake.wait();
            continue;
        }
        if (client.status() != kConnected) {
            auto online = inner.online.listen();
            if (client.status() != kConnected) co_await online.wait();
            continue;
        }
        auto request = request_for(inner, front->id);
        if (!request) {
            // Sent already under another queue entry, or never known.
            auto s = inner.store.write();
            s->outbox.pop_front();
            continue;
        }
        auto outcome = co_await client.request(std::move(*request));
        if (!outcome) {
            if (passing(outcome.error())) {
                // The same client id goes again, so a server that stored the first attempt
                // keeps one message.
                co_await sleep_for(inner.options.outbox_retry);
            } else {
                refused(client, *front, outcome.error());
            }
            continue;
        }
        if (auto* sent = std::get_if<rpc::response::Sent>(&outcome.value())) {
            confirmed(client, *front, std::move(sent->message));
            continue;
        }
        log::warn(kTarget, "unexpected response", {{"res", tamsel_proto::debug(outcome.value())}});
        refused(client, *front, ClientError::from_rpc(rpc::rpc_error::Internal{}));
    }
}

cache::Outbox outbox_for_cache(const Client& client) {
    auto& inner = *client.inner();
    std::vector<std::pair<ClientMsgId, Outgoing>> kept;
    {
        std::lock_guard lock(inner.outgoing_mutex);
        kept.assign(inner.outgoing.begin(), inner.outgoing.end());
    }
    // Client ids are time-ordered, so this is the order the messages were written in.
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    cache::Outbox saved;
    auto now = inner.wall_ms();
    auto s = inner.store.read();
    saved.queue.reserve(s->outbox.size());
    for (const auto& q : s->outbox) saved.queue.push_back({q.channel, q.id});
    saved.messages.reserve(kept.size());
    for (auto& [id, out] : kept) {
        const auto* copy = unconfirmed_copy(*s, id, out);
        saved.messages.push_back(cache::UnsentMessage{
            id, out.channel, out.thread_root, std::move(out.text), out.also_in_channel,
            std::move(out.files), copy ? copy->created_at : now});
    }
    return saved;
}

void restore_outbox(const Client& client, cache::Outbox outbox) {
    auto& inner = *client.inner();
    std::unordered_set<ClientMsgId> queued;
    for (const auto& q : outbox.queue) queued.insert(q.id);
    UserId author;
    {
        auto s = inner.store.read();
        author = author_in(*s);
    }
    std::vector<store::Entry> copies;
    copies.reserve(outbox.messages.size());
    {
        std::lock_guard lock(inner.outgoing_mutex);
        for (auto& m : outbox.messages) {
            Outgoing out{m.channel, m.thread_root, std::move(m.text), m.also_in_channel,
                         std::move(m.files)};
            // Kept but no longer queued means the server refused it.
            auto delivery = queued.count(m.id) ? store::Delivery::Pending : store::Delivery::Failed;
            copies.push_back({pending_copy(m.id, out, author, m.created_at), delivery});
            inner.outgoing.insert_or_assign(m.id, std::move(out));
        }
    }
    {
        auto s = inner.store.write();
        for (auto& copy : copies) {
            auto* list = list_for(*s, copy.message());
            // A copy already there, pending or confirmed, stays the only one.
            if (!list || copy_in(*list, *copy.message().client_msg_id)) continue;
            list->push_back(std::move(copy));
        }
        for (const auto& q : outbox.queue) s->outbox.push_back({q.channel, q.id});
    }
    if (!outbox.queue.empty()) inner.outbox_wake.notify_one();
}

void restore_kept_outbox(const Client& client) {
    auto& inner = *client.inner();
    if (!inner.cache_path) return;
    const auto& path = *inner.cache_path;
    auto kept = cache::load_kept_outbox(path);
    if (!kept) return;
    // A message the cache holds already keeps its one place in the queue.
    std::unordered_set<ClientMsgId> known;
    {
        std::lock_guard lock(inner.outgoing_mutex);
        for (const auto& [id, out] : inner.outgoing) known.insert(id);
    }
    std::erase_if(kept->messages, [&](const auto& m) { return known.count(m.id) > 0; });
    std::erase_if(kept->queue, [&](const auto& q) { return known.count(q.id) > 0; });
    std::vector<ClientMsgId> ids;
    for (const auto& m : kept->messages) ids.push_back(m.id);
    log::info(kTarget, "queueing messages kept from a sign-out", {{"count", ids.size()}});
    restore_outbox(client, std::move(*kept));
    save_outbox_now(client);
    // Only once the cache holds every one of them: else the file stays for the next start.
    std::unordered_set<ClientMsgId> saved;
    {
        std::lock_guard lock(inner.cache_mutex);
        for (const auto& m : inner.saved_outbox.messages) saved.insert(m.id);
    }
    if (std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return saved.count(id) > 0; }))
        cache::remove_kept_outbox(path);
}

}  // namespace tamsel_core::client

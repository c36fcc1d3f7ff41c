// Supervision and the live connection: one attempt after another, the authentication and its
// hello, then the reader, the writer and the pinger of one WebSocket.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "inner.hpp"
#include "tamsel_core/backoff.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_core/transport.hpp"
#include "tamsel_proto/client_frame.hpp"

namespace tamsel_core::client {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tamsel_proto::Err;

namespace {

using Ended = tamsel_proto::Result<std::monostate, std::string>;

asio::awaitable<void> sleep_for(Duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
}

Duration since(const Inner& inner, LastPong& last_pong) {
    std::lock_guard lock(last_pong.mutex);
    auto now = inner.steady_now();
    return now > last_pong.at ? now - last_pong.at : Duration::zero();
}

// When the connection's reader last had a binary message; both the reader and the watchdog
// run on the connection's strand.
struct Activity {
    std::chrono::steady_clock::time_point last_message = std::chrono::steady_clock::now();
};

// Completes only when no pong came for longer than the liveness limit. It looks once the
// reader has had no binary message for the watchdog interval: one timer, pushed forward to the
// interval after the last message whenever it finds that one came meanwhile.
asio::awaitable<void> watchdog(const Inner& inner, LastPong& last_pong, const Activity& activity) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto from = activity.last_message;
    while (true) {
        timer.expires_at(from + inner.options.watchdog_interval);
        co_await timer.async_wait(asio::use_awaitable);
        if (activity.last_message > from) {
            from = activity.last_message;
            continue;
        }
        if (since(inner, last_pong) > inner.options.liveness_limit) co_return;
        from = std::chrono::steady_clock::now();
    }
}

// The stop signals of a connection's writer and pinger; each task holds it while it runs, so a
// signal outlives the operation it may cancel.
struct Helpers {
    asio::cancellation_signal writer;
    asio::cancellation_signal pinger;
};

asio::awaitable<void> pinger(std::shared_ptr<Inner> inner, std::shared_ptr<LastPong> last_pong,
                             sync::FrameSender frames, std::shared_ptr<Helpers>) {
    std::uint32_t n = 0;
    while (true) {
        co_await sleep_for(inner->options.ping_interval);
        if (since(*inner, *last_pong) > inner->options.liveness_limit) co_return;
        ++n;
        auto bytes =
            tamsel_proto::encode(tamsel_proto::ClientFrame{tamsel_proto::client_frame::Ping{n}});
        if (!frames.push(std::move(bytes))) co_return;
    }
}

// A failed send ends the connection with its error, so that supervision reconnects.
struct WriterEnd {
    sync::NotifyOne failed;
    std::mutex mutex;
    std::string error;
};

asio::awaitable<void> writer(transport::WriteHalf half, sync::FrameReceiver frames,
                             std::shared_ptr<WriterEnd> end, std::shared_ptr<Helpers>) {
    while (auto bytes = co_await frames.next()) {
        if (auto error = co_await transport::send(half, std::move(*bytes))) {
            {
                std::lock_guard lock(end->mutex);
                end->error = error->text;
            }
            end->failed.notify_one();
            co_return;
        }
    }
}

// The frames read and not handled yet. While messages keep arriving, their frames are held
// and handled together: when the socket is about to wait for more, or once kMostHeld are held.
// The reader and the handling both run on the connection's strand.
struct Held {
    static constexpr std::size_t kMostHeld = 256;

    Held(Client c, std::shared_ptr<Pending> p, std::shared_ptr<LastPong> l)
        : client(std::move(c)), pending(std::move(p)), last_pong(std::move(l)) {}

    Client client;
    std::shared_ptr<Pending> pending;
    std::shared_ptr<LastPong> last_pong;
    std::vector<tamsel_proto::ServerFrame> frames;
    // What went wrong handling them, for the reader to end the connection with.
    std::exception_ptr failure;

    void handle() {
        if (frames.empty()) return;
        auto batch = std::move(frames);
        frames.clear();
        try {
            handle_frames(client, batch, pending, *last_pong);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
};

asio::awaitable<void> read_frames(Held& held, transport::ReadHalf& read, Activity& activity,
                                  std::optional<std::string>& result) {
    while (true) {
        auto message = co_await transport::next_binary(read);
        if (held.failure) std::rethrow_exception(held.failure);
        if (!message) {
            result = message.error().text;
            co_return;
        }
        if (!message.value()) co_return;
        activity.last_message = std::chrono::steady_clock::now();
        auto decoded = tamsel_proto::decode_server_frame(std::move(*message.value()));
        if (!decoded) {
            log::warn(kTarget, "undecodable frame", {{"err", decoded.error().text}});
            continue;
        }
        held.frames.push_back(std::move(decoded).value());
        if (held.frames.size() >= Held::kMostHeld) held.handle();
    }
}

// The connection's one reader: every binary message, decoded and dispatched in arrival order,
// until the stream ends. Gives the error text, or none for an orderly close. Whatever was read
// is handled before it returns, also when it is cancelled.
asio::awaitable<void> reader(Client client, transport::ReadHalf& read,
                             std::shared_ptr<Pending> pending, std::shared_ptr<LastPong> last_pong,
                             Activity& activity, std::optional<std::string>& result) {
    auto held = std::make_shared<Held>(std::move(client), std::move(pending), std::move(last_pong));
    auto strand = co_await asio::this_coro::executor;
    transport::on_wait(read, [strand, weak = std::weak_ptr<Held>(held)] {
        asio::post(strand, [weak] {
            if (auto h = weak.lock()) h->handle();
        });
    });
    try {
        co_await read_frames(*held, read, activity, result);
    } catch (...) {
        held->handle();
        throw;
    }
    held->handle();
    if (held->failure) std::rethrow_exception(held->failure);
}

void drain_link(Inner& inner) {
    std::lock_guard lock(inner.link_mutex);
    if (!inner.link) return;
    {
        std::lock_guard pending_lock(inner.link->pending->mutex);
        // Dropping the senders fails every request still waiting.
        inner.link->pending->slots.clear();
    }
    inner.link.reset();
}

tamsel_proto::ClientFrame auth_frame(const Inner& inner) {
    tamsel_proto::client_frame::Auth auth;
    auth.token.value = inner.token;
    auth.protocol = 1;
    {
        auto store = inner.store.read();
        if (!store->users.empty()) auth.people_version = store->people_version;
    }
    return auth;
}

// One connection on its socket's strand, where its waits race: the error text, or none for an
// orderly end.
asio::awaitable<std::optional<std::string>> session(Client client, transport::Socket socket,
                                                    std::uint32_t& attempt) {
    auto inner = client.inner();
    auto [read, write] = transport::split(std::move(socket));

    if (auto error = co_await transport::send(write, tamsel_proto::encode(auth_frame(*inner)))) {
        co_return error->text;
    }
    auto first = co_await (transport::next_binary(read) || sleep_for(inner->options.hello_timeout));
    if (first.index() == 1) co_return std::string("hello timed out");
    auto& got = std::get<0>(first);
    if (!got) co_return got.error().text;
    if (!got.value()) co_return std::string("signed out");
    auto frame = tamsel_proto::decode_server_frame(*got.value());
    if (!frame) co_return frame.error().text;
    auto* hello = std::get_if<tamsel_proto::server_frame::Hello>(&frame.value());
    if (!hello) co_return std::string("expected hello");
    attempt = 0;
    apply_hello(client, std::move(*hello->hello));

    auto [frames, queue] = sync::frame_queue();
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(inner->link_mutex);
        inner->link = Link{frames, pending};
    }
    auto writer_end = std::make_shared<WriterEnd>();
    auto last_pong = std::make_shared<LastPong>();
    last_pong->at = inner->steady_now();
    auto helpers = std::make_shared<Helpers>();
    auto strand = co_await asio::this_coro::executor;
    asio::co_spawn(strand, writer(std::move(write), std::move(queue), writer_end, helpers),
                   asio::bind_cancellation_slot(helpers->writer.slot(), asio::detached));
    asio::co_spawn(strand, pinger(inner, last_pong, frames, helpers),
                   asio::bind_cancellation_slot(helpers->pinger.slot(), asio::detached));
    client.set_state(kConnected);
    client.schedule_sync();

    // The reader, the watchdog and the two wake-ups run for the whole connection; the first to
    // end ends it, and the others are cancelled. Every branch that completed counts, not only
    // the first: of a writer failure and a lost heartbeat, the error is told.
    std::optional<std::string> read_result;
    Activity activity;
    auto [order, read_error, dog_error, reconnect_error, failed_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(strand, reader(client, read, pending, last_pong, activity, read_result),
                           asio::deferred),
            asio::co_spawn(strand, watchdog(*inner, *last_pong, activity), asio::deferred),
            asio::co_spawn(strand, inner->reconnect.wait(), asio::deferred),
            asio::co_spawn(strand, writer_end->failed.wait(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    std::optional<std::string> result;
    if (!failed_error) {
        std::lock_guard lock(writer_end->mutex);
        result = writer_end->error;
    } else if (!dog_error) {
        result = "heartbeat lost";
    } else if (order[0] == 0) {
        if (read_error) std::rethrow_exception(read_error);
        result = read_result;
    }
    helpers->pinger.emit(asio::cancellation_type::terminal);
    helpers->writer.emit(asio::cancellation_type::terminal);
    co_return result;
}

}  // namespace

asio::awaitable<Ended> run_connection(const Client& client, std::uint32_t& attempt) {
    auto inner = client.inner();
    auto opened = co_await transport::connect(transport::socket_url(inner->server), inner->options);
    if (!opened) co_return Err{opened.error().text};
    auto strand = opened.value().executor();
    auto error = co_await asio::co_spawn(
        strand, session(client, std::move(opened).value(), attempt), asio::use_awaitable);
    if (error && *error == "signed out") {
        // A closed socket alone may be a restarting server: only the account call's 401 signs out.
        auto base = inner->server;
        while (!base.empty() && base.back() == '/') base.pop_back();
        auto status =
            co_await transport::http_status(base + "/api/auth/me", inner->token, inner->options);
        if (!status || status.value() != 401) co_return Err{std::string("closed before hello")};
    }
    if (error) co_return Err{std::move(*error)};
    co_return std::monostate{};
}

asio::awaitable<void> supervise(Client client) {
    auto inner = client.inner();
    std::uint32_t attempt = 0;
    while (!inner->shutdown.load(std::memory_order_relaxed)) {
        store_status(client, kConnecting);
        auto ended = co_await run_connection(client, attempt);
        if (!ended) {
            if (ended.error() == "signed out") {
                store_status(client, kSignedOut);
                co_return;
            }
            log::debug(kTarget, "connection ended", {{"err", ended.error()}});
        }
        drain_link(*inner);
        store_status(client, kDisconnected);
        if (inner->shutdown.load(std::memory_order_relaxed)) co_return;
        auto delay = backoff_delay(inner->options.backoff, attempt, inner->options.random);
        if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
        co_await sleep_for(delay);
    }
}

}  // namespace tamsel_core::client

/*
 * Runs the development server: it fills a workspace, serves HTTP routes and WebSocket connections
 * over it, and acts on its own through two background threads. A connection is read on the thread
 * that runs it and written by a second one, with an outbound queue between them, so replies and
 * events from other threads share one path to the client. `ws.mutex` guards the workspace, while
 * `stop_mutex` guards shutdown and the delayed requests. The code here releases `stop_mutex`
 * before it takes `ws.mutex`. Command-line style texts for delays, failures and releases are
 * parsed here too.
 */
#include "tamsel_devserver/dev_server.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <thread>

#include "accounts.hpp"
#include "budget.hpp"
#include "encode.hpp"
#include "http_routes.hpp"
#include "huddles.hpp"
#include "log_target.hpp"
#include "media_link.hpp"
#include "rpc.hpp"
#include "seed.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "tamsel_testing/test_server.hpp"

namespace tamsel_devserver {

namespace {

using namespace std::chrono_literals;
using tamsel_testing::MsgpackValue;
using tamsel_testing::Peer;

// Values in one client frame; the largest frames the client sends hold a few thousand.
constexpr std::size_t kMaxValues = 200000;
// WebSocket close codes: 1003 for frames that cannot be read, 1008 for a missing or refused
// authentication.
constexpr std::uint16_t kUnsupported = 1003;
constexpr std::uint16_t kPolicy = 1008;

// Milliseconds since the Unix epoch, given to the workspace as its clock. Delays and chatter use
// the steady clock instead, so setting the system time does not shift them.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Null when the tag differs or the frame has no "d". The result points into `frame`, which must
// outlive it.
const MsgpackValue* content(const MsgpackValue& frame, std::string_view tag) {
    const MsgpackValue* t = frame.get("t");
    if (!t || t->kind != MsgpackValue::Kind::str || t->str != tag) return nullptr;
    return frame.get("d");
}

// Accepts a null map, so a failed lookup can be passed straight in. A negative number, another
// kind of value or anything above 4294967295 gives nothing.
std::optional<std::uint32_t> u32_field(const MsgpackValue* map, std::string_view key) {
    const MsgpackValue* v = map ? map->get(key) : nullptr;
    if (!v || v->kind != MsgpackValue::Kind::uint || v->uint > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v->uint);
}

// The budget is checked first because `read_msgpack` builds the whole tree. A frame whose
// outermost value is not a map counts as unreadable too.
std::optional<MsgpackValue> read_frame(const Bytes& bytes) {
    if (!within_budget(bytes, kMaxValues)) return std::nullopt;
    auto value = tamsel_testing::read_msgpack(bytes);
    if (!value || value->kind != MsgpackValue::Kind::map) return std::nullopt;
    return value;
}

constexpr std::string_view kFailureText = "The development server refused this on purpose.";

}  // namespace

// Reads `operation:milliseconds`. The operation must be a known one, and the delay may run from 0
// to 600000 ms, which is ten minutes.
std::optional<std::pair<std::string, std::chrono::milliseconds>> parse_delay(
    std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !is_operation(text.substr(0, colon)))
        return std::nullopt;
    const std::string_view ms = text.substr(colon + 1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), n);
    // `from_chars` stops at the first character that is not a digit, so the end is compared as
    // well: "15s" parses as 15 but is refused because the "s" is left over.
    if (ec != std::errc() || end != ms.data() + ms.size() || ms.empty() || n > 600'000)
        return std::nullopt;
    return std::pair{std::string(text.substr(0, colon)), std::chrono::milliseconds(n)};
}

// Reads `operation:kind` or `operation:kind:message`. The message starts after the second colon
// and may contain more of them: `invalid:a:b` after the operation gives the kind "invalid" and the
// message "a:b".
std::optional<std::pair<std::string, Failure>> parse_failure(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !is_operation(text.substr(0, colon)))
        return std::nullopt;
    std::string_view kind = text.substr(colon + 1);
    std::optional<std::string_view> message;
    if (const auto second = kind.find(':'); second != std::string_view::npos) {
        message = kind.substr(second + 1);
        kind = kind.substr(0, second);
    }
    const bool with_text = kind == "forbidden" || kind == "not_found" || kind == "invalid";
    const bool without = kind == "unauthenticated" || kind == "internal";
    // An unknown kind, a message on a kind that takes none, and an empty message are all refused.
    // A kind that takes a message but has none gets `kFailureText`.
    if ((!with_text && !without) || (without && message) || (message && message->empty()))
        return std::nullopt;
    Failure f{std::string(kind), with_text ? std::string(message.value_or(kFailureText)) : ""};
    return std::pair{std::string(text.substr(0, colon)), std::move(f)};
}

// Uses the same parser as the constructor of `Impl`, so a URL accepted here does not make that
// constructor throw.
bool is_media_url(std::string_view url) {
    return media::parse_endpoint(url).has_value();
}

// Reads `version:build:url`. The split stops at the second colon, so the colons inside the URL
// stay in it. None of the three parts may be empty, and the build must be a number to its last
// character.
std::optional<Release> parse_release(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos || second + 1 == text.size()) return std::nullopt;
    Release r;
    r.version = std::string(text.substr(0, first));
    const std::string_view build = text.substr(first + 1, second - first - 1);
    const auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), r.build);
    if (ec != std::errc() || end != build.data() + build.size() || build.empty())
        return std::nullopt;
    r.download_url = std::string(text.substr(second + 1));
    return r;
}

// Owns the workspace, the server and the threads behind `DevServer`. The constructor builds them
// in order of dependence and the destructor takes them down with the threads first.
struct DevServer::Impl {
    explicit Impl(const Config& config)
        : config(config), ws(&wall_ms), chatter_rng(config.seed ^ 0x5eedc4a77e5ULL) {
        if (config.empty) {
            ws.needs_setup = true;
        } else {
            seed(ws, config);
            seed_passwords(ws, config.password);
        }
        if (config.media) {
            auto at = media::parse_endpoint(config.media->url);
            // Thrown before either thread is started, so no running thread is left behind when
            // construction fails.
            if (!at)
                throw std::invalid_argument("the media server's URL is not ws://127.x.x.x:PORT");
            huddles.emplace(ws, std::move(*at), config.media->admin_key, config.huddle_bot);
        }
        tamsel_testing::TestServer::Options options;
        options.port = config.port;
        options.record = false;
        options.body_limit = config.max_upload;
        server.emplace(options);
        {
            // The base URL comes from the server, so it can be filled in only after the server
            // exists.
            std::lock_guard lock(ws.mutex);
            ws.base_url = server->base_url();
        }
        add_http_routes(*server, ws, config.release);
        add_account_routes(*server, ws, config.sso);
        server->set_fallback([this](Peer& peer) { run_connection(peer); });
        // Started last: both threads use the workspace, and the deferring one also uses `huddles`.
        housekeeping = std::thread([this] { keep_house(); });
        deferring = std::thread([this] { answer_deferred(); });
    }

    ~Impl() {
        {
            // Set under the mutex so that a thread that has just tested `stopping` and is about to
            // wait cannot miss the notification.
            std::lock_guard lock(stop_mutex);
            stopping = true;
        }
        stop_changed.notify_all();
        housekeeping.join();
        deferring.join();
        // The threads are joined first, as they still use the workspace and the huddles. The
        // server goes before `huddles` because its connections call into them.
        server.reset();
        huddles.reset();
    }

    // One WebSocket connection: authentication, the hello, then requests until it ends.
    void run_connection(Peer& peer) {
        // Shared with the session, which other threads may hold while they push events, so the
        // queue can outlive this function.
        auto out = std::make_shared<Outbound>();
        // The one thread that sends to this peer. It ends when the queue has no more items, a send
        // fails or a close is taken out. It borrows `peer` by reference, which holds because it is
        // joined before this function returns.
        std::thread writer([&peer, out] {
            while (auto item = out->next()) {
                if (const auto* bytes = std::get_if<Bytes>(&*item)) {
                    if (!peer.send_binary(*bytes)) break;
                } else {
                    peer.close(std::get<Outbound::Close>(*item).code);
                    break;
                }
            }
            // Marks the queue as stopped even when the writer gave up first, so that `serve` sees
            // it closing and returns.
            out->stop();
        });
        if (auto session = authenticate(peer, out)) {
            serve(peer, session);
            std::lock_guard lock(ws.mutex);
            ws.remove_session(*session);
        }
        // With the peer gone there is nothing left to send, and the stop releases the writer so
        // the join can finish. Otherwise the writer is left alone, so that a queued close code can
        // still go out.
        if (peer.wait_ended(0ms)) out->stop();
        writer.join();
    }

    // Waits up to ten seconds for the first frame, which must be an "auth" with a string token. On
    // success the returned session is already registered; on null the peer has ended or a close
    // has been queued.
    std::shared_ptr<Session> authenticate(Peer& peer, const std::shared_ptr<Outbound>& out) {
        const auto first = peer.next_frame(10s);
        if (!first) {
            // No frame means either a silent client or one that has left, and only the silent one
            // is sent a close.
            if (!peer.wait_ended(0ms)) {
                tamsel_core::log::warn(kTarget, "authentication timed out");
                out->close(kPolicy);
            }
            return nullptr;
        }
        const auto frame = read_frame(*first);
        const MsgpackValue* auth = frame ? content(*frame, "auth") : nullptr;
        const MsgpackValue* token = auth ? auth->get("token") : nullptr;
        if (!token || token->kind != MsgpackValue::Kind::str) {
            tamsel_core::log::warn(kTarget, "undecodable frame", {{"size", first->size()}});
            out->close(kUnsupported);
            return nullptr;
        }
        const MsgpackValue* people = auth->get("people_version");
        // Stays empty when the client sends no version or one that is not an unsigned number; the
        // hello then lists the people in full.
        std::optional<std::uint64_t> people_version;
        if (people && people->kind == MsgpackValue::Kind::uint) people_version = people->uint;

        // Taken after the wait for the first frame, so a slow client does not hold up the
        // workspace.
        std::lock_guard lock(ws.mutex);
        const auto user = ws.tokens.find(token->str);
        if (user == ws.tokens.end()) {
            tamsel_core::log::info(kTarget, "authentication refused");
            out->close(kPolicy);
            return nullptr;
        }
        auto session = std::make_shared<Session>();
        session->id = ++sessions;
        session->user = user->second;
        session->token = token->str;
        session->out = out;
        // Under the same lock as the registration, so that no event falls between the two.
        out->push(encode::frame("hello", encode::hello(ws, session->user, people_version)));
        // Registered after the hello is queued, so the hello comes before events pushed to this
        // session.
        ws.add_session(session);
        tamsel_core::log::info(
            kTarget, "connection authenticated",
            {{"user", ws.users.at(session->user).handle}, {"connection", session->id}});
        return session;
    }

    // The half-second limit is a poll: a close queued by another thread, or a writer that has
    // stopped, is noticed within that time even if the client sends nothing.
    void serve(Peer& peer, const std::shared_ptr<Session>& session) {
        for (;;) {
            const auto bytes = peer.next_frame(500ms);
            if (!bytes) {
                if (peer.wait_ended(0ms) || session->out->closing()) return;
                continue;
            }
            handle(session, *bytes);
            if (session->out->closing()) return;
        }
    }

    // The view points into `request`. A missing or non-string operation gives an empty name.
    static std::string_view op_of(const MsgpackValue& request) {
        const MsgpackValue* op = request.get("op");
        return op && op->kind == MsgpackValue::Kind::str ? std::string_view(op->str) : "";
    }

    // The `--fail` refusal of the request; none when the operation has none.
    std::optional<Bytes> failure(std::uint32_t id, const MsgpackValue& request) const {
        const auto f = config.failures.find(op_of(request));
        if (f == config.failures.end()) return std::nullopt;
        tamsel_core::log::info(kTarget, "request failed on purpose",
                               {{"op", op_of(request)}, {"code", f->second.code}});
        // `parse_failure` leaves the message empty for "unauthenticated" and "internal", and the
        // error then carries its code alone.
        const bool with_text = !f->second.message.empty();
        return encode::err(
            id, encode::rpc_error(
                    f->second.code,
                    with_text ? std::optional<std::string_view>(f->second.message) : std::nullopt));
    }

    // Holds the request back for its `--delay`, or answers it with its `--fail` refusal; false
    // when neither applies. A delayed request with a refusal is refused when it is due.
    bool fault(const std::shared_ptr<Session>& session, std::uint32_t id,
               const MsgpackValue& request) {
        if (const auto d = config.delays.find(op_of(request)); d != config.delays.end()) {
            {
                std::lock_guard lock(stop_mutex);
                // The request is copied because the frame it lies in is gone once `handle`
                // returns. `Deferred` holds the session weakly, so a waiting request does not keep
                // an ended connection's session alive.
                deferred.emplace(std::chrono::steady_clock::now() + d->second,
                                 Deferred{session, id, request});
            }
            // The new request may be due before the one `answer_deferred` is waiting for. The
            // housekeeping thread waits on the same condition, hence `notify_all`.
            stop_changed.notify_all();
            return true;
        }
        auto refused = failure(id, request);
        if (refused) session->out->push(std::move(*refused));
        return refused.has_value();
    }

    // Answers the delayed requests when they are due, unless their connection has ended.
    void answer_deferred() {
        std::unique_lock lock(stop_mutex);
        while (!stopping) {
            if (deferred.empty()) {
                // The waits here have no predicate. After a wakeup, spurious or not, the loop
                // tests `stopping` and the earliest entry again.
                stop_changed.wait(lock);
                continue;
            }
            // Copied, because the wait releases the mutex and the map may change. With delays of
            // 1000 ms and 200 ms queued together, the second is answered first.
            const auto due = deferred.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                stop_changed.wait_until(lock, due);
                continue;
            }
            // Moved out and erased before unlocking, so the answer does not depend on an entry in
            // a map that others change.
            Deferred item = std::move(deferred.begin()->second);
            deferred.erase(deferred.begin());
            // Answering may wait for the workspace or the media server; with the mutex held,
            // `fault` and the destructor would wait too.
            lock.unlock();
            if (const auto session = item.session.lock(); session && !session->out->closing()) {
                if (auto refused = failure(item.id, item.request)) {
                    session->out->push(std::move(*refused));
                } else {
                    respond(*session, item.id, item.request);
                }
            }
            lock.lock();
        }
    }

    // Answers a request, after the events it causes; `join_call` asks the media server, without
    // the workspace's lock.
    void respond(Session& session, std::uint32_t id, const MsgpackValue& request) {
        // Without a media server configured, "join_call" goes through `answer` like the other
        // operations.
        if (huddles && op_of(request) == "join_call") {
            session.out->push(huddles->answer_join(session, id, request));
            return;
        }
        std::lock_guard lock(ws.mutex);
        session.out->push(answer(ws, session, id, request));
    }

    // Sorts a frame by its tag. Once a request id has been read, an error can be sent back and the
    // connection stays open; without one the frame is refused and the connection closes.
    void handle(const std::shared_ptr<Session>& shared, const Bytes& bytes) {
        Session& session = *shared;
        const auto frame = read_frame(bytes);
        const MsgpackValue* tag = frame ? frame->get("t") : nullptr;
        if (!tag || tag->kind != MsgpackValue::Kind::str) return refuse(session, bytes.size());
        if (const MsgpackValue* req = content(*frame, "req")) {
            const auto id = u32_field(req, "id");
            if (!id) return refuse(session, bytes.size());
            const MsgpackValue* request = req->get("req");
            // A delayed or refused request is finished here. A delay does not block the
            // connection, so later requests can be answered before it.
            if (request && fault(shared, *id, *request)) return;
            if (!request) {
                tamsel_core::log::warn(kTarget, "undecodable request", {{"id", *id}});
                session.out->push(
                    encode::err(*id, encode::rpc_error("invalid", "undecodable request")));
                return;
            }
            respond(session, *id, *request);
        } else if (const MsgpackValue* ping = content(*frame, "ping")) {
            const auto n = u32_field(ping, "n");
            if (!n) return refuse(session, bytes.size());
            tamsel_testing::MsgpackBuilder b;
            b.map(1).str("n").uint(*n);
            session.out->push(encode::frame("pong", b.bytes()));
        } else if (const MsgpackValue* typing_frame = content(*frame, "typing")) {
            const MsgpackValue* channel = typing_frame->get("channel");
            // The length must be checked before the copy below, which writes as many bytes as the
            // client sent.
            if (!channel || channel->kind != MsgpackValue::Kind::bin || channel->bin.size() != 16)
                return refuse(session, bytes.size());
            Uuid id;
            std::copy(channel->bin.begin(), channel->bin.end(), id.begin());
            std::lock_guard lock(ws.mutex);
            typing(ws, session, id);
        } else if (tag->str == "auth") {
            tamsel_core::log::warn(kTarget, "unexpected frame", {{"tag", tag->str}});
        } else {
            refuse(session, bytes.size());
        }
    }

    // A frame without a request id that cannot be read: nothing to answer, so the connection
    // is closed as unsupported data.
    void refuse(Session& session, std::size_t size) {
        tamsel_core::log::warn(kTarget, "undecodable frame",
                               {{"size", size}, {"connection", session.id}});
        session.out->close(kUnsupported);
    }

    // Reminders that are due, and the chatter.
    void keep_house() {
        auto next_chatter = std::chrono::steady_clock::now() + config.chatter;
        std::unique_lock lock(stop_mutex);
        // Wakes every 250 ms, or at once on shutdown, so a reminder is noticed about a quarter of
        // a second late at most when the workspace is free.
        while (!stop_changed.wait_for(lock, 250ms, [&] { return stopping; })) {
            // `remind` and `chatter` take the workspace's lock, which must not happen while
            // `stop_mutex` keeps requests from being deferred.
            lock.unlock();
            remind();
            if (config.chatter.count() > 0 && std::chrono::steady_clock::now() >= next_chatter) {
                chatter();
                // Counted from now and not from the missed time, so a slow pass is not followed by
                // a burst of messages.
                next_chatter = std::chrono::steady_clock::now() + config.chatter;
            }
            lock.lock();
        }
    }

    void remind() {
        std::lock_guard lock(ws.mutex);
        const std::int64_t now = ws.now();
        for (auto& [user, p] : ws.personal) {
            for (auto& [message, item] : p.saved) {
                // Skips items already reminded, done, without a time or not yet due. A time equal
                // to `now` is due.
                if (item.reminded || item.done || !item.remind_at || *item.remind_at > now)
                    continue;
                const Message* m = ws.message(message);
                if (!m) continue;
                // Set before encoding, so the "saved" event shows it and the next pass does not
                // send the reminder again.
                item.reminded = true;
                tamsel_testing::MsgpackBuilder b;
                encode::saved_item(b, ws, item);
                ws.publish_user(user, "saved", encode::tagged("saved", b.bytes()));
                InboxItem reminder;
                // Built from the message id, so repeated reminders for one message share a key.
                reminder.key = "reminder:" + uuid_text(message);
                reminder.kind = InboxKind::reminder;
                reminder.channel = m->channel;
                reminder.thread_root = m->thread_root;
                reminder.message = message;
                reminder.count = 1;
                reminder.updated_at = now;
                ws.upsert_inbox(user, std::move(reminder));
            }
        }
    }

    // Posts a made-up message, from someone other than the first user, in an unarchived channel
    // that user belongs to. Does nothing when there are no users or no such channel.
    void chatter() {
        std::lock_guard lock(ws.mutex);
        if (ws.user_order.empty()) return;
        const Uuid first = ws.user_order.front();
        std::vector<Channel*> rooms;
        for (const auto& id : ws.channel_order) {
            Channel& ch = ws.channels.at(id);
            // A second member is required: with the first user alone, the search for an author
            // below would never end.
            if (ch.has_member(first) && ch.members.size() > 1 && !ch.archived) rooms.push_back(&ch);
        }
        if (rooms.empty()) return;
        Channel& ch = *rooms[chatter_rng.below(rooms.size())];
        Uuid author = first;
        // Draws again until someone else comes up. At most the first twelve members are
        // candidates; with distinct members, two or more in the channel leave at least one
        // possible author.
        while (author == first)
            author = ch.members[chatter_rng.below(std::min<std::size_t>(ch.members.size(), 12))];
        Message m;
        m.id = chatter_rng.uuid();
        m.channel = ch.id;
        m.author = author;
        m.text = chatter_line(chatter_rng);
        if (chatter_rng.chance(25)) m.text = "<@" + uuid_text(first) + "> " + m.text;
        if (!ch.timeline.empty() && chatter_rng.chance(20)) {
            const Uuid candidate = ch.timeline.back();
            // Replies to the latest message only if that is not a reply itself, so a thread root
            // is never inside another thread.
            if (!ws.messages.at(candidate).thread_root) m.thread_root = candidate;
        }
        ws.post(std::move(m));
    }

    // A constant copy, so connections and background threads read it without a lock.
    const Config config;
    Workspace ws;
    std::optional<Huddles> huddles;
    Seeded chatter_rng;
    // Gives each connection its number, starting at 1.
    std::atomic<std::uint64_t> sessions{0};
    std::optional<tamsel_testing::TestServer> server;
    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stopping = false;
    std::thread housekeeping;

    // A request waiting for its delay. The id is kept apart because the reply must carry it.
    struct Deferred {
        std::weak_ptr<Session> session;
        std::uint32_t id = 0;
        MsgpackValue request;
    };
    // Ordered by due time, so the first entry is the next to answer. Requests due at the same
    // instant keep their order of arrival.
    std::multimap<std::chrono::steady_clock::time_point, Deferred> deferred;  // by stop_mutex
    std::thread deferring;
};

// Returns with the workspace filled, the routes added and both threads running.
DevServer::DevServer(const Config& config) : impl_(std::make_unique<Impl>(config)) {}

// Defined here because destroying the `unique_ptr` needs the complete `Impl`.
DevServer::~DevServer() = default;

std::uint16_t DevServer::port() const {
    // Asks the server for its port instead of repeating the configured one.
    return impl_->server->port();
}

std::string DevServer::base_url() const {
    return impl_->server->base_url();
}

}  // namespace tamsel_devserver

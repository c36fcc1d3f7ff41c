/*
 * Speaks the Janus protocol over a WebSocket and turns it into blocking calls. A link owns one
 * connection, one session and one handle of the VideoRoom plugin, opened in that order, and runs
 * its socket on a thread of its own. A caller registers a transaction, posts the request to that
 * thread and sleeps until the answer with the same transaction is read, the connection fails or
 * the time is up. Refusals and failures reach the caller as `MediaError`. A failed link stays
 * failed, so its owner has to open another.
 */
#include "media_link.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace tamsel_devserver::media {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Limits the TCP connect, the WebSocket handshake and the wait for an answer one by one, so
// opening a link may take several times as long.
constexpr auto kAnswerWithin = 5s;
// The media server ends a session that has been quiet for a minute.
constexpr auto kKeepalive = 25s;
// 1 MiB. A longer message makes the read fail, and with it the whole link.
constexpr std::size_t kMaxMessage = 1 << 20;

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view url) {
    constexpr std::string_view kScheme = "ws://";
    if (!url.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    Endpoint e;
    e.url = std::string(url);
    if (slash != std::string_view::npos) {
        e.path = std::string(rest.substr(slash));
        rest = rest.substr(0, slash);
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    e.host = std::string(rest.substr(0, colon));
    const std::string_view port = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), e.port);
    if (ec != std::errc() || end != port.data() + port.size() || port.empty() || e.port == 0)
        return std::nullopt;
    boost::system::error_code bad;
    // Takes numeric IPv4 addresses, so a name such as "localhost" is refused as well. Just
    // loopback addresses pass, since the connection is not encrypted.
    const auto address = asio::ip::make_address_v4(e.host, bad);
    if (bad || !address.is_loopback()) return std::nullopt;
    return e;
}

// Two threads share this state. The socket, `buffer`, `keepalive` and `outbox` belong to the io
// thread once the connection stands, and other threads reach them through `asio::post`. `waiting`,
// `failed`, `why` and `next` are guarded by `mutex`. `io` is declared first so that it outlives
// the objects built on it.
struct Link::Impl {
    asio::io_context io;
    // Keeps `io.run()` from returning in moments when no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    websocket::stream<beast::tcp_stream> socket{io};
    beast::flat_buffer buffer;
    asio::steady_timer keepalive{io};
    std::deque<std::string> outbox;  // the io thread's
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable answered;
    // An entry without a value is a request still unanswered. `call` adds and removes entries, and
    // `take` fills them in.
    std::map<std::string, std::optional<json>> waiting;  // by transaction
    bool failed = false;
    std::string why;
    std::uint64_t next = 0;

    // 0 until `open` has created the session; `call` leaves the session id out of a request until
    // then.
    std::uint64_t session = 0;
    std::uint64_t handle = 0;

    ~Impl() {
        // Posted because the socket and the timer may be in use on the io thread. Once the guard
        // is released, `run` returns when the close and the pending read have ended, and the join
        // keeps the members alive until then.
        asio::post(io, [this] {
            keepalive.cancel();
            if (socket.is_open()) socket.async_close(websocket::close_code::normal, [](auto) {});
        });
        work.reset();
        if (thread.joinable()) thread.join();
    }

    // Connects and shakes hands; the io thread runs from here on.
    void connect(const Endpoint& at) {
        // Shared because both nested handlers need it and a promise can't be copied. It is set
        // once: by the connect when that fails, otherwise by the handshake.
        auto ready = std::make_shared<std::promise<beast::error_code>>();
        auto done = ready->get_future();
        const tcp::endpoint target(asio::ip::make_address_v4(at.host), at.port);
        beast::get_lowest_layer(socket).expires_after(kAnswerWithin);
        beast::get_lowest_layer(socket).async_connect(target, [=, this](beast::error_code ec) {
            if (ec) return ready->set_value(ec);
            // The stream's own deadline is switched off because the WebSocket layer has its
            // timeouts from here on. These cover the handshake and the close but not idle time, so
            // a quiet room doesn't end the connection.
            beast::get_lowest_layer(socket).expires_never();
            socket.set_option(websocket::stream_base::timeout{
                kAnswerWithin, websocket::stream_base::none(), false});
            socket.set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
                r.set(beast::http::field::sec_websocket_protocol, "janus-protocol");
            }));
            socket.read_message_max(kMaxMessage);
            socket.text(true);
            socket.async_handshake(at.host + ":" + std::to_string(at.port), at.path,
                                   [ready](beast::error_code ec) { ready->set_value(ec); });
        });
        thread = std::thread([this] { io.run(); });
        // Blocks the opening thread until the handshake has ended. On an error the exception
        // destroys this object, whose destructor joins the thread just started.
        if (const auto ec = done.get())
            throw MediaError("the media server at " + at.url +
                             " can't be reached: " + ec.message());
        asio::post(io, [this] {
            read();
            arm_keepalive();
        });
    }

    void read() {
        socket.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) return fail("the media server closed the connection: " + ec.message());
            take(beast::buffers_to_string(buffer.data()));
            // The next read appends to the buffer, so without this a message would arrive glued to
            // the one before it.
            buffer.consume(buffer.size());
            read();
        });
    }

    // An answer to a waiting request; events of the session are not needed.
    void take(const std::string& text) {
        // Parsed without exceptions: one thrown here would leave `io.run()` and end the process.
        // Text that isn't JSON gives a value that is no object and is dropped.
        const json message = json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        const auto tx = message.find("transaction");
        const auto kind = message.find("janus");
        if (tx == message.end() || !tx->is_string()) return;
        // An asynchronous request is answered twice under the same transaction, first by this
        // acknowledgement. Storing it would wake the caller without the result.
        if (kind != message.end() && *kind == "ack") return;
        {
            std::lock_guard lock(mutex);
            const auto w = waiting.find(tx->get<std::string>());
            // Drops an answer that comes after its caller gave up, and a second one for the same
            // transaction.
            if (w == waiting.end() || w->second) return;
            w->second = message;
        }
        answered.notify_all();
    }

    // Runs on the io thread. The first reason is kept, since a broken connection often fails both
    // a read and a write. Waking the waiting callers here spares them the rest of their time
    // limit.
    void fail(std::string reason) {
        {
            std::lock_guard lock(mutex);
            if (failed) return;
            failed = true;
            why = std::move(reason);
        }
        keepalive.cancel();
        answered.notify_all();
    }

    void arm_keepalive() {
        keepalive.expires_after(kKeepalive);
        keepalive.async_wait([this](beast::error_code ec) {
            if (ec) return;
            // The fixed transaction can't collide with a request, as those are named "t1", "t2"
            // and so on, so an answer to it is ignored in `take`.
            json beat{{"janus", "keepalive"}, {"session_id", session}, {"transaction", "beat"}};
            write(beat.dump());
            arm_keepalive();
        });
    }

    // On the io thread.
    void write(std::string text) {
        outbox.push_back(std::move(text));
        // A length of 1 means no write was running. Otherwise the handler of the running one goes
        // on with this text, because a WebSocket stream allows one write at a time.
        if (outbox.size() == 1) write_front();
    }

    void write_front() {
        // The text stays at the front until the write has ended, as the buffer merely points to
        // it. Appending to a deque doesn't move its elements.
        socket.async_write(asio::buffer(outbox.front()), [this](beast::error_code ec, std::size_t) {
            if (ec) return fail("writing to the media server failed: " + ec.message());
            outbox.pop_front();
            if (!outbox.empty()) write_front();
        });
    }

    // Sends a request of the session and waits for its answer (after the acknowledgement of
    // an asynchronous one).
    json call(json request) {
        std::string tx;
        {
            std::lock_guard lock(mutex);
            if (failed) throw MediaError(why);
            tx = std::string("t").append(std::to_string(++next));
            // Registered before the request is posted, so even an immediate answer finds its
            // entry.
            waiting.emplace(tx, std::nullopt);
        }
        request["transaction"] = tx;
        if (session != 0) request["session_id"] = session;
        asio::post(io, [this, text = request.dump()]() mutable { write(std::move(text)); });
        std::unique_lock lock(mutex);
        // All callers share one condition variable, so the predicate looks at this transaction
        // alone. An answer that arrived just before a failure is still returned.
        answered.wait_for(lock, kAnswerWithin, [&] { return failed || waiting.at(tx); });
        std::optional<json> answer = std::move(waiting.at(tx));
        waiting.erase(tx);
        if (!answer) throw MediaError(failed ? why : "the media server did not answer");
        lock.unlock();
        // An error at this level concerns the session or the handle. The plugin's own refusals
        // come inside an ordinary answer and are found by `plugin`.
        if (answer->value("janus", "") == "error") {
            const json& error = (*answer)["error"];
            throw MediaError("the media server refused: " + error.value("reason", "no reason"),
                             error.value("code", 0));
        }
        return std::move(*answer);
    }

    // Reads `data.id`, the form in which both "create" and "attach" answer. Throwing on a missing
    // id keeps `open` from going on with a 0.
    static std::uint64_t id_of(const json& answer) {
        const auto data = answer.find("data");
        if (data == answer.end() || !data->is_object() || !data->contains("id") ||
            !(*data)["id"].is_number_unsigned())
            throw MediaError("the media server gave no id");
        return (*data)["id"].get<std::uint64_t>();
    }

    // A request to the VideoRoom plugin: its answer, or its refusal as a MediaError.
    json plugin(json body) {
        const json answer = call({{"janus", "message"}, {"handle_id", handle}, {"body", body}});
        const auto data = answer.find("plugindata");
        if (data == answer.end() || !data->is_object() || !data->contains("data") ||
            !(*data)["data"].is_object())
            throw MediaError("the media server answered without the room's data");
        const json& result = (*data)["data"];
        if (result.contains("error_code"))
            throw MediaError(
                "the media room refused: " + result.value("error", "no reason"),
                result["error_code"].is_number_integer() ? result["error_code"].get<int>() : 0);
        return result;
    }
};

// The order is fixed: attaching needs the session id that "create" returns. If a step throws,
// `impl` closes the connection on its way out.
std::unique_ptr<Link> Link::open(const Endpoint& at) {
    auto impl = std::make_unique<Impl>();
    impl->connect(at);
    impl->session = Impl::id_of(impl->call({{"janus", "create"}}));
    impl->handle =
        Impl::id_of(impl->call({{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}}));
    return std::unique_ptr<Link>(new Link(std::move(impl)));
}

Link::Link(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Ends the session politely while the link works, which may block for as long as one answer may
// take. On a failed link the request couldn't be sent.
Link::~Link() {
    if (!broken()) {
        try {
            impl_->call({{"janus", "destroy"}});
        } catch (const MediaError&) {
            // The socket closes below all the same, which ends the session too.
        }
    }
}

bool Link::broken() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failed;
}

// The admin key is needed for making a room, while `secret` is what the later requests to destroy
// it, kick someone or admit a token must present. The room is not permanent, so it doesn't outlast
// a restart of the media server.
void Link::create_room(const RoomSettings& s) {
    impl_->plugin({{"request", "create"},
                   {"room", s.room},
                   {"admin_key", s.admin_key},
                   {"secret", s.secret},
                   {"description", s.description},
                   {"permanent", false},
                   {"is_private", true},
                   {"allowed", s.allowed},
                   {"publishers", 16},
                   {"audiocodec", "opus"},
                   {"videocodec", "vp8"},
                   {"notify_joining", true},
                   {"audiolevel_ext", true},
                   {"audiolevel_event", true},
                   {"audio_active_packets", 100},
                   {"audio_level_average", 25}});
}

void Link::destroy_room(const std::string& room, const std::string& secret) {
    impl_->plugin(
        {{"request", "destroy"}, {"room", room}, {"secret", secret}, {"permanent", false}});
}

bool Link::room_exists(const std::string& room) {
    const json answer = impl_->plugin({{"request", "exists"}, {"room", room}});
    return answer.value("exists", false);
}

// Entries without a text id are left out, and a missing display becomes an empty text. A refusal
// by the plugin throws, so an empty list isn't a sign of a failed request.
std::vector<Participant> Link::participants(const std::string& room) {
    const json answer = impl_->plugin({{"request", "listparticipants"}, {"room", room}});
    std::vector<Participant> list;
    const auto found = answer.find("participants");
    if (found == answer.end() || !found->is_array()) return list;
    for (const json& p : *found) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
        const auto display = p.find("display");
        list.push_back({p["id"].get<std::string>(), display != p.end() && display->is_string()
                                                        ? display->get<std::string>()
                                                        : std::string()});
    }
    return list;
}

void Link::kick(const std::string& room, const std::string& secret, const std::string& id) {
    impl_->plugin({{"request", "kick"}, {"room", room}, {"secret", secret}, {"id", id}});
}

// Adds to the tokens the room already accepts, so people admitted earlier keep theirs.
void Link::allow(const std::string& room, const std::string& secret, const std::string& token) {
    impl_->plugin({{"request", "allowed"},
                   {"room", room},
                   {"secret", secret},
                   {"action", "add"},
                   {"allowed", json::array({token})}});
}

// The join belongs to this link's handle, so the participant is present as long as the link is
// kept. No media is offered with the request.
void Link::join(const std::string& room, const std::string& id, const std::string& display,
                const std::string& token) {
    impl_->plugin({{"request", "join"},
                   {"ptype", "publisher"},
                   {"room", room},
                   {"id", id},
                   {"display", display},
                   {"token", token}});
}

// Names no room or person, since it applies to whoever joined through this link; `join` has to
// come first.
void Link::set_display(const std::string& display) {
    impl_->plugin({{"request", "configure"}, {"display", display}});
}

}  // namespace tamsel_devserver::media

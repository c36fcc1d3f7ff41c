/*
 * Speaks the Janus JSON protocol over a WebSocket, plain or TLS. Opening resolves the host,
 * connects, shakes hands, asks for a session and only then hands the connection to the caller.
 * After that one read loop takes in messages and matches them to waiting requests by transaction,
 * passing the rest on as events, while outgoing messages queue so that one is written at a time.
 * There are no locks: the state is kept consistent by running on one strand, and callers have to
 * make their calls there too. Pending reads and writes keep the session alive until it ends or is
 * closed.
 */
#include "janus_signal.hpp"

#include <charconv>
#include <chrono>
#include <deque>
#include <map>
#include <type_traits>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tamsel_media::room::janus {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// One deadline for the TCP connection, the TLS handshake and the WebSocket handshake together;
// name resolution comes before it starts.
constexpr auto kConnectWithin = 10s;
constexpr auto kAnswerWithin = 10s;
// The media server ends a session that has been quiet for a minute.
constexpr auto kKeepalive = 25s;
// 1,048,576 bytes; a longer message fails the read and so ends the session.
constexpr std::size_t kMaxMessage = 1 << 20;

bool is_loopback(const std::string& host) {
    if (host == "localhost") return true;
    error_code bad;
    const auto address = asio::ip::make_address(host, bad);
    return !bad && address.is_loopback();
}

// The two kinds of stream behind one interface.
class Wire {
  public:
    virtual ~Wire() = default;
    using Done = std::function<void(error_code)>;
    // The callbacks capture the wire by plain pointer. It stays valid because the session passes
    // callbacks that hold the session, which owns the wire.
    virtual void open(const tcp::resolver::results_type& found, const Address& at, Done done) = 0;
    virtual void read(beast::flat_buffer& buffer, Done done) = 0;
    // The text is not copied, so it must stay unchanged in place until done is called.
    virtual void write(const std::string& text, Done done) = 0;
    virtual void close(Done done) = 0;
    // Drops the socket without a closing handshake. A read still pending then finishes with an
    // error and lets go of the session.
    virtual void cut() = 0;
};

// Must run before the handshake, since the decorator changes the upgrade request; Janus expects
// its subprotocol to be named there.
void decorate(auto& ws) {
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
        r.set(beast::http::field::sec_websocket_protocol, "janus-protocol");
    }));
    ws.read_message_max(kMaxMessage);
    ws.text(true);
}

std::string host_header(const Address& at) {
    // Only an IPv6 address contains a colon, and it needs brackets to keep it apart from the port:
    // ::1 and 8188 become [::1]:8188.
    const bool v6 = at.host.find(':') != std::string::npos;
    return (v6 ? "[" + at.host + "]" : at.host) + ":" + std::to_string(at.port);
}

// A WebSocket over a plain TCP stream or over TLS on one.
template <class Next>
class StreamWire final : public Wire {
    static constexpr bool kSecure = !std::is_same_v<Next, beast::tcp_stream>;

  public:
    explicit StreamWire(asio::any_io_executor strand)
        : context_(kSecure ? make_context() : nullptr), ws_(make_stream(strand, context_.get())) {}

    void open(const tcp::resolver::results_type& found, const Address& at, Done done) override {
        if constexpr (kSecure) {
            // The server's name goes in the handshake; an address is never sent as one.
            error_code not_address;
            asio::ip::make_address(at.host, not_address);
            SSL* handle = ws_.next_layer().native_handle();
            if (not_address && !SSL_set_tlsext_host_name(handle, at.host.c_str()))
                return done(asio::error::invalid_argument);
            // Matches the certificate against the host, whether name or address. It has to be set
            // before the TLS handshake, which is when it is called.
            ws_.next_layer().set_verify_callback(ssl::host_name_verification(at.host));
        }
        auto& tcp = beast::get_lowest_layer(ws_);
        tcp.expires_after(kConnectWithin);
        tcp.async_connect(found, [this, at, done](error_code ec, const tcp::endpoint&) {
            if (ec) return done(ec);
            if constexpr (kSecure) {
                ws_.next_layer().async_handshake(ssl::stream_base::client,
                                                 [this, at, done](error_code ec) {
                                                     if (ec) return done(ec);
                                                     handshake(at, done);
                                                 });
            } else {
                handshake(at, done);
            }
        });
    }
    void read(beast::flat_buffer& buffer, Done done) override {
        ws_.async_read(buffer, [done](error_code ec, std::size_t) { done(ec); });
    }
    void write(const std::string& text, Done done) override {
        ws_.async_write(asio::buffer(text), [done](error_code ec, std::size_t) { done(ec); });
    }
    void close(Done done) override { ws_.async_close(websocket::close_code::normal, done); }
    void cut() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    static std::shared_ptr<ssl::context> make_context() {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        error_code ignored;
        // An error here is not reported; without any root certificates the peer check below makes
        // the handshake fail.
        context->set_default_verify_paths(ignored);
        context->set_verify_mode(ssl::verify_peer);
        return context;
    }
    static websocket::stream<Next> make_stream(asio::any_io_executor strand,
                                               ssl::context* context) {
        if constexpr (kSecure)
            return websocket::stream<Next>(strand, *context);
        else
            return websocket::stream<Next>(strand);
    }

    void handshake(const Address& at, Done done) {
        decorate(ws_);
        ws_.async_handshake(host_header(at), at.path, [this, done](error_code ec) {
            // Lifts the connect deadline, which would otherwise cut a working connection ten
            // seconds after it began. From here the read may wait as long as it likes; silence is
            // noticed by the timers of the requests.
            beast::get_lowest_layer(ws_).expires_never();
            done(ec);
        });
    }

    std::shared_ptr<ssl::context> context_;  // TLS only
    websocket::stream<Next> ws_;
};

// One connection and the Janus session on it. It must be owned by a shared_ptr, as its callbacks
// are made from shared_from_this. Once ended_ is set, nothing more is sent and new requests fail.
class Session final : public Signal {
  public:
    Session(asio::any_io_executor strand, Address address, Handlers handlers)
        : strand_(strand),
          address_(std::move(address)),
          handlers_(std::move(handlers)),
          resolver_(strand),
          keepalive_(strand) {
        if (address_.secure)
            wire_ = std::make_unique<StreamWire<beast::ssl_stream<beast::tcp_stream>>>(strand);
        else
            wire_ = std::make_unique<StreamWire<beast::tcp_stream>>(strand);
    }

    // Each step starts in the callback of the one before, and the first failure goes to done and
    // stops the chain.
    void start(std::function<void(Result<std::shared_ptr<Signal>>)> done) {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        resolver_.async_resolve(
            address_.host, std::to_string(address_.port),
            [self, done](error_code ec, const tcp::resolver::results_type& found) {
                if (ec) return done(failure("the media server can't be reached: " + ec.message()));
                self->wire_->open(found, self->address_, [self, done](error_code ec) {
                    if (ec)
                        return done(failure("the media server can't be reached: " + ec.message()));
                    // The read loop has to run before the first request, because it is what
                    // delivers the answer.
                    self->read();
                    self->request(json{{"janus", "create"}}, [self, done](Result<json> answer) {
                        if (!answer) return done(failure(answer.error()));
                        // A missing field reads as null, which the object test below turns away.
                        const json& data = (*answer)["data"];
                        if (!data.is_object() || !data.contains("id") ||
                            !data["id"].is_number_unsigned())
                            return done(failure("the media server gave no session"));
                        // Stored before the keepalive is armed and before the caller gets the
                        // session, so the messages that follow carry the id. The create request
                        // itself goes without one, as it is still 0.
                        self->session_ = data["id"].get<std::uint64_t>();
                        self->arm_keepalive();
                        done(std::shared_ptr<Signal>(self));
                    });
                });
            });
    }

    // The answer is called once: with the reply, a refusal, a timeout or the reason the session
    // ended. It is not called from inside this function, even when the session is already over.
    void request(json message, Answer answer) override {
        if (ended_) return post_answer(std::move(answer), failure("not connected"));
        const std::string tx = "t" + std::to_string(++next_);
        message["transaction"] = tx;
        if (session_ != 0) message["session_id"] = session_;
        auto timer = std::make_shared<asio::steady_timer>(strand_, kAnswerWithin);
        // Registered before the message is written, so a reply always finds its entry.
        waiting_.emplace(tx, Waiting{std::move(answer), timer});
        // Weak, so that a waiting timer doesn't keep an abandoned session alive for ten seconds.
        std::weak_ptr<Signal> weak = weak_from_this();
        timer->async_wait([weak, tx](error_code ec) {
            if (ec) return;
            auto self = std::static_pointer_cast<Session>(weak.lock());
            if (!self) return;
            auto found = self->waiting_.find(tx);
            // Cancelling comes too late for a timer that has already fired with its handler
            // queued; the missing entry shows that the request was answered meanwhile.
            if (found == self->waiting_.end()) return;
            // Taken out of the map before the call, since the answer may make a new request and
            // change the map. A reply that comes after this matches no entry and goes to the event
            // handler.
            auto answer = std::move(found->second.answer);
            self->waiting_.erase(found);
            answer(failure("the media server did not answer"));
        });
        write(message.dump());
    }

    void send(json message) override {
        if (ended_) return;
        // Shares the counter with request but has another prefix, as in t1, n2, t3. No entry waits
        // under such a name, so a reply to it goes to the event handler.
        message["transaction"] = "n" + std::to_string(++next_);
        if (session_ != 0) message["session_id"] = session_;
        write(message.dump());
    }

    void close() override {
        if (ended_) return;
        // Cleared first, so the caller gets no more events and no closed call once it has asked to
        // close.
        handlers_ = {};
        if (session_ != 0) send(json{{"janus", "destroy"}});
        // The destroy message may still be queued. With a write in flight, its completion shuts
        // the connection down after the queue is empty; with nothing queued it happens at once.
        closing_ = true;
        if (outbox_.empty()) shut();
    }

    std::uint64_t session() const override { return session_; }

  private:
    struct Waiting {
        Answer answer;
        std::shared_ptr<asio::steady_timer> timer;
    };

    void post_answer(Answer answer, Result<json> result) {
        asio::post(strand_, [answer = std::move(answer), result = std::move(result)]() mutable {
            answer(std::move(result));
        });
    }

    // Only one read is in flight at a time; the next starts after the message has been handled.
    void read() {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        wire_->read(buffer_, [self](error_code ec) {
            if (ec) {
                return self->end(ec == websocket::error::closed
                                     ? "the media server closed the connection"
                                     : "the connection to the media server broke: " + ec.message());
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            // The buffer has to be emptied, or the next message would be appended to this one.
            self->buffer_.consume(self->buffer_.size());
            self->take(text);
            // Handling a message can end the session, by a timeout notice or through a callback
            // that closes it.
            if (!self->ended_) self->read();
        });
    }

    void take(const std::string& text) {
        json message = json::parse(text, nullptr, false);
        // A message that is not JSON, or not an object, is nothing this session can act on.
        if (!message.is_object() || !message.contains("janus") || !message["janus"].is_string())
            return;
        const std::string kind = message["janus"].get<std::string>();
        // An ack only says that the request was received. The real answer follows under the same
        // transaction, so the entry and its timer stay.
        if (kind == "ack") return;
        if (message.contains("transaction") && message["transaction"].is_string()) {
            auto found = waiting_.find(message["transaction"].get<std::string>());
            if (found != waiting_.end()) {
                auto answer = std::move(found->second.answer);
                found->second.timer->cancel();
                // Erased before the answer runs, for it may call back into the session and change
                // the map.
                waiting_.erase(found);
                if (kind == "error") {
                    const json& error = message["error"];
                    std::string reason =
                        error.is_object() && error.contains("reason") && error["reason"].is_string()
                            ? error["reason"].get<std::string>()
                            : "no reason";
                    return answer(failure("the media server refused: " + reason));
                }
                return answer(std::move(message));
            }
        }
        // Janus sends this when it has dropped the session, so the connection is of no more use.
        if (kind == "timeout") return end("the media session timed out");
        if (handlers_.event) handlers_.event(message);
    }

    // The first reason wins; later calls, such as from the read that the cut breaks off, return at
    // once. Setting ended_ before the callbacks makes requests made from them fail with a posted
    // answer.
    void end(std::string reason) {
        if (ended_) return;
        ended_ = true;
        keepalive_.cancel();
        wire_->cut();
        // Moved to a local map so that the loop doesn't walk a container the answers can reach.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& [tx, w] : waiting) {
            w.timer->cancel();
            w.answer(failure(reason));
        }
        // Taken out before the handlers are cleared and called last, when each waiting request has
        // had its answer. After close() it is empty and nobody is told.
        auto closed = std::move(handlers_.closed);
        handlers_ = {};
        if (closed) closed(std::move(reason));
    }

    // Rearms itself after each message. At 25 seconds two of them, at 25 and 50, fall within the
    // server's minute, so one delayed message doesn't lose the session.
    void arm_keepalive() {
        keepalive_.expires_after(kKeepalive);
        std::weak_ptr<Signal> weak = weak_from_this();
        keepalive_.async_wait([weak](error_code ec) {
            auto self = std::static_pointer_cast<Session>(weak.lock());
            if (ec || !self || self->ended_) return;
            self->send(json{{"janus", "keepalive"}});
            self->arm_keepalive();
        });
    }

    void write(std::string text) {
        outbox_.push_back(std::move(text));
        // A WebSocket stream allows one write at a time. A size of 1 means the queue was idle;
        // otherwise the write in flight carries on with the queue when it finishes.
        if (outbox_.size() == 1) write_front();
    }

    void write_front() {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        // The front stays in the queue while it is written, because the wire borrows its text.
        // Appending to a deque doesn't move the elements already there.
        wire_->write(outbox_.front(), [self](error_code ec) {
            if (ec) return self->end("writing to the media server failed: " + ec.message());
            self->outbox_.pop_front();
            if (!self->outbox_.empty()) return self->write_front();
            if (self->closing_) self->shut();
        });
    }

    // The end the caller asked for: requests still waiting are answered with "closed", but the
    // closed handler is not called.
    void shut() {
        if (ended_) return;
        ended_ = true;
        keepalive_.cancel();
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& [tx, w] : waiting) {
            w.timer->cancel();
            w.answer(failure("closed"));
        }
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        // The socket is cut after the closing handshake, whether that succeeded or not.
        wire_->close([self](error_code) { self->wire_->cut(); });
    }

    asio::any_io_executor strand_;
    Address address_;
    Handlers handlers_;
    tcp::resolver resolver_;
    std::unique_ptr<Wire> wire_;
    beast::flat_buffer buffer_;
    asio::steady_timer keepalive_;
    std::deque<std::string> outbox_;
    std::map<std::string, Waiting> waiting_;
    // Counts requests and one-way messages together, so no transaction name comes up twice in a
    // session.
    std::uint64_t next_ = 0;
    // 0 until the server has given an id; while it is 0, messages go out without one.
    std::uint64_t session_ = 0;
    bool ended_ = false;
    bool closing_ = false;
};

}  // namespace

Result<Address> parse_address(const std::string& url) {
    Address a;
    std::string_view rest = url;
    if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("wss://")) {
        a.secure = true;
        rest.remove_prefix(6);
    } else {
        return failure("unsupported media address");
    }
    // The path is cut off first, so colons in it can't be taken for the port's. It keeps its
    // slash; without one, the default of Address stands.
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
        a.path = std::string(rest.substr(slash));
        rest = rest.substr(0, slash);
    }
    std::string_view port;
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return failure("bad media address");
        a.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        // After the bracket only a port or nothing may follow, so [::1]x is refused.
        if (rest.starts_with(":"))
            port = rest.substr(1);
        else if (!rest.empty())
            return failure("bad media address");
    } else {
        const auto colon = rest.rfind(':');
        a.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    }
    if (a.host.empty()) return failure("bad media address");
    a.port = a.secure ? 443 : 80;
    // The second test catches an address that ends in a bare colon: its port is empty, the number
    // fails to parse, and it is refused rather than given the default.
    if (!port.empty() || rest.ends_with(":")) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
        // The digits must use up the whole text, so 80x fails, as does port 0.
        if (ec != std::errc() || end != port.data() + port.size() || a.port == 0)
            return failure("bad media address");
    }
    a.loopback = is_loopback(a.host);
    return a;
}

void Signal::open(asio::any_io_executor strand, Address address, Handlers handlers,
                  std::function<void(Result<std::shared_ptr<Signal>>)> done) {
    // Only built here, not started: the work is posted to the strand, so this may be called from
    // another thread and done is not run before it returns.
    auto session = std::make_shared<Session>(strand, std::move(address), std::move(handlers));
    asio::post(strand,
               [session, done = std::move(done)]() mutable { session->start(std::move(done)); });
}

}  // namespace tamsel_media::room::janus

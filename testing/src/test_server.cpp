#include "tamsel_testing/test_server.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "tamsel_testing/test_pki.hpp"
#include "test_server_session.hpp"

namespace tamsel_testing {

namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using namespace detail;

namespace {

// The four-iterator form of equal also compares lengths, so a mere prefix doesn't match. The casts
// matter because tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

struct Route {
    std::string method;
    std::string path;
    std::function<HttpAnswer(const HttpRequest&)> handler;
    // Last, with a default, so that route() can leave it out and get an exact match.
    bool prefix = false;
};

// A script's thread and whether the script has returned, so that finished threads are joined
// while the server runs instead of piling up.
struct ScriptThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

// Returns the first match only; a header that was sent twice has its later values in headers.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

// The fields declared after the mutex are read and written with it held. The options are const, so
// the io thread reads them without locking.
struct TestServer::Impl final : SessionHost {
    explicit Impl(const Options& options) : options(options), tls(options.tls), acceptor(io) {}

    const Options options;
    const Tls tls;
    asio::io_context io;
    // Keeps the server's thread running until every script has ended: a script may still send
    // after the last connection closed, and its send waits for this thread.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::optional<ssl::context> tls_context;
    tcp::acceptor acceptor;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Script> scripts;
    Script fallback = [](Peer&) {};
    bool silent = false;
    bool held = false;
    bool stopping = false;
    std::vector<Route> routes;
    std::vector<HttpRequest> requests;
    std::vector<std::shared_ptr<Record>> records;
    std::vector<std::string> names;
    std::size_t open = 0;
    std::vector<ScriptThread> script_threads;

    // The socket is listening before the thread starts, so once the constructor returns a client
    // can connect and port() has its answer.
    void start() {
        if (tls != Tls::none) {
            const TestPki& pki = test_pki();
            const CertifiedKey& key = tls == Tls::trusted     ? pki.localhost
                                      : tls == Tls::untrusted ? pki.untrusted
                                                              : pki.wrong_host;
            tls_context.emplace(ssl::context::tls_server);
            tls_context->use_certificate_chain(asio::buffer(key.certificate_pem));
            tls_context->use_private_key(asio::buffer(key.private_key_pem), ssl::context::pem);
        }
        // With port 0 the system picks a free one, which port() reads back from the acceptor.
        const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), options.port);
        acceptor.open(local.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(local);
        acceptor.listen();
        asio::co_spawn(io, accept_all(this), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    // Scripts are joined while the io thread still runs, because a send in progress waits for that
    // thread. Only then is the work guard dropped and the context stopped.
    void stop() {
        // Posted so that the acceptor is closed on the thread that is accepting with it.
        asio::post(io, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
        });
        // The first pass sets stopping, after which open_websocket adds no more threads, so a
        // later pass finds the list empty and leaves. The joins happen without the mutex, since a
        // script thread needs it to get past the hold and may call the server's own methods.
        for (;;) {
            std::vector<ScriptThread> running;
            {
                std::lock_guard lock(mutex);
                stopping = true;
                for (auto& r : records) r->end();
                changed.notify_all();
                running.swap(script_threads);
            }
            if (running.empty()) break;
            for (auto& t : running) t.thread.join();
        }
        work.reset();
        io.stop();
        thread.join();
    }

    void note(HttpRequest r) override {
        if (!options.record) return;
        {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(r));
        }
        changed.notify_all();
    }

    // An exact route beats a prefix route. Among exact routes the one added last wins, as the
    // first loop doesn't stop at a match, so a test can replace an answer by adding the route
    // again.
    HttpAnswer answer(const HttpRequest& r) override {
        std::function<HttpAnswer(const HttpRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            for (const auto& route : routes) {
                if (!route.prefix && route.method == r.method && route.path == r.path)
                    handler = route.handler;
            }
            const bool exact = static_cast<bool>(handler);
            std::size_t longest = 0;
            for (const auto& route : routes) {
                if (exact) break;
                if (!route.prefix || route.method != r.method) continue;
                // The longest matching prefix wins: for "/a/b/c", the prefixes "/a" and "/a/b"
                // have lengths 2 and 4, so the second is chosen in whichever order they were
                // added. With equal lengths, >= lets the later one win.
                if (r.path.starts_with(route.path) && route.path.size() >= longest) {
                    longest = route.path.size();
                    handler = route.handler;
                }
            }
        }
        if (!handler) return HttpAnswer{404, "not found", "text/plain"};
        // Called on a copy and without the mutex, so a handler may use the server's methods. It
        // runs on the io thread, so while it blocks no connection is served.
        return handler(r);
    }

    // Joins the threads of scripts that have returned; called with the mutex held.
    void reap_scripts() {
        // Running scripts move to the front and finished ones to the back. The flag is set after
        // the script has returned, so these joins are short even with the mutex held.
        auto finished = std::partition(script_threads.begin(), script_threads.end(),
                                       [](const ScriptThread& t) { return !t.done->load(); });
        for (auto it = finished; it != script_threads.end(); ++it) it->thread.join();
        script_threads.erase(finished, script_threads.end());
    }

    // The record's index and the choice of script are settled under one lock, so connection 0 gets
    // the first queued script, connection 1 the second, and so on in the order the WebSockets
    // open.
    void open_websocket(std::shared_ptr<Link> link, std::shared_ptr<Record> record) override {
        std::lock_guard lock(mutex);
        reap_scripts();
        record->keep_all = options.record;
        const std::size_t index = records.size();
        records.push_back(record);
        // The record is kept, but no thread is started that stop() could miss.
        if (stopping) {
            record->end();
            return;
        }
        Script script = fallback;
        if (!scripts.empty()) {
            script = std::move(scripts.front());
            scripts.pop_front();
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The new thread first needs the mutex, which is held here until the function returns, so
        // its entry is in script_threads before the script can run.
        std::thread thread([this, peer = Peer(link, record, index), script, done]() mutable {
            {
                std::unique_lock lock(mutex);
                // Stopping also ends the hold; otherwise stop() would wait forever to join a held
                // script.
                changed.wait(lock, [&] { return !held || stopping; });
            }
            // An exception that left the thread function would end the whole process, so a
            // std::exception becomes a test failure instead.
            try {
                script(peer);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "test server script threw: " << e.what();
            }
            done->store(true);
        });
        script_threads.push_back({std::move(thread), std::move(done)});
        changed.notify_all();
    }

    void note_server_name(std::string name) override {
        std::lock_guard lock(mutex);
        names.push_back(std::move(name));
    }

    std::size_t body_limit() const override { return options.body_limit; }
    std::size_t message_limit() const override { return options.message_limit; }

    // Reads and drops the input without ever answering. The read is what notices that the client
    // has gone, which ends the coroutine and lowers the open count.
    static asio::awaitable<void> hold_silently(tcp::socket socket) {
        std::array<char, 4096> sink;
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kAwait);
            if (ec) co_return;
        }
    }

    // Counts the connection as open while it lives.
    struct OpenGuard {
        // The destructor does the counting down, so every way out of serve() is covered, including
        // an exception.
        Impl* self;
        ~OpenGuard() {
            {
                std::lock_guard lock(self->mutex);
                --self->open;
            }
            self->changed.notify_all();
        }
    };

    static asio::awaitable<void> serve(Impl* self, tcp::socket socket) {
        // Read once per connection, so set_silent affects only connections accepted later. The
        // check comes before TLS, so a silent server doesn't answer the handshake either.
        bool silent;
        {
            std::lock_guard lock(self->mutex);
            silent = self->silent;
            ++self->open;
        }
        self->changed.notify_all();
        OpenGuard guard{self};
        if (silent) co_return co_await hold_silently(std::move(socket));
        beast::tcp_stream tcp(std::move(socket));
        if (!self->tls_context) co_return co_await serve_plain(self, std::move(tcp));
        co_await serve_tls(self, std::move(tcp), *self->tls_context);
    }

    static asio::awaitable<void> accept_all(Impl* self) {
        for (;;) {
            // Each connection gets a strand, and its coroutine is started on that same executor.
            // Closing the acceptor in stop() makes the pending accept fail, which ends the loop.
            auto [ec, socket] =
                co_await self->acceptor.async_accept(asio::make_strand(self->io), kAwait);
            if (ec) co_return;
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(self, std::move(socket)), asio::detached);
        }
    }

    // The condition is called with the mutex held, so it must read fields directly and not call
    // methods that lock. It is checked again only when changed is notified or the time is up.
    template <class Done>
    bool wait_until(std::chrono::milliseconds timeout, Done done) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
};

TestServer::TestServer(Tls tls) : TestServer(Options{.tls = tls}) {}

TestServer::TestServer(const Options& options) : impl_(std::make_unique<Impl>(options)) {
    impl_->start();
}

// Blocks until every script has returned, so a script that never returns hangs the test here.
TestServer::~TestServer() {
    impl_->stop();
}

std::uint16_t TestServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

std::string TestServer::base_url(std::string_view host) const {
    std::string url = impl_->tls == Tls::none ? "http://" : "https://";
    url += host;
    url += ':';
    url += std::to_string(port());
    return url;
}

std::string TestServer::ws_url(std::string_view host) const {
    std::string url = impl_->tls == Tls::none ? "ws://" : "wss://";
    url += host;
    url += ':';
    url += std::to_string(port());
    url += "/ws";
    return url;
}

// Each queued script serves one WebSocket. With two queued and three connections, the third gets
// the fallback.
void TestServer::on_connection(Script script) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.push_back(std::move(script));
}

// The script is copied when a WebSocket opens, so those already open keep the one they have.
void TestServer::set_fallback(Script script) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(script);
}

// Holds back only scripts that haven't begun; one already running goes on. Releasing wakes all the
// held threads together.
void TestServer::hold_scripts(bool held) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held = held;
    }
    impl_->changed.notify_all();
}

void TestServer::set_silent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

// Wraps the fixed answer in a handler that returns a fresh copy for each request.
void TestServer::route(std::string method, std::string path, HttpAnswer answer) {
    route(std::move(method), std::move(path),
          [answer = std::move(answer)](const HttpRequest&) { return answer; });
}

void TestServer::route(std::string method, std::string path,
                       std::function<HttpAnswer(const HttpRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void TestServer::route_prefix(std::string method, std::string prefix,
                              std::function<HttpAnswer(const HttpRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({std::move(method), std::move(prefix), std::move(handler), true});
}

std::vector<HttpRequest> TestServer::http_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Counts accepted connections that are still alive, plain HTTP and silent ones included, whereas
// connections() counts every WebSocket ever opened.
std::size_t TestServer::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

bool TestServer::wait_for_open_connections(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
    // Needs the exact count, so a test can wait for connections to go down to 0 as well as up.
    return impl_->wait_until(timeout, [&] { return impl_->open == count; });
}

std::size_t TestServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

bool TestServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    // Records are never removed, so once this holds it stays true.
    return impl_->wait_until(timeout, [&] { return impl_->records.size() >= count; });
}

std::vector<Bytes> TestServer::frames(std::size_t connection) const {
    std::shared_ptr<Record> record;
    {
        std::lock_guard lock(impl_->mutex);
        if (connection >= impl_->records.size()) return {};
        // The shared pointer keeps the record alive after the server's mutex is released, so the
        // copy below locks only the record. An unknown index gives an empty list.
        record = impl_->records[connection];
    }
    std::lock_guard lock(record->mutex);
    return record->all;
}

bool TestServer::wait_for_frames(std::size_t connection, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    // One deadline covers both waits: with a timeout of 500 ms and a connection that opens after
    // 300 ms, 200 ms are left for the frames.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!impl_->wait_until(timeout, [&] { return impl_->records.size() > connection; }))
        return false;
    std::shared_ptr<Record> record;
    {
        std::lock_guard lock(impl_->mutex);
        // The index is still valid after locking again, because the list of records only grows.
        record = impl_->records[connection];
    }
    std::unique_lock lock(record->mutex);
    return record->changed.wait_until(lock, deadline, [&] { return record->all.size() >= count; });
}

std::vector<std::string> TestServer::server_names() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->names;
}

Peer::Peer(std::shared_ptr<detail::Link> link, std::shared_ptr<detail::Record> record,
           std::size_t index)
    : link_(std::move(link)), record_(std::move(record)), index_(index) {}

// Frames still queued when the connection ends are handed out first. An empty result means the
// time ran out or the connection ended; wait_ended tells which.
std::optional<Bytes> Peer::next_frame(std::chrono::milliseconds timeout) {
    std::unique_lock lock(record_->mutex);
    record_->changed.wait_for(lock, timeout,
                              [&] { return !record_->unread.empty() || record_->ended; });
    if (record_->unread.empty()) return std::nullopt;
    Bytes bytes = std::move(record_->unread.front());
    record_->unread.pop_front();
    return bytes;
}

// Text has a queue of its own, so the order between text and binary messages can't be seen from
// these two methods.
std::optional<std::string> Peer::next_text(std::chrono::milliseconds timeout) {
    std::unique_lock lock(record_->mutex);
    record_->changed.wait_for(lock, timeout,
                              [&] { return !record_->unread_text.empty() || record_->ended; });
    if (record_->unread_text.empty()) return std::nullopt;
    std::string text = std::move(record_->unread_text.front());
    record_->unread_text.pop_front();
    return text;
}

// The flag tells the link whether the message is text. The bytes are copied for it, so the
// caller's buffer isn't shared with the link.
bool Peer::send_binary(std::span<const std::uint8_t> bytes) {
    return link_->send(Bytes(bytes.begin(), bytes.end()), false);
}

bool Peer::send_binaries(std::span<const Bytes> messages) {
    return link_->send_all(std::vector<Bytes>(messages.begin(), messages.end()));
}

bool Peer::send_text(std::string_view text) {
    return link_->send(Bytes(text.begin(), text.end()), true);
}

bool Peer::send_ping() {
    return link_->ping();
}
bool Peer::send_pong() {
    return link_->pong();
}
bool Peer::close() {
    return link_->close(std::nullopt);
}
bool Peer::close(std::uint16_t code) {
    return link_->close(code);
}
void Peer::reset() {
    link_->reset();
}

void Peer::pause(std::chrono::milliseconds how_long) {
    // Only the calling thread sleeps; when that is a script, the io thread goes on reading and
    // serving.
    std::this_thread::sleep_for(how_long);
}

// Returns true at once if the connection has already ended, and false if the time runs out first.
bool Peer::wait_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, timeout, [&] { return record_->ended; });
}

}  // namespace tamsel_testing

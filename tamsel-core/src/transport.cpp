// The WebSocket's opening and its halves, and what the WebSocket and the HTTP client share.
// The streams themselves are in transport/: one file for each kind of stream.

#include "tamsel_core/transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/url/parse.hpp>

#include "staying_executor.hpp"
#include "tamsel_core/sync.hpp"
#include "transport/parts.hpp"

namespace tamsel_core::transport {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using parts::error_code;
using parts::Target;
using parts::tcp;
using std::chrono::steady_clock;
using tamsel_proto::Err;
using tamsel_proto::Result;

namespace parts {

Error error_of(const error_code& ec) {
    return Error{ec.message()};
}

Error timed_out() {
    return error_of(boost::beast::error::timeout);
}

Result<Target, Error> target_of(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return Err{error_of(parsed.error())};
    Target t;
    switch (parsed->scheme_id()) {
        case boost::urls::scheme::ws:
        case boost::urls::scheme::http:
            t.tls = false;
            break;
        case boost::urls::scheme::wss:
        case boost::urls::scheme::https:
            t.tls = true;
            break;
        default:
            return Err{Error{"unsupported URL scheme"}};
    }
    t.host = parsed->host_address();
    if (t.host.empty()) return Err{Error{"URL has no host"}};
    t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
    t.host_header = std::string(parsed->encoded_host_and_port());
    t.path = std::string(parsed->encoded_target());
    if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
    return t;
}

namespace {

bool is_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// A name lookup cannot be interrupted, and Asio's own resolver thread is joined when its
// runtime shuts down, which would make the shutdown wait for the lookup. So each lookup runs on
// a detached thread of its own; the deadline is kept by waiting for the outcome in a reply slot,
// and a lookup left behind finishes on its own and hands its outcome to nobody.
asio::awaitable<Resolved> resolve(const Target& t, steady_clock::time_point deadline) {
    auto [sender, receiver] = sync::reply_slot<Resolved>();
    try {
        std::thread([sender = std::move(sender), host = t.host, port = t.port]() mutable {
            asio::io_context own;
            tcp::resolver resolver(own);
            error_code ec;
            auto found = resolver.resolve(host, port, ec);
            if (ec) {
                sender.send(Err{error_of(ec)});
            } else {
                sender.send(std::move(found));
            }
        }).detach();
    } catch (const std::system_error& e) {
        co_return Err{Error{e.what()}};
    }
    auto outcome = co_await receiver.wait_for(deadline - steady_clock::now());
    if (!outcome) co_return Err{timed_out()};
    co_return std::move(outcome).value();
}

namespace {

Result<std::shared_ptr<ssl::context>, Error> make_tls_context(const std::string& extra_ca_pem) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return Err{error_of(ec)};
    if (!extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
        if (ec) return Err{error_of(ec)};
    }
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

}  // namespace

Result<std::shared_ptr<ssl::context>, Error> tls_context(const std::string& extra_ca_pem) {
    // A failure is not kept: a trust store that could not be read may be readable later.
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<ssl::context>> made;
    const std::lock_guard lock(guard);
    if (auto found = made.find(extra_ca_pem); found != made.end()) return found->second;
    auto context = make_tls_context(extra_ca_pem);
    if (context) made.emplace(extra_ca_pem, context.value());
    return context;
}

Result<bool, Error> expect_host(SSL* ssl, const std::string& host) {
    if (is_address(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
            return Err{Error{"invalid host address"}};
        return true;
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
        return Err{Error{"invalid host name"}};
    return true;
}

Error tls_error(const error_code& ec, SSL* ssl) {
    Error e = error_of(ec);
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
        e.text += " (";
        e.text += X509_verify_cert_error_string(verdict);
        e.text += ")";
    }
    return e;
}

}  // namespace parts

namespace {

asio::awaitable<Result<Socket, Error>> open(std::string url, Duration timeout,
                                            std::string extra_ca_pem) {
    const auto deadline =
        steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(timeout);
    auto target = parts::target_of(url);
    if (!target) co_return Err{target.error()};
    const Target& t = *target;
    auto found = co_await parts::resolve(t, deadline);
    if (!found) co_return Err{found.error()};
    if (!t.tls) co_return co_await parts::open_plain(t, *found, deadline);
    auto context = parts::tls_context(extra_ca_pem);
    if (!context) co_return Err{context.error()};
    co_return co_await parts::open_tls(t, *found, deadline, std::move(context).value());
}

asio::awaitable<Result<std::optional<Bytes>, Error>> read_on_strand(
    std::shared_ptr<detail::Stream> stream) {
    co_return co_await stream->read();
}

asio::awaitable<std::optional<Error>> write_on_strand(std::shared_ptr<detail::Stream> stream,
                                                      Bytes bytes) {
    co_return co_await stream->write(std::move(bytes));
}

asio::awaitable<Result<Socket, Error>> open_on_strand(std::string url, Duration timeout,
                                                      std::string extra_ca_pem) {
    // The socket's strand lies directly on the runtime's threads, and its work stays on the
    // thread where it lands.
    auto here = co_await asio::this_coro::executor;
    asio::any_io_executor strand;
    if (auto* io = ::tamsel_core::detail::io_context_of(here))
        strand = asio::make_strand(::tamsel_core::detail::staying_executor(*io));
    else
        strand = asio::make_strand(here);
    co_return co_await parts::on_strand(strand,
                                        open(std::move(url), timeout, std::move(extra_ca_pem)));
}

}  // namespace

Socket::Socket(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::~Socket() = default;

asio::any_io_executor Socket::executor() const {
    return shared_->stream->strand;
}
asio::any_io_executor ReadHalf::executor() const {
    return shared_->stream->strand;
}
asio::any_io_executor WriteHalf::executor() const {
    return shared_->stream->strand;
}

std::pair<ReadHalf, WriteHalf> split(Socket socket) {
    return {ReadHalf(socket.shared_), WriteHalf(std::move(socket.shared_))};
}

std::string_view without_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

asio::awaitable<Result<Socket, Error>> connect(std::string url, const Options& options) {
    return open_on_strand(std::move(url), options.connect_timeout, options.extra_ca_pem);
}

// A caller already on the socket's strand (the connection's reader and writer are) reads and
// writes in place: no task and no hand-over per message, and its cancellation reaches the
// operation on the strand directly.
asio::awaitable<Result<std::optional<Bytes>, Error>> next_binary(ReadHalf& half) {
    auto stream = half.shared_->stream;
    if ((co_await asio::this_coro::executor) == stream->strand) co_return co_await stream->read();
    co_return co_await parts::on_strand(stream->strand, read_on_strand(stream));
}

void on_wait(ReadHalf& half, std::function<void()> f) {
    half.shared_->stream->on_wait(std::move(f));
}

asio::awaitable<std::optional<Error>> send(WriteHalf& half, Bytes bytes) {
    auto stream = half.shared_->stream;
    if ((co_await asio::this_coro::executor) == stream->strand)
        co_return co_await stream->write(std::move(bytes));
    co_return co_await parts::on_strand(stream->strand, write_on_strand(stream, std::move(bytes)));
}

}  // namespace tamsel_core::transport

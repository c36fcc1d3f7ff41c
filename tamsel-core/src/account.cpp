/*
 * Makes the account calls to a server over HTTP and turns each answer into a typed value or an
 * error. A call builds its request with `request_to` or `post_json`, hands it to a fresh
 * `HttpClient`, and decodes the JSON reply through the field tables below. Most calls go through
 * the shared `send<T>`, which tells a refusal by the server from a failure to get a usable answer.
 * The release check and the development sign-in judge the status themselves, because they treat it
 * differently. Nothing is kept between calls: server, token and options come in each time.
 */
#include "tamsel_core/account.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "tamsel_core/log.hpp"
#include "tamsel_core/transport.hpp"
#include "tamsel_proto/json.hpp"

namespace tamsel_core::account {

namespace {

constexpr std::string_view kTarget = "tamsel_core::account";

// The reply of the development sign-in.
struct DevReply {
    tamsel_proto::model::User user;
    std::string token;
};

// A refusal's body: only a string "error" member says something.
struct Refusal {
    std::optional<std::string> error;
};

// Any JSON value, read and dropped.
struct AnyValue {};

}  // namespace

}  // namespace tamsel_core::account

namespace tamsel_proto::mp {

// These tables stand between two blocks of the unnamed namespace because a specialization must be
// declared after the type it names and before the first `decode` that would instantiate it.
template <>
struct Record<tamsel_core::account::Session> {
    using S = tamsel_core::account::Session;
    static constexpr std::string_view kName = "Session";
    static constexpr auto kFields =
        std::tuple{required("user", &S::user), required("token", &S::token)};
};

template <>
struct Record<tamsel_core::account::ServerInfo> {
    using S = tamsel_core::account::ServerInfo;
    static constexpr std::string_view kName = "ServerInfo";
    static constexpr auto kFields =
        std::tuple{required("needs_setup", &S::needs_setup), required("workspace", &S::workspace),
                   optional_defaulted("sso", &S::sso)};
};

template <>
struct Record<tamsel_core::account::AppRelease> {
    using S = tamsel_core::account::AppRelease;
    static constexpr std::string_view kName = "AppRelease";
    static constexpr auto kFields =
        std::tuple{required("version", &S::version), required("build", &S::build),
                   required("download_url", &S::download_url)};
};

template <>
struct Record<tamsel_core::account::DevReply> {
    using S = tamsel_core::account::DevReply;
    static constexpr std::string_view kName = "Reply";
    static constexpr auto kFields =
        std::tuple{required("user", &S::user), required("token", &S::token)};
};

template <>
struct Record<tamsel_core::account::Refusal> {
    using S = tamsel_core::account::Refusal;
    static constexpr std::string_view kName = "Refusal";
    static constexpr auto kFields = std::tuple{optional_defaulted("error", &S::error)};
};

}  // namespace tamsel_proto::mp

namespace tamsel_proto::json {

template <>
struct Codec<tamsel_core::account::AnyValue> {
    // Steps past one value of any shape, so that a reply whose content doesn't matter can still go
    // through `send<T>`.
    static tamsel_core::account::AnyValue read(Parser& p) {
        p.skip_value();
        return {};
    }
};

}  // namespace tamsel_proto::json

namespace tamsel_core::account {

namespace {

using tamsel_proto::Err;
using tamsel_proto::Result;
using transport::HttpRequest;

// The view owns nothing: it is valid only while `bytes` lives unchanged.
std::string_view as_text(const transport::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A JSON string with the escapes JSON requires; other text goes out as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative, pass
        // the test below 0x20 and be escaped, which would break UTF-8 text.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

// An object of string members, in the order given.
std::shared_ptr<const transport::Bytes> json_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    // Keys are escaped like values, and no members at all give "{}". The text is copied into
    // shared bytes, so the views passed in need not outlive the call.
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) text += ',';
        first = false;
        append_json_string(text, key);
        text += ':';
        append_json_string(text, value);
    }
    text += '}';
    return std::make_shared<const transport::Bytes>(text.begin(), text.end());
}

HttpRequest request_to(std::string_view server, std::string_view method, std::string_view path) {
    HttpRequest r;
    r.method = std::string(method);
    // `path` brings its own leading slash, so a server given as "host/" and the path
    // "/api/auth/me" join as "host/api/auth/me", without a doubled slash.
    r.url = std::string(transport::without_trailing_slashes(server));
    r.url += path;
    return r;
}

HttpRequest post_json(std::string_view server, std::string_view path,
                      std::shared_ptr<const transport::Bytes> body) {
    auto r = request_to(server, "POST", path);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

std::string decode_failure(const tamsel_proto::json::Error& e) {
    return "error decoding response body: " + e.text;
}

// The server's own text of a refusal, or the fallback.
std::string refusal_text(const transport::HttpResponse& response) {
    // A body that broke off is not searched for a message, even if part of it arrived.
    if (response.broken) return std::string(kSomethingWentWrong);
    const auto text = as_text(response.body);
    const auto at = text.find_first_not_of(" \t\r\n");
    // An empty or blank body gives npos, which has to be tested before `text[at]` is read. A body
    // that doesn't open an object, such as an HTML page, gets the fallback without being parsed.
    if (at == std::string_view::npos || text[at] != '{') return std::string(kSomethingWentWrong);
    auto refusal = tamsel_proto::json::decode<Refusal>(text);
    if (!refusal || !refusal.value().error) return std::string(kSomethingWentWrong);
    return *refusal.value().error;
}

bool success(unsigned status) {
    return status >= 200 && status <= 299;
}

// The shared runner: a 2xx body decoded as T, any other status the server's refusal.
template <class T>
Reply<T> send(HttpRequest request, Options options) {
    // Only the method and URL are logged; the bearer token and the body, which may hold a
    // password, stay out.
    log::debug(kTarget, "account request", {{"method", request.method}, {"url", request.url}});
    // The body is wanted for every status, since a refusal carries its message there. The
    // temporary client lives until the awaited exchange is over.
    auto response = co_await transport::HttpClient(options).send(std::move(request),
                                                                 [](unsigned) { return true; });
    if (!response) co_return Err{AccountError::unreachable(response.error().text)};
    const auto& r = response.value();
    // The status is judged before the body: a 403 with a broken body is still the server's
    // refusal, with the fallback text, while a 200 with one counts as unreachable. Redirects
    // aren't followed, so a 302 ends here too.
    if (!success(r.status)) co_return Err{AccountError::server(refusal_text(r))};
    if (r.broken) co_return Err{AccountError::unreachable(r.broken->text)};
    auto value = tamsel_proto::json::decode<T>(as_text(r.body));
    if (!value) co_return Err{AccountError::unreachable(decode_failure(value.error()))};
    co_return std::move(value).value();
}

}  // namespace

const std::string& AccountError::text() const {
    // The lambda names its reference return type; without it, it would return a copy and `text()`
    // a dangling reference. The result points into this error and lives no longer than it.
    return std::visit([](const auto& e) -> const std::string& { return e.text; }, error);
}

std::string AccountError::display() const {
    if (is_server()) return text();
    return "can't reach the server: " + text();
}

Reply<ServerInfo> server_info(std::string server, Options options) {
    // This is no coroutine and its parameters may be gone before the exchange ends; the request
    // holds its own copy of the URL, and `send` takes both arguments by value.
    return send<ServerInfo>(request_to(server, "GET", "/api/auth/setup"), options);
}

Reply<Session> sign_in(std::string server, std::string email, std::string password,
                       Options options) {
    auto body = json_object({{"email", email}, {"password", password}, {"device", kDeviceLabel}});
    return send<Session>(post_json(server, "/api/auth/login", std::move(body)), options);
}

Reply<Session> set_up(std::string server, std::string workspace, std::string name,
                      std::string email, std::string password, Options options) {
    auto body = json_object({{"workspace", workspace},
                             {"name", name},
                             {"email", email},
                             {"password", password},
                             {"device", kDeviceLabel}});
    // The same path as `server_info` asks with GET; POST performs the set-up.
    return send<Session>(post_json(server, "/api/auth/setup", std::move(body)), options);
}

Reply<std::monostate> request_password_reset(std::string server, std::string email,
                                             Options options) {
    auto request = post_json(server, "/api/auth/reset", json_object({{"email", email}}));
    auto done = co_await send<AnyValue>(std::move(request), options);
    // The error is wrapped anew because the two results hold different value types.
    if (!done) co_return Err{std::move(done.error())};
    co_return std::monostate{};
}

Reply<tamsel_proto::model::User> me(std::string server, std::string token, Options options) {
    auto request = request_to(server, "GET", "/api/auth/me");
    request.bearer = std::move(token);
    return send<tamsel_proto::model::User>(std::move(request), options);
}

Reply<std::optional<AppRelease>> latest_release(std::string server, Options options) {
    auto request = request_to(server, "GET", "/api/app/latest");
    // The client's own limit covers single steps, so a reply that trickles in could go on far
    // longer; this bounds the whole exchange.
    request.total = std::chrono::seconds(20);
    // With `success` choosing, the body is read for 2xx only.
    auto response = co_await transport::HttpClient(options).send(std::move(request), &success);
    if (!response) co_return Err{AccountError::unreachable(response.error().text)};
    const auto& r = response.value();
    // A 404 is a good answer with no release in it, and must be caught before the test below makes
    // it an error.
    if (r.status == 404) co_return std::optional<AppRelease>{};
    // No refusal text can be given, as the body wasn't read. The status line stands in: a 500
    // displays as "can't reach the server: 500 Internal Server Error".
    if (!success(r.status))
        co_return Err{AccountError::unreachable(transport::status_line(r.status))};
    if (r.broken) co_return Err{AccountError::unreachable(r.broken->text)};
    auto release = tamsel_proto::json::decode<AppRelease>(as_text(r.body));
    if (!release) co_return Err{AccountError::unreachable(decode_failure(release.error()))};
    co_return std::optional<AppRelease>(std::move(release).value());
}

}  // namespace tamsel_core::account

namespace tamsel_core::client {

boost::asio::awaitable<
    tamsel_proto::Result<std::pair<tamsel_proto::model::User, std::string>, std::string>>
login_dev(std::string server, std::string email, Options options) {
    using namespace account;
    auto request = post_json(server, "/api/auth/dev", json_object({{"email", email}}));
    // Copied now, because the request is moved away before the error text needs its URL.
    const std::string url = request.url;
    auto response = co_await transport::HttpClient(options).send(
        std::move(request), [](unsigned status) { return status < 400 || status > 599; });
    if (!response) co_return Err{response.error().text};
    const auto& r = response.value();
    // The same range for which the lambda above declined the body. Any other status, even a 302,
    // goes on to decoding and fails there unless its body is a valid reply.
    if (r.status >= 400 && r.status <= 599)
        co_return Err{"HTTP status " + transport::status_line(r.status) + " for url (" + url + ")"};
    if (r.broken) co_return Err{r.broken->text};
    auto reply = tamsel_proto::json::decode<DevReply>(as_text(r.body));
    if (!reply) co_return Err{decode_failure(reply.error())};
    co_return std::pair{std::move(reply.value().user), std::move(reply.value().token)};
}

}  // namespace tamsel_core::client

#pragma once

// The account API: the HTTP calls with JSON bodies that the client makes outside the live
// connection, before an engine exists (the sign-in window, the program's start). Each call
// makes its own HTTP client for its one request and keeps nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "tamsel_core/options.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/result.hpp"

namespace tamsel_core::account {

struct Session {
    tamsel_proto::model::User user;
    std::string token;
};

struct ServerInfo {
    bool needs_setup = false;
    std::string workspace;
    // The label of the single-sign-on button; none: no such button.
    std::optional<std::string> sso;
};

struct AppRelease {
    std::string version;
    std::uint64_t build = 0;
    std::string download_url;
};

// The error of the account calls.
struct AccountError {
    struct Server {
        std::string text;  // for the user: the server's own text or the fallback
    };
    struct Unreachable {
        std::string text;  // the HTTP client's text
    };
    std::variant<Server, Unreachable> error;

    static AccountError server(std::string text) { return {Server{std::move(text)}}; }
    static AccountError unreachable(std::string text) { return {Unreachable{std::move(text)}}; }

    bool is_server() const { return std::holds_alternative<Server>(error); }
    const std::string& text() const;
    // The server's text as it is; "can't reach the server: " and the client's text.
    std::string display() const;
};

// The text shown when a refusal carries no text of the server's.
inline constexpr std::string_view kSomethingWentWrong = "Something went wrong. Try again.";
// Who signs in, as the server records it.
inline constexpr std::string_view kDeviceLabel = "Tamsel for Linux";

template <class T>
using Reply = boost::asio::awaitable<tamsel_proto::Result<T, AccountError>>;

// `server` is the base URL (trailing "/" are removed). `options` gives the HTTP time limit and
// any extra trusted certificates; nothing else of it is used. Taken by value, since the calls
// start only when awaited.
Reply<ServerInfo> server_info(std::string server, Options options = {});
Reply<Session> sign_in(std::string server, std::string email, std::string password,
                       Options options = {});
Reply<Session> set_up(std::string server, std::string workspace, std::string name,
                      std::string email, std::string password, Options options = {});
Reply<std::monostate> request_password_reset(std::string server, std::string email,
                                             Options options = {});
Reply<tamsel_proto::model::User> me(std::string server, std::string token, Options options = {});
// None when the server has no release published (404). The whole check is bounded by 20 s.
Reply<std::optional<AppRelease>> latest_release(std::string server, Options options = {});

}  // namespace tamsel_core::account

namespace tamsel_core::client {

// The development sign-in: the user and token for an e-mail address, or the HTTP client's
// error text.
boost::asio::awaitable<
    tamsel_proto::Result<std::pair<tamsel_proto::model::User, std::string>, std::string>>
login_dev(std::string server, std::string email, Options options = {});

}  // namespace tamsel_core::client

#pragma once

// What the sign-in window makes of the texts it is given: the server address a person typed
// (or a sign-in link carried), and the callback address that ends a single sign-on.

#include <optional>
#include <string>
#include <string_view>

#include "tamsel_proto/result.hpp"

namespace tamsel::ui::onboarding {

inline constexpr std::string_view kEnterServer = "Enter your team's server address.";
inline constexpr std::string_view kHttpsOnly =
    "Use an https:// address for a server on another computer.";

// A base URL as people read it: without its leading "https://" and "http://".
std::string host(std::string_view server);

// "Can't reach {}. Check the address and your connection." for the base URL.
std::string cant_reach(std::string_view base);

// The base URL of the server at the typed address, or the text that says why there is none.
// The address is trimmed of white space and loses every trailing "/". Without a scheme it gets
// "http://" only for this computer (exactly "localhost", an IPv4 address in 127.0.0.0/8 or
// [::1]) and "https://" for everything else; "http://" typed for another computer is refused,
// as it would send the password in clear. An address that is no plain server address (spaces
// inside, user information, a query or fragment, a port outside 1 to 65535, no host) cannot be
// reached, and nothing is sent to it.
tamsel_proto::Result<std::string, std::string> base_url(std::string_view typed);

// The single sign-on callback's first "token" and first "error" query parameters, form-decoded;
// an empty value counts as none, and so does everything of an address that does not parse. A
// token holding a control character, which would break the request header it goes into, is
// none too and marks the callback `unusable`.
struct Callback {
    std::optional<std::string> token;
    std::optional<std::string> error;
    bool unusable = false;
};
Callback read_callback(std::string_view url);

// The web address where single sign-on starts, returning to tamsel://auth?state={state}.
std::string sign_on_start(std::string_view base, std::string_view state);

}  // namespace tamsel::ui::onboarding

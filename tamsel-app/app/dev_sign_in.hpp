#pragma once

// The development sign-in at start-up: when TAMSEL_EMAIL is set, the program asks the server
// for a session for that address before any window exists.

#include <chrono>
#include <string>
#include <variant>

#include "tamsel_core/options.hpp"
#include "tamsel_proto/model/user.hpp"

namespace tamsel::dev {

// The loopback development server, used when TAMSEL_SERVER is unset.
inline constexpr std::string_view kDefaultServer = "http://127.0.0.1:8080";

struct Absent {};
struct Failed {
    std::string text;  // the outermost error, for the user
};
struct Succeeded {
    std::string server;
    tamsel_proto::model::User user;
    std::string token;
};
using Outcome = std::variant<Absent, Failed, Succeeded>;

struct Limits {
    // A server that never answers must not keep the program without a window.
    std::chrono::milliseconds bound = std::chrono::seconds(30);
    tamsel_core::Options options;
};

// Signs in on a temporary single-threaded runtime, blocking the calling thread until the
// call ends or the bound has passed ("timed out").
Outcome sign_in(std::string server, std::string email, const Limits& limits = {});

// Absent unless TAMSEL_EMAIL is set (an empty address included); then the sign-in at
// TAMSEL_SERVER, or at kDefaultServer when that is unset. Values that are not valid UTF-8
// count as unset.
Outcome from_environment(const Limits& limits = {});

// "Development sign-in failed: " and the error's text.
std::string failure_message(const Failed& failed);

}  // namespace tamsel::dev

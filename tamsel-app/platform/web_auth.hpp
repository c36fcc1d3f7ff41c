#pragma once

// Single sign-on in the default browser. The sign-in page ends by sending the browser to
// tamsel://auth?state=…&…, which the desktop hands back to the program as an opened URL; that
// callback goes to the one pending attempt, once, within its time, and only when it carries the
// attempt's own state. Any program can hand the desktop such a URL: the state is what tells the
// attempt's own callback from a forged one.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class QObject;
class QWidget;

namespace tamsel::platform::web_auth {

// The user gave up.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
// No callback came in time.
struct Expired {
    bool operator==(const Expired&) const = default;
};
using WebAuthError = std::variant<Cancelled, Failed, Expired>;

// The callback URL, or why there is none.
using Result = std::variant<std::string, WebAuthError>;

inline constexpr std::chrono::milliseconds kExpiry = std::chrono::minutes(10);

// A fresh state for an attempt: 128 random bits, base64url without padding (22 characters).
std::string new_state();

// Opens `url` (http or https) in the browser for a sign-in from `window`; `done` later gets the
// result, exactly once, and Expired once more when the attempt's callback comes after its time.
// `state` is the one the return address in `url` carries (see new_state). A start failure is
// returned as its text and `done` is not called: "not on the main thread", "no window", "bad
// sign-in address", "the sign-in sheet didn't open". A newer attempt ends the pending one as
// Cancelled.
std::optional<std::string> start(std::string_view url, std::string state, QWidget* window,
                                 std::function<void(Result)> done,
                                 std::chrono::milliseconds expiry = kExpiry);

// Whether the URL is a sign-in callback: "tamsel://auth", an optional "/", then nothing, a
// query or a fragment.
bool is_callback(std::string_view url);
// Hands a callback to the pending attempt when its query holds exactly one "state", equal to
// the attempt's; true then. Any other callback is dropped with the warning "sign-in callback
// refused" and the attempt goes on waiting; one with the state of an attempt that expired tells
// that attempt so (Expired) and is dropped too.
bool complete(std::string_view url);
// Ends the pending attempt as Cancelled (the user closed the sign-in).
void cancel();

// Whether the desktop hands tamsel:// URLs to this program. A callback cannot come back
// without it, so single sign-on asks before it opens the browser. `done` gets the answer later
// on the main thread while `context` lives; it is true when the desktop cannot tell.
void check_handler(QObject* context, std::function<void(bool)> done);
// Replaces the check for the rest of the process (tests); none restores the desktop's.
using HandlerCheck = std::function<void(std::function<void(bool)>)>;
void set_handler_check(HandlerCheck check);

}  // namespace tamsel::platform::web_auth

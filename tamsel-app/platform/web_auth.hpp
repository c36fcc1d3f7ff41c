#pragma once

// Single sign-on in the default browser. The sign-in page ends by sending the browser to
// tamsel://auth?…, which the desktop hands back to the program as an opened URL; that callback
// goes to the one pending attempt, once, within its time.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class QWidget;

namespace tamsel::platform::web_auth {

// The user gave up, or no callback came in time.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
using WebAuthError = std::variant<Cancelled, Failed>;

// The callback URL, or why there is none.
using Result = std::variant<std::string, WebAuthError>;

inline constexpr std::chrono::milliseconds kExpiry = std::chrono::minutes(10);

// Opens `url` (http or https) in the browser for a sign-in from `window`; `done` later gets the
// result, exactly once. A start failure is returned as its text and `done` is not called:
// "not on the main thread", "no window", "bad sign-in address", "the sign-in sheet didn't open".
// A newer attempt ends the pending one as Cancelled.
std::optional<std::string> start(std::string_view url, QWidget* window,
                                 std::function<void(Result)> done,
                                 std::chrono::milliseconds expiry = kExpiry);

// Whether the URL is a sign-in callback: "tamsel://auth", an optional "/", then nothing, a
// query or a fragment.
bool is_callback(std::string_view url);
// Hands a callback to the pending attempt; false when none is pending (the callback is then
// dropped).
bool complete(std::string_view url);
// Ends the pending attempt as Cancelled (the user closed the sign-in).
void cancel();

}  // namespace tamsel::platform::web_auth

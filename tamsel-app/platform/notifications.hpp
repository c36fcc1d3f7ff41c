#pragma once

// The application's one door to the desktop's notifications: posts prepared notifications,
// asks for permission on first use and holds notifications back until the answer is known,
// drops them when permission is refused, and turns clicks and typed replies on a notification
// into events for the application. It knows nothing about messages: the caller writes every
// text. Main thread only, except `deliver`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tamsel::platform::notifications {

struct Post {
    std::string identifier;  // comes back unchanged in every event
    std::string title;
    std::optional<std::string> subtitle;
    std::string body;
    std::string thread;  // by which notifications are grouped
    bool sound = false;
};

// The notification itself was clicked.
struct Open {
    std::string identifier;
    bool operator==(const Open&) const = default;
};
// The reply action was used; `text` is exactly what was typed.
struct Reply {
    std::string identifier;
    std::string text;
    bool operator==(const Reply&) const = default;
};
using Event = std::variant<Open, Reply>;

// How long the permission answer is awaited before it counts as refused.
inline constexpr std::chrono::milliseconds kPermissionWait{5000};
// How many notifications are held back while the answer is awaited; the oldest go first.
inline constexpr std::size_t kMaxWaiting = 50;
// After a refusal, the first post this much later asks again: a notification server may start
// (or answer) late.
inline constexpr std::chrono::milliseconds kAskAgainAfter{60000};
// How many events are held while nothing receives them; the oldest go first.
inline constexpr std::size_t kMaxHeldEvents = 50;

// Shows the post, holds it back while the permission answer is awaited, or drops it when
// permission was refused. The first post of the process asks for permission, and so does the
// first one kAskAgainAfter after a refusal. A grant that comes after the wait still counts.
void post(Post post);
// The desktop's notification server appeared on the bus: after a refusal, permission is asked
// again at once. Main thread.
void server_appeared();
// Whether the permission answer is awaited.
bool asking();
// Settles the held-back posts: shown in arrival order once permission was granted, dropped
// once it was refused, kept while the answer is awaited. Runs by itself when the answer comes.
void flush();

// Hands an event to the application's receiver; while there is none, the latest
// kMaxHeldEvents are held for the next one. A reply whose text is blank is no event. Callable
// from any thread; the receiver runs on the main thread.
void deliver(Event event);
// The application's receiver of events (none: events are held). A new receiver first gets the
// held events, in order.
void set_receiver(std::function<void(Event)> receiver);

// Where notifications go. The default is the desktop's notification server.
class Backend {
  public:
    virtual ~Backend() = default;
    // Asks whether notifications may be shown; calls `answer` at most once, on the main thread.
    virtual void request_permission(std::function<void(bool granted)> answer) = 0;
    // Shows the post at once.
    virtual void add(const Post& post) = 0;
};

// Replaces the backend and starts afresh: permission not asked, nothing held back (tests, and
// runs without a notification server).
void set_backend(std::unique_ptr<Backend> backend,
                 std::chrono::milliseconds permission_wait = kPermissionWait,
                 std::chrono::milliseconds ask_again_after = kAskAgainAfter);

}  // namespace tamsel::platform::notifications

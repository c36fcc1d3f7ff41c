#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tamsel_core/clock.hpp"

namespace tamsel_core {

using Duration = std::chrono::nanoseconds;

// A source of uniformly distributed 64-bit values. It may be called from several engine threads
// at once, so a source with state must guard it.
using Random = std::function<std::uint64_t()>;

// Seeded once per thread from the operating system.
Random default_random();

// The wait between connection attempts: attempt n waits a random time between half and all of
// base * 2^min(n, 5), but never more than cap.
struct Backoff {
    Duration base = std::chrono::seconds(1);
    Duration cap = std::chrono::seconds(30);
};

// Everything the engine times or draws, in one place, so that tests can run it scaled down.
struct Options {
    // How long a request waits for its reply after its frame was queued.
    Duration request_timeout = std::chrono::seconds(15);
    // How long the server may take to send its hello after the authentication frame.
    Duration hello_timeout = std::chrono::seconds(10);
    // Opening the socket: resolving, connecting, the TLS handshake and the upgrade together.
    Duration connect_timeout = std::chrono::seconds(30);
    // The keep-alive ping leaves this long after the previous one.
    Duration ping_interval = std::chrono::seconds(25);
    // Without any binary message for this long the reader looks at the time of the last pong.
    Duration watchdog_interval = std::chrono::seconds(5);
    // A connection without a pong for longer than this is dead.
    Duration liveness_limit = std::chrono::seconds(50);
    Backoff backoff;
    // The outbox's pause before it sends again after no connection, no reply or a broken one.
    Duration outbox_retry = std::chrono::milliseconds(200);
    // Read positions marked within this time of the first mark after a quiet spell go out together.
    Duration read_mark_delay = std::chrono::milliseconds(400);
    // The cache writer looks this often whether the store has changed since its last write.
    Duration cache_interval = std::chrono::seconds(1);
    // How long one step of an HTTP call (account calls, file transfers) may go without
    // progress before the call fails.
    Duration http_timeout = std::chrono::seconds(30);
    // How long sign-out waits for the server's logout before it wipes the account's data anyway.
    Duration logout_timeout = std::chrono::seconds(10);
    // The id of the engine's first request; the counter goes on from there and wraps to 0
    // after 4294967295, so a test can start it just before the wrap.
    std::uint32_t first_request_id = 1;
    // A start from the cache restores the message windows only when Client::restore_windows
    // asks, on the engine's runtime, so that a window can show the workspace before they are in.
    bool windows_later = false;

    // Certificates (PEM) trusted for TLS in addition to the system's roots. Verification of the
    // peer and its host name always stays on.
    std::string extra_ca_pem;

    std::shared_ptr<const Clock> clock{std::shared_ptr<const Clock>{}, &system_clock()};
    Random random = default_random();
};

}  // namespace tamsel_core

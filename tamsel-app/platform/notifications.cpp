/*
 * Gates notifications behind a permission state and buffers the events that travel the other way.
 * A post goes straight to the backend once permission is granted; otherwise it is queued or
 * dropped, and the first one starts a request. The backend's answer and a timer race into
 * answered(), which settles the state and flushes the queue. Clicks and replies pass through
 * deliver() to the receiver, or wait under a mutex until one is set. Replacing the backend resets
 * the permission side but leaves the receiver and the held events alone.
 */
#include "platform/notifications.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include <unicode/uchar.h>
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QTimer>

#include "platform/linux/notifications.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::platform::notifications {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::platform::notifications";

enum Permission : std::uint8_t { kNotAsked = 0, kAsking = 1, kGranted = 2, kDenied = 3 };

// Read by `asking` from any thread; written on the main thread only.
std::atomic<std::uint8_t> g_permission{kNotAsked};
// Main-thread state.
std::deque<Post> g_waiting;
std::unique_ptr<Backend> g_backend;
std::chrono::milliseconds g_permission_wait = kPermissionWait;
std::chrono::milliseconds g_ask_again_after = kAskAgainAfter;
// When permission was last refused.
std::chrono::steady_clock::time_point g_refused_at;
// Answers and time-outs that belong to an earlier backend are ignored.
std::uint64_t g_generation = 0;

std::mutex g_events_mutex;
std::function<void(Event)> g_receiver;
std::deque<Event> g_held;

Backend& backend() {
    if (!g_backend) g_backend = desktop_backend();
    return *g_backend;
}

// Each request for permission is an attempt.
std::uint64_t g_attempt = 0;

// A refusal counts only for the latest attempt; a grant from any attempt counts.
void answered(std::uint64_t generation, std::uint64_t attempt, bool granted) {
    // An attempt's timer is not cancelled: if attempt 1 is refused after 1 s and attempt 2 starts
    // at 2 s, attempt 1's time-out at 5 s must not refuse attempt 2.
    if (generation != g_generation || (!granted && attempt != g_attempt)) return;
    const auto now = g_permission.load();
    // A server that answers after the wait turns notifications on for the posts after it.
    const bool late_grant = now == kDenied && granted;
    // Stops the time-out that fires after its own attempt was already answered.
    if (now != kAsking && !late_grant) return;
    g_permission.store(granted ? kGranted : kDenied);
    if (!granted) g_refused_at = std::chrono::steady_clock::now();
    core_log::info(kTarget, "notification permission", {{"granted", granted ? "true" : "false"}});
    flush();
}

// Callers set kAsking and queue their post first: a backend that answers inside request_permission
// would otherwise be ignored by answered() or find nothing to flush.
void ask() {
    const auto generation = g_generation;
    const auto attempt = ++g_attempt;
    QTimer::singleShot(g_permission_wait, QCoreApplication::instance(),
                       [generation, attempt] { answered(generation, attempt, false); });
    backend().request_permission(
        [generation, attempt](bool granted) { answered(generation, attempt, granted); });
}

// Empty text counts as blank; UCS-4 lets a character outside the BMP be tested whole.
bool blank(const std::string& text) {
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
    }
    return true;
}

void deliver_here(Event event) {
    std::unique_lock lock(g_events_mutex);
    if (!g_receiver) {
        g_held.push_back(std::move(event));
        if (g_held.size() > kMaxHeldEvents) g_held.pop_front();
        return;
    }
    // Copied and called unlocked, so the receiver may itself call deliver() or set_receiver()
    // without deadlocking on the mutex.
    auto receiver = g_receiver;
    lock.unlock();
    receiver(std::move(event));
}

}  // namespace

void post(Post post) {
    core_log::debug(kTarget, "notification",
                    {{"id", post.identifier}, {"permission", g_permission.load()}});
    switch (g_permission.load()) {
        case kGranted:
            backend().add(post);
            return;
        case kDenied:
            // With the default of 60 s, a post 59 s after the refusal is dropped, while one at 60
            // s is queued and asks again.
            if (std::chrono::steady_clock::now() - g_refused_at < g_ask_again_after) return;
            g_permission.store(kAsking);
            g_waiting.push_back(std::move(post));
            ask();
            return;
        case kAsking:
            g_waiting.push_back(std::move(post));
            if (g_waiting.size() > kMaxWaiting) g_waiting.pop_front();
            return;
        default:
            g_permission.store(kAsking);
            g_waiting.push_back(std::move(post));
            ask();
            return;
    }
}

void server_appeared() {
    if (g_permission.load() != kDenied) return;
    g_permission.store(kAsking);
    ask();
}

bool asking() {
    return g_permission.load() == kAsking;
}

void flush() {
    switch (g_permission.load()) {
        case kDenied:
            g_waiting.clear();
            return;
        case kGranted: {
            // Emptied before the loop, so a call from add() back into this module cannot change
            // the deque being walked.
            auto waiting = std::exchange(g_waiting, {});
            for (const auto& post : waiting) backend().add(post);
            return;
        }
        default:
            return;
    }
}

void deliver(Event event) {
    if (const auto* reply = std::get_if<Reply>(&event); reply && blank(reply->text)) return;
    auto* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(
            application, [event = std::move(event)]() mutable { deliver_here(std::move(event)); },
            Qt::QueuedConnection);
        return;
    }
    deliver_here(std::move(event));
}

void set_receiver(std::function<void(Event)> receiver) {
    std::deque<Event> held;
    {
        std::lock_guard lock(g_events_mutex);
        g_receiver = std::move(receiver);
        if (g_receiver) held = std::exchange(g_held, {});
    }
    // Runs after the lock is released, because deliver_here takes the same non-recursive mutex.
    for (auto& event : held) deliver_here(std::move(event));
}

void set_backend(std::unique_ptr<Backend> backend, std::chrono::milliseconds permission_wait,
                 std::chrono::milliseconds ask_again_after) {
    // Raised before the old backend goes, so its outstanding answers and timers no longer match.
    ++g_generation;
    g_backend = std::move(backend);
    g_permission_wait = permission_wait;
    g_ask_again_after = ask_again_after;
    g_permission.store(kNotAsked);
    g_waiting.clear();
}

}  // namespace tamsel::platform::notifications

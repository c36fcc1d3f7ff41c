#pragma once

// What the huddle's parts share: the call task's state, its queue of commands and room events,
// and the call task itself, whose room events and capture glue live in files of their own.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "call/huddle.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_media/remote_video.hpp"

namespace tamsel::call {

namespace asio = boost::asio;
namespace room = tamsel_media::room;
namespace core_log = tamsel_core::log;
namespace rpc = tamsel_proto::rpc;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
using tamsel_media::Result;

inline constexpr std::string_view kTarget = "tamsel::call";
inline constexpr std::string_view kReactTopic = "tamsel.react";
inline constexpr std::string_view kCouldNotShare = "Couldn't share the screen: ";
inline constexpr std::string_view kHuddleEnded = "The huddle ended.";
inline constexpr std::string_view kCameraUnavailable = "camera unavailable: ";

// A text that may echo the room's credential, with every copy of it cut out.
inline std::string scrub(std::string text, const std::string& token) {
    if (token.empty()) return text;
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), "…");
    return text;
}

// Waits until `start` calls the function it is given, once; the coroutine then goes on on its
// own executor.
template <class Start>
asio::awaitable<void> suspend(Start start) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&start](auto handler) {
            auto h = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
            start(std::function<void()>([h] {
                auto executor = asio::get_associated_executor(*h);
                asio::post(executor, [h]() mutable { std::move (*h)(); });
            }));
        },
        asio::use_awaitable);
}

// The result of a room operation that completes through a callback, into `out`, which the
// awaiting caller keeps until it goes on.
template <class T, class Start>
asio::awaitable<void> outcome(std::optional<Result<T>>& out, Start start) {
    std::optional<Result<T>>* target = &out;
    auto begin = [&start, target](std::function<void()> resume) {
        start([target, resume](Result<T> result) {
            *target = std::move(result);
            resume();
        });
    };
    co_await suspend(begin);
}

// Where the coalesced change signals land: the huddle on the UI thread, until it goes.
class PingTarget {
  public:
    explicit PingTarget(Call* call) : call_(call) {}
    // New pictures alone, or any other change of the huddle's state.
    void post(bool pictures) {
        std::lock_guard lock(mutex_);
        if (!call_) return;
        if (pictures)
            QMetaObject::invokeMethod(
                call_, [call = call_] { call->repicture(); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(
                call_, [call = call_] { call->refresh(); }, Qt::QueuedConnection);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        call_ = nullptr;
    }

  private:
    std::mutex mutex_;
    Call* call_;
};

// Any number of changes between two refreshes of the views cost one message. Pictures have
// a ping of their own: a new frame is drawn where it shows, without the rest of the huddle's
// state being copied again, and without the session hearing of it.
class Ping {
  public:
    explicit Ping(std::shared_ptr<PingTarget> target, bool pictures = false)
        : target_(std::move(target)), pictures_(pictures) {}
    void ping() {
        if (!flag_.exchange(true)) target_->post(pictures_);
    }
    void clear() { flag_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> flag_{false};
    std::shared_ptr<PingTarget> target_;
    bool pictures_ = false;
};

struct CaptureReady {
    std::uint64_t generation = 0;
    Result<Capture> capture;
};

// The camera stopped on its own.
struct CaptureEnded {
    std::uint64_t generation = 0;
    std::string error;
};

// A share started, off the call task.
struct ShareReady {
    std::uint64_t id = 0;
    Result<ScreenCapture> capture;
};

// The running share switched to other content, off the call task.
struct ShareSwitched {
    std::uint64_t id = 0;
    tamsel_media::Outcome switched;
};

// A share's start or switch has taken longer than it may.
struct ShareLate {
    std::uint64_t id = 0;
};

// The server ended the call.
struct ServerEnded {};

using Item = std::variant<Command, room::Event, CaptureReady, CaptureEnded, ShareReady,
                          ShareSwitched, ShareLate, ServerEnded>;

// What the UI and the huddle's two tasks share besides `Shared`: the commands and room
// events waiting for the call task, the leave signal and the end.
struct Task {
    explicit Task(tamsel_core::client::Client engine) : client(std::move(engine)) {}

    tamsel_core::client::Client client;
    ids::ChannelId channel;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Ping> ping;
    std::shared_ptr<Ping> picture_ping;  // new frames, remote or of the local camera
    Media media;
    bool synthetic = false;
    bool mic_wanted = true;

    std::mutex mutex;
    std::deque<Item> items;
    bool left = false;
    bool ended = false;
    std::function<void()> waiter;
    std::vector<std::function<void()>> on_ended;

    void push(Item item) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            items.push_back(std::move(item));
            wake = std::exchange(waiter, nullptr);
        }
        if (wake) wake();
    }
    void leave() {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex);
            left = true;
            wake = std::exchange(waiter, nullptr);
        }
        if (wake) wake();
    }
    bool has_left() {
        std::lock_guard lock(mutex);
        return left;
    }
    // `left` runs on the UI thread once the tasks have finished.
    void when_ended(std::function<void()> done) {
        {
            std::lock_guard lock(mutex);
            if (!ended) return on_ended.push_back(std::move(done));
        }
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(done));
    }
    void finish() {
        std::vector<std::function<void()>> done;
        {
            std::lock_guard lock(mutex);
            ended = true;
            items.clear();
            done = std::move(on_ended);
        }
        for (auto& f : done)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f),
                                      Qt::QueuedConnection);
    }
    void set_status(Status status) {
        {
            std::lock_guard lock(shared->mutex);
            shared->status = std::move(status);
        }
        ping->ping();
    }
};

// The call task: the media room from connecting to leaving.
class Run : public std::enable_shared_from_this<Run> {
  public:
    Run(std::shared_ptr<Task> task, std::string url, std::string token)
        : t_(std::move(task)), url_(std::move(url)), token_(std::move(token)) {}

    asio::awaitable<void> main() {
        co_await start();
        if (room_) {
            co_await loop();
            co_await leave();
            // The room closed under the person: the huddle is over for them.
            if ((closed_ || server_ended_) && !t_->has_left()) ended();
        }
        t_->finish();
    }

  private:
    // The call task: joining the room, the loop and leaving.
    asio::awaitable<void> start();
    asio::awaitable<void> loop();
    asio::awaitable<void> leave();
    asio::awaitable<void> apply(Command command);
    // Nobody is in the huddle any more and nothing of it shows; the reason it ended instead.
    void ended();

    // Every text that leaves the call task (its log lines, its notices and the failed status)
    // passes through one of these three: whatever echoed the room's credential, it is cut out.
    std::string clean(std::string text) const { return scrub(std::move(text), token_); }
    void warn(std::string_view what, const std::string& error) const {
        core_log::warn(kTarget, what, {{"err", clean(error)}});
    }
    void fail(const std::string& text) { t_->set_status(Status::failed(clean(text))); }

    // Under the lock.
    void add(const room::Participant& p) {
        auto& participants = t_->shared->participants;
        if (participants.contains(p.identity)) return;
        Participant entry;
        entry.name = p.name;
        entry.hand = hand_raised(p.attributes);
        participants.emplace(p.identity, std::move(entry));
    }

    static bool hand_raised(const room::Attributes& attributes) {
        const auto found = attributes.find("hand");
        return found != attributes.end() && found->second == "1";
    }

    // Capture glue: the camera and the shared screen.
    // Publishes the camera when it is not yet and starts a capture when none runs.
    asio::awaitable<void> camera_on();
    // The local preview, and the camera's end.
    tamsel_media::camera::Hooks hooks(std::uint64_t generation);
    void capture_ended(CaptureEnded ended);
    // Publishes the screen track at the pick's size and starts streaming the pick into it,
    // off the call task.
    asio::awaitable<void> share(const tamsel_media::screen::Pick& pick);
    // Switches the running share to other content, off the call task.
    asio::awaitable<void> switch_share(const tamsel_media::screen::Pick& pick);
    asio::awaitable<void> share_ready(ShareReady ready);
    void share_switched(ShareSwitched switched);
    asio::awaitable<void> share_late(ShareLate late);
    // A start that is still running is given up: its share stops whenever it comes.
    asio::awaitable<void> drop_pending_share();
    void share_failed(const std::string& error);
    // Runs `work` on a thread of its own and hands what it makes to the call task; with a
    // bound, timed on `executor`, after which the task hears ShareLate. False when no thread
    // could be started. Not a coroutine: what it is given stays where it was made.
    bool off_task(std::uint64_t id, std::function<Item()> work,
                  const asio::any_io_executor& executor);
    asio::awaitable<void> unpublish(std::string sid,
                                    std::string_view failed = "unpublishing the screen failed");
    // A local track stopped sending: the camera goes off, a share stops, each with its notice.
    asio::awaitable<void> track_failed(room::TrackFailed failed);
    // Nobody hears the person: the microphone shows off, with the reason.
    void audio_failed(const std::string& error);
    void captured(CaptureReady ready);

    // The room's events.
    void on_event(room::Event event);
    void subscribed(room::TrackSubscribed& e);
    void unsubscribed(room::TrackUnsubscribed& e);

    std::shared_ptr<Task> t_;
    std::string url_;
    std::string token_;
    std::shared_ptr<room::AudioDevice> audio_;
    std::shared_ptr<room::Room> room_;
    std::shared_ptr<room::LocalTrack> mic_track_;
    std::optional<tamsel_media::PublishedVideo> camera_video_;
    Capture capture_;
    struct Sharing {
        ScreenCapture capture;
        tamsel_media::PublishedVideo video;
        std::uint64_t id = 0;
    };
    std::optional<Sharing> screen_share_;
    // A share's start or switch that runs off the task; `video` is the start's publication.
    struct PendingShare {
        std::uint64_t id = 0;
        bool switching = false;
        std::optional<tamsel_media::PublishedVideo> video;
    };
    std::optional<PendingShare> pending_share_;
    std::shared_ptr<asio::steady_timer> share_timer_;
    std::uint64_t share_seq_ = 0;
    bool capture_pending_ = false;
    std::uint64_t capture_generation_ = 0;
    std::string local_identity_;
    std::map<std::string, tamsel_media::Watcher> watchers_;
    bool closed_ = false;
    std::string closed_reason_;
    bool server_ended_ = false;
};

// The join task, on the engine's runtime: admission, retried while the engine is offline, then
// the call task on the media runtime.
asio::awaitable<void> join(std::shared_ptr<Task> t);

}  // namespace tamsel::call

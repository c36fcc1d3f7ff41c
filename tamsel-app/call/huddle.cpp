#include "call/huddle.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <variant>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tamsel_core/log.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_media/remote_video.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/room/loopback_hub.hpp"
#include "tamsel_media/runtime_context.hpp"
#include "tamsel_media/screen.hpp"
#include "tamsel_media/synthetic.hpp"

namespace tamsel::call {

namespace asio = boost::asio;
namespace room = tamsel_media::room;
namespace core_log = tamsel_core::log;
namespace rpc = tamsel_proto::rpc;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
using tamsel_media::Result;

namespace {

constexpr std::string_view kTarget = "tamsel::call";
constexpr std::string_view kReactTopic = "tamsel.react";

std::int64_t wall_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A text that may echo the room's credential, with every copy of it cut out.
std::string scrub(std::string text, const std::string& token) {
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

}  // namespace

// Where the coalesced change signal lands: the huddle on the UI thread, until it goes.
class PingTarget {
  public:
    explicit PingTarget(Call* call) : call_(call) {}
    void post() {
        std::lock_guard lock(mutex_);
        if (call_)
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

namespace {

// Any number of changes between two refreshes of the views cost one message.
class Ping {
  public:
    explicit Ping(std::shared_ptr<PingTarget> target) : target_(std::move(target)) {}
    void ping() {
        if (!flag_.exchange(true)) target_->post();
    }
    void clear() { flag_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> flag_{false};
    std::shared_ptr<PingTarget> target_;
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

using Item = std::variant<Command, room::Event, CaptureReady, CaptureEnded>;

constexpr std::string_view kCouldNotShare = "Couldn't share the screen: ";

// The pictures of remote video, kept in the huddle's state.
class Slots final : public tamsel_media::PictureSlots {
  public:
    Slots(std::shared_ptr<Shared> shared, std::shared_ptr<Ping> ping)
        : shared_(std::move(shared)), ping_(std::move(ping)) {}
    std::mutex& mutex() override { return shared_->mutex; }
    bool viewing() override { return shared_->viewing; }
    std::optional<tamsel_media::Frame>* slot(const std::string& key, bool screen) override {
        const auto found = shared_->participants.find(key);
        if (found == shared_->participants.end()) return nullptr;
        return screen ? &found->second.screen : &found->second.camera;
    }
    void ping() override { ping_->ping(); }

  private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Ping> ping_;
};

}  // namespace

// What the UI and the huddle's two tasks share besides `Shared`: the commands and room
// events waiting for the call task, the leave signal and the end.
struct Task {
    explicit Task(tamsel_core::client::Client engine) : client(std::move(engine)) {}

    tamsel_core::client::Client client;
    ids::ChannelId channel;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Ping> ping;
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

namespace {

// The next command, event or finished capture into `out`; none once the user has left.
asio::awaitable<void> next(const std::shared_ptr<Task>& t, std::optional<Item>& out) {
    for (;;) {
        bool done = false;
        {
            std::lock_guard lock(t->mutex);
            if (t->left) {
                out.reset();
                done = true;
            } else if (!t->items.empty()) {
                out.emplace(std::move(t->items.front()));
                t->items.pop_front();
                done = true;
            }
        }
        if (done) co_return;
        co_await suspend([&t](std::function<void()> resume) {
            {
                std::lock_guard lock(t->mutex);
                if (!t->left && t->items.empty()) {
                    t->waiter = std::move(resume);
                    return;
                }
            }
            resume();
        });
    }
}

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
        }
        t_->finish();
    }

  private:
    asio::awaitable<void> start() {
        if (t_->has_left()) co_return;
        auto connector = t_->media.connector(url_);
        if (!connector) {
            t_->set_status(Status::failed(scrub(connector.error(), token_)));
            co_return;
        }
        if (t_->mic_wanted) {
            auto device = (*connector)->create_audio_device();
            if (device) {
                audio_ = *device;
            } else {
                const std::string error = scrub(device.error(), token_);
                core_log::warn(kTarget, "audio unavailable", {{"err", error}});
                std::lock_guard lock(t_->shared->mutex);
                t_->shared->notice = "Audio unavailable: " + error;
            }
        }
        if (t_->has_left()) co_return;
        std::weak_ptr<Task> weak = t_;
        std::optional<Result<std::shared_ptr<room::Room>>> connected_slot;
        co_await outcome<std::shared_ptr<room::Room>>(connected_slot, [&](auto done) {
            (*connector)
                ->connect(
                    url_, token_, room::ConnectOptions{true, true},
                    [weak](room::Event event) {
                        if (auto t = weak.lock()) t->push(std::move(event));
                    },
                    done);
        });
        auto& connected = *connected_slot;
        if (!connected) {
            t_->set_status(Status::failed(scrub(connected.error(), token_)));
            co_return;
        }
        room_ = *connected;
        local_identity_ = room_->local_identity();
        {
            std::lock_guard lock(t_->shared->mutex);
            for (const auto& p : room_->remote_participants()) add(p);
        }
        if (t_->has_left()) co_return;
        if (audio_) {
            auto track = room::LocalTrack::audio("microphone", audio_);
            bool mic = true;
            {
                std::lock_guard lock(t_->shared->mutex);
                mic = t_->shared->mic;
            }
            // Whoever muted while joining is not heard for a moment.
            if (!mic) room_->set_muted(*track, true);
            room::PublishOptions options;
            options.source = room::TrackSource::microphone;
            std::optional<Result<room::Publication>> published_slot;
            co_await outcome<room::Publication>(
                published_slot, [&](auto done) { room_->publish_track(track, options, done); });
            auto& published = *published_slot;
            if (published)
                mic_track_ = track;
            else
                core_log::warn(kTarget, "publishing the microphone failed",
                               {{"err", published.error()}});
        }
        if (t_->has_left()) co_return;
        bool camera = false;
        {
            std::lock_guard lock(t_->shared->mutex);
            camera = t_->shared->camera;
        }
        if (camera) co_await camera_on();
        t_->set_status(Status::live());
    }

    asio::awaitable<void> loop() {
        for (;;) {
            std::optional<Item> item;
            co_await next(t_, item);
            if (!item) co_return;
            if (auto* command = std::get_if<Command>(&*item)) {
                co_await apply(*command);
            } else if (auto* ready = std::get_if<CaptureReady>(&*item)) {
                captured(std::move(*ready));
            } else if (auto* ended = std::get_if<CaptureEnded>(&*item)) {
                capture_ended(std::move(*ended));
            } else if (std::holds_alternative<room::Closed>(std::get<room::Event>(*item))) {
                closed_ = true;
                co_return;
            } else {
                on_event(std::move(std::get<room::Event>(*item)));
            }
        }
    }

    asio::awaitable<void> leave() {
        for (auto& [sid, watcher] : watchers_) watcher.abort();
        watchers_.clear();
        // Closing the room ends the screen's publication.
        screen_share_.reset();
        ++capture_generation_;
        capture_.reset();
        if (!closed_) {
            co_await suspend(
                [&](std::function<void()> resume) { room_->close([resume] { resume(); }); });
        }
        room_.reset();
        mic_track_.reset();
        camera_video_.reset();
        audio_.reset();
    }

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

    // Publishes the camera when it is not yet and starts a capture when none runs.
    asio::awaitable<void> camera_on() {
        if (!camera_video_) {
            std::optional<Result<tamsel_media::PublishedVideo>> published_slot;
            co_await outcome<tamsel_media::PublishedVideo>(
                published_slot, [&](auto done) { tamsel_media::publish_camera(*room_, done); });
            auto& published = *published_slot;
            if (!published) {
                {
                    std::lock_guard lock(t_->shared->mutex);
                    t_->shared->camera = false;
                    t_->shared->local_frame.reset();
                    t_->shared->notice = scrub(published.error(), token_);
                }
                t_->ping->ping();
                co_return;
            }
            camera_video_ = *published;
        }
        room_->set_muted(*camera_video_->track, false);
        if (capture_ || capture_pending_) co_return;
        // The camera may take its time; leaving and turning it off go on meanwhile.
        capture_pending_ = true;
        const auto generation = ++capture_generation_;
        std::weak_ptr<Task> weak = t_;
        t_->media.start_capture(camera_video_->source, t_->synthetic, hooks(generation),
                                [weak, generation](Result<Capture> capture) {
                                    if (auto t = weak.lock())
                                        t->push(CaptureReady{generation, std::move(capture)});
                                });
    }

    // The local preview, and the camera's end.
    tamsel_media::camera::Hooks hooks(std::uint64_t generation) {
        tamsel_media::camera::Hooks out;
        out.frame = [shared = t_->shared, ping = t_->ping](const tamsel_media::Frame& frame) {
            bool viewing = false;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->camera) shared->local_frame = frame;
                viewing = shared->viewing;
            }
            if (viewing) ping->ping();
        };
        std::weak_ptr<Task> weak = t_;
        out.ended = [weak, generation](const std::string& error) {
            if (auto t = weak.lock()) t->push(CaptureEnded{generation, error});
        };
        return out;
    }

    void capture_ended(CaptureEnded ended) {
        if (ended.generation != capture_generation_ || !capture_) return;
        core_log::warn(kTarget, "camera capture ended", {{"err", ended.error}});
        ++capture_generation_;
        capture_.reset();
        {
            std::lock_guard lock(t_->shared->mutex);
            t_->shared->camera = false;
            t_->shared->local_frame.reset();
            t_->shared->notice = ended.error;
        }
        if (camera_video_) room_->set_muted(*camera_video_->track, true);
        t_->ping->ping();
    }

    // Publishes the screen track at the pick's size and streams the pick into it.
    asio::awaitable<void> share(const tamsel_media::screen::Pick& pick) {
        const auto size = screen_size(pick.width(), pick.height(), 1.0);
        std::optional<Result<tamsel_media::PublishedVideo>> published_slot;
        co_await outcome<tamsel_media::PublishedVideo>(published_slot, [&](auto done) {
            tamsel_media::publish_video(*room_, "screen", size.first, size.second, true, done);
        });
        auto& published = *published_slot;
        std::optional<std::string> error;
        if (!published) {
            error = published.error();
        } else {
            const std::uint64_t id = ++share_seq_;
            std::weak_ptr<Task> weak = t_;
            auto capture = t_->media.start_share(
                pick, published->source, [weak, id](std::optional<std::string> failed) {
                    auto t = weak.lock();
                    if (!t) return;
                    auto stop = Command::of(Command::Kind::StopShare);
                    stop.share = id;
                    stop.error = failed.value_or("");
                    t->push(std::move(stop));
                });
            if (capture) {
                screen_share_.emplace(Sharing{std::move(*capture), std::move(*published), id});
            } else {
                error = capture.error();
                // Nobody is to see a screen that never shows anything.
                co_await unpublish(published->track->sid());
            }
        }
        if (error) core_log::warn(kTarget, "screen sharing failed", {{"err", *error}});
        {
            std::lock_guard lock(t_->shared->mutex);
            t_->shared->picking = false;
            t_->shared->sharing = !error;
            if (error)
                t_->shared->notice = std::string(kCouldNotShare) + *error;
            else
                t_->shared->notice.reset();
        }
        t_->ping->ping();
    }

    asio::awaitable<void> unpublish(std::string sid) {
        std::optional<Result<std::monostate>> gone_slot;
        co_await outcome<std::monostate>(
            gone_slot, [&](auto done) { room_->unpublish_track(std::move(sid), done); });
        auto& gone = *gone_slot;
        if (!gone)
            core_log::warn(kTarget, "unpublishing the screen failed", {{"err", gone.error()}});
    }

    void captured(CaptureReady ready) {
        // A capture that comes after the camera went off again stops at once.
        if (ready.generation != capture_generation_) return;
        capture_pending_ = false;
        if (ready.capture) {
            capture_ = std::move(*ready.capture);
            return;
        }
        core_log::warn(kTarget, "camera unavailable", {{"err", ready.capture.error()}});
        {
            std::lock_guard lock(t_->shared->mutex);
            t_->shared->camera = false;
            t_->shared->local_frame.reset();
            t_->shared->notice = ready.capture.error();
        }
        if (camera_video_) room_->set_muted(*camera_video_->track, true);
        t_->ping->ping();
    }

    asio::awaitable<void> apply(Command command) {
        switch (command.kind) {
            case Command::Kind::Mic:
                if (mic_track_) room_->set_muted(*mic_track_, !command.on);
                break;
            case Command::Kind::Camera:
                if (command.on) {
                    co_await camera_on();
                } else if (camera_video_) {
                    ++capture_generation_;
                    capture_pending_ = false;
                    capture_.reset();
                    room_->set_muted(*camera_video_->track, true);
                }
                t_->ping->ping();
                break;
            case Command::Kind::Share: {
                if (!command.pick) break;
                if (!screen_share_) {
                    co_await share(*command.pick);
                    break;
                }
                // Other content for the running share: the track and its size stay.
                auto switched = screen_share_->capture.update(*command.pick);
                if (!switched)
                    core_log::warn(kTarget, "switching the shared screen failed",
                                   {{"err", switched.error()}});
                std::lock_guard lock(t_->shared->mutex);
                t_->shared->picking = false;
                break;
            }
            case Command::Kind::PickCancelled: {
                {
                    std::lock_guard lock(t_->shared->mutex);
                    t_->shared->picking = false;
                }
                t_->ping->ping();
                break;
            }
            case Command::Kind::StopShare: {
                // The end of a share that was stopped already.
                if (command.share && (!screen_share_ || screen_share_->id != command.share)) break;
                if (screen_share_) {
                    auto stopped = std::move(*screen_share_);
                    screen_share_.reset();
                    stopped.capture = {};
                    co_await unpublish(stopped.video.track->sid());
                }
                {
                    std::lock_guard lock(t_->shared->mutex);
                    t_->shared->sharing = false;
                    // A stream that failed while running stops the share with its reason.
                    if (!command.error.empty())
                        t_->shared->notice = std::string(kCouldNotShare) + command.error;
                }
                t_->ping->ping();
                break;
            }
            case Command::Kind::Hand: {
                std::optional<Result<std::monostate>> set_slot;
                co_await outcome<std::monostate>(set_slot, [&](auto done) {
                    room_->set_attributes({{"hand", command.on ? "1" : ""}}, done);
                });
                auto& set = *set_slot;
                if (!set) core_log::warn(kTarget, "raising a hand failed", {{"err", set.error()}});
                break;
            }
            case Command::Kind::React: {
                room::DataMessage message;
                message.payload.assign(command.emoji.begin(), command.emoji.end());
                message.topic = std::string(kReactTopic);
                message.reliable = true;
                std::optional<Result<std::monostate>> sent_slot;
                co_await outcome<std::monostate>(
                    sent_slot, [&](auto done) { room_->publish_data(std::move(message), done); });
                auto& sent = *sent_slot;
                if (!sent)
                    core_log::warn(kTarget, "sending a reaction failed", {{"err", sent.error()}});
                break;
            }
        }
    }

    void on_event(room::Event event) {
        auto& shared = *t_->shared;
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, room::ParticipantConnected>) {
                    {
                        std::lock_guard lock(shared.mutex);
                        if (e.participant.identity != local_identity_) add(e.participant);
                    }
                    t_->ping->ping();
                } else if constexpr (std::is_same_v<E, room::ParticipantDisconnected>) {
                    {
                        std::lock_guard lock(shared.mutex);
                        shared.participants.erase(e.participant.identity);
                    }
                    t_->ping->ping();
                } else if constexpr (std::is_same_v<E, room::TrackSubscribed>) {
                    subscribed(e);
                } else if constexpr (std::is_same_v<E, room::TrackUnsubscribed>) {
                    unsubscribed(e);
                } else if constexpr (std::is_same_v<E, room::TrackMuted>) {
                    if (e.publication.source == room::TrackSource::camera) {
                        std::lock_guard lock(shared.mutex);
                        const auto found = shared.participants.find(e.participant.identity);
                        if (found != shared.participants.end()) found->second.camera.reset();
                    }
                    t_->ping->ping();
                } else if constexpr (std::is_same_v<E, room::AttributesChanged>) {
                    if (e.participant.identity != local_identity_) {
                        std::lock_guard lock(shared.mutex);
                        const auto found = shared.participants.find(e.participant.identity);
                        if (found != shared.participants.end())
                            found->second.hand = hand_raised(e.participant.attributes);
                    }
                    t_->ping->ping();
                } else if constexpr (std::is_same_v<E, room::ActiveSpeakersChanged>) {
                    std::vector<std::string> speaking;
                    speaking.reserve(e.speakers.size());
                    for (const auto& p : e.speakers) speaking.push_back(p.identity);
                    const auto listed = [&](const std::string& key) {
                        return std::find(speaking.begin(), speaking.end(), key) != speaking.end();
                    };
                    {
                        std::lock_guard lock(shared.mutex);
                        shared.speaking = listed(local_identity_);
                        for (auto& [key, p] : shared.participants) p.speaking = listed(key);
                    }
                    t_->ping->ping();
                } else if constexpr (std::is_same_v<E, room::DataReceived>) {
                    if (!e.sender || e.topic != kReactTopic ||
                        e.sender->identity == local_identity_)
                        return;
                    const auto emoji = reaction_emoji(std::string_view(
                        reinterpret_cast<const char*>(e.payload.data()), e.payload.size()));
                    if (!emoji) return;
                    {
                        std::lock_guard lock(shared.mutex);
                        shared.react(e.sender->identity, *emoji);
                    }
                    t_->ping->ping();
                }
            },
            event);
    }

    void subscribed(room::TrackSubscribed& e) {
        const std::string& key = e.participant.identity;
        const bool screen = e.publication.source == room::TrackSource::screen_share;
        {
            std::lock_guard lock(t_->shared->mutex);
            add(e.participant);
            if (screen) t_->shared->participants[key].sharing = true;
        }
        if (e.publication.kind == room::TrackKind::video && e.video)
            watchers_[e.publication.sid] = tamsel_media::watch_remote_video(
                e.video, key, screen, std::make_shared<Slots>(t_->shared, t_->ping));
        t_->ping->ping();
    }

    void unsubscribed(room::TrackUnsubscribed& e) {
        if (const auto found = watchers_.find(e.publication.sid); found != watchers_.end()) {
            found->second.abort();
            watchers_.erase(found);
        }
        {
            std::lock_guard lock(t_->shared->mutex);
            const auto found = t_->shared->participants.find(e.participant.identity);
            if (found != t_->shared->participants.end()) {
                if (e.publication.source == room::TrackSource::camera) {
                    found->second.camera.reset();
                } else if (e.publication.source == room::TrackSource::screen_share) {
                    found->second.screen.reset();
                    found->second.sharing = false;
                }
            }
        }
        t_->ping->ping();
    }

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
    std::uint64_t share_seq_ = 0;
    bool capture_pending_ = false;
    std::uint64_t capture_generation_ = 0;
    std::string local_identity_;
    std::map<std::string, tamsel_media::Watcher> watchers_;
    bool closed_ = false;
};

std::string join_failure(const Outcome<rpc::Response>& result) {
    if (result) return "unexpected reply";
    const ClientError& e = result.error();
    switch (e.kind) {
        case ClientError::Kind::NotConnected:
            return "you're offline";
        case ClientError::Kind::Timeout:
            return "timed out";
        case ClientError::Kind::Rpc:
            return e.rpc ? rpc::display(*e.rpc) : e.display();
        case ClientError::Kind::Transfer:
            return e.display();
    }
    return e.display();
}

// The join task, on the engine's runtime: admission, retried while the engine is offline, then
// the call task on the media runtime.
asio::awaitable<void> join(std::shared_ptr<Task> t) {
    int retries = 0;
    for (;;) {
        if (t->has_left()) break;
        auto result =
            co_await t->media.join(t->client, rpc::Request{rpc::op::JoinCall{t->channel}});
        if (!result && result.error().kind == ClientError::Kind::NotConnected &&
            retries < t->media.retries) {
            ++retries;
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(t->media.retry_pause);
            co_await timer.async_wait(asio::use_awaitable);
            continue;
        }
        if (result) {
            if (auto* token = std::get_if<rpc::response::CallToken>(&*result)) {
                if (t->has_left()) break;
                auto run = std::make_shared<Run>(t, token->token.url, token->token.token.value);
                // On a strand: a completion from another thread resumes the task only once
                // it has fully suspended.
                asio::co_spawn(
                    asio::make_strand(tamsel_media::runtime::context()),
                    [run]() -> asio::awaitable<void> { co_await run->main(); }, asio::detached);
                co_return;
            }
        }
        // The reply itself is not logged: only its kind, or the error.
        core_log::warn(
            kTarget, "joining the huddle failed",
            {{"other", result ? std::string("reply of another kind") : result.error().debug()}});
        t->set_status(Status::failed(join_failure(result)));
        break;
    }
    t->finish();
}

}  // namespace

std::shared_ptr<room::Connector> janus_connector() {
    static const auto connector = room::janus_connector();
    return connector;
}

std::shared_ptr<room::LoopbackHub> process_hub() {
    static const auto hub = std::make_shared<room::LoopbackHub>();
    return hub;
}

Media default_media() {
    Media media;
    media.join = [](const tamsel_core::client::Client& client, rpc::Request request) {
        return client.request(std::move(request));
    };
    media.connector = [](const std::string& url) -> Result<std::shared_ptr<room::Connector>> {
        if (starts_with(url, "loopback:")) return std::shared_ptr<room::Connector>(process_hub());
        if (starts_with(url, "ws://") || starts_with(url, "wss://")) return janus_connector();
        return tamsel_media::failure("unsupported media address");
    };
    media.start_capture = [](std::shared_ptr<tamsel_media::VideoSource> source, bool synthetic,
                             tamsel_media::camera::Hooks hooks,
                             std::function<void(Result<Capture>)> done) {
        if (synthetic) {
            // The synthetic picture is not shown as the local preview.
            auto camera = tamsel_media::synthetic::start(source, source->width(), source->height());
            if (!camera) return done(tamsel_media::failure(camera.error()));
            return done(Capture(
                std::make_shared<tamsel_media::synthetic::SyntheticCamera>(std::move(*camera))));
        }
        // The desktop may ask the person first, for up to two minutes: not on the runtime.
        try {
            std::thread([source = std::move(source), hooks = std::move(hooks), done]() mutable {
                auto camera = tamsel_media::camera::start(std::move(source), std::move(hooks));
                if (!camera) return done(tamsel_media::failure(camera.error()));
                done(Capture(std::make_shared<tamsel_media::camera::Camera>(std::move(*camera))));
            }).detach();
        } catch (const std::system_error& e) {
            done(tamsel_media::failure(std::string("camera unavailable: ") + e.what()));
        }
    };
    media.present_picker = [] { return tamsel_media::screen::present(); };
    media.retire_picker = [] { tamsel_media::screen::retire_picker(); };
    media.start_share = [](const tamsel_media::screen::Pick& pick,
                           std::shared_ptr<tamsel_media::VideoSource> source,
                           tamsel_media::screen::OnStop on_stop) -> Result<ScreenCapture> {
        auto share = tamsel_media::screen::start(pick, std::move(source), std::move(on_stop));
        if (!share) return tamsel_media::failure(share.error());
        auto running = std::make_shared<tamsel_media::screen::Share>(std::move(*share));
        return ScreenCapture{running, [running](const tamsel_media::screen::Pick& next) {
                                 return running->update(next);
                             }};
    };
    return media;
}

std::pair<std::uint32_t, std::uint32_t> screen_size(double width, double height, double scale) {
    const auto size = tamsel_media::screen::stream_size(width, height, scale);
    return {size.width, size.height};
}

Call::Call(const CallSpec& spec, Media media)
    : channel_(spec.channel),
      title_(spec.title),
      client_(spec.client),
      joined_at_(spec.joined_at ? spec.joined_at : wall_ms()),
      shared_(shared_for(spec)),
      ping_target_(std::make_shared<PingTarget>(this)) {
    task_ = std::make_shared<Task>(client_);
    task_->channel = channel_;
    task_->shared = shared_;
    task_->ping = std::make_shared<Ping>(ping_target_);
    task_->media = std::move(media);
    task_->synthetic = spec.fake_camera;
    task_->mic_wanted = spec.mic;
    // Moves the running time on; nothing else of the huddle changes with it.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &CallHandle::ticked);
    tick->start(1000);
    if (!client_.launch(join(task_))) {
        task_->set_status(Status::failed("you're offline"));
        task_->finish();
    }
}

Call::~Call() {
    leave();
    ping_target_->detach();
}

void Call::refresh() {
    task_->ping->clear();
    bool idle = false;
    {
        std::lock_guard lock(shared_->mutex);
        idle = !shared_->sharing && !shared_->picking;
    }
    // A cancelled pick, a failed share and a share that ended retire the picker here.
    if (idle) retire_picker();
    Q_EMIT changed();
}

void Call::retire_picker() {
    if (!picker_open_) return;
    picker_open_ = false;
    if (task_->media.retire_picker) task_->media.retire_picker();
}

void Call::send(Command command) {
    task_->push(std::move(command));
}

void Call::leave() {
    retire_picker();
    if (left_) return;
    left_ = true;
    task_->leave();
}

void Call::leave_and_wait(std::function<void()> left) {
    leave();
    task_->when_ended(std::move(left));
}

void Call::toggle_mic() {
    bool on = false;
    {
        std::lock_guard lock(shared_->mutex);
        on = shared_->mic = !shared_->mic;
    }
    send(Command::of(Command::Kind::Mic, on));
    Q_EMIT changed();
}

void Call::toggle_hand() {
    bool on = false;
    {
        std::lock_guard lock(shared_->mutex);
        on = shared_->hand = !shared_->hand;
    }
    send(Command::of(Command::Kind::Hand, on));
    Q_EMIT changed();
}

void Call::toggle_camera() {
    bool on = false;
    {
        std::lock_guard lock(shared_->mutex);
        on = shared_->camera = !shared_->camera;
        if (!on) shared_->local_frame.reset();
    }
    send(Command::of(Command::Kind::Camera, on));
    Q_EMIT changed();
}

void Call::toggle_share() {
    bool sharing = false;
    {
        std::lock_guard lock(shared_->mutex);
        sharing = shared_->sharing;
        if (sharing)
            shared_->sharing = false;
        else
            shared_->picking = true;
    }
    if (sharing) {
        send(Command::of(Command::Kind::StopShare));
        retire_picker();
        Q_EMIT changed();
        return;
    }
    // The picker's answer goes to this huddle's task, for as long as it runs.
    std::weak_ptr<Task> weak = task_;
    tamsel_media::screen::set_on_pick([weak](std::optional<tamsel_media::screen::Pick> pick) {
        auto t = weak.lock();
        if (!t) return;
        auto command = Command::of(pick ? Command::Kind::Share : Command::Kind::PickCancelled);
        command.pick = std::move(pick);
        t->push(std::move(command));
    });
    const auto shown = task_->media.present_picker ? task_->media.present_picker()
                                                   : tamsel_media::failure("no picker");
    if (shown) {
        picker_open_ = true;
    } else {
        std::lock_guard lock(shared_->mutex);
        shared_->picking = false;
        shared_->notice = "Can't share: " + shown.error();
    }
    Q_EMIT changed();
}

void Call::react(std::string_view emoji) {
    const auto known = reaction_emoji(emoji);
    if (!known) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->react("me", *known);
    }
    auto command = Command::of(Command::Kind::React);
    command.emoji = *known;
    send(std::move(command));
    Q_EMIT changed();
}

std::vector<Person> Call::people() const {
    const auto me = client_.store()->me_id();
    return people_of(*shared_, me);
}

std::int64_t Call::started_at() const {
    const auto store = client_.store();
    const auto found = store->calls.find(channel_);
    if (found == store->calls.end()) return joined_at_;
    return std::min(joined_at_, found->second.started_at);
}

Maker make_huddle(Media media) {
    return [media = std::move(media)](const CallSpec& spec) -> std::unique_ptr<CallHandle> {
        return std::make_unique<Call>(spec, media);
    };
}

}  // namespace tamsel::call

/*
 * Runs the UI side of a huddle and gets it admitted to a room. Constructing a Call fills a Task
 * and launches join(), which asks for a call token and, once it has one, hands over to a Run on
 * the media runtime. The toggles change the Shared state under its mutex, push a Command to the
 * task and emit changed(), so views follow at once while the task catches up. News from the task
 * comes back through pings, answered by refresh() and repicture().
 */
#include "call/huddle.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "call/huddle_internal.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/room/loopback_hub.hpp"
#include "tamsel_media/runtime_context.hpp"
#include "tamsel_media/screen.hpp"
#include "tamsel_media/synthetic.hpp"

namespace tamsel::call {

namespace {

std::int64_t wall_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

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

}  // namespace

asio::awaitable<void> join(std::shared_ptr<Task> t) {
    int retries = 0;
    for (;;) {
        // Checked before each attempt, so also after a pause: leaving between two tries ends the
        // loop without another request.
        if (t->has_left()) break;
        auto result =
            co_await t->media.join(t->client, rpc::Request{rpc::op::JoinCall{t->channel}});
        // Being offline is the one failure that is retried; a timeout or a refusal ends the
        // attempt at once. With the default 30 retries and 500 ms pauses that is up to 31 requests
        // and about 15 seconds of pauses.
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
                // Leaving may have come while the request was under way; the token is then dropped
                // and finish() below ends the task.
                if (t->has_left()) break;
                auto run = std::make_shared<Run>(t, token->token.url, token->token.token.value);
                // On a strand: a completion from another thread resumes the task only once
                // it has fully suspended.
                asio::co_spawn(
                    asio::make_strand(tamsel_media::runtime::context()),
                    [run]() -> asio::awaitable<void> { co_await run->main(); }, asio::detached);
                // Returns past finish(), because the huddle is not over but goes on in
                // Run::main(). The lambda holds the Run, and co_spawn keeps the lambda until
                // main() is done.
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
        // The synthetic path calls done before start_capture returns, the device path from the
        // thread below. A caller must cope with both, which camera_on() does by just pushing a
        // message.
        if (synthetic) {
            // The synthetic picture is not shown as the local preview.
            auto camera = tamsel_media::synthetic::start(source, source->width(), source->height());
            if (!camera) return done(tamsel_media::failure(camera.error()));
            return done(Capture(
                std::make_shared<tamsel_media::synthetic::SyntheticCamera>(std::move(*camera))));
        }
        // The desktop may ask the person first, for up to two minutes: not on the runtime.
        try {
            // source and hooks move into the thread, but done is copied, because the catch block
            // needs it when the thread cannot be started.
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
        // The handle and the update function both hold the share, so it lives until both are let
        // go; a switch still under way keeps it alive too.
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
    // The task is filled completely before launch(), since join() may start reading it on another
    // thread right away.
    task_ = std::make_shared<Task>(client_);
    task_->channel = channel_;
    task_->shared = shared_;
    task_->ping = std::make_shared<Ping>(ping_target_);
    task_->picture_ping = std::make_shared<Ping>(ping_target_, true);
    task_->media = std::move(media);
    task_->synthetic = spec.fake_camera;
    task_->mic_wanted = spec.mic;
    // Moves the running time on; nothing else of the huddle changes with it.
    tick_ = new QTimer(this);
    connect(tick_, &QTimer::timeout, this, &CallHandle::ticked);
    tick_->start(1000);
    // A client that cannot launch leaves no coroutine to end the task, so the failure is set and
    // finish() called here.
    if (!client_.launch(join(task_))) {
        task_->set_status(Status::failed("you're offline"));
        task_->finish();
    }
}

Call::~Call() {
    // The task and its pings can outlive this object, so after leaving, the target that points
    // back here is detached.
    leave();
    ping_target_->detach();
}

void Call::refresh() {
    // The ping is cleared before the state is read: a change made during or after the read can
    // then ping again instead of being wiped out with the old one.
    task_->ping->clear();
    bool idle = false;
    bool failed = false;
    {
        std::lock_guard lock(shared_->mutex);
        idle = !shared_->sharing && !shared_->picking;
        failed = shared_->status.kind == Status::Kind::Failed;
    }
    // A huddle that failed or ended has no running time.
    if (failed) tick_->stop();
    // A cancelled pick, a failed share and a share that ended retire the picker here.
    if (idle) retire_picker();
    Q_EMIT changed();
}

void Call::repicture() {
    task_->picture_ping->clear();
    Q_EMIT pictured();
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
    // Done before the left_ check, so a second leave() still closes a picker opened in the
    // meantime.
    retire_picker();
    if (left_) return;
    left_ = true;
    task_->leave();
}

void Call::leave_and_wait(std::function<void()> left) {
    leave();
    task_->when_ended(std::move(left));
}

// The command carries the new value, not a request to flip: two quick presses from off send true,
// then false, and the task ends where the shared state already is.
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
        // The picture goes under the same lock as the flag. The frame hook tests the flag under it
        // too, so a late picture cannot bring the preview back.
        if (!on) shared_->local_frame.reset();
    }
    send(Command::of(Command::Kind::Camera, on));
    Q_EMIT changed();
}

void Call::toggle_share() {
    bool sharing = false;
    {
        // picking is set before the picker shows, because refresh() retires the picker when
        // neither flag is set.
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
    // The slot is shared by the whole process, so it is filled anew on each opening, and before
    // the picker is presented, so that no answer finds an older handler.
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

void Call::ended_elsewhere() {
    task_->push(ServerEnded{});
}

void Call::react(std::string_view emoji) {
    // An emoji that is not known is dropped. The command takes *known and not the argument,
    // because it holds a mere view and the caller's text may be gone when the task reads it.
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

// The earlier of both times counts. Joining at 5000 a call begun at 1000 gives 1000; a store entry
// of 7000 gives 5000, so the huddle does not seem to begin after the user joined it.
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

// Huddles in the session: joining and leaving, the stage, the mini window while the
// application is in the background, and starting a huddle with one person.

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "session/session.hpp"
#include "tamsel_core/log.hpp"
#include "ui/huddle/card.hpp"
#include "ui/names/names.hpp"
#include "ui/spawn.hpp"

namespace tamsel::session {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kHuddlesTarget = "tamsel::session";

// Exactly `value`; unset, empty or anything else is not.
bool env_is(const char* name, std::string_view value) {
    // getenv gives null for an unset variable, and comparing null with a string_view would be
    // undefined, so the pointer is tested first.
    const char* set = std::getenv(name);
    return set && value == set;
}

// A system clock set before 1970 counts as 0, so the result is not negative.
std::int64_t wall_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
}

}  // namespace

// Shows the channel, then either brings up the stage of the huddle already running there or leaves
// the present huddle and makes a new one. At most one huddle is held at a time, in `call`.
void Session::join_huddle(const ids::ChannelId& channel) {
    if (current != channel) select(channel);
    if (call && call->channel() == channel) {
        bool ended = false;
        {
            // The flag is copied out so that the lock ends with this block: set_stage takes the
            // same mutex again.
            std::lock_guard lock(call->shared()->mutex);
            ended = call->shared()->ended;
        }
        // A huddle of the channel that ended is joined anew.
        if (!ended) return set_stage(true);
    }
    // Also reached without a huddle, where it has nothing to leave and just resets the stage and
    // the mini window.
    leave_huddle();
    // TAMSEL_MIC counts only as exactly "0", so unset gives true; TAMSEL_FAKE_CAMERA needs exactly
    // "1", so unset gives false.
    tamsel::call::CallSpec spec{
        channel,  "Huddle", client_, !env_is("TAMSEL_MIC", "0"), env_is("TAMSEL_FAKE_CAMERA", "1"),
        wall_ms()};
    {
        const auto store = client_.store();
        // A channel that is unknown or has no name keeps the plain title "Huddle"; one named
        // "general" gives "Huddle in #general".
        if (const auto* state = store->channels.find(channel);
            state && !state->channel.name.empty())
            spec.title = "Huddle in #" + state->channel.name;
    }
    auto made = hooks_.make_call(spec);
    // The earlier huddle has been left by now, so a failure here ends with none.
    if (!made) return notify();
    // Queued: leaving drops the huddle that is still emitting.
    connect(
        made.get(), &tamsel::call::CallHandle::call_event, this,
        [this](tamsel::call::CallEvent event) {
            if (event == tamsel::call::CallEvent::Leave) return leave_huddle();
            set_stage(false);
        },
        Qt::QueuedConnection);
    connect(made.get(), &tamsel::call::CallHandle::changed, this, [this] { notify(); });
    connect(made.get(), &tamsel::call::CallHandle::ticked, this, &Session::huddle_ticked);
    call = std::move(made);
    // calls_changed takes a call it has seen and no longer finds as ended by the server. A value
    // left from the previous huddle would end the new one before the server lists it.
    call_seen.reset();
    stage = false;
    update_mini();
    notify();
}

// The handle is moved out before leave() runs, so anything that looks at `call` meanwhile finds no
// huddle. update_mini then closes the mini window for the same reason.
void Session::leave_huddle() {
    if (std::unique_ptr<Call> leaving = std::move(call)) leaving->leave();
    stage = false;
    update_mini();
    notify();
}

void Session::set_stage(bool show) {
    if (!call) {
        stage = false;
        return;
    }
    stage = show;
    {
        const auto& shared = call->shared();
        std::lock_guard lock(shared->mutex);
        // The mini window counts as viewing too, so hiding the stage while it is open leaves this
        // true.
        shared->viewing = mini ? true : show;
    }
    notify();
}

void Session::update_mini() {
    // The window opens when a huddle runs in the background and closes when the huddle is over or
    // the application is active. In other cases it stays as it is, so repeated calls don't open a
    // second one.
    if (call && !app_active && !mini) {
        std::string title;
        {
            const auto store = client_.store();
            title = ui::huddle::huddle_title(*store, call->channel()).toStdString();
        }
        mini = tamsel::call::open_mini(*call, title);
    } else if (mini && (!call || app_active)) {
        QWidget* window = mini.data();
        // Cleared before the window is hidden, so code that runs during hide() already sees no
        // mini window.
        mini = nullptr;
        // This runs inside the application's activity signal, which the window may be part of.
        window->hide();
        window->deleteLater();
    }
    if (call) {
        const auto& shared = call->shared();
        std::lock_guard lock(shared->mutex);
        shared->viewing = stage || mini;
    }
}

// Looks for a direct conversation whose one other member is the person; without one the server is
// asked to open it, and the huddle is joined in the channel it returns. After a failure no huddle
// is started.
void Session::huddle_with(const ids::UserId& person) {
    // Only the id leaves the block, so join_huddle, which reads the store itself, runs after this
    // handle is released.
    std::optional<ids::ChannelId> found;
    {
        const auto store = client_.store();
        const auto me = store->me_id();
        for (const auto& state : store->channels) {
            if (state.channel.kind != model::ChannelKind::Dm) continue;
            const auto others = ui::names::others(me, state.channel.members);
            if (others.size() == 1 && others.front() == person) {
                found = state.channel.id;
                break;
            }
        }
    }
    if (found) return join_huddle(*found);
    ui::spawn(this, client_, client_.open_conversation({person}),
              [this](tamsel_core::client::Outcome<model::ChannelState> outcome) {
                  if (!outcome) {
                      core_log::warn(kHuddlesTarget, "couldn't open the conversation",
                                     {{"err", outcome.error().display()}});
                      return;
                  }
                  join_huddle(outcome.value().channel.id);
              });
}

}  // namespace tamsel::session

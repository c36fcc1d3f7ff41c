/*
 * Lets coroutines sleep until another thread or coroutine signals them, and builds three things on
 * that: a single wake-up that can be stored, a broadcast, and a frame queue with one receiver.
 * Each keeps its own condition beside a Gate and changes it under the gate's mutex, then wakes one
 * sleeper or all of them. A waiter tests the condition under the same mutex before it sleeps and
 * again after it wakes, so a signal cannot fall between the test and the sleep. Waiting coroutines
 * hold the shared state themselves and can outlast the object they were started from.
 */
#include "tamsel_core/sync.hpp"

#include <deque>
#include <limits>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "strand_call.hpp"

namespace tamsel_core::sync {

namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace detail {
namespace {

// One sleeping wait. Its timer runs on a strand of its own, and everything that touches the
// timer (the wait, a wake-up, a cancellation) runs on that strand. Only the sleeping coroutine
// owns it, so when a runtime is torn down with the coroutine still asleep, the coroutine, the
// timer and the sleeper go together.
struct Sleeper {
    explicit Sleeper(const asio::any_io_executor& strand) : timer(strand) {}
    asio::steady_timer timer;
    bool picked = false;  // guarded by the gate's mutex, like everything below
};

// The key only identifies the entry and is never dereferenced; the sleeper is reached through the
// weak pointer, which may have expired.
struct Entry {
    Sleeper* key;
    std::weak_ptr<Sleeper> sleeper;
};

}  // namespace

struct Gate::Impl {
    std::mutex mutex;
    std::deque<Entry> sleepers;

    void enlist(const std::shared_ptr<Sleeper>& s) { sleepers.push_back({s.get(), s}); }

    // Does nothing when the entry is already gone, as after wake_all has cleared the queue.
    void delist(const Sleeper* s) {
        for (auto it = sleepers.begin(); it != sleepers.end(); ++it) {
            if (it->key == s) {
                sleepers.erase(it);
                return;
            }
        }
    }

    // The caller is on an arbitrary thread, so the cancel is posted to the timer's strand. The
    // handler shares ownership, which keeps the timer alive until the cancel has run even if the
    // wait has ended by then.
    static void rouse(const std::shared_ptr<Sleeper>& s) {
        asio::post(s->timer.get_executor(), [s] { s->timer.cancel(); });
    }

    // Entries of destroyed coroutines are skipped, so a wake-up is not spent on them. False means
    // that nobody took it, and the caller may store it.
    bool wake_one() {
        while (!sleepers.empty()) {
            auto s = sleepers.front().sleeper.lock();
            sleepers.pop_front();
            if (!s) continue;
            s->picked = true;
            rouse(s);
            return true;
        }
        return false;
    }

    // Leaves picked unset: nobody owns this wake-up, and each sleeper goes by its own condition
    // when it looks again.
    void wake_all() {
        for (auto& entry : sleepers) {
            if (auto s = entry.sleeper.lock()) rouse(s);
        }
        sleepers.clear();
    }
};

namespace {

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// Runs on a strand of its own (see Sleeper), so that a wake-up posted to the strand can only
// arrive after the timer wait has begun.
asio::awaitable<bool> sleep_until_ready(std::shared_ptr<Gate::Impl> gate,
                                        FunctionRef<bool(bool)> ready, FunctionRef<void()> pass_on,
                                        std::optional<steady_clock::time_point> deadline) {
    // Without this, a co_await after a cancellation could throw before the code below has delisted
    // the sleeper or passed its wake-up on.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor);
    bool picked = false;
    for (;;) {
        {
            std::lock_guard lock(gate->mutex);
            // Tested before the deadline, so a condition that comes true just as time runs out
            // still counts. The test and the enlisting share one lock; releasing it in between
            // could lose a wake-up.
            if (ready(picked)) co_return true;
            picked = false;
            if (deadline && steady_clock::now() >= *deadline) co_return false;
            gate->enlist(sleeper);
        }
        sleeper->timer.expires_at(deadline.value_or(steady_clock::time_point::max()));
        // A wake-up ends the wait with an error just as a cancellation does, so the result is
        // ignored and the flags tell the cases apart. A late cancel from an earlier wake-up merely
        // causes one more round.
        co_await sleeper->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        {
            std::lock_guard lock(gate->mutex);
            picked = sleeper->picked;
            sleeper->picked = false;
            // A picked sleeper was already popped by wake_one. Any other must leave the queue
            // here, or the next round would enlist it twice.
            if (!picked) gate->delist(sleeper.get());
        }
        if (cancelled(co_await asio::this_coro::cancellation_state)) {
            // The cancelled wait will not use the wake-up it was given, so another waiter must get
            // it or it would be lost.
            if (picked) {
                std::lock_guard lock(gate->mutex);
                pass_on();
            }
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

}  // namespace

Gate::Gate() : impl_(std::make_shared<Impl>()) {}
Gate::~Gate() = default;

std::mutex& Gate::mutex() {
    return impl_->mutex;
}

// The caller must hold mutex() here and in wake_all, since neither locks it. The callbacks given
// to wait run with it held and must not lock it again.
bool Gate::wake_one() {
    return impl_->wake_one();
}
void Gate::wake_all() {
    impl_->wake_all();
}

asio::awaitable<bool> Gate::wait(FunctionRef<bool(bool)> ready, FunctionRef<void()> pass_on,
                                 std::optional<Duration> timeout) {
    // The rest of the wait uses this copy and not the gate, which may be destroyed meanwhile.
    auto impl = impl_;
    {
        std::lock_guard lock(impl->mutex);
        if (ready(false)) co_return true;
    }
    std::optional<steady_clock::time_point> deadline;
    if (timeout) {
        // A zero or negative timeout makes the wait a single try.
        if (timeout->count() <= 0) co_return false;
        const auto now = steady_clock::now();
        // Adding a huge timeout to now would overflow, so anything that does not fit becomes the
        // latest time point.
        const auto room = steady_clock::time_point::max() - now;
        deadline = *timeout < room
                       ? now + std::chrono::duration_cast<steady_clock::duration>(*timeout)
                       : steady_clock::time_point::max();
    }
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await tamsel_core::detail::call_on_strand<bool>(
        strand, sleep_until_ready(impl, ready, pass_on, deadline));
}

}  // namespace detail

struct NotifyOne::State {
    detail::Gate gate;
    // A flag and not a count: three notify_one calls with nobody asleep let one later wait
    // through, not three.
    bool permit = false;
};

NotifyOne::NotifyOne() : state_(std::make_shared<State>()) {}
NotifyOne::~NotifyOne() = default;

void NotifyOne::notify_one() {
    std::lock_guard lock(state_->gate.mutex());
    if (!state_->gate.wake_one()) state_->permit = true;
}

namespace {

asio::awaitable<void> wait_for_permit(std::shared_ptr<NotifyOne::State> state) {
    // A wait picked by notify_one owns that wake-up; otherwise it takes the stored one.
    auto ready = [&](bool picked) {
        if (picked) return true;
        if (!state->permit) return false;
        state->permit = false;
        return true;
    };
    // Runs with the gate's mutex already held, so it repeats the body of notify_one without the
    // lock.
    auto pass_on = [&] {
        if (!state->gate.wake_one()) state->permit = true;
    };
    co_await state->gate.wait(ready, pass_on, std::nullopt);
}

}  // namespace

asio::awaitable<void> NotifyOne::wait() {
    return wait_for_permit(state_);
}

struct NotifyAll::State {
    detail::Gate gate;
    std::uint64_t generation = 0;
};

NotifyAll::NotifyAll() : state_(std::make_shared<State>()) {}
NotifyAll::~NotifyAll() = default;

// The listener remembers the generation of this moment. If it is 4 and notify_all makes it 5
// before wait is called, the wait returns at once.
NotifyAll::Listener NotifyAll::listen() const {
    std::lock_guard lock(state_->gate.mutex());
    return Listener(state_, state_->generation);
}

void NotifyAll::notify_all() {
    std::lock_guard lock(state_->gate.mutex());
    ++state_->generation;
    state_->gate.wake_all();
}

namespace {

asio::awaitable<void> wait_for_generation(std::shared_ptr<NotifyAll::State> state,
                                          std::uint64_t seen) {
    auto ready = [&](bool) { return state->generation != seen; };
    auto nothing = [] {};
    co_await state->gate.wait(ready, nothing, std::nullopt);
}

}  // namespace

asio::awaitable<void> NotifyAll::Listener::wait() {
    return wait_for_generation(state_, generation_);
}

struct FrameSender::State {
    detail::Gate gate;
    std::deque<Frame> frames;
    // Starts at 1 for the sender that frame_queue makes without counting it.
    std::size_t senders = 1;
    bool receiver_gone = false;
};

FrameSender::FrameSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

FrameSender::FrameSender(const FrameSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->gate.mutex());
    ++state_->senders;
}

// The count stays as it is: the moved-from sender has no state, and its destructor does nothing.
FrameSender::FrameSender(FrameSender&& other) noexcept : state_(std::move(other.state_)) {}

// The parameter has been counted by its constructor, and it takes the old state away to be
// released by its destructor.
FrameSender& FrameSender::operator=(FrameSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}

// The last sender wakes a sleeping receiver so that it sees the end. The lock goes before state_
// does, so the mutex is not destroyed while held.
FrameSender::~FrameSender() {
    if (!state_) return;
    std::lock_guard lock(state_->gate.mutex());
    if (--state_->senders == 0) state_->gate.wake_all();
}

bool FrameSender::push(Frame frame) const {
    if (!state_) return false;
    std::lock_guard lock(state_->gate.mutex());
    if (state_->receiver_gone) return false;
    state_->frames.push_back(std::move(frame));
    state_->gate.wake_one();
    return true;
}

FrameReceiver::FrameReceiver(std::shared_ptr<FrameSender::State> state)
    : state_(std::move(state)) {}

FrameReceiver::FrameReceiver(FrameReceiver&&) noexcept = default;

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
}

FrameReceiver::~FrameReceiver() {
    release();
}

void FrameReceiver::release() {
    if (!state_) return;
    // Declared outside the lock's scope so that the frames are destroyed after the mutex is
    // released.
    std::deque<Frame> dropped;
    {
        std::lock_guard lock(state_->gate.mutex());
        state_->receiver_gone = true;
        dropped.swap(state_->frames);
    }
    state_.reset();
}

namespace {

asio::awaitable<std::optional<Frame>> next_frame(std::shared_ptr<FrameSender::State> state) {
    std::optional<Frame> frame;
    auto ready = [&](bool) {
        // Queued frames come before the end: with two left and no senders, two calls return frames
        // and the third returns nullopt.
        if (state->frames.empty()) return state->senders == 0;
        frame = std::move(state->frames.front());
        state->frames.pop_front();
        return true;
    };
    // A cancelled wait has nothing to pass on: the frame is still queued, and the next call looks
    // there before it sleeps.
    auto nothing = [] {};
    co_await state->gate.wait(ready, nothing, std::nullopt);
    co_return frame;
}

}  // namespace

asio::awaitable<std::optional<Frame>> FrameReceiver::next() {
    return next_frame(state_);
}

std::pair<FrameSender, FrameReceiver> frame_queue() {
    auto state = std::make_shared<FrameSender::State>();
    return {FrameSender(state), FrameReceiver(state)};
}

}  // namespace tamsel_core::sync

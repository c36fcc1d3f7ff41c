#pragma once

// Wake-ups and hand-overs between engine tasks. Every wait here is a coroutine on any Asio
// executor. A wait may be cancelled (per-operation cancellation, as `||` of awaitables does):
// it then throws boost::system::system_error with operation_aborted and has taken nothing, so a
// wake-up, a reply or a frame it would have taken stays for the next wait.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tamsel_core/options.hpp"
#include "tamsel_proto/result.hpp"

namespace tamsel_core::sync {

namespace detail {

// A callable seen through a pointer, so that passing a check costs no allocation. The callable
// must outlive every call.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, FunctionRef>)
        FunctionRef(F& f)  // NOLINT: implicit on purpose, like a reference
        : object_(&f), call_([](void* o, Args... args) -> R {
              return (*static_cast<F*>(o))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

  private:
    void* object_;
    R (*call_)(void*, Args...);
};

// The coroutines that sleep until some state guarded by one mutex changes. The typed primitives
// below keep their state under `mutex()` and wake the sleepers after changing it.
class Gate {
  public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    std::mutex& mutex();

    // Calls `ready` under the mutex until it returns true, sleeping in between. `ready` learns
    // whether wake_one picked this wait. With a timeout the wait gives false once the time has
    // passed. When a cancelled wait had been picked by wake_one, `pass_on` runs under the mutex
    // so that the wake-up is not lost.
    boost::asio::awaitable<bool> wait(FunctionRef<bool(bool)> ready, FunctionRef<void()> pass_on,
                                      std::optional<Duration> timeout);

    // Both with the mutex held. wake_one picks the longest sleeper, if there is one.
    bool wake_one();
    void wake_all();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

template <class T>
struct ReplyState {
    Gate gate;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};

}  // namespace detail

// Why a reply slot gave no value.
enum class SlotEnd {
    closed,     // the sending half went away without a value
    timed_out,  // the time given to the wait ran out
};

template <class T>
class ReplyReceiver;

// The sending half of a one-shot reply slot.
template <class T>
class ReplySender {
  public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~ReplySender() { close(); }

    // Fills the slot and spends this half. False when nobody receives any more (the receiving
    // half is gone, or this half was spent); the value is then dropped.
    bool send(T value) {
        if (!state_) return false;
        auto state = std::move(state_);
        std::unique_lock lock(state->gate.mutex());
        state->sender_gone = true;
        if (state->receiver_gone) {
            lock.unlock();
            return false;
        }
        state->value.emplace(std::move(value));
        state->gate.wake_all();
        return true;
    }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply_slot();
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

    void close() {
        if (!state_) return;
        // The state may go with this half, so it outlives the lock taken on its mutex.
        auto state = std::move(state_);
        std::lock_guard lock(state->gate.mutex());
        state->sender_gone = true;
        state->gate.wake_all();
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

// The receiving half of a one-shot reply slot. Dropping it drops a value that came too late.
template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~ReplyReceiver() { release(); }

    // The value, or why there is none: the sender went away, or `timeout` (counted from this
    // call) passed first.
    boost::asio::awaitable<tamsel_proto::Result<T, SlotEnd>> wait_for(Duration timeout) {
        return wait(state_, timeout);
    }
    // The value, or closed once the sender went away without one.
    boost::asio::awaitable<tamsel_proto::Result<T, SlotEnd>> wait() {
        return wait(state_, std::nullopt);
    }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply_slot();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state)
        : state_(std::move(state)) {}

    static boost::asio::awaitable<tamsel_proto::Result<T, SlotEnd>> wait(
        std::shared_ptr<detail::ReplyState<T>> state, std::optional<Duration> timeout) {
        auto ready = [&](bool) { return state->value.has_value() || state->sender_gone; };
        auto nothing = [] {};
        co_await state->gate.wait(ready, nothing, timeout);
        std::lock_guard lock(state->gate.mutex());
        if (state->value) {
            T value = std::move(*state->value);
            state->value.reset();
            co_return value;
        }
        co_return tamsel_proto::Err{state->sender_gone ? SlotEnd::closed : SlotEnd::timed_out};
    }

    void release() {
        if (!state_) return;
        std::optional<T> late;
        {
            std::lock_guard lock(state_->gate.mutex());
            state_->receiver_gone = true;
            late = std::move(state_->value);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

// A one-shot slot that carries one value from a sender to one waiting receiver.
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_slot() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

// A wake-up signal that wakes one waiting task, or keeps one wake-up for the next wait when
// nobody waits (several calls without a waiter still keep only one).
class NotifyOne {
  public:
    NotifyOne();
    ~NotifyOne();
    NotifyOne(const NotifyOne&) = delete;
    NotifyOne& operator=(const NotifyOne&) = delete;

    void notify_one();
    // Completes once this wait has taken a wake-up. When racing it against other work, keep the
    // outcome of every branch that completed: a completed wait has used the wake-up up.
    boost::asio::awaitable<void> wait();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// A wake-up signal that wakes every task waiting at that moment and keeps nothing. Register
// with listen() before checking the condition waited for, so that a notify_all in between is
// not missed.
class NotifyAll {
  public:
    struct State;

    class Listener {
      public:
        // Completes once a notify_all has come after listen(), at once if one already has.
        boost::asio::awaitable<void> wait();

      private:
        friend class NotifyAll;
        Listener(std::shared_ptr<State> state, std::uint64_t generation)
            : state_(std::move(state)), generation_(generation) {}
        std::shared_ptr<State> state_;
        std::uint64_t generation_;
    };

    NotifyAll();
    ~NotifyAll();
    NotifyAll(const NotifyAll&) = delete;
    NotifyAll& operator=(const NotifyAll&) = delete;

    Listener listen() const;
    void notify_all();

  private:
    std::shared_ptr<State> state_;
};

using Frame = std::vector<std::uint8_t>;

class FrameReceiver;

// A sending end of the frame queue: unbounded, so a push never waits. Copies share the queue;
// the queue closes for the receiver once every sending end is gone.
class FrameSender {
  public:
    FrameSender(const FrameSender& other);
    FrameSender(FrameSender&& other) noexcept;
    FrameSender& operator=(FrameSender other) noexcept;
    ~FrameSender();

    // False when the receiving end is gone; the frame is then dropped.
    bool push(Frame frame) const;

    struct State;

  private:
    friend std::pair<FrameSender, FrameReceiver> frame_queue();
    explicit FrameSender(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The one receiving end. Dropping it discards what is queued and makes later pushes fail.
class FrameReceiver {
  public:
    FrameReceiver(FrameReceiver&&) noexcept;
    FrameReceiver& operator=(FrameReceiver&& other) noexcept;
    ~FrameReceiver();

    // The next frame in push order, waiting while the queue is empty; none once every sending
    // end is gone and the queue is empty.
    boost::asio::awaitable<std::optional<Frame>> next();

  private:
    friend std::pair<FrameSender, FrameReceiver> frame_queue();
    explicit FrameReceiver(std::shared_ptr<FrameSender::State> state);
    void release();
    std::shared_ptr<FrameSender::State> state_;
};

std::pair<FrameSender, FrameReceiver> frame_queue();

}  // namespace tamsel_core::sync

#pragma once

// Running a coroutine on a strand of its own from another coroutine, cancellation included.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamsel_core::detail {

// Awaits `task` on `strand`. A cancellation of the caller reaches the task through a signal of
// our own, emitted on the strand. Handing the caller's slot straight to co_spawn is not safe
// here: it defers the emission to the strand while the task may finish first and free the
// signal under it.
template <class T>
boost::asio::awaitable<T> call_on_strand(boost::asio::any_io_executor strand,
                                         boost::asio::awaitable<T> task) {
    namespace asio = boost::asio;
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    auto slot = state.slot();
    if (slot.is_connected()) {
        slot.assign([strand, weak = std::weak_ptr(signal)](asio::cancellation_type type) {
            asio::post(strand, [weak, type] {
                if (auto s = weak.lock()) s->emit(type);
            });
        });
    }
    co_return co_await asio::co_spawn(
        strand, std::move(task), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

}  // namespace tamsel_core::detail

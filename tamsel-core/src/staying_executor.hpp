#pragma once

// An executor of an io_context whose work, when queued from one of that context's own threads,
// stays on the queuing thread: it runs there once the current handler returns, and no other
// thread is woken for it. Work queued from elsewhere goes to whichever thread is free, as usual.
//
// An io_context run by several threads wakes another of them for every handler queued as a
// new branch of work (the relationship "fork", which asio::post always asks for). For a chain
// of handlers that follow each other, such as one socket's reads and what each read leads to,
// that wake-up costs more than the handler, and the chain moves between threads. This executor
// treats all its work as a continuation of what queues it and ignores requests for "fork".

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>

namespace tamsel_core::detail {

template <class Inner>
class StayingExecutor {
  public:
    explicit StayingExecutor(const Inner& inner)
        : inner_(boost::asio::require(inner, boost::asio::execution::relationship.continuation)) {}

    template <class F>
    void execute(F&& f) const {
        inner_.execute(std::forward<F>(f));
    }

    boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept {
        return boost::asio::query(inner_, boost::asio::execution::context);
    }
    template <class Property>
    requires boost::asio::can_query<const Inner&, Property>::value &&
        (!std::is_same_v<Property, boost::asio::execution::context_t>)decltype(auto)
            query(const Property& p) const {
        return boost::asio::query(inner_, p);
    }

    // Blocking, outstanding work and the allocator pass to the inner executor; the relationship
    // is not open to change.
    template <class Property>
    requires(!std::is_convertible_v<Property, boost::asio::execution::relationship_t>) &&
        boost::asio::can_require<const Inner&, Property>::value
        auto require(const Property& p) const {
        using Result = std::decay_t<decltype(boost::asio::require(inner_, p))>;
        return StayingExecutor<Result>(boost::asio::require(inner_, p));
    }

    friend bool operator==(const StayingExecutor& a, const StayingExecutor& b) noexcept {
        return a.inner_ == b.inner_;
    }
    friend bool operator!=(const StayingExecutor& a, const StayingExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    Inner inner_;
};

// The io_context under an executor of one or of a strand on one; none for any other.
inline boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& ex) {
    using Plain = boost::asio::io_context::executor_type;
    if (const auto* plain = ex.target<Plain>()) return &plain->context();
    if (const auto* strand = ex.target<boost::asio::strand<Plain>>())
        return &strand->get_inner_executor().context();
    return nullptr;
}

inline StayingExecutor<boost::asio::io_context::executor_type> staying_executor(
    boost::asio::io_context& context) {
    return StayingExecutor<boost::asio::io_context::executor_type>(context.get_executor());
}

}  // namespace tamsel_core::detail

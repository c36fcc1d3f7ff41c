/*
 * Holds either a value or an error in one variant, reached by index rather than by type, so T and
 * E may even be the same type.
 */
#pragma once

#include <utility>
#include <variant>

namespace tamsel_proto {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

// A value or the error that stands in its place; GCC 12 has no std::expected.
template <class T, class E>
class Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // std::get throws std::bad_variant_access if an error is held, so test ok() first; operator->
    // and operator* pass through here and throw alike.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const { return std::get<1>(v_); }
    E& error() { return std::get<1>(v_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, E> v_;
};

}  // namespace tamsel_proto

#pragma once

// A message list: contiguous like a vector, so that it can be scanned, binary-searched and
// handed out as a span, but cheap to shorten from the front, which a full window does with
// every new message. Entries taken off the front are emptied at once, so that what they held
// goes with them, and their slots are taken back in batches: when the storage is full, one move
// of the survivors, or, with fewer emptied slots than half the live ones, a move into storage
// twice as large. A window at its cap so moves at most two entries per new message, and one
// when its storage is twice the cap, whatever its length.
//
// The list also tells a reader that copies it now and then whether it changed in between:
// every access that could change it clears its stamp, and `stamp` hands out a fresh one, unique
// in the process, when the last was cleared.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace tamsel_core::store {

inline std::uint64_t next_list_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
class FrontList {
  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    FrontList() = default;
    FrontList(std::initializer_list<T> init) : slots_(init) {}
    template <std::input_iterator It>
    FrontList(It first, It last) : slots_(first, last) {}
    // Takes over the elements and their storage.
    explicit FrontList(std::vector<T>&& elements) : slots_(std::move(elements)) {}
    FrontList(const FrontList& other) : slots_(other.begin(), other.end()) {}
    FrontList(FrontList&& other) noexcept
        : slots_(std::move(other.slots_)), head_(std::exchange(other.head_, 0)) {
        other.touch();
    }
    FrontList& operator=(const FrontList& other) {
        touch();
        if (this != &other) {
            slots_.assign(other.begin(), other.end());
            head_ = 0;
        }
        return *this;
    }
    FrontList& operator=(FrontList&& other) noexcept {
        if (this == &other) return *this;
        touch();
        other.touch();
        slots_ = std::move(other.slots_);
        head_ = std::exchange(other.head_, 0);
        other.slots_.clear();
        return *this;
    }
    FrontList& operator=(std::initializer_list<T> init) {
        touch();
        slots_.assign(init);
        head_ = 0;
        return *this;
    }

    iterator begin() {
        touch();
        return slots_.data() + head_;
    }
    iterator end() {
        touch();
        return slots_.data() + slots_.size();
    }
    const_iterator begin() const { return slots_.data() + head_; }
    const_iterator end() const { return slots_.data() + slots_.size(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    T* data() { return begin(); }
    const T* data() const { return begin(); }
    size_type size() const { return slots_.size() - head_; }
    bool empty() const { return slots_.size() == head_; }
    T& operator[](size_type i) {
        touch();
        return slots_[head_ + i];
    }
    const T& operator[](size_type i) const { return slots_[head_ + i]; }
    T& front() {
        touch();
        return slots_[head_];
    }
    const T& front() const { return slots_[head_]; }
    T& back() {
        touch();
        return slots_.back();
    }
    const T& back() const { return slots_.back(); }

    void reserve(size_type n) {
        touch();
        compact();
        slots_.reserve(n);
    }
    void clear() {
        touch();
        slots_.clear();
        head_ = 0;
    }

    void push_back(const T& v) { emplace_back(v); }
    void push_back(T&& v) { emplace_back(std::move(v)); }
    template <class... A>
    T& emplace_back(A&&... args) {
        touch();
        if (slots_.size() == slots_.capacity() && head_ > 0) {
            // Made before the entries move: the arguments may refer to one of them.
            T value(std::forward<A>(args)...);
            make_room();
            return slots_.emplace_back(std::move(value));
        }
        return slots_.emplace_back(std::forward<A>(args)...);
    }
    iterator insert(const_iterator pos, T v) {
        auto at = pos - begin();
        if (slots_.size() == slots_.capacity() && head_ > 0) make_room();
        auto it =
            slots_.insert(slots_.begin() + static_cast<difference_type>(head_) + at, std::move(v));
        return slots_.data() + (it - slots_.begin());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        auto from = first - begin(), to = last - begin();
        if (from == 0 && to > 0) {
            drop_front(static_cast<size_type>(to));
            return begin();
        }
        auto base = slots_.begin() + static_cast<difference_type>(head_);
        auto it = slots_.erase(base + from, base + to);
        return slots_.data() + (it - slots_.begin());
    }
    // Removes the first n entries.
    void drop_front(size_type n) {
        touch();
        if (n >= size()) return clear();
        for (size_type k = 0; k < n; ++k) slots_[head_ + k] = T{};
        head_ += n;
    }

    template <class Pred>
    friend size_type erase_if(FrontList& list, Pred pred) {
        auto gone = std::remove_if(list.begin(), list.end(), pred);
        auto n = static_cast<size_type>(list.end() - gone);
        list.erase(gone, list.end());
        return n;
    }
    friend bool operator==(const FrontList& a, const FrontList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

    // The same stamp from one call to the next means that nothing changed the list in between.
    std::uint64_t stamp() const {
        auto s = stamp_.load(std::memory_order_relaxed);
        if (s != 0) return s;
        auto fresh = next_list_stamp();
        if (stamp_.compare_exchange_strong(s, fresh, std::memory_order_relaxed)) return fresh;
        return s;
    }

  private:
    // The least storage a list grows to, and the share of the live entries that emptied slots
    // must reach to be taken back rather than the storage grown.
    static constexpr size_type kSpentMin = 32;
    static constexpr size_type kSpentShare = 2;

    void touch() { stamp_.store(0, std::memory_order_relaxed); }

    // The survivors move over the emptied slots.
    void compact() {
        if (head_ == 0) return;
        slots_.erase(slots_.begin(), slots_.begin() + static_cast<difference_type>(head_));
        head_ = 0;
    }

    // For a list whose storage is full: few emptied slots are not worth a move of all the others
    // for their room alone, so the storage grows then, losing them on the way.
    void make_room() {
        if (head_ * kSpentShare >= size()) return compact();
        std::vector<T> grown;
        grown.reserve(std::max<size_type>(2 * size(), kSpentMin));
        grown.insert(grown.end(), std::make_move_iterator(begin()), std::make_move_iterator(end()));
        slots_ = std::move(grown);
        head_ = 0;
    }

    std::vector<T> slots_;  // [0, head_) are emptied slots
    size_type head_ = 0;
    mutable std::atomic<std::uint64_t> stamp_{0};
};

}  // namespace tamsel_core::store

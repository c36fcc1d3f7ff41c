#pragma once

// A small stable 64-bit hash for telling row contents apart between two refreshes of one run.
// Values are fed field by field; strings carry their length, so ("ab", "c") and ("a", "bc")
// differ.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "tamsel_proto/ids.hpp"

namespace tamsel::ui::timeline {

class Hasher {
  public:
    void u64(std::uint64_t v) {
        h_ ^= v + 0x9E3779B97F4A7C15ull + (h_ << 6) + (h_ >> 2);
        h_ *= 0xBF58476D1CE4E5B9ull;
        h_ ^= h_ >> 31;
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void flag(bool v) { u64(v ? 1 : 2); }
    void text(std::string_view s) {
        u64(s.size());
        const char* p = s.data();
        std::size_t n = s.size();
        while (n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            u64(w);
            p += 8;
            n -= 8;
        }
        if (n > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, n);
            u64(w);
        }
    }
    void bytes(const tamsel_proto::ids::UuidBytes& b) {
        std::uint64_t lo, hi;
        std::memcpy(&lo, b.data(), 8);
        std::memcpy(&hi, b.data() + 8, 8);
        u64(lo);
        u64(hi);
    }
    template <class Tag>
    void id(const tamsel_proto::ids::Id<Tag>& v) {
        bytes(v.bytes());
    }
    template <class T, class F>
    void maybe(const std::optional<T>& v, F&& each) {
        flag(v.has_value());
        if (v) each(*v);
    }

    std::uint64_t value() const { return h_; }

  private:
    std::uint64_t h_ = 0x243F6A8885A308D3ull;
};

}  // namespace tamsel::ui::timeline

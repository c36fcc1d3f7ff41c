#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tamsel_testing {

// MessagePack bytes written by hand, each value in its shortest form, so that tests and the test
// server build what a server sends without the engine's own encoder.
class MsgpackBuilder {
  public:
    MsgpackBuilder& nil();
    MsgpackBuilder& boolean(bool value);
    MsgpackBuilder& uint(std::uint64_t value);
    // Non-negative values as uint does; negative ones in the shortest signed form.
    MsgpackBuilder& sint(std::int64_t value);
    MsgpackBuilder& str(std::string_view text);
    MsgpackBuilder& bin(std::span<const std::uint8_t> bytes);
    // Headers only: the entries or elements follow as further appends.
    MsgpackBuilder& map(std::uint32_t entries);
    MsgpackBuilder& array(std::uint32_t elements);
    // Bytes that are already MessagePack (or deliberately are not).
    MsgpackBuilder& raw(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    void byte(std::uint8_t b) { out_.push_back(b); }
    void big_endian(std::uint64_t value, int bytes);
    void header(std::uint32_t count, std::uint8_t fix_base, std::uint32_t fix_limit,
                std::uint8_t wide16, std::uint8_t wide32);

    std::vector<std::uint8_t> out_;
};

}  // namespace tamsel_testing

#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamsel_devserver {

using Uuid = std::array<std::uint8_t, 16>;

struct UuidHash {
    std::size_t operator()(const Uuid& id) const {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, id.data(), 8);
        std::memcpy(&b, id.data() + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
    }
};

// The 36-character lower-case hyphenated form.
std::string uuid_text(const Uuid& id);
// Only the hyphenated form, in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

// A deterministic source of numbers and version-4 identifiers (splitmix64), so that the same
// seed gives the same workspace.
class Seeded {
  public:
    explicit Seeded(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A number in [0, bound); 0 for a bound of 0.
    std::uint64_t below(std::uint64_t bound);
    bool chance(unsigned percent) { return below(100) < percent; }
    Uuid uuid();

  private:
    std::uint64_t state_;
};

// Bytes from the operating system's random source.
void random_bytes(std::span<std::uint8_t> bytes);

// 32 bytes from the operating system as 64 hexadecimal digits.
std::string random_token();

}  // namespace tamsel_devserver

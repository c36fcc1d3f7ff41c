/*
 * Walks the bytes of one MessagePack value without building it, and fails as soon as the bytes run
 * out, the nesting grows too deep or the allowance of values is spent. A single cursor moves
 * forward: a head byte is read, a scalar's payload is skipped, and a container reports how many
 * values follow it. Bytes after the first value are not looked at.
 */
#include "budget.hpp"

#include <vector>

namespace tamsel_devserver {

namespace {

class Walker {
  public:
    Walker(std::span<const std::uint8_t> bytes, std::size_t max_values)
        : bytes_(bytes), left_(max_values) {}

    // Iterative: `pending` counts the values still to read at each open level.
    bool walk() {
        std::vector<std::uint64_t> pending = {1};
        while (!pending.empty()) {
            if (pending.back() == 0) {
                pending.pop_back();
                continue;
            }
            --pending.back();
            // An allowance of 0 refuses even a single value. Containers, map keys and map values
            // count as one each.
            if (left_ == 0) return false;
            --left_;
            std::uint64_t children = 0;
            if (!value(children)) return false;
            if (children > 0) {
                // The bottom entry stands for the outermost value, so 511 non-empty containers can
                // be open at once.
                if (pending.size() >= 512) return false;
                // A value takes at least one byte, so an array claiming 1000 children with 10
                // bytes left is refused at once.
                if (children > bytes_.size() - at_) return false;
                pending.push_back(children);
            }
        }
        return true;
    }

  private:
    bool value(std::uint64_t& children) {
        std::uint8_t m;
        if (!byte(m)) return false;
        if (m <= 0x7f || m >= 0xe0 || m == 0xc0 || m == 0xc2 || m == 0xc3) return true;
        // Keys and values both count as children: 0x82, a map of two pairs, gives 4.
        if ((m & 0xf0) == 0x80) return (children = 2u * (m & 0x0f)), true;
        if ((m & 0xf0) == 0x90) return (children = m & 0x0f), true;
        if ((m & 0xe0) == 0xa0) return skip(m & 0x1f);
        std::uint64_t n = 0;
        switch (m) {
            case 0xc4:
            case 0xd9:
                return number(1, n) && skip(n);
            case 0xc5:
            case 0xda:
                return number(2, n) && skip(n);
            case 0xc6:
            case 0xdb:
                return number(4, n) && skip(n);
            case 0xca:
                return skip(4);
            case 0xcb:
                return skip(8);
            case 0xcc:
            case 0xd0:
                return skip(1);
            case 0xcd:
            case 0xd1:
                return skip(2);
            case 0xce:
            case 0xd2:
                return skip(4);
            case 0xcf:
            case 0xd3:
                return skip(8);
            case 0xdc:
                return number(2, children);
            case 0xdd:
                return number(4, children);
            case 0xde:
                return number(2, n) && ((children = 2 * n), true);
            case 0xdf:
                return number(4, n) && ((children = 2 * n), true);
            default:
                // Extension types and the unused 0xc1 end up here.
                return false;
        }
    }

    bool byte(std::uint8_t& b) {
        if (at_ >= bytes_.size()) return false;
        b = bytes_[at_++];
        return true;
    }
    bool number(int width, std::uint64_t& n) {
        n = 0;
        for (int i = 0; i < width; ++i) {
            std::uint8_t b;
            if (!byte(b)) return false;
            // Big-endian: 0x01 0x02 gives 258.
            n = n << 8 | b;
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        // `at_` never passes the end, so the subtraction cannot wrap, while `at_ + n` might.
        if (n > bytes_.size() - at_) return false;
        at_ += n;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::size_t left_;
};

}  // namespace

bool within_budget(std::span<const std::uint8_t> bytes, std::size_t max_values) {
    return Walker(bytes, max_values).walk();
}

}  // namespace tamsel_devserver

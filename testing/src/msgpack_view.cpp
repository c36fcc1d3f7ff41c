/*
 * Reads MessagePack bytes into a tree of values and picks request fields out of client frames. A
 * recursive parser moves one read position forward through the bytes; each step returns false when
 * the input runs out, and that failure passes up until read_msgpack gives none. The frame helpers
 * parse the whole frame anew on each call, then look keys up in the tree.
 */
#include "tamsel_testing/msgpack_view.hpp"

#include <cstring>

namespace tamsel_testing {
namespace {

class Parser {
  public:
    explicit Parser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Reads one value, nested ones included. The marker ranges that carry their number or length
    // in the marker byte are handled here; the remaining markers go to sized. On false, out may be
    // partly filled.
    bool value(MsgpackValue& out, int depth = 0) {
        // Bounds the recursion, so deeply nested input fails instead of exhausting the stack. The
        // outermost value has depth 0.
        if (depth > 512) return false;
        std::uint8_t m;
        if (!byte(m)) return false;
        if (m <= 0x7f) return set_uint(out, m);
        // The marker byte is the number itself: 0xff is -1 and 0xe0 is -32.
        if (m >= 0xe0) return set_sint(out, static_cast<std::int8_t>(m));
        if ((m & 0xf0) == 0x80) return map(out, m & 0x0f, depth);
        if ((m & 0xf0) == 0x90) return array(out, m & 0x0f, depth);
        if ((m & 0xe0) == 0xa0) return str(out, m & 0x1f);
        if (m == 0xc0) {
            out.kind = MsgpackValue::Kind::nil;
            return true;
        }
        if (m == 0xc2 || m == 0xc3) {
            out.kind = MsgpackValue::Kind::boolean;
            out.boolean = m == 0xc3;
            return true;
        }
        return sized(m, out, depth);
    }

  private:
    enum class Family { uint, sint, float32, float64, str, bin, array, map };

    struct Marker {
        std::uint8_t byte;
        Family family;
        int width;  // bytes of the number or length that follows
    };

    static constexpr Marker kMarkers[] = {
        {0xc4, Family::bin, 1},     {0xc5, Family::bin, 2},     {0xc6, Family::bin, 4},
        {0xca, Family::float32, 4}, {0xcb, Family::float64, 8}, {0xcc, Family::uint, 1},
        {0xcd, Family::uint, 2},    {0xce, Family::uint, 4},    {0xcf, Family::uint, 8},
        {0xd0, Family::sint, 1},    {0xd1, Family::sint, 2},    {0xd2, Family::sint, 4},
        {0xd3, Family::sint, 8},    {0xd9, Family::str, 1},     {0xda, Family::str, 2},
        {0xdb, Family::str, 4},     {0xdc, Family::array, 2},   {0xdd, Family::array, 4},
        {0xde, Family::map, 2},     {0xdf, Family::map, 4},
    };

    // Reads the number after the marker, which is either the value itself or a length or count.
    // Markers absent from the table, such as those of MessagePack's extension types, give false.
    bool sized(std::uint8_t m, MsgpackValue& out, int depth) {
        for (const Marker& marker : kMarkers) {
            if (marker.byte != m) continue;
            std::uint64_t n;
            if (!number(marker.width, n)) return false;
            switch (marker.family) {
                case Family::uint:
                    return set_uint(out, n);
                case Family::sint: {
                    // Moves the sign bit to the top, then shifts back to spread it. For 0xd0 0xdf,
                    // n is 0xdf and unused is 56, which yields -33.
                    const int unused = 64 - 8 * marker.width;
                    return set_sint(out, static_cast<std::int64_t>(n << unused) >> unused);
                }
                case Family::float32: {
                    // Narrowed first, so that the copy takes the right four bytes whatever the
                    // host's byte order.
                    const auto bits = static_cast<std::uint32_t>(n);
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    out.kind = MsgpackValue::Kind::float64;
                    out.float64 = f;
                    return true;
                }
                case Family::float64:
                    out.kind = MsgpackValue::Kind::float64;
                    std::memcpy(&out.float64, &n, sizeof n);
                    return true;
                case Family::str:
                    return str(out, n);
                case Family::bin:
                    return bin(out, n);
                case Family::array:
                    return array(out, n, depth);
                case Family::map:
                    return map(out, n, depth);
            }
        }
        return false;
    }

    bool byte(std::uint8_t& b) {
        if (at_ >= bytes_.size()) return false;
        b = bytes_[at_++];
        return true;
    }
    bool number(int size, std::uint64_t& n) {
        n = 0;
        for (int i = 0; i < size; ++i) {
            std::uint8_t b;
            if (!byte(b)) return false;
            n = (n << 8) | b;
        }
        return true;
    }
    // Hands out a pointer into the input and steps over n bytes; nothing is consumed on failure.
    bool take(std::uint64_t n, const std::uint8_t*& data) {
        // Compares with what is left, since at_ + n could overflow for a huge n. at_ never passes
        // the size, so the subtraction cannot wrap.
        if (bytes_.size() - at_ < n) return false;
        data = bytes_.data() + at_;
        at_ += n;
        return true;
    }
    static bool set_uint(MsgpackValue& out, std::uint64_t n) {
        out.kind = MsgpackValue::Kind::uint;
        out.uint = n;
        return true;
    }
    static bool set_sint(MsgpackValue& out, std::int64_t n) {
        out.kind = MsgpackValue::Kind::sint;
        out.sint = n;
        return true;
    }
    bool str(MsgpackValue& out, std::uint64_t n) {
        const std::uint8_t* data;
        if (!take(n, data)) return false;
        out.kind = MsgpackValue::Kind::str;
        out.str.assign(reinterpret_cast<const char*>(data), n);
        return true;
    }
    bool bin(MsgpackValue& out, std::uint64_t n) {
        const std::uint8_t* data;
        if (!take(n, data)) return false;
        out.kind = MsgpackValue::Kind::bin;
        out.bin.assign(data, data + n);
        return true;
    }
    bool array(MsgpackValue& out, std::uint64_t n, int depth) {
        out.kind = MsgpackValue::Kind::array;
        // Grows one element at a time rather than reserving n, so a huge count with little data
        // behind it fails at the first missing element.
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!value(out.items.emplace_back(), depth + 1)) return false;
        }
        return true;
    }
    bool map(MsgpackValue& out, std::uint64_t n, int depth) {
        out.kind = MsgpackValue::Kind::map;
        for (std::uint64_t i = 0; i < n; ++i) {
            auto& entry = out.entries.emplace_back();
            // The key is parsed before the value, as they lie in the bytes. Keys may be of any
            // kind, and duplicates are kept.
            if (!value(entry.key, depth + 1) || !value(entry.value, depth + 1)) return false;
        }
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The content under "d" when the frame's "t" equals tag, otherwise null. The pointer refers into
// frame, which must outlive it.
const MsgpackValue* content_of(const std::optional<MsgpackValue>& frame, std::string_view tag) {
    if (!frame) return nullptr;
    const auto* t = frame->get("t");
    if (!t || t->kind != MsgpackValue::Kind::str || t->str != tag) return nullptr;
    return frame->get("d");
}

}  // namespace

const MsgpackValue* MsgpackValue::get(std::string_view key) const {
    if (kind != Kind::map) return nullptr;
    // With duplicate keys the first one wins.
    for (const auto& [k, v] : entries) {
        if (k.kind == Kind::str && k.str == key) return &v;
    }
    return nullptr;
}

std::optional<MsgpackValue> read_msgpack(std::span<const std::uint8_t> bytes) {
    MsgpackValue out;
    Parser parser(bytes);
    // Bytes after the first value are ignored. A partly built tree is dropped on failure.
    if (!parser.value(out)) return std::nullopt;
    return out;
}

std::optional<std::string> frame_tag(std::span<const std::uint8_t> frame) {
    auto value = read_msgpack(frame);
    if (!value) return std::nullopt;
    const auto* t = value->get("t");
    if (!t || t->kind != MsgpackValue::Kind::str) return std::nullopt;
    return t->str;
}

std::optional<std::uint32_t> request_id(std::span<const std::uint8_t> frame) {
    const auto value = read_msgpack(frame);
    const auto* content = content_of(value, "req");
    const auto* id = content ? content->get("id") : nullptr;
    // The kind depends on the encoding: 5 sent as 0xd0 0x05 reads as sint and gives none here.
    if (!id || id->kind != MsgpackValue::Kind::uint || id->uint > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(id->uint);
}

std::optional<std::string> request_op(std::span<const std::uint8_t> frame) {
    const auto value = read_msgpack(frame);
    const auto* content = content_of(value, "req");
    // Follows "d", "req", "op". get returns null on anything but a map, so only missing links need
    // checking.
    const auto* req = content ? content->get("req") : nullptr;
    const auto* op = req ? req->get("op") : nullptr;
    if (!op || op->kind != MsgpackValue::Kind::str) return std::nullopt;
    return op->str;
}

}  // namespace tamsel_testing

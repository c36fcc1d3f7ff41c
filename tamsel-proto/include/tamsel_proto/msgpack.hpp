#pragma once

// The MessagePack reader and writer that every protocol value, event payload and cache snapshot
// goes through. Decoders throw DecodeError internally; `decode` turns it into a value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/result.hpp"

namespace tamsel_proto::mp {

enum class ErrorKind : std::uint8_t {
    EndOfInput,     // input ended where a marker was due, or inside a value
    WrongMarker,    // an encoding that the reader cannot take at all
    CountMismatch,  // an array or map whose element count does not fit
    InvalidUtf8,
    DepthLimit,
    InvalidType,
    InvalidValue,
    InvalidLength,
    MissingField,
    DuplicateField,
    UnknownVariant,
    InvalidId,  // "UUID parsing failed: …"
};

struct DecodeError {
    ErrorKind kind;
    std::string text;

    const std::string& message() const { return text; }
};

// Error constructors with the reader's fixed texts.
namespace error {
DecodeError end_of_marker();
DecodeError end_of_data();   // inside a number, a length or an extension's type byte
DecodeError end_of_bytes();  // inside the bytes of a str, bin or extension value
DecodeError wrong_marker(std::uint8_t marker);
DecodeError count_mismatch(std::uint64_t count);
DecodeError depth_limit();
DecodeError invalid_type(std::string_view unexpected, std::string_view expected);
DecodeError invalid_value(std::string_view unexpected, std::string_view expected);
DecodeError invalid_length(std::uint64_t length, std::string_view expected);
DecodeError missing_field(std::string_view name);
DecodeError duplicate_field(std::string_view name);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
DecodeError invalid_id(std::string_view reason);
// "invalid utf-8 sequence of N bytes from index I" and its incomplete form, or none when valid.
bool check_utf8(std::string_view bytes, DecodeError* out);
}  // namespace error

// The name of a marker byte as error texts give it: "FixStr(3)", "Reserved", …
std::string marker_name(std::uint8_t marker);

// "integer `-5`", "string \"a\\n\"", "floating point `1.0`"…
std::string describe_int(bool negative, std::uint64_t magnitude);
std::string describe_float(double value);
std::string describe_str(std::string_view text);
// The text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote(std::string_view text);
// "an invalid sequence shown as text": invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// One MessagePack value held in memory: the buffered path reads content that came before its
// tag from this. Integers keep the width class of the marker that carried them. Text, bytes and
// extension data stay in the input that was read, which must outlive the value.
struct Value {
    enum class Kind : std::uint8_t {
        Nil,
        Bool,
        U8,
        U16,
        U32,
        U64,
        I8,
        I16,
        I32,
        I64,
        F32,
        F64,
        Str,
        Bin,
        Array,
        Map,
        Ext
    };

    Kind kind = Kind::Nil;
    bool boolean = false;
    std::uint64_t u = 0;  // unsigned kinds
    std::int64_t i = 0;   // signed kinds; also the type of an extension value
    double f = 0;
    std::string_view bytes;    // Str (valid UTF-8), Bin, Ext data
    std::vector<Value> items;  // Array elements; Map keys and values, alternating

    Value() = default;
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // Deep trees are taken apart without recursion.
    ~Value();

    bool is_unsigned() const { return kind >= Kind::U8 && kind <= Kind::U64; }
    bool is_signed() const { return kind >= Kind::I8 && kind <= Kind::I64; }
    std::size_t map_size() const { return items.size() / 2; }
    // "integer `3`", "sequence", "unit value"…
    std::string describe() const;
};

// The direct path: a pull reader over the input bytes with a one-marker look-ahead and the
// nesting budget of one decode.
class Reader {
  public:
    static constexpr std::uint16_t kDepth = 1024;

    explicit Reader(std::span<const std::uint8_t> input)
        : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

    std::uint8_t peek();
    std::uint8_t next();
    void put_back(std::uint8_t marker) {
        held_ = marker;
        has_held_ = true;
    }

    // The parts that follow a marker.
    std::uint64_t read_be(std::size_t width);
    std::uint32_t length(std::uint8_t marker);  // str, bin, array, map and ext headers
    std::string_view take(std::size_t n);       // checked against what is left
    bool integer(std::uint8_t marker, bool& negative, std::uint64_t& magnitude);
    double floating(std::uint8_t marker);

    void enter() {
        if (--depth_ == 0) throw error::depth_limit();
    }
    void leave() { ++depth_; }
    std::uint16_t depth() const { return depth_; }

    // Consumes one whole value without building it.
    void skip();
    // Consumes one whole value into memory.
    Value buffer();
    // Consumes what is needed to describe the value that starts with `marker`, then throws the
    // invalid-type error (or the error that reading the value met first).
    [[noreturn]] void reject(std::uint8_t marker, std::string_view expected);

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

    // Lending: payloads read from this input keep only their place in it (see Payload).
    void lend_parts() { lending_ = true; }
    bool lending() const { return lending_; }
    std::size_t offset_of(const char* p) const {
        return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(p) - begin_);
    }
    void count_lent() { ++lent_; }
    std::size_t lent() const { return lent_; }

  private:
    const std::uint8_t* begin_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::size_t lent_ = 0;
    bool lending_ = false;
    std::uint16_t depth_ = kDepth;
    std::uint8_t held_ = 0;
    bool has_held_ = false;
};

// The reader's small steps, inline: every scalar goes through them.
inline std::uint8_t Reader::peek() {
    if (!has_held_) {
        if (p_ == end_) throw error::end_of_marker();
        held_ = *p_++;
        has_held_ = true;
    }
    return held_;
}

inline std::uint8_t Reader::next() {
    std::uint8_t m = peek();
    has_held_ = false;
    return m;
}

inline std::uint64_t Reader::read_be(std::size_t width) {
    if (remaining() < width) throw error::end_of_data();
    std::uint64_t v = 0;
    switch (width) {
        case 1:
            v = p_[0];
            break;
        case 2: {
            std::uint16_t x;
            std::memcpy(&x, p_, 2);
            v = __builtin_bswap16(x);
            break;
        }
        case 4: {
            std::uint32_t x;
            std::memcpy(&x, p_, 4);
            v = __builtin_bswap32(x);
            break;
        }
        case 8: {
            std::uint64_t x;
            std::memcpy(&x, p_, 8);
            v = __builtin_bswap64(x);
            break;
        }
        default:
            for (std::size_t k = 0; k < width; ++k) v = (v << 8) | p_[k];
    }
    p_ += width;
    return v;
}

inline std::uint32_t Reader::length(std::uint8_t m) {
    if (m >= 0x80 && m <= 0x8f) return m & 0x0f;
    if (m >= 0x90 && m <= 0x9f) return m & 0x0f;
    if (m >= 0xa0 && m <= 0xbf) return m & 0x1f;
    switch (m) {
        case 0xc4:
        case 0xc7:
        case 0xd9:
            return static_cast<std::uint32_t>(read_be(1));
        case 0xc5:
        case 0xc8:
        case 0xda:
        case 0xdc:
        case 0xde:
            return static_cast<std::uint32_t>(read_be(2));
        case 0xc6:
        case 0xc9:
        case 0xdb:
        case 0xdd:
        case 0xdf:
            return static_cast<std::uint32_t>(read_be(4));
        case 0xd4:
            return 1;
        case 0xd5:
            return 2;
        case 0xd6:
            return 4;
        case 0xd7:
            return 8;
        case 0xd8:
            return 16;
        default:
            return 0;
    }
}

inline std::string_view Reader::take(std::size_t n) {
    if (remaining() < n) throw error::end_of_bytes();
    std::string_view s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
}

namespace marker {
inline bool is_str(std::uint8_t m) {
    return (m >= 0xa0 && m <= 0xbf) || (m >= 0xd9 && m <= 0xdb);
}
inline bool is_bin(std::uint8_t m) {
    return m >= 0xc4 && m <= 0xc6;
}
inline bool is_array(std::uint8_t m) {
    return (m >= 0x90 && m <= 0x9f) || m == 0xdc || m == 0xdd;
}
inline bool is_map(std::uint8_t m) {
    return (m >= 0x80 && m <= 0x8f) || m == 0xde || m == 0xdf;
}
inline bool is_ext(std::uint8_t m) {
    return (m >= 0xc7 && m <= 0xc9) || (m >= 0xd4 && m <= 0xd8);
}
inline bool is_uint(std::uint8_t m) {
    return m <= 0x7f || (m >= 0xcc && m <= 0xcf);
}
inline bool is_sint(std::uint8_t m) {
    return m >= 0xe0 || (m >= 0xd0 && m <= 0xd3);
}
inline bool is_int(std::uint8_t m) {
    return is_uint(m) || is_sint(m);
}
inline bool is_float(std::uint8_t m) {
    return m == 0xca || m == 0xcb;
}
constexpr std::uint8_t kNil = 0xc0;
constexpr std::uint8_t kFalse = 0xc2;
constexpr std::uint8_t kTrue = 0xc3;
constexpr std::uint8_t kReserved = 0xc1;
}  // namespace marker

// Appends values in their shortest forms. A sizing writer only counts the bytes it would
// append, so that a large value's buffer can be made once at its full size.
class Writer {
  public:
    Writer() = default;
    static Writer sizing() {
        Writer w;
        w.sizing_ = true;
        return w;
    }

    void nil() { byte(0xc0); }
    void boolean(bool v) { byte(v ? 0xc3 : 0xc2); }
    void uint(std::uint64_t v);
    void sint(std::int64_t v);
    void str(std::string_view s);
    void bin(std::span<const std::uint8_t> b);
    void array(std::size_t count);
    void map(std::size_t count);
    void raw(std::span<const std::uint8_t> b) { append(b.data(), b.size()); }

    // What was appended, or counted.
    std::size_t size() const { return sizing_ ? counted_ : out_.size(); }
    std::vector<std::uint8_t>& bytes() { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    void byte(std::uint8_t b) {
        if (sizing_)
            ++counted_;
        else
            out_.push_back(b);
    }
    void append(const void* p, std::size_t n) {
        if (sizing_) {
            counted_ += n;
            return;
        }
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    // A marker followed by `width` big-endian bytes of the value.
    void put(std::uint8_t m, std::uint64_t v, int width);
    void header(std::uint8_t fix_base, std::size_t fix_max, std::uint8_t m8, std::uint8_t m16,
                std::uint8_t m32, std::size_t n);

    std::vector<std::uint8_t> out_;
    std::size_t counted_ = 0;
    bool sizing_ = false;
};

}  // namespace tamsel_proto::mp

#pragma once

// The MessagePack reader and writer that every protocol value, event payload and cache snapshot
// goes through. Decoders throw DecodeError internally; `decode` turns it into a value.

#include <cstddef>
#include <cstdint>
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
// tag from this. Integers keep the width class of the marker that carried them.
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
    std::string bytes;         // Str (valid UTF-8), Bin, Ext data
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
        : p_(input.data()), end_(input.data() + input.size()) {}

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

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint16_t depth_ = kDepth;
    std::uint8_t held_ = 0;
    bool has_held_ = false;
};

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

// Appends values in their shortest forms.
class Writer {
  public:
    void nil() { out_.push_back(0xc0); }
    void boolean(bool v) { out_.push_back(v ? 0xc3 : 0xc2); }
    void uint(std::uint64_t v);
    void sint(std::int64_t v);
    void str(std::string_view s);
    void bin(std::span<const std::uint8_t> b);
    void array(std::size_t count);
    void map(std::size_t count);
    void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

    std::vector<std::uint8_t>& bytes() { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    void header(std::uint8_t fix_base, std::size_t fix_max, std::uint8_t m8, std::uint8_t m16,
                std::uint8_t m32, std::size_t n);
    std::vector<std::uint8_t> out_;
};

}  // namespace tamsel_proto::mp

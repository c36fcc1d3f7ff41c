/*
 * Reads and writes MessagePack, driven by the marker byte that starts each value. On the reading
 * side a marker is fetched first and then handed to the helper that consumes its payload; skip
 * discards a value, buffer stores it as a Value tree, and reject turns it into a type error. The
 * functions in the error namespace build errors and leave the throwing to their callers. Nested
 * input is walked with explicit stacks instead of recursion, with enter and leave paired around
 * each container that is read through. The Writer picks the shortest form that holds a number or a
 * length.
 */
#include "tamsel_proto/msgpack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace tamsel_proto::mp {

namespace {

// A length of 0 separates input that stops too early from input that is wrong; check_utf8 picks
// its message by it and lossy_utf8 drops the rest of the input.
struct Utf8Fault {
    std::size_t index;   // where the bad sequence starts
    std::size_t length;  // its length, or 0 when the input ends inside it
};

// Gives the first fault, or nothing for valid or empty input. The bytes 61 E2 82 give index 1 and
// length 0, because the third byte of the sequence is not there; E2 82 41 give index 0 and length
// 2, because 41 cannot continue it.
std::optional<Utf8Fault> first_invalid_utf8(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    auto cont = [&](std::size_t k) { return (b[k] & 0xc0) == 0x80; };
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            // Copied with memcpy because b + i need not be aligned for a 64-bit read.
            std::memcpy(&chunk, b + i, 8);
            // The mask tests the top bit of all eight bytes at once, so byte order does not
            // matter. On a hit, i stays at the start of the chunk and the code below goes on byte
            // by byte.
            if (chunk & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The loop above can end exactly at n, and b[i] would then lie past the end.
        if (i >= n) break;
        unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Width 0 covers bytes that cannot start a sequence: stray continuation bytes, 0xc0 and
        // 0xc1, which would be overlong, and 0xf5 upwards, which would exceed U+10FFFF.
        std::size_t width = c >= 0xc2 && c <= 0xdf   ? 2
                            : c >= 0xe0 && c <= 0xef ? 3
                            : c >= 0xf0 && c <= 0xf4 ? 4
                                                     : 0;
        if (width == 0) return Utf8Fault{i, 1};
        if (i + 1 >= n) return Utf8Fault{i, 0};
        unsigned char c1 = b[i + 1];
        // Four lead bytes narrow the range of the second byte: 0xe0 and 0xf0 to shut out overlong
        // forms, 0xed to shut out surrogates, 0xf4 to stay within U+10FFFF.
        bool ok1 = c == 0xe0   ? (c1 >= 0xa0 && c1 <= 0xbf)
                   : c == 0xed ? (c1 >= 0x80 && c1 <= 0x9f)
                   : c == 0xf0 ? (c1 >= 0x90 && c1 <= 0xbf)
                   : c == 0xf4 ? (c1 >= 0x80 && c1 <= 0x8f)
                               : cont(i + 1);
        // The fault covers the lead byte alone, so a caller that resumes after it looks at the
        // second byte afresh.
        if (!ok1) return Utf8Fault{i, 1};
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return Utf8Fault{i, 0};
            // The k bytes before this one were a correct beginning, so they make up the fault's
            // length.
            if (!cont(i + k)) return Utf8Fault{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace

namespace error {

// The three end-of-input errors share one kind and differ in text, so code that branches on the
// kind cannot tell them apart.
DecodeError end_of_marker() {
    return {ErrorKind::EndOfInput, "IO error while reading marker: failed to fill whole buffer"};
}
DecodeError end_of_data() {
    return {ErrorKind::EndOfInput, "IO error while reading data: failed to fill whole buffer"};
}
DecodeError end_of_bytes() {
    return {ErrorKind::EndOfInput, "IO error while reading data: unexpected end of file"};
}
// The byte is shown by its format name: 0xc1 gives "wrong msgpack marker Reserved".
DecodeError wrong_marker(std::uint8_t marker) {
    return {ErrorKind::WrongMarker, "wrong msgpack marker " + marker_name(marker)};
}
DecodeError count_mismatch(std::uint64_t count) {
    return {ErrorKind::CountMismatch,
            fmt::format("array had incorrect length, expected {}", count)};
}
DecodeError depth_limit() {
    return {ErrorKind::DepthLimit, "depth limit exceeded"};
}
// The first argument is usually the result of a describe function: describe_int(true, 5) leads to
// "invalid type: integer `-5`, expected ...".
DecodeError invalid_type(std::string_view unexpected, std::string_view expected) {
    return {ErrorKind::InvalidType,
            fmt::format("invalid type: {}, expected {}", unexpected, expected)};
}
DecodeError invalid_value(std::string_view unexpected, std::string_view expected) {
    return {ErrorKind::InvalidValue,
            fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}
DecodeError invalid_length(std::uint64_t length, std::string_view expected) {
    return {ErrorKind::InvalidLength,
            fmt::format("invalid length {}, expected {}", length, expected)};
}
DecodeError missing_field(std::string_view name) {
    return {ErrorKind::MissingField, fmt::format("missing field `{}`", name)};
}
DecodeError duplicate_field(std::string_view name) {
    return {ErrorKind::DuplicateField, fmt::format("duplicate field `{}`", name)};
}
// The wording follows the number of variants: none has its own sentence, one stands alone, two are
// joined by "or", and three or more become "one of `a`, `b`, `c`".
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string list;
    if (variants.empty()) {
        return {ErrorKind::UnknownVariant,
                fmt::format("unknown variant `{}`, there are no variants", name)};
    }
    if (variants.size() == 1) {
        list = fmt::format("`{}`", variants[0]);
    } else if (variants.size() == 2) {
        list = fmt::format("`{}` or `{}`", variants[0], variants[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) list += ", ";
            list += fmt::format("`{}`", variants[i]);
        }
    }
    return {ErrorKind::UnknownVariant,
            fmt::format("unknown variant `{}`, expected {}", name, list)};
}
DecodeError invalid_id(std::string_view reason) {
    return {ErrorKind::InvalidId, fmt::format("UUID parsing failed: {}", reason)};
}

// The error is written to out just on failure, and out may be null when the caller needs no more
// than the yes or no, as in Reader::buffer.
bool check_utf8(std::string_view s, DecodeError* out) {
    auto bad = first_invalid_utf8(s);
    if (!bad) return true;
    if (out) {
        *out = {ErrorKind::InvalidUtf8,
                bad->length ? fmt::format("string found to be invalid utf8: invalid utf-8 sequence "
                                          "of {} bytes from index {}",
                                          bad->length, bad->index)
                            : fmt::format("string found to be invalid utf8: incomplete utf-8 byte "
                                          "sequence from index {}",
                                          bad->index)};
    }
    return false;
}

}  // namespace error

// The tests run upwards through the ranges, so each needs just an upper bound: 0x93 passes the
// first two and becomes FixArray(3).
std::string marker_name(std::uint8_t m) {
    if (m <= 0x7f) return fmt::format("FixPos({})", m);
    if (m <= 0x8f) return fmt::format("FixMap({})", m & 0x0f);
    if (m <= 0x9f) return fmt::format("FixArray({})", m & 0x0f);
    if (m <= 0xbf) return fmt::format("FixStr({})", m & 0x1f);
    // This has to come before the table, which holds the 32 names for 0xc0 to 0xdf. The cast
    // restores the sign, so 0xff reads as -1.
    if (m >= 0xe0) return fmt::format("FixNeg({})", static_cast<int>(static_cast<std::int8_t>(m)));
    static constexpr const char* kNames[] = {
        "Null",     "Reserved", "False", "True",  "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16",    "Ext32",    "F32",   "F64",   "U8",      "U16",     "U32",     "U64",
        "I8",       "I16",      "I32",   "I64",   "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",     "Str16", "Str32", "Array16", "Array32", "Map16",   "Map32"};
    return kNames[m - 0xc0];
}

// Sign and magnitude are kept apart so that both -2^63 and 2^64 - 1 can be shown.
std::string describe_int(bool negative, std::uint64_t magnitude) {
    if (negative) return fmt::format("integer `-{}`", magnitude);
    return fmt::format("integer `{}`", magnitude);
}

std::string describe_float(double v) {
    // NaN and the infinities are handled first, since their text has neither a point nor an
    // exponent and would get ".0" appended below.
    if (std::isnan(v)) return "floating point `NaN`";
    if (std::isinf(v)) return v > 0 ? "floating point `inf`" : "floating point `-inf`";
    auto text = fmt::format("{}", v);
    // A whole number such as 1 is formatted as "1" and becomes "1.0", which keeps it distinct from
    // an integer in messages; "1e+20" stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return fmt::format("floating point `{}`", text);
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xc2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) < 0xa0) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    // Other bytes from 0x80 up are copied singly, which leaves longer sequences
                    // intact.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_str(std::string_view text) {
    return "string " + quote(text);
}

// Puts one U+FFFD in place of each fault and searches again in what follows it: 61 FF 62 becomes
// "a", the replacement character, "b". An incomplete sequence at the end yields one replacement
// and ends the loop with nothing left.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    while (auto bad = first_invalid_utf8(bytes)) {
        out += bytes.substr(0, bad->index);
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(bad->length ? bad->index + bad->length : bytes.size());
    }
    out += bytes;
    return out;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        // The previous contents go into a local that is destroyed at the end of the block, after o
        // has been read. That order matters when o sits inside this value's own items.
        Value old(std::move(*this));
        kind = o.kind;
        boolean = o.boolean;
        u = o.u;
        i = o.i;
        f = o.f;
        bytes = o.bytes;
        items = std::move(o.items);
    }
    return *this;
}

// Takes a nested tree apart with a work list, because letting each vector destroy its children
// would recurse once per level and deep input could exhaust the stack.
Value::~Value() {
    if (items.empty()) return;
    std::vector<Value> work = std::move(items);
    while (!work.empty()) {
        Value v = std::move(work.back());
        work.pop_back();
        for (auto& child : v.items) work.push_back(std::move(child));
        // The children have been moved to the work list, but their hollow shells remain as
        // elements. Clearing them here lets the destructor of v return at its first line.
        v.items.clear();
    }
}

std::string Value::describe() const {
    switch (kind) {
        case Kind::Nil:
            return "unit value";
        case Kind::Bool:
            return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::U8:
        case Kind::U16:
        case Kind::U32:
        case Kind::U64:
            return describe_int(false, u);
        case Kind::I8:
        case Kind::I16:
        case Kind::I32:
        case Kind::I64:
            // The negation is done on unsigned numbers because negating the smallest int64 value
            // would overflow.
            return i < 0 ? describe_int(
                               true, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(i))
                         : describe_int(false, static_cast<std::uint64_t>(i));
        case Kind::F32:
        case Kind::F64:
            return describe_float(f);
        case Kind::Str:
            return describe_str(bytes);
        case Kind::Bin:
            return "byte array";
        case Kind::Array:
            return "sequence";
        case Kind::Map:
            return "map";
        case Kind::Ext:
            return "newtype struct";
    }
    // Reached just when kind holds a value outside the enumerators.
    return "unit value";
}

// Reads the payload and returns true when m marks an integer; otherwise it returns false, has
// consumed nothing and leaves magnitude unset. That lets skip, buffer and reject try it before
// their other cases.
bool Reader::integer(std::uint8_t m, bool& negative, std::uint64_t& magnitude) {
    negative = false;
    if (m <= 0x7f) {
        magnitude = m;
        return true;
    }
    if (m >= 0xe0) {
        negative = true;
        // 0xfe is -2 as a signed byte, so the magnitude is 2.
        magnitude = static_cast<std::uint64_t>(-static_cast<int>(static_cast<std::int8_t>(m)));
        return true;
    }
    if (m >= 0xcc && m <= 0xcf) {
        // The four markers stand in order of width, so the shift gives 1, 2, 4 or 8 bytes; 0xcd
        // gives 2.
        magnitude = read_be(std::size_t{1} << (m - 0xcc));
        return true;
    }
    if (m >= 0xd0 && m <= 0xd3) {
        std::size_t width = std::size_t{1} << (m - 0xd0);
        std::uint64_t raw = read_be(width);
        std::int64_t v;
        // The cast to the exact width extends the sign: a raw 0xff of one byte has to become -1,
        // where a plain widening would give 255.
        switch (width) {
            case 1:
                v = static_cast<std::int8_t>(raw);
                break;
            case 2:
                v = static_cast<std::int16_t>(raw);
                break;
            case 4:
                v = static_cast<std::int32_t>(raw);
                break;
            default:
                v = static_cast<std::int64_t>(raw);
                break;
        }
        // Signed markers may also carry values of zero or more, so the sign comes from the value
        // and not from the marker.
        negative = v < 0;
        magnitude = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v)
                             : static_cast<std::uint64_t>(v);
        return true;
    }
    return false;
}

// Callers must have checked that m is a float marker, since anything but 0xca is read as eight
// bytes. The bits are copied unchanged into the floating type, and a 32-bit value is widened on
// return.
double Reader::floating(std::uint8_t m) {
    if (m == 0xca) {
        auto bits = static_cast<std::uint32_t>(read_be(4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    auto bits = read_be(8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void Reader::skip() {
    std::vector<std::uint64_t> open;  // values still to skip in each open container
    std::uint64_t todo = 1;
    while (true) {
        // A loop and not a single test, because the end of an inner container can also be the end
        // of those around it.
        while (todo == 0) {
            if (open.empty()) return;
            leave();
            todo = open.back();
            open.pop_back();
        }
        --todo;
        std::uint8_t m = next();
        bool neg;
        std::uint64_t mag;
        if (integer(m, neg, mag)) continue;
        if (marker::is_float(m)) {
            floating(m);
        } else if (marker::is_str(m) || marker::is_bin(m)) {
            take(length(m));
        } else if (marker::is_ext(m)) {
            // The length comes before the extension's type byte in the input, so it has to be read
            // first; the type byte is not part of n.
            std::uint32_t n = length(m);
            enter();
            read_be(1);
            take(n);
            leave();
        } else if (marker::is_array(m) || marker::is_map(m)) {
            // Held in 64 bits so that doubling a map's 32-bit count of pairs cannot wrap.
            std::uint64_t n = length(m);
            enter();
            open.push_back(todo);
            todo = marker::is_map(m) ? 2 * n : n;
        } else if (m == marker::kReserved) {
            throw error::wrong_marker(m);
        }
    }
}

namespace {

// Room reserved ahead for a container's announced count, never more than 1 MiB.
std::size_t capped(std::uint64_t count, std::size_t element_size) {
    // With elements of 64 bytes, for example, at most 16384 are reserved, however large the
    // announced count is.
    std::size_t cap = (std::size_t{1} << 20) / element_size;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

}  // namespace

// Follows the same course as skip, but stores each value in the slot prepared for it at the end of
// the previous round. The stack of open containers replaces recursion.
Value Reader::buffer() {
    Value root;
    struct Open {
        // Points at an element of the parent's items. It stays valid because the parent gets no
        // new element until this container is closed.
        Value* container;
        std::uint64_t left;
        std::uint64_t reserved;  // slots reserved ahead and still empty
    };
    std::vector<Open> open;
    // Each empty reserved slot will take one byte of the input at least, so the slots that the
    // open containers still hold are room that a nested container cannot reserve again.
    std::uint64_t promised = 0;
    Value* slot = &root;
    while (true) {
        std::uint8_t m = next();
        Value& v = *slot;
        bool neg;
        std::uint64_t mag;
        if (integer(m, neg, mag)) {
            if (marker::is_uint(m)) {
                v.kind = m <= 0xcc   ? Value::Kind::U8
                         : m == 0xcd ? Value::Kind::U16
                         : m == 0xce ? Value::Kind::U32
                                     : Value::Kind::U64;
                v.u = mag;
            } else {
                v.kind = (m >= 0xe0 || m == 0xd0) ? Value::Kind::I8
                         : m == 0xd1              ? Value::Kind::I16
                         : m == 0xd2              ? Value::Kind::I32
                                                  : Value::Kind::I64;
                // The unsigned subtraction also handles a magnitude of 2^63, which has no positive
                // int64 counterpart.
                v.i = neg ? static_cast<std::int64_t>(static_cast<std::uint64_t>(0) - mag)
                          : static_cast<std::int64_t>(mag);
            }
        } else if (m == marker::kNil) {
            v.kind = Value::Kind::Nil;
        } else if (m == marker::kFalse || m == marker::kTrue) {
            v.kind = Value::Kind::Bool;
            v.boolean = m == marker::kTrue;
        } else if (marker::is_float(m)) {
            v.kind = m == 0xca ? Value::Kind::F32 : Value::Kind::F64;
            v.f = floating(m);
        } else if (marker::is_str(m)) {
            auto s = take(length(m));
            // A string with invalid UTF-8 is kept as bytes and raises no error here, whereas
            // reject reports the fault.
            v.kind = error::check_utf8(s, nullptr) ? Value::Kind::Str : Value::Kind::Bin;
            v.bytes = s;
        } else if (marker::is_bin(m)) {
            v.kind = Value::Kind::Bin;
            v.bytes = take(length(m));
        } else if (marker::is_ext(m)) {
            std::uint32_t n = length(m);
            enter();
            v.kind = Value::Kind::Ext;
            // The extension's type is a signed byte and is stored in i; the bytes member holds the
            // payload without it.
            v.i = static_cast<std::int8_t>(read_be(1));
            v.bytes = take(n);
            leave();
        } else if (marker::is_array(m) || marker::is_map(m)) {
            std::uint64_t n = length(m);
            enter();
            v.kind = marker::is_map(m) ? Value::Kind::Map : Value::Kind::Array;
            // A map is stored flat, with each key followed by its value, so a map of one pair has
            // two items.
            std::uint64_t items = v.kind == Value::Kind::Map ? 2 * n : n;
            // The comparison guards the unsigned subtraction, which would wrap if more were
            // promised than remains.
            std::uint64_t room = remaining() > promised ? remaining() - promised : 0;
            // Three limits apply: the announced count, the input not yet promised, and 1 MiB. With
            // 100 bytes remaining and 30 promised, at most 70 slots are reserved.
            std::size_t ahead = capped(std::min(items, room), sizeof(Value));
            v.items.reserve(ahead);
            if (items > 0) {
                open.push_back({&v, items, ahead});
                promised += ahead;
            } else {
                // An empty container is not pushed, so the loop below will not close it and the
                // level has to be given back here.
                leave();
            }
        } else {
            throw error::wrong_marker(m);
        }
        // Find the next slot to fill: the innermost container with elements still to come.
        while (!open.empty() && open.back().left == 0) {
            open.pop_back();
            leave();
        }
        if (open.empty()) return root;
        Open& top = open.back();
        --top.left;
        if (top.reserved > 0) {
            --top.reserved;
            --promised;
        }
        // Beyond the reserved room this may move the container's earlier elements; they are
        // finished, so no pointer in open refers to them.
        slot = &top.container->items.emplace_back();
    }
}

// Ends in a throw on each path. The value's payload is read before the type error is built, so an
// error raised by that reading takes precedence.
void Reader::reject(std::uint8_t m, std::string_view expected) {
    bool neg;
    std::uint64_t mag;
    if (integer(m, neg, mag)) throw error::invalid_type(describe_int(neg, mag), expected);
    if (m == marker::kNil) throw error::invalid_type("unit value", expected);
    if (m == marker::kFalse) throw error::invalid_type("boolean `false`", expected);
    if (m == marker::kTrue) throw error::invalid_type("boolean `true`", expected);
    if (marker::is_float(m)) throw error::invalid_type(describe_float(floating(m)), expected);
    if (marker::is_str(m)) {
        auto s = take(length(m));
        DecodeError e;
        // Invalid UTF-8 is reported ahead of the type mismatch, since the text could not be quoted
        // properly in the message.
        if (!error::check_utf8(s, &e)) throw e;
        throw error::invalid_type(describe_str(s), expected);
    }
    if (marker::is_bin(m)) {
        take(length(m));
        throw error::invalid_type("byte array", expected);
    }
    if (marker::is_array(m) || marker::is_map(m) || marker::is_ext(m)) {
        // Called to move past the length bytes; the number itself is not needed. The contents are
        // left unread and there is no leave, because the throw ends the decoding.
        length(m);
        enter();
        throw error::invalid_type(marker::is_array(m) ? "sequence"
                                  : marker::is_map(m) ? "map"
                                                      : "newtype struct",
                                  expected);
    }
    throw error::wrong_marker(m);
}

// Emits the marker and then the low width bytes of v, highest first, in one append: put(0xcd, 300,
// 2) writes CD 01 2C. The buffer fits the widest case, a marker plus eight bytes.
void Writer::put(std::uint8_t m, std::uint64_t v, int width) {
    std::uint8_t b[9];
    b[0] = m;
    for (int k = 0; k < width; ++k)
        b[1 + k] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - k)));
    append(b, static_cast<std::size_t>(1 + width));
}

// Takes the smallest form that fits: 127 is a single byte, 200 becomes CC C8.
void Writer::uint(std::uint64_t v) {
    if (v <= 0x7f)
        byte(static_cast<std::uint8_t>(v));
    else if (v <= 0xff)
        put(0xcc, v, 1);
    else if (v <= 0xffff)
        put(0xcd, v, 2);
    else if (v <= 0xffffffffULL)
        put(0xce, v, 4);
    else
        put(0xcf, v, 8);
}

// Values of zero or more share the unsigned forms. Negative ones keep the low bytes of their two's
// complement: -1 is the single byte FF, -33 becomes D0 DF.
void Writer::sint(std::int64_t v) {
    auto bits = static_cast<std::uint64_t>(v);
    if (v >= 0)
        uint(bits);
    else if (v >= -32)
        byte(static_cast<std::uint8_t>(v));
    else if (v >= -128)
        put(0xd0, bits, 1);
    else if (v >= -32768)
        put(0xd1, bits, 2);
    else if (v >= -2147483648LL)
        put(0xd2, bits, 4);
    else
        put(0xd3, bits, 8);
}

// A 0 for fix_base or m8 means that the type lacks that form, and the next larger one is used. A
// string of 40 bytes gets D9 28, while an array of 20 goes straight to DC 00 14.
void Writer::header(std::uint8_t fix_base, std::size_t fix_max, std::uint8_t m8, std::uint8_t m16,
                    std::uint8_t m32, std::size_t n) {
    if (fix_base && n <= fix_max)
        byte(static_cast<std::uint8_t>(fix_base + n));
    else if (m8 && n <= 0xff)
        put(m8, n, 1);
    else if (n <= 0xffff)
        put(m16, n, 2);
    else
        put(m32, n, 4);
}

void Writer::str(std::string_view s) {
    header(0xa0, 31, 0xd9, 0xda, 0xdb, s.size());
    append(s.data(), s.size());
}

void Writer::bin(std::span<const std::uint8_t> b) {
    header(0, 0, 0xc4, 0xc5, 0xc6, b.size());  // a bin has no fixed form
    append(b.data(), b.size());
}

// Writes the header alone; the caller must follow it with exactly n values.
void Writer::array(std::size_t n) {
    header(0x90, 15, 0, 0xdc, 0xdd, n);
}
// Here n counts pairs, so 2 * n values must follow, each key before its value.
void Writer::map(std::size_t n) {
    header(0x80, 15, 0, 0xde, 0xdf, n);
}

}  // namespace tamsel_proto::mp

#pragma once

// Typed reading and writing on top of the MessagePack primitives. Every protocol type has a
// Codec with three readers — from the input bytes (direct path), from a buffered Value (content
// that came before its tag), and from one byte of a bin read as an integer — and a writer.
// Records and enumerations get theirs from a short description (record.hpp).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/msgpack.hpp"
#include "tamsel_proto/result.hpp"

namespace tamsel_proto::mp {

template <class T, class = void>
struct Codec;

// A codec's entry points as functions that are not inline. A translation unit that sees an
// `extern template` declaration of it (record.hpp) calls the library's one copy instead of
// compiling the codec again.
template <class Impl, class T>
struct OutOfLine : Impl {
    static T read(Reader& r);
    static T read(const Value& v);
    static T read_byte(std::uint8_t b);
    static void write(Writer& w, const T& value);
};
template <class Impl, class T>
T OutOfLine<Impl, T>::read(Reader& r) {
    return Impl::read(r);
}
template <class Impl, class T>
T OutOfLine<Impl, T>::read(const Value& v) {
    return Impl::read(v);
}
template <class Impl, class T>
T OutOfLine<Impl, T>::read_byte(std::uint8_t b) {
    return Impl::read_byte(b);
}
template <class Impl, class T>
void OutOfLine<Impl, T>::write(Writer& w, const T& value) {
    Impl::write(w, value);
}

// Room reserved ahead for a list's announced count: at most 1 MiB of elements.
inline std::size_t reserve_for(std::uint64_t count, std::size_t element_size) {
    std::size_t cap = (std::size_t{1} << 20) / (element_size ? element_size : 1);
    return count < cap ? static_cast<std::size_t>(count) : cap;
}

// The same for a list at the top of the input or one record inside it (a cache's people, a
// page's messages), whose elements are still to be read from `present` bytes: each element takes
// at least one of them, and the room may reach 16 bytes for each byte present. A long list is so
// placed once instead of moved as it grows, while a count the bytes cannot hold reserves no more
// than the input could fill; lists deeper down keep the bound above, so that nested lists cannot
// multiply it.
inline std::size_t reserve_for(std::uint64_t count, std::size_t element_size, std::size_t present) {
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
    const std::size_t room =
        std::max(std::size_t{1} << 20, present <= kMost / 16 ? present * 16 : kMost);
    const std::uint64_t cap =
        std::min<std::uint64_t>(present, room / (element_size ? element_size : 1));
    return std::max(static_cast<std::size_t>(std::min(count, cap)),
                    reserve_for(count, element_size));
}

[[noreturn]] inline void reject_byte(std::uint8_t b, std::string_view expected) {
    throw error::invalid_type(describe_int(false, b), expected);
}

// Map keys of records: the index of the field named, or -1 for a key that names none. Fields
// mostly come in their declared order, so the name at `hint` is tried first.
int read_field_key(Reader& r, std::span<const std::string_view> names, std::size_t hint = 0);
int read_field_key(const Value& key, std::span<const std::string_view> names, std::size_t hint = 0);

// Variant names and indexes. An index out of range names the valid range unless
// `index_expected` says otherwise.
std::size_t read_variant_id(Reader& r, std::span<const std::string_view> names,
                            std::string_view expected = "variant identifier",
                            std::string_view index_expected = {});
std::size_t read_variant_id(const Value& v, std::span<const std::string_view> names,
                            std::string_view index_expected = {});
// A unit enumeration value: a variant identifier, or a one-entry map from one to nil.
std::size_t read_unit_variant(Reader& r, std::span<const std::string_view> names);
std::size_t read_unit_variant(const Value& v, std::span<const std::string_view> names);

template <class T>
Result<T, DecodeError> decode(std::span<const std::uint8_t> bytes) {
    try {
        Reader r(bytes);
        return Codec<T>::read(r);
    } catch (DecodeError& e) {
        return Err{std::move(e)};
    }
}

template <class T>
Result<T, DecodeError> decode(const Value& v) {
    try {
        return Codec<T>::read(v);
    } catch (DecodeError& e) {
        return Err{std::move(e)};
    }
}

template <class T>
void write(Writer& w, const T& value) {
    Codec<T>::write(w, value);
}

template <class T>
std::vector<std::uint8_t> encode(const T& value) {
    Writer w;
    Codec<T>::write(w, value);
    return w.take();
}

// The same for a large value: counted first, then written into a buffer of its full size, so
// that the bytes are neither moved while the buffer grows nor does the buffer touch more fresh
// memory than it keeps.
template <class T>
std::vector<std::uint8_t> encode_large(const T& value) {
    Writer sizer = Writer::sizing();
    Codec<T>::write(sizer, value);
    Writer w;
    w.bytes().reserve(sizer.size());
    Codec<T>::write(w, value);
    return w.take();
}

template <class T>
struct IntName;
template <>
struct IntName<std::uint8_t> {
    static constexpr std::string_view value = "u8";
};
template <>
struct IntName<std::uint16_t> {
    static constexpr std::string_view value = "u16";
};
template <>
struct IntName<std::uint32_t> {
    static constexpr std::string_view value = "u32";
};
template <>
struct IntName<std::uint64_t> {
    static constexpr std::string_view value = "u64";
};
template <>
struct IntName<std::int32_t> {
    static constexpr std::string_view value = "i32";
};
template <>
struct IntName<std::int64_t> {
    static constexpr std::string_view value = "i64";
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr std::string_view kName = IntName<T>::value;

    static T from(bool negative, std::uint64_t magnitude) {
        if constexpr (std::is_signed_v<T>) {
            constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
            if (negative ? magnitude > max + 1 : magnitude > max)
                throw error::invalid_value(describe_int(negative, magnitude), kName);
            return negative ? static_cast<T>(static_cast<std::uint64_t>(0) - magnitude)
                            : static_cast<T>(magnitude);
        } else {
            if (negative || magnitude > std::numeric_limits<T>::max())
                throw error::invalid_value(describe_int(negative, magnitude), kName);
            return static_cast<T>(magnitude);
        }
    }

    static T read(Reader& r) {
        std::uint8_t m = r.next();
        bool negative;
        std::uint64_t magnitude;
        if (r.integer(m, negative, magnitude)) return from(negative, magnitude);
        if (m == marker::kNil || m == marker::kTrue || m == marker::kFalse || marker::is_float(m))
            r.reject(m, kName);
        throw error::wrong_marker(m);
    }
    static T read(const Value& v) {
        if (v.is_unsigned()) return from(false, v.u);
        if (v.is_signed())
            return from(v.i < 0,
                        v.i < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v.i)
                                : static_cast<std::uint64_t>(v.i));
        throw error::invalid_type(v.describe(), kName);
    }
    static T read_byte(std::uint8_t b) { return from(false, b); }
    static void write(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>) {
            w.sint(v);
        } else {
            w.uint(v);
        }
    }
};

template <>
struct Codec<bool> {
    static bool read(Reader& r) {
        std::uint8_t m = r.next();
        if (m == marker::kTrue) return true;
        if (m == marker::kFalse) return false;
        if (marker::is_int(m) || m == marker::kNil || marker::is_float(m)) r.reject(m, "a boolean");
        throw error::wrong_marker(m);
    }
    static bool read(const Value& v) {
        if (v.kind == Value::Kind::Bool) return v.boolean;
        throw error::invalid_type(v.describe(), "a boolean");
    }
    static bool read_byte(std::uint8_t b) { reject_byte(b, "a boolean"); }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
    static std::string read(Reader& r) {
        std::uint8_t m = r.next();
        if (marker::is_str(m)) {
            auto s = r.take(r.length(m));
            DecodeError e;
            if (!error::check_utf8(s, &e)) throw e;
            return std::string(s);
        }
        if (marker::is_bin(m)) {
            auto s = r.take(r.length(m));
            if (!error::check_utf8(s, nullptr))
                throw error::invalid_value("byte array", "a string");
            return std::string(s);
        }
        r.reject(m, "a string");
    }
    static std::string read(const Value& v) {
        if (v.kind == Value::Kind::Str) return std::string(v.bytes);
        if (v.kind == Value::Kind::Bin) {
            if (!error::check_utf8(v.bytes, nullptr))
                throw error::invalid_value("byte array", "a string");
            return std::string(v.bytes);
        }
        throw error::invalid_type(v.describe(), "a string");
    }
    static std::string read_byte(std::uint8_t b) { reject_byte(b, "a string"); }
    static void write(Writer& w, const std::string& v) { w.str(v); }
};

// A byte string: a bin, the raw bytes of a str, or an array of integers 0 to 255.
struct Bytes {
    std::vector<std::uint8_t> data;

    friend bool operator==(const Bytes&, const Bytes&) = default;
};

template <>
struct Codec<Bytes> {
    static Bytes read(Reader& r) {
        std::uint8_t m = r.next();
        Bytes out;
        if (marker::is_bin(m) || marker::is_str(m)) {
            auto s = r.take(r.length(m));
            out.data.assign(s.begin(), s.end());
            return out;
        }
        if (marker::is_array(m)) {
            std::uint32_t n = r.length(m);
            r.enter();
            out.data.reserve(n < 4096 ? n : 4096);
            for (std::uint32_t k = 0; k < n; ++k) out.data.push_back(Codec<std::uint8_t>::read(r));
            r.leave();
            return out;
        }
        r.reject(m, "byte array");
    }
    static Bytes read(const Value& v) {
        Bytes out;
        if (v.kind == Value::Kind::Bin || v.kind == Value::Kind::Str) {
            out.data.assign(v.bytes.begin(), v.bytes.end());
            return out;
        }
        if (v.kind == Value::Kind::Array) {
            out.data.reserve(v.items.size());
            for (const auto& item : v.items) out.data.push_back(Codec<std::uint8_t>::read(item));
            return out;
        }
        throw error::invalid_type(v.describe(), "byte array");
    }
    static Bytes read_byte(std::uint8_t b) { reject_byte(b, "byte array"); }
    static void write(Writer& w, const Bytes& b) { w.bin(b.data); }
};

// An event's bytes, held undecoded. They are all of `data`; or, where the envelope took over
// the whole frame that brought it, the part of `data` from `offset` for `length` bytes, so that
// the payload was neither copied nor allocated again.
struct Payload {
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

    std::vector<std::uint8_t> data;
    std::size_t offset = 0;
    std::size_t length = kAll;

    std::span<const std::uint8_t> bytes() const {
        if (length == kAll) return data;
        return std::span<const std::uint8_t>(data).subspan(offset, length);
    }
    friend bool operator==(const Payload& a, const Payload& b) {
        auto x = a.bytes(), y = b.bytes();
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
};

// The same forms as Bytes. A reader that lends parts of its input (a frame the decoder will
// hand over whole) only marks where a bin or str payload lies; the decoder then moves the
// frame in, or reads again without lending.
template <>
struct Codec<Payload> {
    static Payload read(Reader& r) {
        std::uint8_t m = r.peek();
        if (r.lending() && (marker::is_bin(m) || marker::is_str(m))) {
            r.next();
            auto s = r.take(r.length(m));
            Payload out;
            out.offset = r.offset_of(s.data());
            out.length = s.size();
            r.count_lent();
            return out;
        }
        return {Codec<Bytes>::read(r).data};
    }
    static Payload read(const Value& v) { return {Codec<Bytes>::read(v).data}; }
    static Payload read_byte(std::uint8_t b) { reject_byte(b, "byte array"); }
    static void write(Writer& w, const Payload& p) { w.bin(p.bytes()); }
};

// Text that is a credential: it travels as a str and is left out of diagnostic forms.
struct Secret {
    std::string value;

    friend bool operator==(const Secret&, const Secret&) = default;
};

template <>
struct Codec<Secret> {
    static Secret read(Reader& r) { return {Codec<std::string>::read(r)}; }
    static Secret read(const Value& v) { return {Codec<std::string>::read(v)}; }
    static Secret read_byte(std::uint8_t b) { reject_byte(b, "a string"); }
    static void write(Writer& w, const Secret& s) { w.str(s.value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(Reader& r) {
        if (r.peek() == marker::kNil) {
            r.next();
            return std::nullopt;
        }
        return Codec<T>::read(r);
    }
    static std::optional<T> read(const Value& v) {
        if (v.kind == Value::Kind::Nil) return std::nullopt;
        return Codec<T>::read(v);
    }
    static std::optional<T> read_byte(std::uint8_t b) { reject_byte(b, "option"); }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.nil();
        }
    }
};

// Large values held through an owning pointer read and write as the value itself.
template <class T>
struct Codec<std::unique_ptr<T>> {
    static std::unique_ptr<T> read(Reader& r) { return std::make_unique<T>(Codec<T>::read(r)); }
    static std::unique_ptr<T> read(const Value& v) {
        return std::make_unique<T>(Codec<T>::read(v));
    }
    static std::unique_ptr<T> read_byte(std::uint8_t b) {
        return std::make_unique<T>(Codec<T>::read_byte(b));
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Reader& r) {
        std::uint8_t m = r.next();
        std::vector<T> out;
        if (marker::is_array(m)) {
            std::uint32_t n = r.length(m);
            const bool outer = r.depth() + 1 >= Reader::kDepth;
            r.enter();
            out.reserve(outer ? reserve_for(n, sizeof(T), r.remaining())
                              : reserve_for(n, sizeof(T)));
            for (std::uint32_t k = 0; k < n; ++k) out.push_back(Codec<T>::read(r));
            r.leave();
            return out;
        }
        if (marker::is_bin(m)) {
            auto s = r.take(r.length(m));
            out.reserve(s.size());
            for (char c : s) out.push_back(Codec<T>::read_byte(static_cast<std::uint8_t>(c)));
            return out;
        }
        r.reject(m, "a sequence");
    }
    static std::vector<T> read(const Value& v) {
        if (v.kind != Value::Kind::Array) throw error::invalid_type(v.describe(), "a sequence");
        std::vector<T> out;
        out.reserve(v.items.size());
        for (const auto& item : v.items) out.push_back(Codec<T>::read(item));
        return out;
    }
    static std::vector<T> read_byte(std::uint8_t b) { reject_byte(b, "a sequence"); }
    static void write(Writer& w, const std::vector<T>& v) {
        w.array(v.size());
        for (const auto& item : v) Codec<T>::write(w, item);
    }
};

// Ids travel as a bin of 16 bytes; buffered content may also carry their text form.
template <class Tag>
struct Codec<ids::Id<Tag>> {
    using Id = ids::Id<Tag>;

    static Id from_bytes(std::string_view s) {
        ids::UuidBytes b;
        std::memcpy(b.data(), s.data(), 16);
        return Id(b);
    }
    [[noreturn]] static void wrong_length(std::size_t n) {
        throw error::invalid_id("invalid length: expected 16 bytes, found " + std::to_string(n));
    }

    static Id read(Reader& r) {
        std::uint8_t m = r.next();
        if (marker::is_bin(m)) {
            auto s = r.take(r.length(m));
            if (s.size() != 16) wrong_length(s.size());
            return from_bytes(s);
        }
        if (marker::is_str(m)) {
            auto s = r.take(r.length(m));
            DecodeError e;
            if (error::check_utf8(s, &e))
                throw error::invalid_type(describe_str(s), "a 16 byte array");
            if (s.size() != 16) throw e;
            return from_bytes(s);
        }
        r.reject(m, "a 16 byte array");
    }
    static Id read(const Value& v) {
        if (v.kind == Value::Kind::Str) {
            auto parsed = ids::parse_uuid(v.bytes);
            if (!parsed) throw error::invalid_id(parsed.error());
            return Id(*parsed);
        }
        if (v.kind == Value::Kind::Bin) {
            if (v.bytes.size() != 16) wrong_length(v.bytes.size());
            return from_bytes(v.bytes);
        }
        throw error::invalid_type(v.describe(), "a formatted UUID string");
    }
    static Id read_byte(std::uint8_t b) { reject_byte(b, "a formatted UUID string"); }
    static void write(Writer& w, const Id& id) { w.bin(id.bytes()); }
};

// A result travels as the one-entry map {"Ok": value} or {"Err": error}.
template <class T, class E>
struct Codec<Result<T, E>> {
    static constexpr std::string_view kNames[] = {"Ok", "Err"};
    static constexpr std::string_view kExpected = "`Ok` or `Err`";

    static Result<T, E> pick(std::size_t which, auto& source) {
        if (which == 0) return Codec<T>::read(source);
        return Err{Codec<E>::read(source)};
    }
    static Result<T, E> read(Reader& r) {
        std::uint8_t m = r.peek();
        if (marker::is_map(m)) {
            r.next();
            std::uint32_t n = r.length(m);
            if (n != 1) throw error::count_mismatch(n);
            return pick(read_variant_id(r, kNames, kExpected, kExpected), r);
        }
        read_variant_id(r, kNames, kExpected, kExpected);
        throw error::invalid_type("unit variant", "newtype variant");
    }
    static Result<T, E> read(const Value& v) {
        if (v.kind == Value::Kind::Map) {
            if (v.map_size() != 1) throw error::invalid_value("map", "map with a single key");
            return pick(read_variant_id(v.items[0], kNames, kExpected), v.items[1]);
        }
        if (v.kind == Value::Kind::Str) {
            read_variant_id(v, kNames, kExpected);
            throw error::invalid_type("unit variant", "newtype variant");
        }
        throw error::invalid_type(v.describe(), "string or map");
    }
    static Result<T, E> read_byte(std::uint8_t b) { reject_byte(b, "enum Result"); }
};

}  // namespace tamsel_proto::mp

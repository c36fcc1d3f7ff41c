#pragma once

// Descriptions of records and enumerations, and the generic readers and writers they drive.
//
//   template <> struct mp::Record<Pin> {
//       static constexpr std::string_view kName = "Pin";
//       static constexpr auto kFields = std::tuple{mp::required("message", &Pin::message), …};
//   };
//
// Field order is wire order: it is the order written, the positional (array) order and the
// meaning of an integer key.

#include <array>
#include <bitset>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "tamsel_proto/codec.hpp"

namespace tamsel_proto::debug_detail {
template <class T>
void append(std::string& out, const T& v, bool expanded);
}  // namespace tamsel_proto::debug_detail

namespace tamsel_proto::mp {

template <class E>
struct AdjacentCodec;
template <class E>
struct InternalCodec;

enum class Presence : std::uint8_t {
    Required,           // missing key or short array: error
    Optional,           // missing key: absent; short array: error
    OptionalDefaulted,  // missing key or short array: absent
    Defaulted,          // missing key or short array: the default; nil: error
};

template <class R, class M>
struct Field {
    using Owner = R;
    using Member = M;
    std::string_view name;
    M R::*member;
    Presence presence;
    M (*make_default)() = nullptr;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view name, M R::*member) {
    return {name, member, Presence::Required};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view name, std::optional<M> R::*member) {
    return {name, member, Presence::Optional};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional_defaulted(std::string_view name,
                                                        std::optional<M> R::*member) {
    return {name, member, Presence::OptionalDefaulted};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view name, M R::*member, M (*make)() = nullptr) {
    return {name, member, Presence::Defaulted, make};
}

template <class R>
struct Record;  // specialised per record type

// How error texts name what is read: "struct User", "struct variant Event::MessageDeleted".
struct Label {
    std::string_view kind;  // "struct" or "struct variant"
    std::string_view name;
    std::string_view variant = {};

    std::string text() const {
        std::string out(kind);
        out += ' ';
        out += name;
        if (!variant.empty()) {
            out += "::";
            out += variant;
        }
        return out;
    }
    std::string with_count(std::size_t n) const {
        return text() + " with " + std::to_string(n) + " elements";
    }
};

inline std::string in_sequence(std::size_t n) {
    return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

template <class R>
class RecordCodec {
  public:
    static constexpr auto& kFields = Record<R>::kFields;
    static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Record<R>::kFields)>>;
    static constexpr std::array<std::string_view, N> kNames = [] {
        std::array<std::string_view, N> names{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((names[I] = std::get<I>(kFields).name), ...);
        }
        (std::make_index_sequence<N>{});
        return names;
    }();

    static Label label() { return {"struct", Record<R>::kName}; }

    static R read(Reader& r);
    static R read(const Value& v);
    static R read_byte(std::uint8_t b);

    // `map_only`: the content of a struct variant, which takes neither an array nor a bin.
    static R read_direct(Reader& r, const Label& label, bool map_only);
    static R read_buffered(const Value& v, const Label& label, bool map_only);
    // Keys and values alternating, as a buffered map holds them.
    static R read_pairs(std::span<const Value> items, const Label&);
    static R read_elements(std::span<const Value> items, const Label& label);

    static void write_fields(Writer& w, const R& value);
    static void write(Writer& w, const R& value);

  private:
    template <class F>
    static void with_field(std::size_t i, F&& fn) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((i == I ? (fn(std::get<I>(kFields)), 0) : 0), ...);
        }
        (std::make_index_sequence<N>{});
    }

    struct Builder {
        R& out;
        std::bitset<N> seen{};

        void mark(std::size_t i) {
            if (seen[i]) throw error::duplicate_field(kNames[i]);
        }
        template <class Source>
        void read(std::size_t i, Source& src) {
            seen[i] = true;
            with_field(i, [&](const auto& f) {
                using M = typename std::decay_t<decltype(f)>::Member;
                out.*(f.member) = Codec<M>::read(src);
            });
        }
        void read_byte(std::size_t i, std::uint8_t b) {
            seen[i] = true;
            with_field(i, [&](const auto& f) {
                using M = typename std::decay_t<decltype(f)>::Member;
                out.*(f.member) = Codec<M>::read_byte(b);
            });
        }
        void settle(std::size_t i) {
            with_field(i, [&](const auto& f) {
                if (f.presence == Presence::Required) throw error::missing_field(f.name);
                if (f.presence == Presence::Defaulted && f.make_default)
                    out.*(f.member) = f.make_default();
            });
        }
        void finish_map() {
            for (std::size_t i = 0; i < N; ++i)
                if (!seen[i]) settle(i);
        }
        // A positional form that ended before field `from`.
        void finish_short(std::size_t from, const Label& label) {
            for (std::size_t i = from; i < N; ++i) {
                with_field(i, [&](const auto& f) {
                    if (f.presence == Presence::Required || f.presence == Presence::Optional)
                        throw error::invalid_length(i, label.with_count(N));
                    if (f.presence == Presence::Defaulted && f.make_default)
                        out.*(f.member) = f.make_default();
                });
            }
        }
    };
};

// Defined outside the class, so that they are not inline: a translation unit that sees an
// `extern template` declaration for a record (TAMSEL_PROTO_RECORD_ONCE) calls the library's
// one copy instead of compiling its own.
template <class R>
R RecordCodec<R>::read(Reader& r) {
    return read_direct(r, label(), false);
}
template <class R>
R RecordCodec<R>::read(const Value& v) {
    return read_buffered(v, label(), false);
}
template <class R>
R RecordCodec<R>::read_byte(std::uint8_t b) {
    reject_byte(b, label().text());
}

template <class R>
R RecordCodec<R>::read_direct(Reader& r, const Label& label, bool map_only) {
    std::uint8_t m = r.next();
    R out{};
    Builder b{out};
    if (marker::is_map(m)) {
        std::uint32_t n = r.length(m);
        r.enter();
        std::size_t hint = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            int i = read_field_key(r, kNames, hint);
            if (i < 0) {
                r.skip();
                continue;
            }
            b.mark(static_cast<std::size_t>(i));
            b.read(static_cast<std::size_t>(i), r);
            hint = static_cast<std::size_t>(i) + 1;
        }
        r.leave();
        b.finish_map();
        return out;
    }
    if (!map_only && marker::is_array(m)) {
        std::uint32_t n = r.length(m);
        r.enter();
        for (std::size_t i = 0; i < N && i < n; ++i) b.read(i, r);
        if (n < N) b.finish_short(n, label);
        if (n > N) throw error::count_mismatch(N);
        r.leave();
        return out;
    }
    if (!map_only && marker::is_bin(m)) {
        auto s = r.take(r.length(m));
        // Bytes past the last field are not looked at.
        for (std::size_t i = 0; i < N && i < s.size(); ++i)
            b.read_byte(i, static_cast<std::uint8_t>(s[i]));
        if (s.size() < N) b.finish_short(s.size(), label);
        return out;
    }
    r.reject(m, label.text());
}

template <class R>
R RecordCodec<R>::read_buffered(const Value& v, const Label& label, bool map_only) {
    if (v.kind == Value::Kind::Map) return read_pairs(v.items, label);
    if (!map_only && v.kind == Value::Kind::Array) return read_elements(v.items, label);
    throw error::invalid_type(v.describe(), label.text());
}

template <class R>
R RecordCodec<R>::read_pairs(std::span<const Value> items, const Label&) {
    R out{};
    Builder b{out};
    std::size_t hint = 0;
    for (std::size_t k = 0; k + 1 < items.size(); k += 2) {
        int i = read_field_key(items[k], kNames, hint);
        if (i < 0) continue;
        b.mark(static_cast<std::size_t>(i));
        b.read(static_cast<std::size_t>(i), items[k + 1]);
        hint = static_cast<std::size_t>(i) + 1;
    }
    b.finish_map();
    return out;
}

template <class R>
R RecordCodec<R>::read_elements(std::span<const Value> items, const Label& label) {
    R out{};
    Builder b{out};
    for (std::size_t i = 0; i < N && i < items.size(); ++i) b.read(i, items[i]);
    if (items.size() < N) b.finish_short(items.size(), label);
    if (items.size() > N) throw error::invalid_length(items.size(), in_sequence(N));
    return out;
}

template <class R>
void RecordCodec<R>::write_fields(Writer& w, const R& value) {
    std::apply(
        [&](const auto&... f) {
            ((w.str(f.name),
              Codec<typename std::decay_t<decltype(f)>::Member>::write(w, value.*(f.member))),
             ...);
        },
        kFields);
}

template <class R>
void RecordCodec<R>::write(Writer& w, const R& value) {
    w.map(N);
    write_fields(w, value);
}

// The constructors, assignments and destructor of a large record, declared so in the record and
// defaulted in the library (TAMSEL_PROTO_DEFAULT_SPECIAL_MEMBERS in src/instances_model.cpp):
// copying, moving and destroying it is compiled once rather than in every translation unit
// that holds one. Such a record is no longer an aggregate; it is built field by field.
#define TAMSEL_PROTO_SPECIAL_MEMBERS(T) \
    T();                                \
    T(const T&);                        \
    T(T&&) noexcept;                    \
    T& operator=(const T&);             \
    T& operator=(T&&) noexcept;         \
    ~T()
#define TAMSEL_PROTO_DEFAULT_SPECIAL_MEMBERS(T) \
    T::T() = default;                           \
    T::T(const T&) = default;                   \
    T::T(T&&) noexcept = default;               \
    T& T::operator=(const T&) = default;        \
    T& T::operator=(T&&) noexcept = default;    \
    T::~T() = default

// Records and tagged enumerations of the library have their codec and diagnostic form compiled
// once, in the library (src/instances_*.cpp); other translation units only call them. Used at
// global scope, after the type's description.
#define TAMSEL_PROTO_RECORD_ONCE(R)                         \
    extern template class tamsel_proto::mp::RecordCodec<R>; \
    extern template void tamsel_proto::debug_detail::append<R>(std::string&, const R&, bool)
#define TAMSEL_PROTO_ADJACENT_ONCE(E)                                                          \
    extern template struct tamsel_proto::mp::OutOfLine<tamsel_proto::mp::AdjacentCodec<E>, E>; \
    extern template void tamsel_proto::debug_detail::append<E>(std::string&, const E&, bool)
#define TAMSEL_PROTO_INTERNAL_ONCE(E)                                                          \
    extern template struct tamsel_proto::mp::OutOfLine<tamsel_proto::mp::InternalCodec<E>, E>; \
    extern template void tamsel_proto::debug_detail::append<E>(std::string&, const E&, bool)

template <class R>
concept Described = requires {
    Record<R>::kFields;
};

template <Described R>
struct Codec<R> : RecordCodec<R> {};

// Unit enumerations travel as their variant's wire name.
template <class E>
struct UnitEnum;  // kName, kVariants (wire names in declaration order)

template <class E>
concept UnitEnumeration = requires {
    UnitEnum<E>::kVariants;
};

template <UnitEnumeration E>
struct Codec<E> {
    static constexpr auto& kVariants = UnitEnum<E>::kVariants;

    static E read(Reader& r) { return static_cast<E>(read_unit_variant(r, kVariants)); }
    static E read(const Value& v) { return static_cast<E>(read_unit_variant(v, kVariants)); }
    static E read_byte(std::uint8_t b) {
        reject_byte(b, "enum " + std::string(UnitEnum<E>::kName));
    }
    static void write(Writer& w, E e) { w.str(kVariants[static_cast<std::size_t>(e)]); }
};

template <class E>
std::string_view wire_name(E e) requires UnitEnumeration<E> {
    return UnitEnum<E>::kVariants[static_cast<std::size_t>(e)];
}

}  // namespace tamsel_proto::mp

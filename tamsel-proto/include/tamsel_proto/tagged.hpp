/*
 * Encodes and decodes tagged unions by matching a tag against a compile-time table of variants and
 * then reading the content as the type it selects. A Codec specialisation picks AdjacentCodec or
 * InternalCodec by which description the type has. Both turn the tag into an index, and
 * VariantReader turns that run-time index into a compile-time one, so that the right record or
 * member codec is called. Input comes either straight from a Reader or from a buffered Value,
 * which is needed when content precedes its tag. One index serves the name table, the description
 * and the std::variant, so their orders must agree.
 */
#pragma once

// Tagged unions over std::variant. An adjacently tagged enumeration travels as the map
// {tag: variant name, content: data}; an internally tagged one carries its tag among its own
// fields. The description lists the variants in the std::variant's order:
//
//   template <> struct mp::Adjacent<ServerFrame> {
//       static constexpr std::string_view kName = "ServerFrame", kTag = "t", kContent = "d";
//       static constexpr auto kVariants = std::tuple{
//           mp::newtype<frame::Hello>("hello", "Hello", &frame::Hello::hello), …,
//           mp::unit<frame::Resync>("resync", "Resync")};
//   };

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "tamsel_proto/record.hpp"

namespace tamsel_proto::mp {

// A variant without data.
template <class Alt>
struct UnitVariant {
    using Type = Alt;
    // Written as the tag and matched when reading. Names within one union must differ, because the
    // lookup returns the first match.
    std::string_view name;
    // Goes into error labels, not onto the wire.
    std::string_view declared;
};
// A variant that wraps one value, held in `member` of the alternative.
template <class Alt, class M>
struct NewtypeVariant {
    using Type = Alt;
    std::string_view name;
    std::string_view declared;
    // The codec of M reads and writes this member directly, so the struct around it leaves no
    // trace on the wire.
    M Alt::*member;
};
// A variant with named fields; the alternative is described as a record.
template <class Alt>
struct StructVariant {
    using Type = Alt;
    std::string_view name;
    std::string_view declared;
};

template <class Alt>
constexpr UnitVariant<Alt> unit(std::string_view name, std::string_view declared) {
    return {name, declared};
}
// M is deduced from the member pointer, so a description spells out only the alternative.
template <class Alt, class M>
constexpr NewtypeVariant<Alt, M> newtype(std::string_view name, std::string_view declared,
                                         M Alt::*member) {
    return {name, declared, member};
}
template <class Alt>
constexpr StructVariant<Alt> struct_variant(std::string_view name, std::string_view declared) {
    return {name, declared};
}

// Left undefined on purpose of the concept below: a specialisation is what makes a type count as
// adjacently tagged, and it must be visible before Codec<E> is first used.
template <class E>
struct Adjacent;  // kName, kTag, kContent, kVariants
template <class E>
struct Internal;  // kName, kTag, kVariants (struct variants only)

// These traits choose branches under if constexpr. A description that is neither unit nor struct
// is handled as a newtype.
template <class V>
inline constexpr bool is_unit_variant = false;
template <class Alt>
inline constexpr bool is_unit_variant<UnitVariant<Alt>> = true;
template <class V>
inline constexpr bool is_struct_variant = false;
template <class Alt>
inline constexpr bool is_struct_variant<StructVariant<Alt>> = true;

template <class Variants>
struct VariantTable {
    static constexpr std::size_t K = std::tuple_size_v<Variants>;

    // Copies the wire names out of the tuple in order, so a position found in the array is also
    // the variant's index.
    static constexpr std::array<std::string_view, K> names(const Variants& vs) {
        std::array<std::string_view, K> out{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((out[I] = std::get<I>(vs).name), ...);
        }
        (std::make_index_sequence<K>{});
        return out;
    }
};

// Reads one variant's content from the input, a buffered value or a byte, building E.
template <class E, class Desc>
struct VariantReader {
    static constexpr auto& kVariants = Desc::kVariants;
    static constexpr std::size_t K = std::tuple_size_v<std::decay_t<decltype(Desc::kVariants)>>;

    // The index is below K. The value is built where it is returned, without a default one
    // made first and assigned to.
    template <class F>
    static E dispatch(std::size_t index, F&& fn) {
        return dispatch_from<0>(index, fn);
    }
    // Tests the index against I = 0, 1, 2 and so on, and hands fn the match as a type, which lets
    // fn use it as a template argument. With K = 4 and index 2, the tests for 0 and 1 fail and the
    // one for 2 calls fn.
    template <std::size_t I, class F>
    static E dispatch_from(std::size_t index, F& fn) {
        // The last alternative is taken without a test. An index of K or more would therefore
        // build that one instead of failing, so the range has to be checked before dispatch.
        if constexpr (I + 1 == K) {
            return fn(std::integral_constant<std::size_t, I>{});
        } else {
            if (index == I) return fn(std::integral_constant<std::size_t, I>{});
            return dispatch_from<I + 1>(index, fn);
        }
    }

    template <std::size_t I>
    static Label struct_label() {
        return {"struct variant", Desc::kName, std::get<I>(kVariants).declared};
    }
    template <std::size_t I>
    static std::string unit_label() {
        return "unit variant " + std::string(Desc::kName) +
               "::" + std::string(std::get<I>(kVariants).declared);
    }

    template <std::size_t I>
    static bool is_unit() {
        return is_unit_variant<std::decay_t<decltype(std::get<I>(kVariants))>>;
    }
    // Walks all the descriptions to answer a compile-time question for a run-time index; an index
    // outside the table gives false.
    static bool unit_at(std::size_t index) {
        bool out = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I ? (out = is_unit<I>(), 0) : 0), ...);
        }
        (std::make_index_sequence<K>{});
        return out;
    }

    // Source is Reader or const Value.
    template <class Source>
    static E content(std::size_t index, Source& src) {
        return dispatch(index, [&](auto ic) -> E {
            constexpr std::size_t I = decltype(ic)::value;
            const auto& v = std::get<I>(kVariants);
            using V = std::decay_t<decltype(v)>;
            using Alt = typename V::Type;
            // A unit variant's content must be nil when it is present. Leaving the content out
            // altogether is handled by unit_or_missing.
            if constexpr (is_unit_variant<V>) {
                if constexpr (std::is_same_v<Source, Reader>) {
                    std::uint8_t m = src.next();
                    if (m != marker::kNil) src.reject(m, unit_label<I>());
                } else {
                    if (src.kind != Value::Kind::Nil)
                        throw error::invalid_type(src.describe(), unit_label<I>());
                }
                return E(std::in_place_index<I>);
            } else if constexpr (is_struct_variant<V>) {
                if constexpr (std::is_same_v<Source, Reader>) {
                    return E(std::in_place_index<I>,
                             RecordCodec<Alt>::read_direct(src, struct_label<I>(), true));
                } else {
                    return E(std::in_place_index<I>,
                             RecordCodec<Alt>::read_buffered(src, struct_label<I>(), true));
                }
            } else {
                using M = std::remove_reference_t<decltype(std::declval<Alt&>().*(v.member))>;
                // Equal sizes alone would not rule out a struct with its own constructors, so the
                // aggregate test is needed for the brace initialisation to reach the member.
                if constexpr (sizeof(Alt) == sizeof(M) && std::is_aggregate_v<Alt>) {
                    // The alternative is its one member: built from it, nothing assigned.
                    return E(std::in_place_index<I>, Alt{Codec<M>::read(src)});
                } else {
                    // Other members keep their default values, as only the described one is read.
                    Alt alt{};
                    alt.*(v.member) = Codec<M>::read(src);
                    return E(std::in_place_index<I>, std::move(alt));
                }
            }
        });
    }

    // Serves the bin form, where the content is a single raw byte. Unit and struct variants refuse
    // it, and a newtype leaves the decision to its member's codec.
    static E content_byte(std::size_t index, std::uint8_t b) {
        return dispatch(index, [&](auto ic) -> E {
            constexpr std::size_t I = decltype(ic)::value;
            const auto& v = std::get<I>(kVariants);
            using V = std::decay_t<decltype(v)>;
            using Alt = typename V::Type;
            Alt alt{};
            if constexpr (is_unit_variant<V>) {
                reject_byte(b, unit_label<I>());
            } else if constexpr (is_struct_variant<V>) {
                reject_byte(b, struct_label<I>().text());
            } else {
                using M = std::remove_reference_t<decltype(alt.*(v.member))>;
                alt.*(v.member) = Codec<M>::read_byte(b);
            }
            return E(std::in_place_index<I>, std::move(alt));
        });
    }

    // Writes the content alone; the tag and the map header must already be out. A unit variant
    // writes nothing, which matches the one-entry header that AdjacentCodec::write gives it.
    static void write_content(Writer& w, const E& e) {
        std::visit(
            [&](const auto& alt) {
                constexpr std::size_t I =
                    index_of<std::decay_t<decltype(alt)>>(std::make_index_sequence<K>{});
                const auto& v = std::get<I>(kVariants);
                using V = std::decay_t<decltype(v)>;
                if constexpr (is_struct_variant<V>) {
                    RecordCodec<typename V::Type>::write(w, alt);
                } else if constexpr (!is_unit_variant<V>) {
                    using M = std::remove_cvref_t<decltype(alt.*(v.member))>;
                    Codec<M>::write(w, alt.*(v.member));
                }
            },
            e);
    }

    // Finds the description by the alternative's type, so each alternative type may be described
    // only once: with a repeated type the last index would win.
    template <class Alt, std::size_t... I>
    static constexpr std::size_t index_of(std::index_sequence<I...>) {
        // K means not found. Using it in std::get then stops compilation, so an alternative
        // without a description cannot be written.
        std::size_t out = K;
        ((std::is_same_v<typename std::decay_t<decltype(std::get<I>(kVariants))>::Type, Alt>
              ? (out = I, 0)
              : 0),
         ...);
        return out;
    }
};

template <class E>
concept AdjacentlyTagged = requires {
    Adjacent<E>::kTag;
};

// Reads three shapes: a map with tag and content, an array of variant id and content, and a bin
// whose first two bytes are index and content. It writes only the map.
template <class E>
struct AdjacentCodec {
    using D = Adjacent<E>;
    using VR = VariantReader<E, D>;
    static constexpr std::size_t K = VR::K;
    static constexpr auto kNames =
        VariantTable<std::decay_t<decltype(D::kVariants)>>::names(D::kVariants);

    enum Key { kTagKey, kContentKey, kOther };

    static std::string label() { return "adjacently tagged enum " + std::string(D::kName); }
    static std::string keys_text() {
        // Appended piece by piece: GCC 12 warns of an overlap that cannot happen in the
        // inlined insert of `"..." + std::string`.
        std::string out = "\"";
        out.append(D::kTag).append("\", \"").append(D::kContent);
        out.append("\", or other ignored fields");
        return out;
    }

    // Consumes the key but not its value. Strings are compared as raw bytes without a UTF-8 check,
    // and the integers 0 and 1 stand for the tag and the content. Other strings and integers give
    // kOther, while a key of another type is an error.
    static Key key(Reader& r) {
        std::uint8_t m = r.next();
        if (marker::is_str(m) || marker::is_bin(m)) {
            auto s = r.take(r.length(m));
            return s == D::kTag ? kTagKey : s == D::kContent ? kContentKey : kOther;
        }
        if (marker::is_uint(m)) {
            bool neg;
            std::uint64_t i;
            r.integer(m, neg, i);
            return i == 0 ? kTagKey : i == 1 ? kContentKey : kOther;
        }
        r.reject(m, keys_text());
    }
    // Follows the same rules for a key that is already buffered.
    static Key key(const Value& k) {
        switch (k.kind) {
            case Value::Kind::Str:
            case Value::Kind::Bin:
                return k.bytes == D::kTag ? kTagKey : k.bytes == D::kContent ? kContentKey : kOther;
            case Value::Kind::U8:
            case Value::Kind::U64:
                return k.u == 0 ? kTagKey : k.u == 1 ? kContentKey : kOther;
            default:
                throw error::invalid_type(k.describe(), keys_text());
        }
    }

    static E read(Reader& r) {
        std::uint8_t m = r.next();
        if (marker::is_map(m)) {
            std::uint32_t n = r.length(m);
            r.enter();
            E out = read_map(r, n);
            r.leave();
            return out;
        }
        if (marker::is_array(m)) {
            std::uint32_t n = r.length(m);
            r.enter();
            if (n == 0) throw error::invalid_length(0, label());
            // The id is read before the length is checked again, so in a one-element array a bad
            // id is reported ahead of the missing content.
            std::size_t index = read_variant_id(r, kNames);
            if (n == 1) throw error::invalid_length(1, label());
            E out = VR::content(index, r);
            if (n > 2) throw error::count_mismatch(2);
            r.leave();
            return out;
        }
        // Each byte acts as one array element: the bytes 4 and 7 select variant 4 and pass it 7,
        // provided K is above 4. The index is checked here because read_variant_id, which does so
        // for the other forms, is not involved.
        if (marker::is_bin(m)) {
            auto s = r.take(r.length(m));
            if (s.empty()) throw error::invalid_length(0, label());
            auto index = static_cast<std::uint8_t>(s[0]);
            if (index >= K)
                throw error::invalid_value(describe_int(false, index),
                                           "variant index 0 <= i < " + std::to_string(K));
            if (s.size() == 1) throw error::invalid_length(1, label());
            return VR::content_byte(index, static_cast<std::uint8_t>(s[1]));
        }
        r.reject(m, label());
    }

    // Accepts tag and content in either order, with unknown entries anywhere between them. n is
    // the entry count from the map header, which the caller has already read.
    static E read_map(Reader& r, std::uint32_t n) {
        std::uint32_t left = n;
        // Returns the next tag or content key, or -1 at the end of the map. After a key is
        // returned the reader stands at its value, which must be consumed before the next call;
        // otherwise that value would be taken for a key.
        auto next_key = [&]() -> int {
            while (left > 0) {
                --left;
                Key k = key(r);
                if (k != kOther) return k;
                r.skip();
            }
            return -1;
        };
        int first = next_key();
        // A map that is empty or holds only unknown keys ends here, after those entries have been
        // skipped.
        if (first < 0) throw error::missing_field(D::kTag);
        E out = [&]() -> E {
            if (first == kTagKey) {
                std::size_t index = read_unit_variant(r, kNames);
                int second = next_key();
                if (second == kTagKey) throw error::duplicate_field(D::kTag);
                // The map ended after the tag, which is enough for a unit variant only.
                if (second < 0) return unit_or_missing(index);
                return VR::content(index, r);
            }
            // The content came before its tag: hold it until the tag says what it is.
            Value held = r.buffer();
            int second = next_key();
            if (second == kContentKey) throw error::duplicate_field(D::kContent);
            if (second < 0) throw error::missing_field(D::kTag);
            std::size_t index = read_unit_variant(r, kNames);
            return VR::content(index, std::as_const(held));
        }();
        // Runs through the remaining entries even though the value is complete. This catches a
        // repeated tag or content, and it skips unknown entries so that the reader ends just past
        // the map.
        int rest = next_key();
        if (rest == kTagKey) throw error::duplicate_field(D::kTag);
        if (rest == kContentKey) throw error::duplicate_field(D::kContent);
        return out;
    }

    // The lambda is instantiated for every alternative, not just the units, so all of them must be
    // default constructible for this to compile.
    static E unit_or_missing(std::size_t index) {
        if (!VR::unit_at(index)) throw error::missing_field(D::kContent);
        return VR::dispatch(index,
                            [](auto ic) { return E(std::in_place_index<decltype(ic)::value>); });
    }

    static E read(const Value& v) {
        if (v.kind == Value::Kind::Map) return read_map(v);
        if (v.kind == Value::Kind::Array) {
            if (v.items.empty()) throw error::invalid_length(0, label());
            std::size_t index = read_variant_id(v.items[0], kNames);
            if (v.items.size() == 1) throw error::invalid_length(1, label());
            E out = VR::content(index, v.items[1]);
            if (v.items.size() > 2) throw error::invalid_length(v.items.size(), in_sequence(2));
            return out;
        }
        throw error::invalid_type(v.describe(), label());
    }

    // The same steps as the direct map form, over a buffered map.
    static E read_map(const Value& v) {
        // Items alternate key and value. next_key leaves this position past the whole pair, so the
        // value just found is at `at - 1`: after a key at 0, `at` is 2 and the value is item 1.
        std::size_t at = 0;
        auto next_key = [&]() -> int {
            for (; at + 1 < v.items.size(); at += 2) {
                Key k = key(v.items[at]);
                if (k != kOther) {
                    at += 2;
                    return k;
                }
            }
            return -1;
        };
        auto value = [&]() -> const Value& { return v.items[at - 1]; };
        int first = next_key();
        if (first < 0) throw error::missing_field(D::kTag);
        E out;
        if (first == kTagKey) {
            std::size_t index = read_unit_variant(value(), kNames);
            int second = next_key();
            if (second == kTagKey) throw error::duplicate_field(D::kTag);
            if (second < 0) return unit_or_missing(index);
            out = VR::content(index, value());
        } else {
            // A reference is enough here, since the content already sits in the buffered map and
            // stays there while the tag is looked up.
            const Value& held = value();
            int second = next_key();
            if (second == kContentKey) throw error::duplicate_field(D::kContent);
            if (second < 0) throw error::missing_field(D::kTag);
            out = VR::content(read_unit_variant(value(), kNames), held);
        }
        int rest = next_key();
        if (rest == kTagKey) throw error::duplicate_field(D::kTag);
        if (rest == kContentKey) throw error::duplicate_field(D::kContent);
        return out;
    }

    static E read_byte(std::uint8_t b) { reject_byte(b, label()); }

    // The header count has to match the entries that follow: one for a unit variant, which leaves
    // out the content key, and two for the others. The tag goes first, so a reader of this output
    // need not buffer the content.
    static void write(Writer& w, const E& e) {
        std::size_t index = e.index();
        bool unit = VR::unit_at(index);
        w.map(unit ? 1 : 2);
        w.str(D::kTag);
        w.str(kNames[index]);
        if (unit) return;
        w.str(D::kContent);
        VR::write_content(w, e);
    }
};

template <class E>
concept InternallyTagged = requires {
    Internal<E>::kTag;
};

// The tag may follow the fields, so everything but the tag is held before the variant is read,
// on either path.
template <class E>
struct InternalCodec {
    using D = Internal<E>;
    using VR = VariantReader<E, D>;
    static constexpr auto kNames =
        VariantTable<std::decay_t<decltype(D::kVariants)>>::names(D::kVariants);

    static std::string label() { return "internally tagged enum " + std::string(D::kName); }

    // Builds the variant from what was held back. as_map must agree with the layout of kept:
    // alternating keys and values when true, field values in order when false.
    static E from_kept(std::size_t index, std::span<const Value> kept, bool as_map) {
        return VR::dispatch(index, [&](auto ic) -> E {
            constexpr std::size_t J = decltype(ic)::value;
            using Alt = typename std::decay_t<decltype(std::get<J>(D::kVariants))>::Type;
            auto lbl = VR::template struct_label<J>();
            Alt alt = as_map ? RecordCodec<Alt>::read_pairs(kept, lbl)
                             : RecordCodec<Alt>::read_elements(kept, lbl);
            return E(std::in_place_index<J>, std::move(alt));
        });
    }

    static E read(Reader& r) {
        std::uint8_t m = r.next();
        if (marker::is_map(m)) {
            std::uint32_t n = r.length(m);
            r.enter();
            // Holds each key followed by its value, without the tag's entry.
            std::vector<Value> kept;
            std::optional<std::size_t> index;
            for (std::uint32_t k = 0; k < n; ++k) {
                // Only peeked at, because a key that is neither string nor bin is buffered whole,
                // marker included.
                std::uint8_t km = r.peek();
                if (marker::is_str(km) || marker::is_bin(km)) {
                    r.next();
                    auto s = r.take(r.length(km));
                    if (s == D::kTag) {
                        if (index) throw error::duplicate_field(D::kTag);
                        // Unlike the tag of an adjacent union, this one may not be wrapped in a
                        // one-entry map, as read_variant_id takes only a name or an index.
                        index = read_variant_id(r, kNames);
                        continue;
                    }
                    Value key;
                    // A string key that is not valid UTF-8 is kept as Bin rather than refused
                    // here; read_field_key matches both kinds by their bytes.
                    key.kind = marker::is_str(km) && error::check_utf8(s, nullptr)
                                   ? Value::Kind::Str
                                   : Value::Kind::Bin;
                    key.bytes = s;
                    kept.push_back(std::move(key));
                } else {
                    kept.push_back(r.buffer());
                }
                kept.push_back(r.buffer());
            }
            r.leave();
            // Checked after the loop, since the tag may be the last entry.
            if (!index) throw error::missing_field(D::kTag);
            return from_kept(*index, kept, true);
        }
        if (marker::is_array(m)) {
            std::uint32_t n = r.length(m);
            r.enter();
            if (n == 0) throw error::missing_field(D::kTag);
            // In the array form the tag has to come first; the remaining n - 1 elements are the
            // fields by position.
            std::size_t index = read_variant_id(r, kNames);
            std::vector<Value> kept;
            kept.reserve(reserve_for(n - 1, sizeof(Value)));
            for (std::uint32_t k = 1; k < n; ++k) kept.push_back(r.buffer());
            r.leave();
            return from_kept(index, kept, false);
        }
        r.reject(m, label());
    }

    // Finds the tag in a first pass over the pairs and leaves the fields to the record codec, so
    // nothing is copied into a second list here.
    static E read(const Value& v) {
        if (v.kind == Value::Kind::Map) {
            std::optional<std::size_t> index;
            for (std::size_t k = 0; k + 1 < v.items.size(); k += 2) {
                const Value& key = v.items[k];
                bool named = key.kind == Value::Kind::Str || key.kind == Value::Kind::Bin;
                // Only a string or bin key can be the tag. Integer keys stay with the record,
                // where AdjacentCodec would read 0 and 1 as tag and content.
                if (!named || key.bytes != D::kTag) continue;
                if (index) throw error::duplicate_field(D::kTag);
                index = read_variant_id(v.items[k + 1], kNames);
            }
            if (!index) throw error::missing_field(D::kTag);
            // The tag entries name no field of the variant, so the record passes over them.
            return from_kept(*index, v.items, true);
        }
        if (v.kind == Value::Kind::Array) {
            if (v.items.empty()) throw error::missing_field(D::kTag);
            std::size_t index = read_variant_id(v.items[0], kNames);
            return from_kept(index, std::span<const Value>(v.items).subspan(1), false);
        }
        throw error::invalid_type(v.describe(), label());
    }

    static E read_byte(std::uint8_t b) { reject_byte(b, label()); }

    static void write(Writer& w, const E& e) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::decay_t<decltype(alt)>;
                // The tag shares the map with the fields, so a record of three fields gets a
                // header of 4. The fields are written without a header of their own.
                w.map(1 + RecordCodec<Alt>::N);
                w.str(D::kTag);
                w.str(kNames[e.index()]);
                RecordCodec<Alt>::write_fields(w, alt);
            },
            e);
    }
};

// A type with both descriptions would match this specialisation and the next equally well, which
// the compiler rejects as ambiguous.
template <AdjacentlyTagged E>
struct Codec<E> : OutOfLine<AdjacentCodec<E>, E> {};
template <InternallyTagged E>
struct Codec<E> : OutOfLine<InternalCodec<E>, E> {};

}  // namespace tamsel_proto::mp

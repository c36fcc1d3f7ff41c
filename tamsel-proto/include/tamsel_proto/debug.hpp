#pragma once

// Diagnostic text of protocol values for log lines: type or variant name and fields, as in
// `Member { user: UserId(…), owner: true }`. Credentials (Secret fields) are left out.

#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "tamsel_proto/tagged.hpp"

namespace tamsel_proto {

namespace debug_detail {

// "not_found" -> "NotFound"
std::string upper_camel(std::string_view wire);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {};
template <class T>
struct IsId : std::false_type {};
template <class Tag>
struct IsId<ids::Id<Tag>> : std::true_type {};

template <class T>
void append(std::string& out, const T& v);

template <class R>
void append_fields(std::string& out, std::string_view name, const R& value) {
    out += name;
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using M = typename std::decay_t<decltype(field)>::Member;
                if constexpr (!std::is_same_v<M, mp::Secret>) {
                    out += first ? " { " : ", ";
                    first = false;
                    out += field.name;
                    out += ": ";
                    append(out, value.*(field.member));
                }
            };
            (one(f), ...);
        },
        mp::Record<R>::kFields);
    if (!first) out += " }";
}

template <class E, class Desc>
void append_variant(std::string& out, const E& e) {
    std::visit(
        [&](const auto& alt) {
            using Alt = std::decay_t<decltype(alt)>;
            using VR = mp::VariantReader<E, Desc>;
            constexpr std::size_t I = VR::template index_of<Alt>(std::make_index_sequence<VR::K>{});
            const auto& v = std::get<I>(Desc::kVariants);
            using V = std::decay_t<decltype(v)>;
            if constexpr (mp::is_struct_variant<V>) {
                append_fields(out, v.declared, alt);
            } else if constexpr (mp::is_unit_variant<V>) {
                out += v.declared;
            } else {
                out += v.declared;
                out += '(';
                append(out, alt.*(v.member));
                out += ')';
            }
        },
        e);
}

template <class T>
void append(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out += mp::quote(v);
    } else if constexpr (std::is_same_v<T, mp::Bytes> || std::is_same_v<T, mp::Payload>) {
        std::span<const std::uint8_t> bytes;
        if constexpr (std::is_same_v<T, mp::Bytes>) {
            bytes = v.data;
        } else {
            bytes = v.bytes();
        }
        out += '[';
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (k) out += ", ";
            out += std::to_string(bytes[k]);
        }
        out += ']';
    } else if constexpr (IsId<T>::value) {
        out += v.debug();
    } else if constexpr (IsOptional<T>::value) {
        if (!v) {
            out += "None";
        } else {
            out += "Some(";
            append(out, *v);
            out += ')';
        }
    } else if constexpr (IsUniquePtr<T>::value) {
        if (v) append(out, *v);
    } else if constexpr (IsResult<T>::value) {
        if (v.ok()) {
            out += "Ok(";
            append(out, v.value());
        } else {
            out += "Err(";
            append(out, v.error());
        }
        out += ')';
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (k) out += ", ";
            append(out, v[k]);
        }
        out += ']';
    } else if constexpr (mp::UnitEnumeration<T>) {
        out += upper_camel(mp::wire_name(v));
    } else if constexpr (mp::Described<T>) {
        append_fields(out, mp::Record<T>::kName, v);
    } else if constexpr (mp::AdjacentlyTagged<T>) {
        append_variant<T, mp::Adjacent<T>>(out, v);
    } else if constexpr (mp::InternallyTagged<T>) {
        append_variant<T, mp::Internal<T>>(out, v);
    } else {
        static_assert(sizeof(T) == 0, "no diagnostic form for this type");
    }
}

}  // namespace debug_detail

template <class T>
std::string debug(const T& value) {
    std::string out;
    debug_detail::append(out, value);
    return out;
}

}  // namespace tamsel_proto

#pragma once

// Diagnostic text of protocol values for log lines: type or variant name and fields, as in
// `Member { user: UserId(…), owner: true }`, on one line or expanded over several. A credential
// (a Secret field) shows its name and a fixed mark, never its value.

#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// The mark that stands in a diagnostic form where a credential's value would be.
inline constexpr std::string_view kSecretMark = "<redacted>";

template <class T>
void append(std::string& out, const T& v, bool expanded);

// One bracketed group of items: `Name { a: 1, b: 2 }`, `Some(x)` or `[1, 2]` on one line, or in
// the expanded form each item on lines of its own, indented by four spaces and followed by a
// comma, with the closing bracket alone on the last line.
class Group {
  public:
    // `open` and `close` as on one line: " { " and " }", "(" and ")", "[" and "]".
    Group(std::string& out, bool expanded, std::string_view open, std::string_view close)
        : out_(out), expanded_(expanded), open_(open), close_(close) {}

    // `write` appends the item to the string it is given, in the group's style.
    template <class Write>
    void item(Write&& write) {
        if (!expanded_) {
            if (empty_) {
                out_ += open_;
            } else {
                out_ += ", ";
            }
            empty_ = false;
            write(out_);
            return;
        }
        if (empty_) {
            // " { " becomes " {", "(" stays.
            std::string_view open = open_;
            while (!open.empty() && open.back() == ' ') open.remove_suffix(1);
            out_ += open;
            out_ += '\n';
        }
        empty_ = false;
        std::string text;
        write(text);
        indent(text);
        out_ += ",\n";
    }

    // A group without items closes as `[]` when `empty` is given, otherwise leaves nothing.
    void close(std::string_view empty = {}) {
        if (empty_) {
            out_ += empty;
            return;
        }
        if (!expanded_) {
            out_ += close_;
            return;
        }
        std::string_view close = close_;
        while (!close.empty() && close.front() == ' ') close.remove_prefix(1);
        out_ += close;
    }

  private:
    void indent(std::string_view text) {
        std::size_t at = 0;
        while (at <= text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            out_ += "    ";
            out_ += text.substr(at, end - at);
            if (end == text.size()) break;
            out_ += '\n';
            at = end + 1;
        }
    }

    std::string& out_;
    bool expanded_;
    std::string_view open_;
    std::string_view close_;
    bool empty_ = true;
};

// `Name(value)`, the value on a line of its own in the expanded form.
template <class T>
void append_wrapped(std::string& out, std::string_view name, const T& value, bool expanded) {
    out += name;
    Group group(out, expanded, "(", ")");
    group.item([&](std::string& o) { append(o, value, expanded); });
    group.close();
}

template <class R>
void append_fields(std::string& out, std::string_view name, const R& value, bool expanded) {
    out += name;
    Group group(out, expanded, " { ", " }");
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using M = typename std::decay_t<decltype(field)>::Member;
                group.item([&](std::string& o) {
                    o += field.name;
                    o += ": ";
                    if constexpr (std::is_same_v<M, mp::Secret>) {
                        o += kSecretMark;
                    } else {
                        append(o, value.*(field.member), expanded);
                    }
                });
            };
            (one(f), ...);
        },
        mp::Record<R>::kFields);
    group.close();
}

template <class E, class Desc>
void append_variant(std::string& out, const E& e, bool expanded) {
    std::visit(
        [&](const auto& alt) {
            using Alt = std::decay_t<decltype(alt)>;
            using VR = mp::VariantReader<E, Desc>;
            constexpr std::size_t I = VR::template index_of<Alt>(std::make_index_sequence<VR::K>{});
            const auto& v = std::get<I>(Desc::kVariants);
            using V = std::decay_t<decltype(v)>;
            if constexpr (mp::is_struct_variant<V>) {
                append_fields(out, v.declared, alt, expanded);
            } else if constexpr (mp::is_unit_variant<V>) {
                out += v.declared;
            } else {
                append_wrapped(out, v.declared, alt.*(v.member), expanded);
            }
        },
        e);
}

template <class List>
void append_list(std::string& out, const List& items, bool expanded) {
    Group group(out, expanded, "[", "]");
    for (const auto& item : items) group.item([&](std::string& o) { append(o, item, expanded); });
    group.close("[]");
}

template <class T>
void append(std::string& out, const T& v, bool expanded) {
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out += mp::quote(v);
    } else if constexpr (std::is_same_v<T, mp::Bytes>) {
        append_list(out, v.data, expanded);
    } else if constexpr (std::is_same_v<T, mp::Payload>) {
        append_list(out, v.bytes(), expanded);
    } else if constexpr (std::is_same_v<T, mp::Secret>) {
        out += kSecretMark;
    } else if constexpr (IsId<T>::value) {
        out += T::kTypeName;
        Group group(out, expanded, "(", ")");
        group.item([&](std::string& o) { o += v.to_string(); });
        group.close();
    } else if constexpr (IsOptional<T>::value) {
        if (!v) {
            out += "None";
        } else {
            append_wrapped(out, "Some", *v, expanded);
        }
    } else if constexpr (IsUniquePtr<T>::value) {
        if (v) append(out, *v, expanded);
    } else if constexpr (IsResult<T>::value) {
        if (v.ok()) {
            append_wrapped(out, "Ok", v.value(), expanded);
        } else {
            append_wrapped(out, "Err", v.error(), expanded);
        }
    } else if constexpr (IsVector<T>::value) {
        append_list(out, v, expanded);
    } else if constexpr (requires { mp::Codec<T>::written_as(v); }) {
        append(out, mp::Codec<T>::written_as(v), expanded);
    } else if constexpr (mp::UnitEnumeration<T>) {
        out += upper_camel(mp::wire_name(v));
    } else if constexpr (mp::Described<T>) {
        append_fields(out, mp::Record<T>::kName, v, expanded);
    } else if constexpr (mp::AdjacentlyTagged<T>) {
        append_variant<T, mp::Adjacent<T>>(out, v, expanded);
    } else if constexpr (mp::InternallyTagged<T>) {
        append_variant<T, mp::Internal<T>>(out, v, expanded);
    } else {
        static_assert(sizeof(T) == 0, "no diagnostic form for this type");
    }
}

}  // namespace debug_detail

// On one line: `Member { user: UserId(…), owner: true }`.
template <class T>
std::string debug(const T& value) {
    std::string out;
    debug_detail::append(out, value, false);
    return out;
}

// Expanded over several lines, each field, element or wrapped value on lines of its own,
// indented by four spaces and followed by a comma:
//   Member {
//       user: UserId(
//           0190f3c2-…,
//       ),
//       owner: true,
//   }
template <class T>
std::string debug_expanded(const T& value) {
    std::string out;
    debug_detail::append(out, value, true);
    return out;
}

}  // namespace tamsel_proto

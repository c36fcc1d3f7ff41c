/*
 * Turns markup values into one-line strings through overloads of describe, which call each other
 * for the parts of a value. describe_all applies the matching overload to a whole vector, so a
 * test can hold the result against a list of literals. Tests compare these strings and not the
 * values, so a field left out here goes unchecked there.
 */
#pragma once

// Short text forms of markup values, so that table tests compare and print readable lines.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tamsel_proto/markup.hpp"

namespace markup_describe {

namespace m = tamsel_proto::markup;

inline std::string describe(const m::Range& r) {
    return fmt::format("{}-{}", r.start, r.end);
}

inline std::string describe(const m::Block& b) {
    if (const auto* p = std::get_if<m::Block::Paragraph>(&b.value)) {
        return "paragraph " + describe(p->range);
    }
    if (const auto* q = std::get_if<m::Block::Quote>(&b.value)) {
        std::string s = "quote";
        for (const auto& r : q->lines) s.append(" ").append(describe(r));
        return s;
    }
    if (const auto* l = std::get_if<m::Block::List>(&b.value)) {
        std::string s = "list";
        for (const auto& item : l->items) {
            // A numbered item shows its number, a bulleted one a dash: "1. a\n2) b" reads "list
            // 1:3-4 2:8-9".
            s.append(" ")
                .append(item.number ? std::to_string(*item.number) : std::string("-"))
                .append(":")
                .append(describe(item.range));
        }
        return s;
    }
    // std::get throws if the block holds a kind other than the four handled here.
    const auto& c = std::get<m::Block::Code>(b.value);
    return "code " + c.language.value_or("-") + " " + describe(c.range);
}

inline std::string describe(const m::Mark& mark) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, m::Mark::Bold>) return "bold";
            if constexpr (std::is_same_v<V, m::Mark::Italic>) return "italic";
            if constexpr (std::is_same_v<V, m::Mark::Strike>) return "strike";
            if constexpr (std::is_same_v<V, m::Mark::Code>) return "code";
            if constexpr (std::is_same_v<V, m::Mark::Link>) return "link(" + v.url + ")";
            if constexpr (std::is_same_v<V, m::Mark::User>) return "user(" + v.id.to_string() + ")";
            if constexpr (std::is_same_v<V, m::Mark::Group>) {
                return "group(" + v.id.to_string() + ")";
            }
            if constexpr (std::is_same_v<V, m::Mark::Broadcast>) {
                switch (v.to) {
                    case m::Broadcast::Here:
                        return "here";
                    case m::Broadcast::Channel:
                        return "channel";
                    case m::Broadcast::Everyone:
                        return "everyone";
                }
            }
            // Reached by a mark type without a branch above, or by a Broadcast value outside the
            // three cases.
            return "?";
        },
        mark.value);
}

inline std::string describe(const m::Span& s) {
    return describe(s.mark) + " " + describe(s.outer) + " " + describe(s.inner);
}

inline std::string describe(const m::Run& r) {
    std::string s = "'" + r.text + "'";
    // A blank goes before the first mark and commas before the later ones, as in 'b' bold,italic.
    for (std::size_t i = 0; i < r.marks.size(); ++i)
        s.append(i ? "," : " ").append(describe(r.marks[i]));
    return s;
}

// An overload for a new type must stand above this template: the markup types live in another
// namespace, so argument-dependent lookup would not find one declared later in this one.
template <class T>
std::vector<std::string> describe_all(const std::vector<T>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(describe(v));
    return out;
}

}  // namespace markup_describe

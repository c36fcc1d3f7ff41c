/*
 * Turns keys and variant ids into positions in a list of names, for both direct and buffered
 * input. An identifier may be a string, a bin or an unsigned index. Field keys and variant ids
 * part ways on a miss: an unknown field gives -1, so that a record can pass over it, while an
 * unknown variant throws, since there is nothing to build.
 */
#include "tamsel_proto/codec.hpp"

#include <algorithm>

namespace tamsel_proto::mp {
namespace {

// Names are short: a loop beats a call of memcmp.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

int find_name(std::string_view s, std::span<const std::string_view> names) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (same_text(names[k], s)) return static_cast<int>(k);
    return -1;
}

// Tries the expected position first, which saves the search when fields arrive in order. The hint
// affects speed only: a wrong or out-of-range one falls back to the full search.
int find_name(std::string_view s, std::span<const std::string_view> names, std::size_t hint) {
    if (hint < names.size() && same_text(names[hint], s)) return static_cast<int>(hint);
    return find_name(s, names);
}

// With two fields, 1 stays 1 and 2 becomes -1, just like an unknown name.
int index_key(std::uint64_t index, std::size_t count) {
    return index < count ? static_cast<int>(index) : -1;
}

[[noreturn]] void bad_index(std::uint64_t index, std::size_t count) {
    throw error::invalid_value(describe_int(false, index),
                               "variant index 0 <= i < " + std::to_string(count));
}

// `text` says that s is known to be valid UTF-8 and can be quoted as it is; other bytes go through
// lossy_utf8 before they enter the message.
std::size_t name_or_fail(std::string_view s, bool text, std::span<const std::string_view> names) {
    int k = find_name(s, names);
    if (k >= 0) return static_cast<std::size_t>(k);
    throw error::unknown_variant(text ? std::string(s) : lossy_utf8(s), names);
}

}  // namespace

// Reads the key only. The field's value is still in the input even when the result is -1, so the
// caller must read or skip it.
int read_field_key(Reader& r, std::span<const std::string_view> names, std::size_t hint) {
    std::uint8_t m = r.next();
    if (marker::is_str(m) || marker::is_bin(m)) return find_name(r.take(r.length(m)), names, hint);
    if (marker::is_uint(m)) {
        bool neg;
        std::uint64_t index;
        r.integer(m, neg, index);
        return index_key(index, names.size());
    }
    r.reject(m, "field identifier");
}

int read_field_key(const Value& key, std::span<const std::string_view> names, std::size_t hint) {
    switch (key.kind) {
        case Value::Kind::Str:
        case Value::Kind::Bin:
            return find_name(key.bytes, names, hint);
        case Value::Kind::U8:
        case Value::Kind::U64:
            return index_key(key.u, names.size());
        default:
            throw error::invalid_type(key.describe(), "field identifier");
    }
}

std::size_t read_variant_id(Reader& r, std::span<const std::string_view> names,
                            std::string_view expected, std::string_view index_expected) {
    std::uint8_t m = r.next();
    if (marker::is_str(m)) {
        auto s = r.take(r.length(m));
        DecodeError e;
        // Comes before the lookup, so that broken text is reported as such and not as an unknown
        // variant.
        if (!error::check_utf8(s, &e)) throw e;
        return name_or_fail(s, true, names);
    }
    if (marker::is_bin(m)) return name_or_fail(r.take(r.length(m)), false, names);
    if (marker::is_uint(m)) {
        bool neg;
        std::uint64_t index;
        r.integer(m, neg, index);
        if (index >= names.size()) {
            // A caller's own wording replaces the general range message when it is given.
            if (!index_expected.empty())
                throw error::invalid_value(describe_int(false, index), index_expected);
            bad_index(index, names.size());
        }
        return static_cast<std::size_t>(index);
    }
    r.reject(m, expected);
}

std::size_t read_variant_id(const Value& v, std::span<const std::string_view> names,
                            std::string_view index_expected) {
    switch (v.kind) {
        case Value::Kind::Str:
            // No UTF-8 check here: a Str value is taken to hold valid text.
            return name_or_fail(v.bytes, true, names);
        case Value::Kind::Bin:
            return name_or_fail(v.bytes, false, names);
        case Value::Kind::U8:
        case Value::Kind::U64:
            if (v.u >= names.size()) {
                if (!index_expected.empty())
                    throw error::invalid_value(describe_int(false, v.u), index_expected);
                bad_index(v.u, names.size());
            }
            return static_cast<std::size_t>(v.u);
        default:
            throw error::invalid_type(v.describe(), "variant identifier");
    }
}

// Accepts a bare id or a one-entry map from the id to nil, so for ClientFrame both "ping" and
// {"ping": nil} give 2. The marker is only peeked at because read_variant_id reads it itself.
std::size_t read_unit_variant(Reader& r, std::span<const std::string_view> names) {
    std::uint8_t m = r.peek();
    if (!marker::is_map(m)) return read_variant_id(r, names);
    r.next();
    std::uint32_t n = r.length(m);
    if (n != 1) throw error::count_mismatch(n);
    std::size_t k = read_variant_id(r, names);
    std::uint8_t value = r.next();
    if (value != marker::kNil) throw error::wrong_marker(value);
    return k;
}

// Narrower than the direct form at the top level: a bare id must be a string, while a bin or an
// index is accepted only as the key of the map.
std::size_t read_unit_variant(const Value& v, std::span<const std::string_view> names) {
    if (v.kind == Value::Kind::Str) return name_or_fail(v.bytes, true, names);
    if (v.kind != Value::Kind::Map) throw error::invalid_type(v.describe(), "string or map");
    if (v.map_size() != 1) throw error::invalid_value("map", "map with a single key");
    std::size_t k = read_variant_id(v.items[0], names);
    const Value& inner = v.items[1];
    // An empty map also counts as no data here, besides nil.
    bool unit =
        inner.kind == Value::Kind::Nil || (inner.kind == Value::Kind::Map && inner.items.empty());
    if (!unit) throw error::invalid_type(inner.describe(), "unit");
    return k;
}

}  // namespace tamsel_proto::mp

/*
 * Turns the fields of a decoded MessagePack map into checked C++ values for request handlers.
 * Required readers go through one lookup that throws a Refusal when the field is missing or nil,
 * then test kind and range and throw another naming the key. Optional readers return nothing for
 * an absent or nil field but hand a present one to the required reader, so a malformed optional
 * value still refuses the request. The readers change no state, so fields can be read in any
 * order.
 */
#include "rpc_args.hpp"

#include <sys/random.h>

#include <cstring>
#include <limits>

namespace tamsel_devserver {

namespace {

using tamsel_testing::MsgpackValue;
using Kind = MsgpackValue::Kind;

Refusal bad(std::string_view key) {
    return Refusal::invalid("bad field `" + std::string(key) + "`");
}

// An identifier is exactly 16 raw bytes; a textual UUID arrives as a string and is turned down.
// The size test must precede the memcpy, which copies 16 bytes regardless.
std::optional<Uuid> as_id(const MsgpackValue& v) {
    if (v.kind != Kind::bin || v.bin.size() != 16) return std::nullopt;
    Uuid id;
    std::memcpy(id.data(), v.bin.data(), 16);
    return id;
}

// Accepts both integer kinds, since a non-negative number may be decoded as unsigned. An unsigned
// value above INT64_MAX gives nothing instead of wrapping to a negative.
std::optional<std::int64_t> as_i64(const MsgpackValue& v) {
    if (v.kind == Kind::sint) return v.sint;
    if (v.kind == Kind::uint && v.uint <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.uint);
    return std::nullopt;
}

// Decodes each sequence to its code point, because checking byte patterns alone would let overlong
// forms and surrogates through. For example, E2 82 AC starts with cp = 2, becomes 0x82, then
// 0x20AC, which passes the three-byte minimum of 0x800. An empty string is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the string
        // is refused before the loop reads past it.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3f);
        }
        // The smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        const std::uint32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

Uuid random_uuid() {
    Uuid id;
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // what has already been filled.
    while (got < id.size()) {
        const ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    // The high nibble of byte 6 holds the version and the top two bits of byte 8 the variant: 0xab
    // becomes 0x4b, and 0xff becomes 0xbf. The other 122 bits stay random.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
    return id;
}

// Treats an explicit nil like an absent key, which lets a client send either for an optional
// field.
const MsgpackValue* Args::present(std::string_view key) const {
    const MsgpackValue* v = args_.get(key);
    return v && v->kind != Kind::nil ? v : nullptr;
}

// The reference points into the request's own value, so it must not outlive that request.
const MsgpackValue& Args::field(std::string_view key) const {
    const MsgpackValue* v = present(key);
    if (!v) throw Refusal::invalid("missing field `" + std::string(key) + "`");
    return *v;
}

Uuid Args::id(std::string_view key) const {
    const auto id = as_id(field(key));
    if (!id) throw bad(key);
    return *id;
}

std::optional<Uuid> Args::opt_id(std::string_view key) const {
    if (!present(key)) return std::nullopt;
    return id(key);
}

// One malformed element refuses the whole list. Duplicates are kept and an empty array is
// accepted.
std::vector<Uuid> Args::ids(std::string_view key, std::size_t max) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::array || v.items.size() > max) throw bad(key);
    std::vector<Uuid> out;
    for (const auto& item : v.items) {
        const auto id = as_id(item);
        if (!id) throw bad(key);
        out.push_back(*id);
    }
    return out;
}

std::int64_t Args::i64(std::string_view key) const {
    const auto n = as_i64(field(key));
    if (!n) throw bad(key);
    return *n;
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
    if (!present(key)) return std::nullopt;
    return i64(key);
}

// The range is tested on the full-width value before the cast; otherwise 65536 would silently
// become 0.
std::uint16_t Args::u16(std::string_view key) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::uint || v.uint > UINT16_MAX) throw bad(key);
    return static_cast<std::uint16_t>(v.uint);
}

std::uint32_t Args::u32(std::string_view key) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::uint || v.uint > UINT32_MAX) throw bad(key);
    return static_cast<std::uint32_t>(v.uint);
}

bool Args::boolean(std::string_view key) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::boolean) throw bad(key);
    return v.boolean;
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
    if (!present(key)) return std::nullopt;
    return boolean(key);
}

// The limit counts bytes, not characters, and is tested before the UTF-8 scan, so an overlong
// string gets its own message and is never scanned.
std::string Args::str(std::string_view key, std::size_t max) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::str) throw bad(key);
    if (v.str.size() > max) throw Refusal::invalid("`" + std::string(key) + "` is too long");
    if (!valid_utf8(v.str)) throw bad(key);
    return v.str;
}

std::optional<std::string> Args::opt_str(std::string_view key, std::size_t max) const {
    if (!present(key)) return std::nullopt;
    return str(key, max);
}

// The nested Args keeps a reference to the inner map, so it too depends on the request staying
// alive.
std::optional<Args> Args::opt_args(std::string_view key) const {
    const MsgpackValue* v = present(key);
    if (!v) return std::nullopt;
    if (v->kind != Kind::map) throw bad(key);
    return Args(*v);
}

std::vector<std::string> Args::strs(std::string_view key, std::size_t max_items,
                                    std::size_t max_bytes) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::array || v.items.size() > max_items) throw bad(key);
    std::vector<std::string> out;
    for (const auto& item : v.items) {
        if (item.kind != Kind::str || item.str.size() > max_bytes) throw bad(key);
        out.push_back(item.str);
    }
    return out;
}

// Matching is exact and case-sensitive, and the result is the position in the list, so callers
// must keep `names` in the order they interpret the index by.
std::size_t Args::unit(std::string_view key, std::initializer_list<std::string_view> names) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::str) throw bad(key);
    std::size_t i = 0;
    for (const auto& name : names) {
        if (name == v.str) return i;
        ++i;
    }
    throw bad(key);
}

NotifyLevel Args::notify_level(std::string_view key) const {
    // The cast relies on NotifyLevel's enumerators being numbered from zero in this same order;
    // reordering either side alone would change the meaning of requests.
    return static_cast<NotifyLevel>(unit(key, {"everything", "mentions", "nothing"}));
}

Anchor Args::anchor(std::string_view key) const {
    const MsgpackValue& v = field(key);
    const MsgpackValue* at = v.get("at");
    if (!at || at->kind != Kind::str) throw bad(key);
    Anchor a;
    // "latest" needs no position, so it returns the default Anchor with seq 0 and ignores any
    // "seq" sent along.
    if (at->str == "latest") return a;
    if (at->str == "before")
        a.at = Anchor::At::before;
    else if (at->str == "after")
        a.at = Anchor::At::after;
    else if (at->str == "around")
        a.at = Anchor::At::around;
    else
        throw bad(key);
    const MsgpackValue* seq = v.get("seq");
    const auto n = seq ? as_i64(*seq) : std::nullopt;
    // The other three are relative to a message position, so a missing or non-integer "seq" is
    // refused under the anchor's own key.
    if (!n) throw bad(key);
    a.seq = *n;
    return a;
}

std::vector<std::pair<Uuid, std::int64_t>> Args::cursors(std::string_view key,
                                                         std::size_t max) const {
    const MsgpackValue& v = field(key);
    if (v.kind != Kind::array || v.items.size() > max) throw bad(key);
    std::vector<std::pair<Uuid, std::int64_t>> out;
    for (const auto& item : v.items) {
        // Each entry is a two-element array, identifier first and sequence number second; the
        // length must be checked before indexing the items.
        if (item.kind != Kind::array || item.items.size() != 2) throw bad(key);
        const auto id = as_id(item.items[0]);
        const auto seq = as_i64(item.items[1]);
        if (!id || !seq) throw bad(key);
        out.emplace_back(*id, *seq);
    }
    return out;
}

}  // namespace tamsel_devserver

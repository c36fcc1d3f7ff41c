/*
 * Mentions exist in two forms: in the editor as chips, byte ranges laid over visible labels, and
 * on the wire as `<@id>` or `<!group:id|label>`. While typing, `mention_trigger` finds the query
 * before the cursor, `candidates` ranks users and groups for it, and `chip_for` gives the chosen
 * one's id and label. `to_wire` then writes the references and `read_wire` turns them back into
 * text and chips. A user's label is not sent but looked up again on reading, while a group's
 * travels with it. Offsets are bytes of UTF-8 and ranges exclude their end.
 */
#include "ui/mentions/mentions.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tamsel::ui::mentions {
namespace {

constexpr std::string_view kUserOpen = "<@";
constexpr std::string_view kGroupOpen = "<!group:";
constexpr std::string_view kSomeone = "someone";
constexpr std::string_view kGroupLabel = "@group";

// The code point that starts at `at`, and where the next one starts; a malformed byte is one
// U+FFFD.
UChar32 next_at(std::string_view s, std::size_t& at) {
    // `at` must be below the size, since U8_NEXT reads a byte before it checks anything. It moves
    // on by at least one byte, even over malformed input, so loops built on it end.
    std::int32_t i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
    at = static_cast<std::size_t>(i);
    return c < 0 ? 0xFFFD : c;
}

bool is_space(UChar32 c) {
    return u_isUWhiteSpace(c);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal; an
    // empty prefix matches everything.
    return s.substr(0, prefix.size()) == prefix;
}

// Whether a word of the name (split at white space) begins with `lq`.
bool word_starts_with(std::string_view name, std::string_view lq) {
    std::size_t at = 0;
    bool word_start = true;
    while (at < name.size()) {
        const std::size_t here = at;
        const auto byte = static_cast<unsigned char>(name[at]);
        // ASCII white space is the common case; everything else asks ICU.
        const UChar32 c = byte < 0x80 ? static_cast<UChar32>(name[at++]) : next_at(name, at);
        if (is_space(c)) {
            word_start = true;
            continue;
        }
        // `here` is used because `at` has already moved past the character. Only white space
        // starts a word: "mar" is found in "anna maria", but "paul" is not in "jean-paul".
        if (word_start && starts_with(name.substr(here), lq)) return true;
        word_start = false;
    }
    return false;
}

bool is_emoji_query_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '_';
}

}  // namespace

std::string to_wire(std::string_view text, std::vector<Chip> chips) {
    // Chips may come in any order, while the loop copies the text from left to right; sorting
    // works on the function's own copy.
    std::stable_sort(chips.begin(), chips.end(),
                     [](const Chip& a, const Chip& b) { return a.start < b.start; });
    std::string out;
    out.reserve(text.size() + chips.size() * 40);
    std::size_t position = 0;
    for (const Chip& chip : chips) {
        // `position` is the end of the last chip written. A chip that overlaps it, runs past the
        // text or is reversed is skipped and its text stays plain: after 0–5, a chip at 3–8 is
        // dropped. The subtractions below rely on this test.
        if (chip.start < position || chip.end > text.size() || chip.end < chip.start) continue;
        out.append(text.substr(position, chip.start - position));
        const std::string_view label = text.substr(chip.start, chip.end - chip.start);
        if (is_group(chip.id)) {
            out.append(kGroupOpen);
            // The prefix marks groups among chip ids only; the wire has its own opening, and
            // `read_wire` puts the prefix back.
            out.append(std::string_view(chip.id).substr(kGroupPrefix.size()));
            out.push_back('|');
            // The reader ends a reference at its first ">": one inside the label would cut it
            // short and spill the rest as text.
            for (char c : label)
                if (c != '>') out.push_back(c);
            out.push_back('>');
        } else {
            out.append(kUserOpen);
            out.append(chip.id);
            out.push_back('>');
        }
        position = chip.end;
    }
    out.append(text.substr(position));
    return out;
}

// For a valid id X whose name is Ann, "hi <@X> !" becomes "hi @Ann !" with a chip at 3–7, measured
// in the new text and not in the wire.
Read read_wire(std::string_view wire, const NameOf& name_of) {
    Read out;
    out.text.reserve(wire.size());
    std::size_t at = 0;
    // The next reference of each kind, searched again only once the reading has passed it, so
    // that text with many references of one kind and none of the other is read in one pass.
    std::size_t user = wire.find(kUserOpen);
    std::size_t group = wire.find(kGroupOpen);
    for (;;) {
        if (user != std::string_view::npos && user < at) user = wire.find(kUserOpen, at);
        if (group != std::string_view::npos && group < at) group = wire.find(kGroupOpen, at);
        if (user == std::string_view::npos && group == std::string_view::npos) break;
        // npos is the largest value, so a kind that no longer occurs loses this comparison.
        const bool is_user = user < group;
        const std::size_t start = is_user ? user : group;
        const std::size_t close = wire.find('>', start);
        // Without a ">" from here on, no later reference can close either, so the rest is plain
        // text.
        if (close == std::string_view::npos) break;
        out.text.append(wire.substr(at, start - at));
        if (is_user) {
            const std::string_view inner =
                wire.substr(start + kUserOpen.size(), close - start - kUserOpen.size());
            // An id that does not parse leaves the whole reference in the text as it was written,
            // brackets included.
            auto id = ids::UserId::parse(inner);
            if (id) {
                // `name_of` may be an empty function; then, as for an unknown user, the label is
                // "@someone".
                std::optional<std::string> name = name_of ? name_of(*id) : std::nullopt;
                const std::string label = label_of(name ? *name : kSomeone);
                const std::size_t from = out.text.size();
                out.text.append(label);
                out.chips.push_back(Chip{std::string(inner), from, out.text.size()});
            } else {
                out.text.append(wire.substr(start, close + 1 - start));
            }
        } else {
            const std::string_view inner =
                wire.substr(start + kGroupOpen.size(), close - start - kGroupOpen.size());
            const std::size_t bar = inner.find('|');
            // Without a bar, substr up to npos takes the whole inner part as the id. With several,
            // the first one divides and the others belong to the label.
            const std::string_view id_part = inner.substr(0, bar);
            std::string_view label =
                bar == std::string_view::npos ? kGroupLabel : inner.substr(bar + 1);
            // An empty label would make the mention vanish from the text altogether.
            if (label.empty()) label = kGroupLabel;
            const std::size_t from = out.text.size();
            out.text.append(label);
            out.chips.push_back(
                Chip{std::string(kGroupPrefix) + std::string(id_part), from, out.text.size()});
        }
        at = close + 1;
    }
    // Copies what follows the last reference, or the whole text when there was none.
    out.text.append(wire.substr(at));
    return out;
}

bool chip_allowed(std::string_view id, std::string_view label) {
    // `blank` is true for an empty text too, so an empty id is refused here.
    if (label.empty() || blank(id)) return false;
    std::size_t at = 0;
    while (at < label.size()) {
        const UChar32 c = next_at(label, at);
        if (u_iscntrl(c) || c == 0x2028 || c == 0x2029) return false;
    }
    return true;
}

// Replaces exactly the characters `chip_allowed` refuses, so a label made here passes its test:
// "A\nB" gives "@A B". Malformed bytes are copied unchanged.
std::string label_of(std::string_view name) {
    std::string out = "@";
    out.reserve(name.size() + 1);
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t here = at;
        const UChar32 c = next_at(name, at);
        if (u_iscntrl(c) || c == 0x2028 || c == 0x2029)
            out.push_back(' ');
        else
            out.append(name.substr(here, at - here));
    }
    return out;
}

// `text` must not view into `out`, which is cleared first. The clearing is needed because
// toUTF8String appends. Outside ASCII the length can change: "İ" has 2 bytes and its lower case 3,
// so offsets in the result do not fit the original.
void lower_into(std::string_view text, std::string& out) {
    out.clear();
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        return;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same in every language; Turkish rules would turn "I"
    // into a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
}

std::string lower(std::string_view text) {
    std::string out;
    lower_into(text, out);
    return out;
}

// A lower rank is a better match, and all three texts must be lower-cased already. For "an", the
// names "anna", "maria anders" and "joanna" give 0, 1 and 2 when their handles do not match.
std::optional<std::uint8_t> user_rank(std::string_view lq, std::string_view lower_name,
                                      std::string_view lower_handle) {
    if (lq.empty()) return 3;
    if (starts_with(lower_handle, lq) || starts_with(lower_name, lq)) return 0;
    if (word_starts_with(lower_name, lq)) return 1;
    if (lower_name.find(lq) != std::string_view::npos) return 2;
    return std::nullopt;
}

// The handle is compared as it is given, so it has to be in lower case. It counts only from its
// start, the name anywhere.
std::optional<std::uint8_t> group_rank(std::string_view lq, std::string_view handle,
                                       std::string_view lower_name) {
    if (lq.empty()) return 2;
    if (starts_with(handle, lq)) return 0;
    if (lower_name.find(lq) != std::string_view::npos) return 1;
    return std::nullopt;
}

std::vector<Mentionable> candidates(const tamsel_core::store::Store& store,
                                    std::string_view query) {
    const std::string lq = lower(query);
    auto groups = group_matches(lq, store.groups);
    if (groups.size() > kMenuGroups) groups.resize(kMenuGroups);
    auto users = matches(lq, store.users, store.me_id());
    if (users.size() > kMenuItems) users.resize(kMenuItems);

    bool groups_first = false;
    // An empty query is left out because every handle starts with it, which would put the groups
    // first.
    if (!query.empty()) {
        for (const auto& [rank, group] : groups)
            if (starts_with(group->handle, lq)) groups_first = true;
    }
    // Unless a handle matches, the groups follow the first `kGroupsAfter` users, or all users when
    // there are fewer.
    const std::size_t p = groups_first ? 0 : std::min(kGroupsAfter, users.size());
    std::vector<Mentionable> out;
    out.reserve(kMenuItems);
    for (std::size_t i = 0; i < p; ++i) out.emplace_back(*users[i].second);
    for (const auto& [rank, group] : groups) out.emplace_back(*group);
    for (std::size_t i = p; i < users.size(); ++i) out.emplace_back(*users[i].second);
    // Groups inserted ahead of users can push the last users off the menu. The results are copies,
    // independent of the store.
    if (out.size() > kMenuItems) out.resize(kMenuItems);
    return out;
}

NewChip chip_for(const Mentionable& candidate) {
    if (const auto* user = std::get_if<model::User>(&candidate))
        return {user->id.to_string(), label_of(user->name)};
    const auto& group = std::get<model::UserGroup>(candidate);
    // A group is labelled by its handle, a user by the name.
    return {std::string(kGroupPrefix) + group.id.to_string(), label_of(group.handle)};
}

std::optional<Trigger> mention_trigger(std::string_view text, std::size_t cursor) {
    const std::string_view before = text.substr(0, std::min(cursor, text.size()));
    const std::size_t at = before.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    // An "@" inside a word, as in a mail address, does not open the menu.
    if (at > 0 && !white_space_before(before, at)) return std::nullopt;
    const std::string_view query = before.substr(at + 1);
    // A lone "@" passes with an empty query. For "hi @an" with the cursor at 6, the trigger is at
    // 3 with the query "an".
    if (query.size() > kMentionQueryMax || has_white_space(query)) return std::nullopt;
    return Trigger{at, std::string(query)};
}

std::optional<Trigger> emoji_trigger(std::string_view text, std::size_t cursor) {
    const std::string_view before = text.substr(0, std::min(cursor, text.size()));
    const std::size_t at = before.rfind(':');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view query = before.substr(at + 1);
    // ":s" is too short and ":sm" opens. After ":smile:" the last colon has an empty query, so
    // nothing opens.
    if (query.size() < 2 || query.size() > 30) return std::nullopt;
    if (!std::all_of(query.begin(), query.end(), is_emoji_query_char)) return std::nullopt;
    // This keeps times such as "10:30" from opening the menu.
    if (at > 0 && !white_space_before(before, at)) return std::nullopt;
    return Trigger{at, std::string(query)};
}

bool on_boundaries(std::string_view text, std::size_t start, std::size_t end) {
    const auto boundary = [&](std::size_t at) {
        if (at > text.size()) return false;
        // The end of the text is a boundary and must be answered before `text[at]` is read.
        if (at == text.size()) return true;
        // Bytes of the form 10xxxxxx continue a character: in the two-byte "é", 0 and 2 are
        // boundaries and 1 is not.
        return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    return start <= end && boundary(start) && boundary(end);
}

bool white_space_before(std::string_view text, std::size_t at) {
    if (at == 0 || at > text.size()) return false;
    std::int32_t i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_PREV(text.data(), 0, i, c);
    // U8_PREV gives a negative value for a malformed sequence, which does not count as white
    // space.
    return c >= 0 && is_space(c);
}

bool has_white_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size())
        if (is_space(next_at(text, at))) return true;
    return false;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && white_space_before(text, end)) {
        std::int32_t i = static_cast<std::int32_t>(end);
        UChar32 c = 0;
        // Steps back over the whole character, not one byte: "a" followed by U+3000, which has 3
        // bytes, goes from 4 to 1.
        U8_PREV(text.data(), 0, i, c);
        end = static_cast<std::size_t>(i);
    }
    return text.substr(0, end);
}

bool blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size())
        if (!is_space(next_at(text, at))) return false;
    return true;
}

}  // namespace tamsel::ui::mentions

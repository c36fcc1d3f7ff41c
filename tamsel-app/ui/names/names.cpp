/*
 * Derives the text that names a conversation from its kind, its member list and the store's users.
 * Direct messages and groups first drop the viewer through others(), then look the remaining ids
 * up in the store. Names travel as views into the store until the result string is built, so the
 * store must not change during a call.
 */
#include "ui/names/names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tamsel::ui::names {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

constexpr std::string_view kSomeone = "Someone";

// The view points into the store's user entry, or at the constant when the id is unknown.
std::string_view name_of(const tamsel_core::store::Store& store, const ids::UserId& id) {
    auto it = store.users.find(id);
    return it == store.users.end() ? kSomeone : std::string_view(it->second.name);
}

// The first run of characters that are not Unicode white space; the whole text when it has
// none. Malformed bytes count as part of a word.
std::string_view first_word(std::string_view text) {
    // U8_NEXT works with 32-bit signed indexes, so a longer text is scanned only up to that limit.
    auto length = static_cast<std::int32_t>(
        std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    std::int32_t i = 0;
    std::int32_t start = -1;
    while (i < length) {
        std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT moves i past the character and gives a negative c for malformed bytes, which
        // must not reach the property lookup.
        bool blank = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (start < 0 && !blank) start = at;
        if (start >= 0 && blank) return text.substr(start, at - start);
    }
    if (start < 0) return text;
    return text.substr(start, length - start);
}

}  // namespace

std::vector<ids::UserId> others(const std::optional<ids::UserId>& me,
                                std::span<const ids::UserId> members) {
    std::vector<ids::UserId> out;
    out.reserve(members.size());
    for (const auto& id : members)
        if (!me || id != *me) out.push_back(id);
    return out;
}

std::string conversation(const tamsel_core::store::Store& store, const model::Channel& channel) {
    switch (channel.kind) {
        case model::ChannelKind::Public:
        case model::ChannelKind::Private:
            return channel.name;
        case model::ChannelKind::Dm: {
            auto rest = others(store.me_id(), channel.members);
            // Nobody else is left, as in a conversation with oneself; without a loaded viewer the
            // name is empty.
            if (rest.empty()) return store.me ? store.me->name + " (you)" : std::string();
            return std::string(name_of(store, rest.front()));
        }
        case model::ChannelKind::Group: {
            auto rest = others(store.me_id(), channel.members);
            std::vector<std::string_view> firsts;
            firsts.reserve(rest.size());
            for (const auto& id : rest) firsts.push_back(first_word(name_of(store, id)));
            // Bytes decide the order, so "Zoe" comes before "anna".
            std::stable_sort(firsts.begin(), firsts.end());
            std::string out;
            for (std::size_t i = 0; i < firsts.size(); ++i) {
                if (i > 0) out += ", ";
                out += firsts[i];
            }
            return out;
        }
    }
    return channel.name;
}

}  // namespace tamsel::ui::names

/*
 * Brings a typed query into one comparable form. The two helpers measure white space at either end
 * by decoding UTF-8 one character at a time, and the normaliser cuts those lengths off before it
 * strips colons and lowers the case.
 */
#include "ui/emoji/query.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tamsel::ui::emoji::detail {
namespace {

// The length of the white space at the start (forward) or end (backward) of `s`.
std::size_t white_space_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::int32_t at = static_cast<std::int32_t>(i);
        UChar32 c = 0;
        // A UTF-8 character takes at most four bytes, so the decoder needs to see no further than
        // that.
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), i + 4));
        U8_NEXT(s.data(), at, length, c);
        // Malformed bytes decode to a negative value and end the trimming, so they stay in the
        // query.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = static_cast<std::size_t>(at);
    }
    return i;
}

std::size_t white_space_suffix(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Offsets are relative to a window of the last four bytes. For "ab" followed by the
        // three-byte space U+3000, end is 5 and from is 1; the decoder steps back from 4 to 1, so
        // end becomes 1 + 1 = 2.
        const std::size_t from = end > 4 ? end - 4 : 0;
        std::int32_t at = static_cast<std::int32_t>(end - from);
        UChar32 c = 0;
        U8_PREV(s.data() + from, 0, at, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = from + static_cast<std::size_t>(at);
    }
    return s.size() - end;
}

}  // namespace

std::string normalise_query(std::string_view query) {
    query.remove_prefix(white_space_prefix(query));
    // White space goes before the colons and is not trimmed again, so ": a :" becomes " a " with
    // its inner spaces kept.
    query.remove_suffix(white_space_suffix(query));
    while (!query.empty() && query.front() == ':') query.remove_prefix(1);
    while (!query.empty() && query.back() == ':') query.remove_suffix(1);
    // Pure ASCII, the empty query included, is lowered byte by byte and skips the conversion to
    // UTF-16 and back.
    if (std::all_of(query.begin(), query.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::string out(query);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    // Queries are a few characters long; the conversion is cheap next to the walk they drive.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(query.data(), static_cast<std::int32_t>(query.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace tamsel::ui::emoji::detail

#pragma once

// The filters of the search text as the search view works with them: the filter being typed,
// the completions offered for it, putting a completion or a filter into the text, the chips
// that mirror the typed filters, and the file kinds. Everything here is a function of the text
// and, where people and channels are named, of the store read under its lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/search.hpp"
#include "ui/clock/zone.hpp"

namespace tamsel::ui::search {

namespace grammar = tamsel_proto::search;

// The filter token that ends at the cursor.
struct FilterToken {
    std::string key;  // one of the eight filter keys, ASCII-lower-cased
    std::size_t start = 0;
    std::size_t end = 0;
    std::string value;  // after the first colon, as typed
    friend bool operator==(const FilterToken&, const FilterToken&) = default;
};

// None unless a token of `text` ends exactly at the byte offset `cursor` and holds a colon
// after one of the filter keys.
std::optional<FilterToken> typing_filter(std::string_view text, std::size_t cursor);

struct Icon {
    std::string path;
    friend bool operator==(const Icon&, const Icon&) = default;
};
struct Avatar {
    tamsel_proto::ids::UserId user;
    friend bool operator==(const Avatar&, const Avatar&) = default;
};

struct Suggestion {
    std::string text;  // the filter that replaces the typed token
    std::string label;
    std::optional<std::string> detail;
    std::variant<Icon, Avatar> lead;
    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

inline constexpr std::size_t kMaxSuggestions = 7;

// The completions of the token: best score first, equal scores by label bytes, at most seven,
// none when the one completion left is what is typed already. Dates count from `local`'s
// today in calendar days.
std::vector<Suggestion> suggestions(const tamsel_core::store::Store& store,
                                    const FilterToken& token, const clock::Local& local);

// A new text for the input, where its cursor goes (a byte offset), and whether a search
// follows.
struct Edit {
    std::string text;
    std::size_t cursor = 0;
    bool search = true;
    friend bool operator==(const Edit&, const Edit&) = default;
};

// The token replaced by the filter, one blank after it, and the rest of the text.
Edit accept(std::string_view text, const FilterToken& token, std::string_view filter);

// The last filter of the same key replaced by `filter`, or `filter` appended; an unfinished
// filter ("from:@", "type:") is not searched and gets no blank after it.
Edit add_filter(std::string_view text, std::string_view filter);

// The text without any type: filter, leading blanks trimmed.
std::string without_kinds(std::string_view text);

// A query that asks for nothing but places (in: filters) is blank; one without those too is
// empty.
bool blank(const grammar::Query& query);
bool empty(const grammar::Query& query);

struct FileKindInfo {
    grammar::FileKind kind;
    std::string_view word;
    std::string_view row_label;
    std::string_view long_label;
    std::string_view icon;
};
// In the order of definition.
extern const std::array<FileKindInfo, 10> kKinds;
const FileKindInfo& kind_info(grammar::FileKind kind);
// The kinds of the file-kind row, in its order ("other" has no chip).
extern const std::array<grammar::FileKind, 9> kRowKinds;

// The chip of one filter token.
struct Chip {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string token;  // the token's bytes, to check against the text when it is removed
    std::string icon;
    std::string label;
    bool warning = false;
    friend bool operator==(const Chip&, const Chip&) = default;
};

// The chips of the text's tokens: none for plain words, phrases and excluded words, nor for
// the word that ends at `caret`; in the Files scope none for type: filters.
std::vector<Chip> chips(const tamsel_core::store::Store& store, std::string_view text,
                        std::size_t caret, bool files_scope,
                        const clock::Local& local = clock::Local::system());

// The text without the chip's token, or none when the chip no longer matches the text there.
std::optional<std::string> remove_chip(std::string_view text, const Chip& chip);

// Full Unicode lower-casing; trimming of Unicode white space.
std::string lower(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// The first white-space-separated word of a name, or the name when it holds none.
std::string_view first_word(std::string_view name);

}  // namespace tamsel::ui::search

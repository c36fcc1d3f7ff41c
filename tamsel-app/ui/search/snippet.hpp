#pragma once

// The one-line text of a found message or file: the message made plain, and an excerpt of it
// around the first word the query asks for, with the words the query matches marked. The
// search view and the command bar's message search both show it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/markup.hpp"
#include "ui/fuzzy/fuzzy.hpp"

namespace tamsel::ui::search {

// The blocks of the markup, each made plain, joined by line feeds: paragraphs and quote lines
// without their markup (mentions named by `name_of`), list items after their marker ("•" or
// the number and "."), code as written.
std::string plain_text(std::string_view markup, const tamsel_proto::markup::NameOf& name_of);

struct Snippet {
    std::string text;
    // Byte ranges of `text` to emphasise, ascending.
    std::vector<fuzzy::Range> ranges;

    friend bool operator==(const Snippet&, const Snippet&) = default;
};

// White space collapsed to single blanks, then at most `max` characters from a word start
// some way before the first word that one of `words` matches (from the start when the match
// comes early or there is none), with "…" where text was cut off at either end. The ranges
// are the matching words that lie whole inside the excerpt. Linear in the text.
Snippet snippet(std::string_view text, std::span<const std::string> words, std::size_t max);

}  // namespace tamsel::ui::search

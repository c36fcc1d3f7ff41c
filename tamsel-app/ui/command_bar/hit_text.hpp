#pragma once

// The one-line text of a message found by the bar's message search: the message made plain
// and an excerpt of it around the first word the query asks for.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tamsel_proto/markup.hpp"

namespace tamsel::ui::command_bar {

// The blocks of the markup, each made plain, joined by line feeds: paragraphs and quote lines
// without their markup (mentions named by `name_of`), list items after their marker ("•" or
// the number and "."), code as written.
std::string plain_text(std::string_view markup, const tamsel_proto::markup::NameOf& name_of);

// White space collapsed to single blanks, then at most `max` characters from a word start
// some way before the first word that one of `terms` matches (from the start when the match
// comes early or there is none), with "…" where text was cut off at either end.
std::string excerpt(std::string_view text, std::span<const std::string> terms, std::size_t max);

}  // namespace tamsel::ui::command_bar

#pragma once

// Standard emoji in message text: shortcodes turned into glyphs, and the rule for showing a
// message as large emoji.

#include <string>
#include <string_view>

namespace tamsel::ui::emoji {

// The text with every ":code:" whose code is exactly a shortcode of the emoji table (no case
// or "_" folding) replaced by that entry's glyph; everything else is copied as it is.
std::string replace_shortcodes(std::string_view text);

// Whether a text is shown as large emoji: one to six emoji and nothing but white space around
// them. Joiners, variation selectors and skin-tone modifiers belong to the emoji before them,
// a flag is one emoji, and so is a keycap (a digit, "#" or "*", U+FE0F, U+20E3).
bool is_jumbo(std::string_view text);

}  // namespace tamsel::ui::emoji

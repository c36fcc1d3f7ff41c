#pragma once

// The pictures the emoji picker's cells draw. Colour emoji come from large bitmaps that the
// painter scales at every draw, which costs far more than text: each glyph is drawn once per
// pixel ratio and pen into a cell-sized picture, cut to what it covers. `prepare` draws the
// whole catalogue in one skin tone on a thread of its own, with the skin-tone button's hand and
// the footer's pictures of the frequently used emoji, so that neither the first opening of the
// picker nor the first search that shows a glyph loads the colour font or draws a glyph on the
// UI thread; a glyph it has not drawn (another tone, pen or ratio) is drawn when first shown
// and kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>

#include "ui/emoji/picks.hpp"

namespace tamsel::ui::emoji_picker {

// The font of a glyph `px` high: the colour emoji family before the text one.
QFont glyph_font(double px);

struct GlyphPicture {
    QImage image;      // null for a glyph that draws nothing
    QPointF offset;    // of the picture's top left from the cell's, in logical px
    double width = 0;  // of a glyph on a line: its advance, rounded up
};

// The skin-tone button's hand (in the chosen tone) and the footer's glyph.
inline constexpr const char* kHandGlyph = "\U0001F44B";
inline constexpr double kHandFontPx = 18;
inline constexpr int kHandCell = 32;
inline constexpr double kFooterFontPx = 26;
inline constexpr int kFooterLineHeight = 44;

// Starts drawing every glyph of the catalogue in `tone` in the cells' font and `pen`, the hand
// in `tone` and the footer's glyphs of the `frequent` emoji, for `ratio`, on a thread of the
// global pool; once in a process (later calls do nothing). Call it on the UI thread with an
// application made.
void prepare_pictures(double ratio, std::uint8_t tone, const QColor& pen,
                      const std::vector<emoji::Pick>& frequent);
// Whether the prepared pictures are ready to be drawn.
bool pictures_prepared();

// The custom emoji's names, read on the pool's thread with the pictures: handed over once, to
// the first picker that lists them, while the workspace's custom emoji are still the ones read
// (`revision`); none after that or before the pictures are ready. UI thread only.
std::optional<std::vector<std::string>> take_prepared_custom_names(std::uint64_t revision);

// The glyph's picture in a cell of `cell` px for the font, pen and ratio: the prepared one when
// it matches, else one drawn now and kept. UI thread only.
const GlyphPicture& glyph_picture(const QFont& font, std::string_view glyph, const QColor& pen,
                                  double ratio, int cell);
// The glyph on a line `height` px high, from its left edge, vertically centred: the picture and
// its advance, from the prepared ones or drawn now and kept. UI thread only.
const GlyphPicture& line_picture(const QFont& font, std::string_view glyph, const QColor& pen,
                                 double ratio, int height);

}  // namespace tamsel::ui::emoji_picker

#pragma once

// The pictures the emoji picker's cells draw. Colour emoji come from large bitmaps that the
// painter scales at every draw, which costs far more than text: each glyph is drawn once per
// pixel ratio and pen into a cell-sized picture, cut to what it covers. `prepare` draws the
// whole catalogue in one skin tone on a thread of its own, so that neither the first opening of
// the picker nor the first search that shows a glyph draws one on the UI thread; a glyph it has
// not drawn (another tone, pen or ratio) is drawn when first shown and kept.

#include <cstdint>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>

namespace tamsel::ui::emoji_picker {

// The font of a glyph `px` high: the colour emoji family before the text one.
QFont glyph_font(double px);

struct GlyphPicture {
    QImage image;    // null for a glyph that draws nothing
    QPointF offset;  // of the picture's top left from the cell's, in logical px
};

// Starts drawing every glyph of the catalogue in `tone` in the cells' font and `pen`, for
// `ratio`, on a thread of the global pool; once in a process (later calls do nothing). Call it
// on the UI thread with an application made.
void prepare_pictures(double ratio, std::uint8_t tone, const QColor& pen);
// Whether the prepared pictures are ready to be drawn.
bool pictures_prepared();

// The glyph's picture in a cell of `cell` px for the font, pen and ratio: the prepared one when
// it matches, else one drawn now and kept. UI thread only.
const GlyphPicture& glyph_picture(const QFont& font, std::string_view glyph, const QColor& pen,
                                  double ratio, int cell);

}  // namespace tamsel::ui::emoji_picker

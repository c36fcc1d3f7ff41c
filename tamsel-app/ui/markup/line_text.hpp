#pragma once

// One-line texts laid out once for the process. Qt shapes a text anew every time it is measured
// or drawn, and shaping a colour emoji decodes its picture: the status marks and reactions of
// every row would do it again for each measure and each paint. These keep the few hundred texts
// used last, each laid out once in its font.

#include <string_view>

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace tamsel::ui::markup {

// The most of a one-line text that is ever laid out, in UTF-16 units: what a line 2,000 px wide
// shows of characters 2 px wide. A longer text is cut there before anything measures it.
inline constexpr qsizetype kLineBound = 1024;

// Text from the server or another person, made fit for one line: cut to the bound, its
// explicit bidirectional controls dropped (they would reorder what is shown) and every other
// control and line break a space. What is sent on as a name is this.
QString clean_line(std::string_view text);

// A clean line isolated first-strong (FSI … PDI), so that neither its own direction nor that of
// the text around it reorders the other: how every server text shown on one line is drawn.
QString isolated(const QString& clean);
QString one_line(std::string_view text);

// The most UTF-16 units a line of that width can show: no glyph of a list's fonts is narrower
// than 2 px. Cut there (at a character's start), a text still overflows when it was longer.
qsizetype units_within(double width);
QString cut_within(const QString& text, double width);

// A clean line elided at the right to the width in the font, then isolated. The few thousand
// results asked for last are kept, so that a paint of rows that did not change elides nothing.
QString elided_line(const QFont& font, const QString& clean, double width);

// QFontMetricsF(font).horizontalAdvance(text).
double line_advance(const QFont& font, const QString& text);

// What painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text) draws with the painter's
// font and pen, pixel for pixel.
void draw_line(QPainter& painter, const QRectF& rect, const QString& text);

}  // namespace tamsel::ui::markup

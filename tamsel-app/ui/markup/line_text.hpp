#pragma once

// One-line texts laid out once for the process. Qt shapes a text anew every time it is measured
// or drawn, and shaping a colour emoji decodes its picture: the status marks and reactions of
// every row would do it again for each measure and each paint. These keep the few hundred texts
// used last, each laid out once in its font.

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace tamsel::ui::markup {

// QFontMetricsF(font).horizontalAdvance(text).
double line_advance(const QFont& font, const QString& text);

// What painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text) draws with the painter's
// font and pen, pixel for pixel.
void draw_line(QPainter& painter, const QRectF& rect, const QString& text);

}  // namespace tamsel::ui::markup

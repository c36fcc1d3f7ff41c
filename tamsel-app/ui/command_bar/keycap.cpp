/*
 * Measures and draws the key-hint pill; painting takes its box from keycap_size, so a caller that
 * reserves that size gets a pill that fills it exactly.
 */
#include "ui/command_bar/keycap.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "ui/markup/fonts.hpp"

namespace tamsel::ui::command_bar {

QFont keycap_font() {
    return theme::pixel_font(markup::sans_family(), kKeycapTextPx);
}

QSizeF keycap_size(const QString& text) {
    // Rounded up so the box has a whole width: an advance of 30.4 gives 31 + 2 * 6 + 2 = 45, the
    // last 2 being the border on both sides.
    const double advance = std::ceil(QFontMetricsF(keycap_font()).horizontalAdvance(text));
    return {advance + 2 * kKeycapPadding + 2, kKeycapHeight};
}

void paint_keycap(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                  const QString& text) {
    const QRectF box(top_left, keycap_size(text));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border_strong.color(), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 px line on the pixel grid: inset by half a pixel.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kKeycapRadius, kKeycapRadius);
    painter.setPen(palette.text_muted.color());
    painter.setFont(keycap_font());
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

}  // namespace tamsel::ui::command_bar

#pragma once

// Small drawing steps the huddle's painted views share.

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::huddle {

inline QFont font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

inline void fill_rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// One line of text in `r`, cut with an ellipsis where it does not fit.
inline void elided_line(QPainter& p, const QRectF& r, const QFont& f, const QColor& ink,
                        const QString& text,
                        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    if (r.width() <= 0) return;
    p.setFont(f);
    p.setPen(ink);
    p.drawText(r, static_cast<int>(align) | Qt::TextSingleLine,
               QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width()));
}

}  // namespace tamsel::ui::huddle

/*
 * Helpers that build pixel-sized fonts in the markup's sans family, turn UTF-8 views into QString,
 * measure text and fill rounded boxes.
 */
#pragma once

// Small drawing helpers shared by the search view's painted parts.

#include <cmath>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::search::draw {

inline QFont px_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

// The size is passed along, so the view needs no terminating zero.
inline QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Rounded up to a whole pixel, so a box of this width is not narrower than the text: 41.2 becomes
// 42.
inline double advance(const QString& text, const QFont& font) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

inline double line_height(const QFont& font) {
    return std::ceil(QFontMetricsF(font).height());
}

inline void fill_round(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour);
}

}  // namespace tamsel::ui::search::draw

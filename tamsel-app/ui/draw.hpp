#pragma once

// Small drawing helpers the painted views share: the sans face at a pixel size, text as Qt
// holds it, and a filled rounded rectangle.

#include <string_view>

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::draw {

inline QFont sans(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

inline QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

}  // namespace tamsel::ui::draw

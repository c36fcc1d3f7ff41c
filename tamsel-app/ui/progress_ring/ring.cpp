/*
 * Samples circles and arcs as polylines and strokes the track first, then the progress arc over it
 * with the same pen in another colour.
 */
#include "ui/progress_ring/ring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>

namespace tamsel::ui::progress_ring {

QPolygonF arc_points(const QPointF& centre, double radius, double fraction) {
    // A quarter turn gets 16 segments; a fraction of 0.01 would get one and is raised to two.
    const int n = std::max(static_cast<int>(std::ceil(kSegmentsPerTurn * fraction)), 2);
    QPolygonF points;
    points.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        // Angles start at -π/2, the top. Qt's y axis points down, so growing angles run clockwise:
        // half a turn ends at π/2, the bottom.
        const double theta = 2 * std::numbers::pi * fraction * i / n - std::numbers::pi / 2;
        points << centre + radius * QPointF(std::cos(theta), std::sin(theta));
    }
    return points;
}

Paths paths(const QRectF& bounds, double size, double stroke, double progress) {
    const QPointF centre = bounds.center();
    // The stroke straddles its path: size 20 and stroke 2 give radius 9, with the outer edge at
    // 10.
    const double radius = (size - stroke) / 2;
    Paths out{arc_points(centre, radius, 1.0), std::nullopt};
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    if (p > 0) out.arc = arc_points(centre, radius, p);
    return out;
}

void paint(QPainter& painter, const QRectF& bounds, const QColor& track, const QColor& arc,
           double size, double stroke, double progress) {
    const Paths drawn = paths(bounds, size, stroke, progress);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPen pen(track, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(4);
    painter.setPen(pen);
    painter.drawPolyline(drawn.track);
    if (drawn.arc) {
        pen.setColor(arc);
        painter.setPen(pen);
        painter.drawPolyline(*drawn.arc);
    }
    painter.restore();
}

}  // namespace tamsel::ui::progress_ring

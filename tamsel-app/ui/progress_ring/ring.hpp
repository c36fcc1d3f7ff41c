#pragma once

// The circular progress indicator: a full track and, over it, an arc of the progress that
// starts at twelve o'clock and runs clockwise. Both are polylines of up to 64 segments.

#include <optional>

#include <QColor>
#include <QPolygonF>
#include <QRectF>

class QPainter;

namespace tamsel::ui::progress_ring {

inline constexpr int kSegmentsPerTurn = 64;

// The n + 1 points of a circle or arc of `fraction`, n = max(ceil(64 × fraction), 2).
QPolygonF arc_points(const QPointF& centre, double radius, double fraction);

struct Paths {
    QPolygonF track;
    std::optional<QPolygonF> arc;  // none at no progress
};
// Progress is clamped to 0..1 (a value that is not a number counts as none).
Paths paths(const QRectF& bounds, double size, double stroke, double progress);

void paint(QPainter& painter, const QRectF& bounds, const QColor& track, const QColor& arc,
           double size, double stroke, double progress);

}  // namespace tamsel::ui::progress_ring

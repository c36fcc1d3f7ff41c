#pragma once

// The segmented choice, drawn alike wherever it appears: a track in the subtle fill with a
// 2 px inset and 2 px gaps, one 26 px high segment per option with 12 px side insets and a
// 12.5 px label; the selected segment raised on the surface colour with a small shadow at
// weight 600, the others flat at weight 500 in the secondary text colour, the hover colour
// under the pointer. It only draws: the caller registers the segments' hit targets.

#include <vector>

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "app/theme.hpp"

class QPainter;

namespace tamsel::ui {

inline constexpr double kSegmentHeight = 26;
inline constexpr double kSegmentPadding = 12;
inline constexpr double kSegmentInset = 2;
inline constexpr double kSegmentGap = 2;
inline constexpr double kSegmentLabelPx = 12.5;

struct SegmentedLayout {
    QSizeF size;                   // the track's
    std::vector<QRectF> segments;  // in the track, whose top left is (0, 0)
};

// Every segment is as wide as its label at the selected weight, so that a pick moves nothing.
SegmentedLayout segmented_layout(const std::vector<QString>& labels);

QFont segment_font(bool selected);

// `selected` and `hovered` are segment indexes, -1 for none.
void paint_segmented(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                     const std::vector<QString>& labels, int selected, int hovered);

}  // namespace tamsel::ui

/*
 * Lays out and paints a row of labelled segments on a rounded track, with one raised as selected
 * and another tinted under the pointer. Painting recomputes the layout from the labels on each
 * call, so both agree as long as callers pass the same labels.
 */
#include "ui/segmented.hpp"

#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/markup/fonts.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui {
namespace {

// Built on the first call and kept, so the returned reference stays valid between paints.
const std::array<Shadow, 1>& raised() {
    static const std::array<Shadow, 1> shadow = {{{QColor(0, 0, 0, 31), QPointF(0, 1), 2, 0}}};
    return shadow;
}

}  // namespace

QFont segment_font(bool selected) {
    return theme::pixel_font(markup::sans_family(), kSegmentLabelPx, selected ? 600 : 500);
}

SegmentedLayout segmented_layout(const std::vector<QString>& labels) {
    SegmentedLayout out;
    // Measures with the heavier selected font whatever is selected, so segments keep their widths
    // when the selection moves.
    const QFontMetricsF metrics(segment_font(true));
    double x = kSegmentInset;
    for (const QString& label : labels) {
        const double width = std::ceil(metrics.horizontalAdvance(label)) + 2 * kSegmentPadding;
        out.segments.emplace_back(x, kSegmentInset, width, kSegmentHeight);
        x += width + kSegmentGap;
    }
    // Takes back the gap added after the last segment. With no labels there is none, and the width
    // is just the two insets.
    if (!labels.empty()) x -= kSegmentGap;
    out.size = QSizeF(x + kSegmentInset, kSegmentHeight + 2 * kSegmentInset);
    return out;
}

void paint_segmented(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                     const std::vector<QString>& labels, int selected, int hovered) {
    const SegmentedLayout layout = segmented_layout(labels);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(top_left, layout.size), theme::kRadius, theme::kRadius);
    const theme::InsetFills fills = theme::inset_fills(palette);
    painter.fillPath(track, fills.fill.color());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The layout starts at the origin, so each box is moved to where the control is drawn.
        const QRectF box = layout.segments[i].translated(top_left);
        // An index that matches no segment, such as -1, leaves none selected; the same goes for
        // `hovered`.
        const bool on = static_cast<int>(i) == selected;
        QPainterPath path;
        path.addRoundedRect(box, theme::kRadius, theme::kRadius);
        if (on) {
            // The shadow goes first so that the fill covers the part of it under the segment.
            paint_shadow(painter, box, theme::kRadius, raised());
            painter.fillPath(path, palette.bg.color());
        } else if (static_cast<int>(i) == hovered) {
            // Reached only when the segment isn't selected, so hovering the selected one changes
            // nothing.
            painter.fillPath(path, fills.hover.color());
        }
        painter.setFont(segment_font(on));
        painter.setPen(on ? palette.text.color() : palette.text_secondary.color());
        painter.drawText(box, Qt::AlignCenter, labels[i]);
    }
    painter.restore();
}

}  // namespace tamsel::ui

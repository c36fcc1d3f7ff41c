/*
 * Computes the geometry of the settings blocks as plain rectangles and paints from those
 * rectangles. A row is laid out relative to its own top left; its height then goes into
 * card_layout, which stacks the rows below a given corner, and paint_row shifts the row's boxes by
 * the corner it gets. The stepper has one fixed layout, so painting and hit testing can each ask
 * for it and agree. Nothing is kept between calls, and each paint function restores the painter
 * state it changed.
 */
#include "ui/settings/blocks.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ui/clock/clock.hpp"
#include "ui/draw.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::settings {
namespace {

// Across, the stepper adds up to 2 + 24 + 4 + 68 + 4 + 24 + 2 = 128 px; down, to 2 + 24 + 2 = 28
// px.
constexpr double kStepperInset = 2;
constexpr double kStepperGap = 4;
constexpr double kStepperButton = 24;
constexpr double kStepperValue = 68;

using draw::sans;

// The text broken into lines at the width.
std::vector<QString> wrapped(const QString& text, const QFont& font, double width) {
    std::vector<QString> lines;
    // No lines at all for an empty text, so that row_layout adds neither the gap nor a line's
    // height.
    if (text.isEmpty()) return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's length is read and the next line is created,
        // since it decides where this line ends. Trimming drops the space that stays at the break.
        line.setLineWidth(std::max(1.0, width));
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

}  // namespace

QFont row_title_font() {
    return sans(13, 500);
}

QFont row_description_font() {
    return sans(12, 400);
}

RowLayout row_layout(const QString& description, const QSizeF& control, double width) {
    RowLayout row;
    // What the paddings, the gap and the control leave over: at width 600 with a control 128 wide,
    // 600 - 32 - 16 - 128 = 424. The floor of 1 keeps a very narrow pane from giving a negative
    // width.
    const double text_width = std::max(1.0, width - 2 * kRowPadX - kRowGap - control.width());
    const double title_height = std::ceil(QFontMetricsF(row_title_font()).height());
    row.description = wrapped(description, row_description_font(), text_width);
    // The height of the text column. The taller of it and the control sets the row's height, and
    // the other is centred: a 16 px title with two description lines is 16 + 2 + 32 = 50, so a 28
    // px control makes the row 74 high and sits at 12 + (50 - 28) / 2 = 23.
    double left = title_height;
    if (!row.description.empty())
        left += kTitleGap + kDescriptionLine * static_cast<double>(row.description.size());
    const double inner = std::max(left, control.height());
    row.height = inner + 2 * kRowPadY;
    const double top = kRowPadY + (inner - left) / 2;
    row.title = QRectF(kRowPadX, top, text_width, title_height);
    row.description_at = QPointF(kRowPadX, top + title_height + kTitleGap);
    row.control = QRectF(
        QPointF(width - kRowPadX - control.width(), kRowPadY + (inner - control.height()) / 2),
        control);
    return row;
}

void paint_row(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
               const QString& title, const RowLayout& row) {
    painter.save();
    painter.setFont(row_title_font());
    painter.setPen(palette.text.color());
    const QRectF title_box = row.title.translated(top_left);
    painter.drawText(
        title_box, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(row_title_font()).elidedText(title, Qt::ElideRight, title_box.width()));
    painter.setFont(row_description_font());
    painter.setPen(palette.text_muted.color());
    QPointF at = row.description_at + top_left;
    for (const QString& line : row.description) {
        // The title's width is also the width the lines were broken at, so they fit here without
        // eliding as long as the font is the one row_layout measured with.
        painter.drawText(QRectF(at, QSizeF(row.title.width(), kDescriptionLine)),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        at.ry() += kDescriptionLine;
    }
    painter.restore();
}

// A divider takes a pixel of its own between two rows: heights 50 and 60 from y = 100 give rows at
// 100 and 151, a divider at 150 and a box 111 high. With no heights the box is 0 high.
CardLayout card_layout(const QPointF& top_left, double width, const std::vector<double>& heights) {
    CardLayout card;
    double y = top_left.y();
    for (std::size_t i = 0; i < heights.size(); ++i) {
        if (i > 0) {
            card.dividers.emplace_back(top_left.x() + kDividerMargin, y, width - 2 * kDividerMargin,
                                       1);
            y += 1;
        }
        card.rows.emplace_back(top_left.x(), y, width, heights[i]);
        y += heights[i];
    }
    card.box = QRectF(top_left, QSizeF(width, y - top_left.y()));
    return card;
}

void paint_card(QPainter& painter, const theme::Palette& palette, const CardLayout& card) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px border on the pixel grid: the box inset by half a pixel.
    painter.setPen(QPen(palette.border.color(), 1));
    painter.setBrush(palette.surface.color());
    painter.drawRoundedRect(card.box.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    for (const QRectF& divider : card.dividers) painter.fillRect(divider, palette.border.color());
    painter.restore();
}

std::uint16_t stepped(std::uint16_t minutes, int direction) {
    // Going back from 10 gives -20, and C++ keeps the sign in a remainder, hence the added day
    // before the second one: -20 + 1440 = 1420, which is 23:40. Going forward from 1425 gives 1455
    // and lands on 15.
    const int value = (static_cast<int>(minutes) % kDayMinutes) + direction * kStepMinutes;
    return static_cast<std::uint16_t>(((value % kDayMinutes) + kDayMinutes) % kDayMinutes);
}

StepperLayout stepper_layout() {
    StepperLayout out;
    const double x_value = kStepperInset + kStepperButton + kStepperGap;
    const double x_forward = x_value + kStepperValue + kStepperGap;
    out.back = QRectF(kStepperInset, kStepperInset, kStepperButton, kStepperButton);
    out.value = QRectF(x_value, kStepperInset, kStepperValue, kStepperButton);
    out.forward = QRectF(x_forward, kStepperInset, kStepperButton, kStepperButton);
    out.size =
        QSizeF(x_forward + kStepperButton + kStepperInset, kStepperButton + 2 * kStepperInset);
    return out;
}

void paint_stepper(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                   std::uint16_t minutes, int hovered) {
    const StepperLayout layout = stepper_layout();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::InsetFills fills = theme::inset_fills(palette);
    rounded(painter, QRectF(top_left, layout.size), theme::kRadius, fills.fill.color());
    const QRectF back = layout.back.translated(top_left);
    const QRectF forward = layout.forward.translated(top_left);
    if (hovered == 0) rounded(painter, back, theme::kRadius, fills.hover.color());
    if (hovered == 1) rounded(painter, forward, theme::kRadius, fills.hover.color());
    // Centres the icon's square in a button, whatever the button's size.
    const auto icon_in = [](const QRectF& box) {
        return QRectF(box.center() - QPointF(kIconPx / 2, kIconPx / 2), QSizeF(kIconPx, kIconPx));
    };
    paint_icon(painter, icon_in(back), "icons/chevron-left.svg", palette.text_secondary.color());
    paint_icon(painter, icon_in(forward), "icons/chevron-right.svg",
               palette.text_secondary.color());
    painter.setFont(sans(12.5, 600));
    painter.setPen(palette.text.color());
    painter.drawText(layout.value.translated(top_left), Qt::AlignCenter,
                     QString::fromStdString(clock::time_of_day(minutes)));
    painter.restore();
}

}  // namespace tamsel::ui::settings

/*
 * Turns row rectangles, labels and texts into positions and line lists for the details panel. The
 * line breaking in wrap() is the base: confirm_box() and pin_layout() both call it, and the
 * confirmation box's height follows from the number of lines it returns. button_width() sizes the
 * box's buttons, and indexed() makes the ids that the hover state is compared with. Nothing here
 * keeps state of its own, so measuring and painting agree as long as both pass the same snapshot,
 * rectangle and flags.
 */
#pragma once

// What the details panel's rows share between their measuring and hit targets and their
// painting: the fixed sizes, the fonts and the layouts both sides compute.

#include <cmath>
#include <string_view>
#include <vector>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "app/theme.hpp"
#include "ui/details/details_panel.hpp"
#include "ui/draw.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/small_button.hpp"

namespace tamsel::ui::details {

using K = Item::Kind;

// Heights of the fixed rows.
inline constexpr int kRow = 36;
// 6 px of padding, an 18 px label line, a 16 px description line and 6 px again, 46 px in all. The
// painting of Notify and Mute rows uses the same offsets.
inline constexpr int kChoice = 6 + 18 + 16 + 6;
inline constexpr int kEditor = 32;
// 24 px of space, the 1 px divider, then 12 px: the Leave row's box starts 37 px below the item's
// top.
inline constexpr int kLeaveAbove = 24 + 1 + 12;
inline constexpr int kTopicLine = 19;
inline constexpr int kSmallLine = 16;
inline constexpr int kPinTextLine = 18;
inline constexpr int kPinTextLines = 4;
// A row's margin and padding at either side.
inline constexpr double kMargin = 8;
inline constexpr double kPad = 8;
// Equal to kMargin + kPad, so plain text lines up with the content inside a padded row.
inline constexpr double kSide = 16;

inline const QString kPinsFailedText =
    QStringLiteral("Couldn't load the pins. Check your connection.");

inline const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

using draw::rounded;
using draw::sans;

inline QString q(std::string_view s) {
    return draw::qt(s);
}

// The text broken into lines at the width, at most `max_lines`, the last one elided when the
// text goes on.
inline std::vector<QString> wrap(const QString& text, const QFont& font, double width,
                                 int max_lines) {
    // Expects max_lines of at least 1: the limit is tested when the line about to be added would
    // be the last one, so 0 would never match and would mean no limit.
    std::vector<QString> lines;
    if (text.isEmpty() || width <= 0) return lines;
    QString laid = text;
    // QTextLayout breaks at a line separator but not at '\n'. The swap is one character for one,
    // so positions in the layout hold for `text` as well.
    laid.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (static_cast<int>(lines.size()) + 1 == max_lines &&
            line.textStart() + line.textLength() < text.size()) {
            // Takes everything from this line's start, not just what fitted, so the elision has
            // more text than room and shows its mark. simplified() turns the remaining line breaks
            // into spaces.
            const QString rest = laid.mid(line.textStart());
            lines.push_back(
                QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        QString piece = laid.mid(line.textStart(), line.textLength());
        // The separator can be counted in the line's length and must not reach drawText, where it
        // would break the line again.
        piece.remove(QChar::LineSeparator);
        lines.push_back(piece.trimmed());
    }
    layout.endLayout();
    return lines;
}

inline void draw_text(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
                      const QColor& colour,
                      Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font);
    p.setPen(colour);
    // Elides to the rectangle's width, so callers that size a rectangle from advance() add a pixel
    // or more to keep the whole text.
    p.drawText(r, align, QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width()));
}

inline double advance(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

inline void icon_at(QPainter& p, const QPointF& centre, std::string_view path, const QColor& colour,
                    double size = kIconPx) {
    paint_icon(p, QRectF(centre - QPointF(size / 2, size / 2), QSizeF(size, size)), path, colour);
}

inline QRectF row_box(const QRect& rect, int top = 0) {
    return QRectF(rect.left() + kMargin, rect.top() + top, rect.width() - 2 * kMargin, kRow);
}

inline double button_width(const QString& label) {
    // Rounded up, so a fraction of a pixel never costs the label its last letter.
    return std::ceil(advance(sans(SmallButton::kLabelPx, SmallButton::kLabelWeight), label)) +
           2 * SmallButton::kPadding;
}

// For example "unpin" and 3 give "unpin-3".
inline QString indexed(const char* name, int index) {
    return QString::fromLatin1(name) + QChar('-') + QString::number(index);
}

// The confirmation box below the divider.
struct ConfirmBox {
    QRectF box;
    std::vector<QString> consequence;
    QRectF cancel, confirm;
};
inline ConfirmBox confirm_box(const Snapshot& s, const QRect& rect, bool leaving) {
    ConfirmBox c;
    // The box is inset by kSide at both sides and pads its text by 12 px at both sides, hence the
    // 24.
    const double inner = rect.width() - 2 * kSide - 24;
    c.consequence = wrap(q(leave_consequence(s.state.channel.kind)), sans(12), inner, 8);
    // Padding, title, gap, the consequence lines, gap, buttons, padding. Two lines give 12 + 18 +
    // 12 + 32 + 12 + 12 = 98 px plus the button height.
    const double h = 12 + 18 + 12 + static_cast<double>(c.consequence.size()) * kSmallLine + 12 +
                     SmallButton::kHeight + 12;
    c.box = QRectF(rect.left() + kSide, rect.top() + 24 + 1 + 16, rect.width() - 2 * kSide, h);
    const double y = c.box.bottom() - 12 - SmallButton::kHeight;
    // The label changes the confirm button's width and so moves Cancel too; `leaving` must be the
    // same for hit testing and painting.
    const QString label = leaving ? QStringLiteral("Leaving\u2026") : QStringLiteral("Leave");
    const double confirm_w = button_width(label);
    c.confirm = QRectF(c.box.right() - 12 - confirm_w, y, confirm_w, SmallButton::kHeight);
    const double cancel_w = button_width(QStringLiteral("Cancel"));
    c.cancel = QRectF(c.confirm.left() - 8 - cancel_w, y, cancel_w, SmallButton::kHeight);
    return c;
}

// Where a pin row's parts go.
struct PinLayout {
    double content_left = 0;
    double content_width = 0;
    std::vector<QString> text;
};
inline PinLayout pin_layout(const PinRow& row, int width) {
    PinLayout l;
    // Measured from the row's left edge: margin, padding, the 28 px avatar and a 10 px gap make
    // 54.
    l.content_left = kMargin + kPad + 28 + 10;
    // Keeps 8 px and the 26 px unpin button free at the right. A 320 px row leaves 320 - 54 - 8 -
    // 26 - 8 - 8 = 216 px; a very narrow one leaves 0, for which wrap() returns no lines.
    l.content_width = std::max(0.0, width - l.content_left - 8 - 26 - kPad - kMargin);
    l.text = wrap(row.text, sans(13), l.content_width, kPinTextLines);
    return l;
}

}  // namespace tamsel::ui::details

/*
 * Draws the home list's rows, pills, header and empty states at fixed pixel sizes, and works out
 * the geometry that measuring and clicking rely on. row_height and paint_row share preview_lines,
 * has_pills and one text width, so that a row is painted into the space it was measured for; a
 * change to one needs the same change in the other. layout_header places the title, buttons and
 * chips without a painter, and paint_header draws from its result, so the same rectangles can
 * serve as click targets. Nothing is remembered between calls apart from the constant shadows.
 */
#include "ui/home/paint.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "ui/avatar/avatar.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::home {
namespace {

// In pixels. kTitleMax caps the title so that a long one still leaves room for the context and the
// time on the same line.
constexpr double kPadX = 12;
constexpr double kPadY = 8;
constexpr double kAvatar = 32;
constexpr double kGap = 12;
constexpr double kTitleMax = 170;

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Rounded up, so that a box sized from it is not a fraction of a pixel too narrow for its text.
double advance(const QFont& font, const QString& text) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

// The baseline that centres the font's ascent and descent in a line of `height` at `top`.
double baseline(const QFont& font, double top, double height) {
    // At a height of 18 with an ascent of 12 and a descent of 4 the offset is (18 + 12 - 4) / 2 =
    // 13, so the glyphs span 1 to 17 with 1 px free above and below.
    const QFontMetricsF m(font);
    return top + (height + m.ascent() - m.descent()) / 2;
}

// Cuts the text with an ellipsis at `width` and leaves its font and pen set on the painter. A
// width of zero or less draws nothing.
void text_line(QPainter& painter, const QFont& font, const QColor& colour, double x, double top,
               double height, double width, const QString& text) {
    if (width <= 0) return;
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(x, baseline(font, top, height)), shown);
}

// The preview's lines at the width: at most two, the second cut with an ellipsis.
QStringList preview_lines(const QString& text, double width) {
    QStringList out;
    // Without room there are no lines at all, not even the blank one added below; row_height then
    // falls back on the avatar's height.
    if (width <= 0) return out;
    const QFont font = font_px(13, 400);
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (out.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The second line is given all the text that is left, not just what the layout fitted, so
        // that elidedText sees the overflow and adds the ellipsis. A rest that fits comes through
        // uncut.
        if (out.size() == 1) {
            out.push_back(
                QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        out.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // A blank line stands in when the layout gave none, so a row without a preview keeps one line
    // of height.
    if (out.isEmpty()) out.push_back(QString());
    return out;
}

// For a row 371 px wide this is 371 - 16 - 24 - 32 - 12 = 287. paint_row reaches the same number
// from its box; if the two differed, a preview could wrap to one line when measured and two when
// painted.
double text_width(double width) {
    return width - 2 * kListPadding - 2 * kPadX - kAvatar - kGap;
}

// A count of 1 gets no pill. RowsModel::row_key hashes the same threshold, so the two must change
// together.
bool has_pills(const Row& row) {
    return row.count >= 2 || row.badge.has_value();
}

}  // namespace

// The values are positional and must follow the order of the fields in Colours. Some names shift
// on the way: `selected` holds the palette's hover entry, `highlight` its selection and
// `accent_text` its link colour.
Colours colours(const theme::Palette& p) {
    return {p.bg.color(),     p.surface.color(),        p.surface_muted.color(),
            p.hover.color(),  p.selection.color(),      p.border.color(),
            p.text.color(),   p.text_secondary.color(), p.text_muted.color(),
            p.accent.color(), p.accent_soft.color(),    p.link.color(),
            p.danger.color(), p.danger_soft.color()};
}

QFont font_px(double px, int weight) {
    return theme::pixel_font(ui::markup::sans_family(), px, weight);
}

const std::array<Shadow, 2>& raised_shadows() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::array<Shadow, 2> shadows = {
        Shadow{QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.08f), QPointF(0, 2), 6, 0},
        Shadow{QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.18f), QPointF(0, 24), 64, 0},
    };
    return shadows;
}

// Leaves 6 px on both sides of the text: a 30 px text gives a pill of 42 by 18. The font has to be
// the one paint_pill draws with.
QSizeF pill_size(const QString& text) {
    return {advance(font_px(11, 600), text) + 12, 18};
}

// Sizes its box through pill_size, so a caller that puts another pill beside it can step by the
// same width. The pen, brush and font are left changed.
void paint_pill(QPainter& painter, QPointF top_left, const Colours& c, const QString& text,
                Tone tone) {
    const QRectF box(top_left, pill_size(text));
    const QColor fill = tone == Tone::Accent   ? c.accent_subtle
                        : tone == Tone::Danger ? c.danger_subtle
                                               : c.subtle;
    const QColor ink = tone == Tone::Accent   ? c.accent_text
                       : tone == Tone::Danger ? c.danger
                                              : c.text_secondary;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(ink);
    painter.setFont(font_px(11, 600));
    painter.drawText(box, Qt::AlignCenter, text);
}

// A row from 0 to 371 gives a box from 8 to 363. Painting, click targets and the menu's position
// all start from it.
QRectF row_box(const QRectF& rect) {
    return rect.adjusted(kListPadding, 0, -kListPadding, 0);
}

// One preview line without extras gives 18 + 2 + 18 = 38, and 54 with the padding. Two lines, a
// reply line and pills give 56 + 19 + 24 + 16 = 115. The terms repeat the steps of `y` in
// paint_row.
int row_height(const Row& row, int width) {
    const auto lines = preview_lines(q(row.preview), text_width(width)).size();
    double h = 18 + 2 + 18.0 * static_cast<double>(lines);
    if (row.reply_line) h += 2 + 17;
    if (has_pills(row)) h += 2 + 4 + 18;
    return static_cast<int>(std::ceil(std::max(h, kAvatar) + 2 * kPadY));
}

void paint_row(QPainter& painter, const QRect& rect, const theme::Palette& palette, const Row& row,
               const tamsel_proto::model::User* user, const RowLook& look) {
    const Colours c = colours(palette);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = row_box(QRectF(rect));
    std::optional<QColor> fill;
    // Selection wins over hover. The fill is kept, because the icon badge below is drawn in the
    // same colour.
    if (look.selected) {
        fill = c.highlight;
    } else if (look.hovered) {
        fill = c.selected;
    }
    if (fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*fill);
        painter.drawRoundedRect(box, 6, 6);
    }
    const QPointF pic(box.left() + kPadX, box.top() + kPadY);
    if (row.avatar)
        avatar::paint(painter, pic, avatar::look_now(palette, user, *row.avatar, kAvatar));
    if (row.icon) {
        // The badge starts 18 px into the 32 px avatar and sticks out 4 px past its bottom right
        // corner. Its outer square takes the row's own fill, which leaves a 2 px rim around the 14
        // px tile and sets it off from the avatar.
        const QRectF badge(pic.x() + kAvatar - 18 + 4, pic.y() + kAvatar - 18 + 4, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill.value_or(c.background));
        painter.drawRoundedRect(badge, 3, 3);
        const QRectF inner(badge.center() - QPointF(7, 7), QSizeF(14, 14));
        painter.setBrush(c.subtle);
        painter.drawRoundedRect(inner, 3, 3);
        paint_icon(painter, QRectF(inner.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), *row.icon,
                   c.text_secondary);
    }
    if (row.unread) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.accent);
        // The dot sits in the padding left of the avatar, so the text does not move when a row
        // turns read.
        painter.drawRoundedRect(QRectF(box.left() + 3, box.top() + 22, 6, 6), 1.5, 1.5);
    }

    const double x = pic.x() + kAvatar + kGap;
    const double width = box.right() - kPadX - x;
    double y = box.top() + kPadY;
    const QFont title_font = font_px(13, row.unread ? 600 : 500);
    const QColor title_ink = row.unread ? c.text : c.text_secondary;
    const QFont small = font_px(12, 400);
    const QFont time_font = font_px(11, 400);
    const double time_w = advance(time_font, look.time);
    const QString title = q(row.title);
    const double title_w = std::min({advance(title_font, title), kTitleMax, width});
    // One baseline for the three pieces of the first line.
    const double base = baseline(title_font, y, 18);
    painter.setFont(title_font);
    painter.setPen(title_ink);
    painter.drawText(QPointF(x, base),
                     QFontMetricsF(title_font).elidedText(title, Qt::ElideRight, title_w));
    const double context_x = x + title_w + 6;
    // What remains between title and time, with 6 px on both sides. In a 287 px column with a 170
    // px title and a 30 px time it is 287 - 30 - 6 - 176 = 75. At zero or less the context is
    // dropped, while the time is still drawn whole.
    const double context_w = x + width - time_w - 6 - context_x;
    if (!row.context.empty() && context_w > 0) {
        painter.setFont(small);
        painter.setPen(c.text_muted);
        painter.drawText(QPointF(context_x, base), QFontMetricsF(small).elidedText(
                                                       q(row.context), Qt::ElideRight, context_w));
    }
    painter.setFont(time_font);
    painter.setPen(c.text_muted);
    painter.drawText(QPointF(x + width - time_w, base), look.time);
    y += 18 + 2;

    const QFont preview_font = font_px(13, 400);
    // The preview is wrapped afresh here, which gives the measured number of lines as long as the
    // font and width match those in row_height.
    for (const auto& line : preview_lines(q(row.preview), width)) {
        text_line(painter, preview_font, title_ink, x, y, 18, width, line);
        y += 18;
    }
    if (row.reply_line) {
        y += 2;
        text_line(painter, small, c.text_muted, x, y, 17, width, q(*row.reply_line));
        y += 17;
    }
    if (has_pills(row)) {
        y += 2 + 4;
        double px = x;
        if (row.count >= 2) {
            const QString text = QStringLiteral("%1 new").arg(row.count);
            paint_pill(painter, QPointF(px, y), c, text, Tone::Accent);
            px += pill_size(text).width() + 4;
        }
        if (row.badge)
            paint_pill(painter, QPointF(px, y), c, q(*row.badge),
                       row.overdue ? Tone::Danger : Tone::Neutral);
    }
}

// Works from the right edge inwards: `right` is where the next button may end, with the 8 px gap
// already taken off.
Header layout_header(HomeTab tab, HomeFilter filter, bool any_rows, int width) {
    Header h;
    const QFont button = font_px(12, 500);
    double right = width - 16;
    if (tab == kInbox && filter != kInboxDone && any_rows) {
        const double w = 8 + 16 + 6 + advance(button, QStringLiteral("Mark all done")) + 8;
        h.all_done = QRectF(right - w, 12, w, 28);
        right -= w + 8;
    }
    if (tab == kInbox) {
        const double w = 8 + advance(button, QStringLiteral("Done")) + 8;
        h.show_done = QRectF(right - w, 12, w, 28);
        right -= w + 8;
    }
    // Adds the last gap back, so the title may run up to the leftmost button. At a width of 371
    // with one 42 px button, `right` goes from 355 to 305 and the title spans 16 to 313, where
    // that button begins.
    h.title = QRectF(16, 0, std::max(0.0, right + 8 - 16), kHeaderHeight);
    // The done view of the inbox has no chips. HomeWidget::list_top makes the same test and moves
    // the list up into their place.
    if (filter != kInboxDone) {
        double x = 12;
        for (const auto& chip : chips(tab)) {
            const QString label = q(chip.label);
            const double w = 8 + advance(button, label) + 8;
            h.chips.push_back({chip.value, label, QRectF(x, kHeaderHeight, w, 26)});
            x += w + 4;
        }
    }
    return h;
}

void paint_header(QPainter& painter, const Colours& c, const Header& h, HomeTab tab,
                  HomeFilter filter, const QString& hovered) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont title = font_px(15, 600);
    text_line(painter, title, c.text, h.title.left(), h.title.top(), h.title.height(),
              h.title.width(), q(tab_title(tab)));
    const QFont button = font_px(12, 500);
    // Fills the control when it is active or hovered, active first, and returns the ink for its
    // text. The ids must be spelled as in HomeWidget::register_targets, or hovering shows nothing.
    const auto control = [&](const QRectF& rect, const QString& id, bool active, double radius) {
        std::optional<QColor> fill;
        if (active) {
            fill = c.accent_subtle;
        } else if (hovered == id) {
            fill = c.selected;
        }
        if (fill) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*fill);
            painter.drawRoundedRect(rect, radius, radius);
        }
        return active ? c.accent_text : c.text_secondary;
    };
    if (h.show_done) {
        const QColor ink =
            control(*h.show_done, QStringLiteral("show-done"), filter == kInboxDone, 6);
        painter.setFont(button);
        painter.setPen(ink);
        painter.drawText(*h.show_done, Qt::AlignCenter, QStringLiteral("Done"));
    }
    if (h.all_done) {
        const QRectF r = *h.all_done;
        // Passed as inactive because this button acts and has no state to show; it is filled on
        // hover alone.
        const QColor ink = control(r, QStringLiteral("all-done"), false, 6);
        paint_icon(painter, QRectF(r.left() + 8, r.center().y() - 8, 16, 16),
                   "icons/check-check.svg", ink);
        painter.setFont(button);
        painter.setPen(ink);
        // The 30 px are the padding, icon and gap (8 + 16 + 6) that layout_header counted into the
        // button's width.
        painter.drawText(QRectF(r.left() + 8 + 16 + 6, r.top(), r.width() - 30, r.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Mark all done"));
    }
    for (const auto& chip : h.chips) {
        const QColor ink =
            control(chip.rect, QStringLiteral("tab-") + chip.label, chip.value == filter, 3);
        painter.setFont(button);
        painter.setPen(ink);
        painter.drawText(chip.rect, Qt::AlignCenter, chip.label);
    }
}

void paint_state(QPainter& painter, const Colours& c, const QRect& area, const EmptyState& state) {
    // Saved and restored, so the caller's painter gets back its pen, brush, font and render hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(area.center().x() - 24, area.top() + 96, 48, 48);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.accent_subtle);
    painter.drawRoundedRect(box, 10, 10);
    paint_icon(painter, QRectF(box.center() - QPointF(11, 11), QSizeF(22, 22)), state.icon,
               c.accent_text);
    const QFont title = font_px(15, 600);
    const double title_top = box.bottom() + 8 + 8;
    const double line = QFontMetricsF(title).height();
    painter.setFont(title);
    painter.setPen(c.text);
    const QRectF inner(area.left() + 24, title_top, area.width() - 48, line);
    painter.drawText(inner, Qt::AlignHCenter | Qt::AlignTop, q(state.title));
    if (!state.body.empty()) {
        const QFont body = font_px(13, 400);
        painter.setFont(body);
        painter.setPen(c.text_muted);
        // 19 px lines, centred, wrapped at the block's width.
        QTextLayout layout(q(state.body), body);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        double y = 0;
        while (true) {
            QTextLine l = layout.createLine();
            if (!l.isValid()) break;
            l.setLineWidth(inner.width());
            l.setPosition(QPointF(0, y + (19 - l.height()) / 2));
            y += 19;
        }
        layout.endLayout();
        layout.draw(&painter, QPointF(inner.left(), inner.bottom() + 8));
    }
    painter.restore();
}

}  // namespace tamsel::ui::home

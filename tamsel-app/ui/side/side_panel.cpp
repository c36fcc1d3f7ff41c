/*
 * Draws and wires the parts the side panels share. The header's clickable targets and its painting
 * take their boxes from the same two functions, so a button is hit exactly where it is drawn, and
 * both leave out the back button when its id is empty. For the list, the pointer reports to a
 * Hover record kept by the panel, which filters the news so that the panel hears only of changes.
 */
#include "ui/side/side_panel.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/theme.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::side {
namespace {

// Side of the square in which a header button is both clicked and drawn.
constexpr double kButton = 28;

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

QFont sans(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

// 16 px in from the right edge and centred in the header: a 380 px wide panel gives x = 336 and y
// = 12.
QRectF close_box(double width) {
    return {width - 16 - kButton, (kHeaderHeight - kButton) / 2.0, kButton, kButton};
}

QRectF back_box() {
    return {16, (kHeaderHeight - kButton) / 2.0, kButton, kButton};
}

hit::Target button(const QString& id, const QRectF& rect, std::function<void()> activate,
                   const QString& name) {
    hit::Target t;
    t.id = id;
    t.rect = rect;
    t.cursor = Qt::PointingHandCursor;
    t.activate = std::move(activate);
    t.name = name;
    return t;
}

// Text too long for the rectangle ends in an ellipsis instead of running under the close button.
void text_line(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
               const QColor& colour) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width()));
}

}  // namespace

void header_targets(const Header& header, double width, std::function<void()> close,
                    std::function<void()> back, hit::Registry& out) {
    if (!header.back_id.isEmpty())
        out.add(button(header.back_id, back_box(), std::move(back), QStringLiteral("Back")));
    out.add(button(header.close_id, close_box(width), std::move(close), QStringLiteral("Close")));
}

void paint_header(QPainter& p, double width, const Header& header, const QString& hovered) {
    const auto& pal = colours();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The rule is the header's own last pixel row, at y = 51, so it adds nothing to the 52 px
    // height.
    p.fillRect(QRectF(0, kHeaderHeight - 1, width, 1), pal.border.color());
    const auto draw_button = [&](const QRectF& box, const QString& id, std::string_view icon) {
        // Matched by target id, so `hovered` must be the id that header_targets registered.
        if (hovered == id) {
            QPainterPath path;
            path.addRoundedRect(box, 6, 6);
            p.fillPath(path, pal.hover.color());
        }
        paint_icon(
            p, QRectF(box.center() - QPointF(kIconPx / 2, kIconPx / 2), QSizeF(kIconPx, kIconPx)),
            icon, pal.text_secondary.color());
    };
    const QRectF close = close_box(width);
    double x = 16;
    if (!header.back_id.isEmpty()) {
        const QRectF back = back_box();
        draw_button(back, header.back_id, "icons/arrow-left.svg");
        // The back button ends at 16 + 28 = 44, so the text starts at 52 instead of 16.
        x = back.right() + 8;
    }
    // At 380 px the text gets 336 - 8 - 16 = 312 px, or 276 px beside a back button. The floor of
    // 0 keeps a very narrow panel from giving a negative width.
    const double w = std::max(0.0, close.left() - 8 - x);
    text_line(p, QRectF(x, 6, w, 20), header.title, sans(15, 600), pal.text.color());
    text_line(p, QRectF(x, 26, w, 18), header.subtitle, sans(12), pal.text_muted.color());
    draw_button(close, header.close_id, "icons/x.svg");
}

rows::RowList* panel_list(rows::RowModel& model, QWidget* parent, const QString& name) {
    auto* list = new rows::RowList(model, rows::Alignment::Top, parent);
    list->setObjectName(name);
    list->set_fill(colours().bg.color());
    // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
    // go unnoticed.
    list->viewport()->setMouseTracking(true);
    return list;
}

bool Hover::take(const rows::Hover* hover) {
    // Leaving always counts: the rows may draw where the pointer was.
    if (!hover) {
        at.reset();
        id.clear();
        row = -1;
        return true;
    }
    // The point is stored even when the answer is false, so `at` stays current while the pointer
    // moves within one target.
    at = hover->at;
    const QString now = hover->target ? hover->target->id : QString();
    const int now_row = hover->row.value_or(-1);
    // No target is an empty id and no row is -1. Moving from a button to bare space in row 4
    // changes the id and counts; moving on within that space does not.
    if (now == id && now_row == row) return false;
    id = now;
    row = now_row;
    return true;
}

std::unique_ptr<rows::ListPointer> panel_pointer(rows::RowList& list, const hit::Registry& targets,
                                                 Hover& hover, std::function<void()> changed) {
    rows::ListPointer::Options options;
    // Targets that cannot be clicked are reported too, so they can show their tooltips.
    options.clickable_only = false;
    options.tooltips = true;
    return std::make_unique<rows::ListPointer>(
        list, targets,
        [&hover, changed = std::move(changed)](const rows::Hover* news) {
            // `hover` is held by reference and updated before `changed` runs, so the callback can
            // read the new state from it.
            if (hover.take(news)) changed();
        },
        options);
}

}  // namespace tamsel::ui::side

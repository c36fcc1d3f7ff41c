/*
 * Lays out the sidebar for a given size and paints a finished model with QPainter. frame cuts the
 * panel into areas and leaves the list what remains, row_height sizes the rows in it, and
 * paint_row sends a row to the painter for its kind. Navigation and conversation rows get their
 * pieces from parts, which wave_rect also uses, so the reported place of the wave matches the
 * painted one. Hover is not stored here: callers pass it in as a flag or as a set of element ids.
 */
#include "ui/sidebar/paint.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/avatar/avatar.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"

namespace tamsel::ui::sidebar {
namespace {

using theme::Palette;

constexpr double kRowPadding = 8;
constexpr double kGap = 8;
constexpr double kRowRadius = 6;
constexpr double kLeadingBox = 20;
constexpr double kMarkPx = 12;
constexpr double kBadgeHeight = 18;
constexpr double kBadgePadding = 6;
constexpr double kBadgeRadius = 3;
// Equal to kLeadingBox, so an avatar fills exactly the square that parts sets aside for it.
constexpr double kAvatarPx = 20;
constexpr double kMeAvatarPx = 24;
const QString kJumpKeys = QStringLiteral("Ctrl+K");

// The sidebar's roles in this palette.
QColor fill_hover(const Palette& p) {
    return p.hover.color();
}
// Changes the alpha on a copy, so the palette's own colour stays as it is for other users.
QColor panel_fill(const Palette& p) {
    QColor c = p.bg_muted.color();
    c.setAlphaF(kPanelAlpha);
    return c;
}
QColor live(const Palette& p) {
    return p.accent_3.color();
}
QColor accent_text(const Palette& p) {
    return p.link.color();
}

// sans and mono hold the family names the fonts were built from, so that fonts() can notice a
// change.
struct Fonts {
    QString sans, mono;
    QFont label_500, label_600, badge, title, workspace, jump, group, update_head, update_line,
        me_name, me_line;
};

// Builds the set once and again whenever a family name changes, which spares making fonts for each
// row. The single static object is rewritten without a lock, so calls have to stay on one thread,
// and a reference taken earlier sees the new fonts.
const Fonts& fonts() {
    static Fonts f;
    const QString sans = markup::sans_family();
    const QString mono = markup::mono_family();
    if (f.sans != sans || f.mono != mono || f.label_500.family().isEmpty()) {
        f.sans = sans;
        f.mono = mono;
        f.label_500 = theme::pixel_font(sans, 13, 500);
        f.label_600 = theme::pixel_font(sans, 13, 600);
        f.badge = theme::pixel_font(mono, 11, 500);
        f.title = theme::pixel_font(mono, 10.5, 500);
        f.workspace = theme::pixel_font(sans, 14, 600);
        f.jump = theme::pixel_font(sans, 13);
        f.group = theme::pixel_font(sans, 11, 600);
        f.update_head = theme::pixel_font(sans, 12.5, 600);
        f.update_line = theme::pixel_font(sans, 12);
        f.me_name = theme::pixel_font(sans, 13, 600);
        f.me_line = theme::pixel_font(sans, 12);
    }
    return f;
}

// Muted breaks out to the final return, which also gives a value outside the enum a colour.
QColor icon_colour(const Palette& p, IconTone tone) {
    switch (tone) {
        case IconTone::OnInverse:
            return p.on_inverse.color();
        case IconTone::Secondary:
            return p.text_secondary.color();
        case IconTone::Muted:
            break;
    }
    return p.text_muted.color();
}

// Centres vertically only; x is the left edge. For a line from y 0 to 28 and a height of 20, the
// top is 14 - 10 = 4.
QRectF centred(double x, const QRectF& line, double w, double h) {
    return {x, line.center().y() - h / 2, w, h};
}

// Saving and restoring keeps the brush, the missing pen and the antialiasing from reaching the
// caller's next drawing. An opacity the caller has set still applies, since save keeps the current
// state in force.
void rounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// Fits the string to the width of rect before drawing. The font and pen stay set on the painter
// afterwards, so a caller that needs its old ones must save and restore around the call.
void text(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& colour,
          const QString& s, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    const QString shown = markup::elided_line(font, s, rect.width());
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, static_cast<int>(align) | Qt::TextSingleLine, shown);
}

// Never narrower than it is high, so a short number gives a square: a 5 px label needs 5 + 12 = 17
// and gets 18, a 10 px label gets 22.
double badge_width(const QString& label) {
    return std::max(kBadgeHeight,
                    QFontMetricsF(fonts().badge).horizontalAdvance(label) + 2 * kBadgePadding);
}

// Draws with the same font badge_width measures; changing only one of them would make labels
// overflow or sit in too much space. Font and pen stay set afterwards.
void badge(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& ink,
           const QString& label) {
    rounded(painter, box, kBadgeRadius, fill);
    painter.setFont(fonts().badge);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, label);
}

// The trailing pieces of a row from the right: badge or pill, wave, then the trailing element.
struct Parts {
    // A piece the row does not have keeps its empty default rect, and an empty badge_text means
    // there is neither badge nor pill.
    QRectF leading, label, trailing, wave, badge;
    QString badge_text;
    bool pill = false;
};

// Places the end pieces from the right and the leading piece from the left, and gives the label
// the rest. In a 240 px wide avatar row starting at x 0, with an 18 px badge and a muted mark, the
// badge starts at 214, the mark at 194, and the label runs from 36 to 186.
Parts parts(const QRectF& rect, const Row& row) {
    Parts out;
    double right = rect.right() - kRowPadding;
    // Each call uses up its width plus one gap, so the order of the calls is the order of the
    // pieces from the right edge inwards.
    auto take = [&](double w, double h) {
        const QRectF r = centred(right - w, rect, w, h);
        right -= w + kGap;
        return r;
    };
    // A badge of 0 counts as none and takes no space; navigation rows without anything to count
    // carry one.
    if (row.badge && *row.badge > 0) {
        out.badge_text = count_label(*row.badge);
        out.badge = take(badge_width(out.badge_text), kBadgeHeight);
    } else if (row.pill && *row.pill > 0) {
        out.badge_text = QString::number(*row.pill);
        out.pill = true;
        out.badge = take(badge_width(out.badge_text), kBadgeHeight);
    }
    if (row.wave) out.wave = take(huddle::kWaveWidth, huddle::kWaveHeight);
    // paint_item has to test emoji before muted_mark as well, because both are drawn in the same
    // trailing rect.
    if (row.emoji) {
        const QSizeF box = row.emoji->box();
        out.trailing = take(box.width(), box.height());
    } else if (row.muted_mark) {
        out.trailing = take(kMarkPx, kMarkPx);
    }
    double left = rect.left() + kRowPadding;
    // Leading::Empty also gets the larger box, so its label still lines up with those of avatar
    // and group rows.
    const double lead = row.leading == Leading::Icon ? kIconPx : kLeadingBox;
    out.leading = centred(left, rect, lead, lead);
    left += lead + kGap;
    // In a row too narrow for its pieces the width stops at 0 instead of turning negative.
    out.label = QRectF(left, rect.top(), std::max(0.0, right - left), rect.height());
    return out;
}

void paint_leading(QPainter& painter, const Parts& at, const Row& row, const Palette& p) {
    switch (row.leading) {
        case Leading::Icon:
            paint_icon(painter, at.leading, row.icon, icon_colour(p, row.icon_tone));
            break;
        case Leading::Avatar: {
            // Null when the Store does not know the person; the id is handed over in either case,
            // so the avatar can still be told apart by it.
            const auto* user = row.person ? &*row.person : nullptr;
            avatar::paint(painter, at.leading.topLeft(),
                          avatar::look(p, user, row.person_id, kAvatarPx, row.dnd));
            break;
        }
        case Leading::Group:
            group_leading(painter, at.leading.topLeft(), p, row.group_count);
            break;
        case Leading::Empty:
            break;
    }
}

void paint_item(QPainter& painter, const QRectF& rect, const Row& row, const Palette& p,
                bool hovered) {
    painter.save();
    // Set before the background is filled, so in a muted row the hover fill fades along with the
    // text and icons.
    painter.setOpacity(row.opacity);
    if (row.tone == Tone::Current)
        rounded(painter, rect, kRowRadius, p.inverse.color());
    else if (hovered)
        rounded(painter, rect, kRowRadius, fill_hover(p));
    const Parts at = parts(rect, row);
    paint_leading(painter, at, row, p);
    const QColor ink = row.tone == Tone::Current  ? p.on_inverse.color()
                       : row.tone == Tone::Unread ? p.text.color()
                                                  : p.text_secondary.color();
    const QFont& font = row.tone == Tone::Normal ? fonts().label_500 : fonts().label_600;
    text(painter, at.label, font, ink, row.label);
    if (row.emoji)
        row.emoji->paint(painter, at.trailing.topLeft());
    else if (row.muted_mark)
        muted_mark(painter, at.trailing.topLeft(), p);
    if (row.wave)
        huddle::paint_wave(painter, at.wave.topLeft(), live(p), huddle::wave_heights(std::nullopt));
    if (!at.badge_text.isEmpty()) {
        // The drafts pill takes the hover fill and secondary text, which sets it apart from the
        // accent badge of unread items.
        if (at.pill)
            badge(painter, at.badge, p.hover.color(), p.text_secondary.color(), at.badge_text);
        else
            badge(painter, at.badge, p.accent.color(), p.on_accent.color(), at.badge_text);
    }
    painter.restore();
}

// The plus button is steered by two hover ids made from the row's id: the one ending in -group
// makes it appear, the one ending in -add also fills its background.
void paint_header(QPainter& painter, const QRectF& rect, const Row& row, const Palette& p,
                  const QSet<QString>& hovered) {
    const QRectF line = header_line(rect);
    const double left = line.left() + 4;
    paint_icon(painter, centred(left, line, kMarkPx, kMarkPx),
               row.collapsed ? "icons/chevron-right.svg" : "icons/chevron-down.svg",
               p.text_muted.color());
    const QRectF add = add_button_rect(rect);
    // Ends 4 px before the plus button whether or not that is drawn, so the title is not cut
    // differently when the pointer enters.
    const QRectF title(left + kMarkPx + 4, line.top(), add.left() - 4 - (left + kMarkPx + 4),
                       line.height());
    text(painter, title, fonts().title, p.text_muted.color(), row.label);
    if (!hovered.contains(row.id + QStringLiteral("-group"))) return;
    if (hovered.contains(row.id + QStringLiteral("-add")))
        rounded(painter, add, kBadgeRadius, fill_hover(p));
    // centred expects a left edge, so half the icon's width is taken off the button's middle.
    paint_icon(painter, centred(add.center().x() - kIconPx / 2, add, kIconPx, kIconPx),
               "icons/plus.svg", p.text_secondary.color());
}

// Uses the same padding, icon size and gap as parts does for icon rows, so the label lines up with
// the channel names above it.
void paint_action(QPainter& painter, const QRectF& rect, const Row& row, const Palette& p,
                  bool hovered) {
    if (hovered) rounded(painter, rect, kRowRadius, fill_hover(p));
    const double left = rect.left() + kRowPadding;
    paint_icon(painter, centred(left, rect, kIconPx, kIconPx), row.icon, p.text_muted.color());
    const double x = left + kIconPx + kGap;
    text(painter, QRectF(x, rect.top(), rect.right() - kRowPadding - x, rect.height()),
         fonts().label_500, p.text_muted.color(), row.label);
}

}  // namespace

// Works from both ends: the top bar and jump field go down from the top, then the own card, the
// update card and the huddle card stack up from the bottom. Each card that is present moves bottom
// to its own top, so the order of these blocks is their order on screen. Rects of absent cards are
// left untouched.
Frame frame(QSizeF size, const Model& model) {
    Frame f;
    // Only the height of size matters, since the panel's width is fixed. A window shorter than
    // both margins gives a height of 0.
    f.panel = QRectF(kOuterMargin, kOuterMargin, kPanelWidth,
                     std::max(0.0, size.height() - 2 * kOuterMargin));
    const double inner_left = f.panel.left() + kPanelPadding;
    const double inner_width = kPanelWidth - 2 * kPanelPadding;
    f.top_bar = QRectF(inner_left, f.panel.top(), inner_width, kTopBarHeight);
    f.compose = centred(f.top_bar.right() - 26, f.top_bar, 26, 26);
    f.jump = QRectF(inner_left, f.top_bar.bottom(), inner_width, kJumpHeight);
    double bottom = f.panel.bottom() - kPanelPadding;
    if (model.me) {
        f.me = QRectF(inner_left, bottom - kMeCardHeight, inner_width, kMeCardHeight);
        // Starts kMeCardAbove plus 1 px over the card; that extra pixel is where paint_panel draws
        // the dividing line. The height reaches down to the old bottom, so bottom may only be
        // moved afterwards.
        f.footer = QRectF(inner_left, f.me.top() - kMeCardAbove - 1, inner_width,
                          bottom - (f.me.top() - kMeCardAbove - 1));
        bottom = f.footer.top();
    }
    if (model.release) {
        // Sits on the footer, or on the panel's padding when there is no own card, with kCardBelow
        // left free beneath it.
        f.update = QRectF(inner_left, bottom - kCardBelow - kUpdateCardHeight, inner_width,
                          kUpdateCardHeight);
        bottom = f.update.top();
    }
    if (model.card) {
        // This height comes from the card's content, so the list gives up whatever the joined
        // huddle needs.
        const double h = huddle::card_height(*model.card);
        f.card = QRectF(inner_left, bottom - huddle::kCardBelow - h, inner_width, h);
        bottom = f.card.top();
    }
    const double list_top = f.jump.bottom() + kJumpBelow;
    // When the cards leave no room, the list gets a height of 0 and not a negative one.
    f.list = QRectF(inner_left, list_top, inner_width, std::max(0.0, bottom - list_top));
    return f;
}

// Has to match what the painters assume about their rect: a header includes the space that
// header_line cuts off again, a live line includes the space below it. The casts drop any
// fraction.
int row_height(const Row& row) {
    switch (row.kind) {
        case RowKind::Header:
            return static_cast<int>(kHeaderAbove + kRowHeight);
        case RowKind::Live:
            return static_cast<int>(huddle::kLiveLineHeight + huddle::kLiveLineBelow);
        default:
            return static_cast<int>(kRowHeight);
    }
}

// Measured up from the bottom edge, so the extra height of a header row becomes empty space above
// the line.
QRectF header_line(const QRectF& row_rect) {
    return {row_rect.left(), row_rect.bottom() - kRowHeight, row_rect.width(), kRowHeight};
}

// Centred on the header line and not on the taller row, ending 2 px before the right edge.
// paint_header uses this same rect, so a change here moves the drawn button too.
QRectF add_button_rect(const QRectF& row_rect) {
    const QRectF line = header_line(row_rect);
    return centred(line.right() - 2 - kAddButton, line, kAddButton, kAddButton);
}

// Runs the full row layout, because the wave moves left when a badge or pill stands beside it. A
// row without a wave gives an empty rect.
QRectF wave_rect(const QRectF& row_rect, const Row& row) {
    return row.wave ? parts(row_rect, row).wave : QRectF();
}

void paint_panel(QPainter& painter, const Frame& f, const Palette& p) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(p.border.color(), 1));
    painter.setBrush(panel_fill(p));
    // Moved in by half a pixel so that the 1 px pen stays inside the panel; drawn on the edge
    // itself, half of the line would fall outside.
    painter.drawRoundedRect(f.panel.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    // The footer is empty when the model has no own card, and then there is nothing to divide.
    if (!f.footer.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.border.color());
        painter.drawRect(QRectF(f.footer.left(), f.footer.top(), f.footer.width(), 1));
    }
    painter.restore();
}

void paint_top(QPainter& painter, const Frame& f, const Palette& p, const QString& workspace,
               const QSet<QString>& hovered) {
    painter.save();
    const QRectF bar = f.top_bar;
    double x = bar.left() + kTopBarInset;
    QPainterPath mark;
    mark.addRoundedRect(centred(x, bar, 9, 9), 1.5, 1.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(mark, p.accent.color());
    // Steps 17 px from the mark's left edge, its 9 px width and 8 px of space, to where the
    // workspace name starts.
    x += 9 + 4 + 4;
    text(painter, QRectF(x, bar.top(), f.compose.left() - 4 - x, bar.height()), fonts().workspace,
         p.text.color(), workspace);
    if (hovered.contains(QStringLiteral("compose")))
        rounded(painter, f.compose, kRowRadius, fill_hover(p));
    paint_icon(painter, f.compose.adjusted(5, 5, -5, -5), "icons/square-pen.svg",
               p.text_secondary.color());

    const QRectF jump = f.jump;
    // Filled before the outline is drawn, so the hover colour does not cover the border.
    if (hovered.contains(QStringLiteral("jump-to")))
        rounded(painter, jump, kRowRadius, fill_hover(p));
    painter.setPen(QPen(p.border.color(), 1));
    // Without this the outline call would also fill the field with whatever brush the painter
    // holds and hide the hover colour.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(jump.adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius, kRowRadius);
    paint_icon(painter, centred(jump.left() + 8, jump, kIconPx, kIconPx), "icons/search.svg",
               p.text_muted.color());
    // Measured first because the prompt gets only the width left between the search icon and the
    // keycap.
    const QSizeF cap = command_bar::keycap_size(kJumpKeys);
    const QRectF cap_rect =
        centred(jump.right() - 4 - cap.width(), jump, cap.width(), cap.height());
    command_bar::paint_keycap(painter, cap_rect.topLeft(), p, kJumpKeys);
    const double tx = jump.left() + 8 + kIconPx + kGap;
    text(painter, QRectF(tx, jump.top(), cap_rect.left() - kGap - tx, jump.height()), fonts().jump,
         p.text_muted.color(), QStringLiteral("Jump to…"));
    painter.restore();
}

// Header, action and live rows have their own painters; the other kinds share paint_item. A
// current row is passed as not hovered, so it keeps its inverse fill. There is no default case,
// which lets a compiler warn when RowKind gains a value.
void paint_row(QPainter& painter, const QRectF& rect, const Row& row, const Palette& p,
               const QSet<QString>& hovered) {
    switch (row.kind) {
        case RowKind::Header:
            paint_header(painter, rect, row, p, hovered);
            return;
        case RowKind::Action:
            paint_action(painter, rect, row, p, hovered.contains(row.id));
            return;
        case RowKind::Live:
            // A Live row without its line paints nothing but still takes up its height in the
            // list.
            if (row.live)
                huddle::paint_live_line(painter, rect, *row.live, p, hovered.contains(row.id));
            return;
        case RowKind::Nav:
        case RowKind::Channel:
        case RowKind::Direct:
            paint_item(painter, rect, row, p,
                       hovered.contains(row.id) && row.tone != Tone::Current);
            return;
    }
}

void paint_update_card(QPainter& painter, const QRectF& rect,
                       const tamsel_core::account::AppRelease& r, const Palette& p, bool hovered) {
    painter.save();
    rounded(painter, rect, kRowRadius, hovered ? p.selection.color() : p.accent_soft.color());
    const QRectF inner = rect.adjusted(8, 6, -8, -6);
    paint_icon(painter, centred(inner.left(), inner, kIconPx, kIconPx),
               "icons/circle-arrow-down.svg", accent_text(p));
    const double x = inner.left() + kIconPx + kGap;
    const double w = inner.right() - x;
    const double half = inner.height() / 2;
    text(painter, QRectF(x, inner.top(), w, half), fonts().update_head, p.text.color(),
         QStringLiteral("A new Tamsel is ready"));
    // plain_line keeps line breaks and bidirectional controls in the version text from upsetting
    // this single line.
    const QString line = QStringLiteral("Get ") + plain_line(r.version) + QStringLiteral(" (") +
                         QString::number(r.build) + QStringLiteral(")");
    text(painter, QRectF(x, inner.top() + half, w, half), fonts().update_line, accent_text(p),
         line);
    painter.restore();
}

// Relies on f coming from frame with a model that has an own card; otherwise f.me has not been
// laid out.
void paint_me_card(QPainter& painter, const Frame& f, const MeCard& me, const Palette& p,
                   bool hovered) {
    painter.save();
    const QRectF card = f.me;
    if (hovered) rounded(painter, card, kRowRadius, fill_hover(p));
    const QRectF inner = card.adjusted(4, 6, -4, -6);
    // The rows hand avatar::look the do-not-disturb flag stored in the model, while look_now is
    // given no such flag.
    avatar::paint(painter, centred(inner.left(), inner, kMeAvatarPx, kMeAvatarPx).topLeft(),
                  avatar::look_now(p, &me.user, me.user.id, kMeAvatarPx));
    const double x = inner.left() + kMeAvatarPx + kGap;
    const double w = inner.right() - x;
    const double half = inner.height() / 2;
    text(painter, QRectF(x, inner.top(), w, half), fonts().me_name, p.text.color(),
         plain_line(me.user.name));
    // Not const, because the moon or emoji takes its space from the left. setLeft keeps the right
    // edge, so after the moon the text starts 12 + 4 = 16 px further in and is 16 px narrower.
    QRectF sub(x, inner.top() + half, w, half);
    switch (me.subtitle) {
        case Subtitle::Reconnecting:
        case Subtitle::SignedOut:
            text(painter, sub, fonts().me_line, p.danger.color(), me.text);
            break;
        case Subtitle::Paused:
            paint_icon(painter, centred(sub.left(), sub, kMarkPx, kMarkPx), "icons/moon.svg",
                       accent_text(p));
            sub.setLeft(sub.left() + kMarkPx + 4);
            text(painter, sub, fonts().me_line, p.text_muted.color(), me.text);
            break;
        case Subtitle::SetStatus:
            text(painter, sub, fonts().me_line, p.text_muted.color(), me.text);
            break;
        case Subtitle::Status:
            // A status may consist of text alone; the text then starts at the left edge with no
            // gap.
            if (me.emoji) {
                const QSizeF box = me.emoji->box();
                me.emoji->paint(painter,
                                centred(sub.left(), sub, box.width(), box.height()).topLeft());
                sub.setLeft(sub.left() + box.width() + 4);
            }
            text(painter, sub, fonts().me_line, p.text_muted.color(), me.text);
            break;
    }
    painter.restore();
}

// Takes a corner and a count instead of a Row, and brings its own box of kLeadingBox. The state is
// restored at the end so that font, pen and brush do not carry over into the rest of the row.
void group_leading(QPainter& painter, const QPointF& top_left, const Palette& p,
                   std::size_t count) {
    const QRectF box(top_left, QSizeF(kLeadingBox, kLeadingBox));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(p.border_strong.color(), 1));
    painter.setBrush(p.surface_muted.color());
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.setFont(fonts().group);
    painter.setPen(p.text_secondary.color());
    painter.drawText(box, Qt::AlignCenter, QString::number(count));
    painter.restore();
}

// Its size equals the square parts reserves for the mark, so the corner of that rect is all a
// caller has to pass.
void muted_mark(QPainter& painter, const QPointF& top_left, const Palette& p) {
    paint_icon(painter, QRectF(top_left, QSizeF(kMarkPx, kMarkPx)), "icons/bell-off.svg",
               p.text_muted.color());
}

}  // namespace tamsel::ui::sidebar

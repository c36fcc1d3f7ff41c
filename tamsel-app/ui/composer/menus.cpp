/*
 * Shows the suggestion menu by the composer box, with rows of people and groups or of emoji.
 * show_menu() takes the content and place() the position; the widget's size depends on the number
 * of rows, so place() has to follow when that number changes. Both rebuild the click targets, and
 * since row_rect() serves targets and painting alike, a click lands on the row that is seen. A
 * click reports only the row's index through the callback; the widget itself neither inserts text
 * nor changes the selection.
 */
#include "ui/composer/menus.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>

#include "app/theme.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/shadow.hpp"
#include "ui/sidebar/paint.hpp"

namespace tamsel::ui::composer {
namespace {

namespace model = tamsel_proto::model;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont menu_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

const std::array<Shadow, 1>& menu_shadow() {
    static const std::array<Shadow, 1> shadow = {
        {{QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.16f), QPointF(0, 12), 32, 0}}};
    return shadow;
}

// Rows start below the padding and the header. The panel's position must come from panel(), which
// shifts with the side of the box the menu is on.
QRectF row_rect(const QRect& panel, std::size_t i) {
    return QRectF(panel.left() + kMenuPadding,
                  panel.top() + kMenuPadding + kMenuHeader + static_cast<double>(i) * kMenuRow,
                  panel.width() - 2 * kMenuPadding, kMenuRow);
}

// The second text keeps its full width at the right edge and the main text is elided to what
// remains, so a long name can't push the handle or the group's size away.
void paint_mention_row(QPainter& p, const QRectF& r, const mentions::Mentionable& item,
                       const theme::Palette& pal) {
    double x = r.left() + 8;
    const double mid = r.center().y();
    QString main;
    QString second;
    if (const auto* user = std::get_if<model::User>(&item)) {
        const auto look = avatar::look_now(pal, user, user->id, 20);
        avatar::paint(p, QPointF(x, mid - 10), look);
        main = q(user->name);
        second = QStringLiteral("@") + q(user->handle);
    } else {
        const auto& group = std::get<model::UserGroup>(item);
        sidebar::group_leading(p, QPointF(x, mid - 10), pal, group.members.size());
        main = QStringLiteral("@") + q(group.handle);
        second = q(group_detail(group));
    }
    // Past the mark, which is 20 wide, and a gap of 8.
    x += 20 + 8;
    const QFont second_font = menu_font(12);
    const double second_w = QFontMetricsF(second_font).horizontalAdvance(second);
    const double right = r.right() - 8;
    // In a row from 0 to 300, x is 36 and right is 292; a second text 60 wide leaves 292 - 36 - 8
    // - 60 = 188, and it then starts at 36 + 188 + 8 = 232. If the second text alone is too wide,
    // the main one gets 0 and the row's clip cuts the rest.
    const double main_w = std::max(0.0, right - x - 8 - second_w);
    const QFont main_font = menu_font(13, 500);
    p.setFont(main_font);
    p.setPen(pal.text.color());
    p.drawText(QRectF(x, r.top(), main_w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(main_font).elidedText(main, Qt::ElideRight, main_w));
    p.setFont(second_font);
    p.setPen(pal.text_muted.color());
    p.drawText(QRectF(x + main_w + 8, r.top(), second_w + 1, r.height()),
               Qt::AlignLeft | Qt::AlignVCenter, second);
}

void paint_emoji_row(QPainter& p, const QRectF& r, const EmojiItem& item,
                     const theme::Palette& pal) {
    const double x = r.left() + 8;
    const QRectF mark(x, r.top(), 22, r.height());
    if (item.entry) {
        QFont f = menu_font(17);
        // The emoji fonts come first so that they supply the glyph; the sans font is the fallback.
        f.setFamilies(markup::emoji_families() + QStringList{markup::sans_family()});
        p.setFont(f);
        p.setPen(pal.text.color());
        p.drawText(mark, Qt::AlignCenter, q(std::string(item.entry->glyph)));
    } else if (const auto picture = emoji::custom_picture(item.custom)) {
        const QRectF box(x + 1, r.center().y() - 10, 20, 20);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(box, picture->image);
    }
    const QFont label_font = menu_font(13);
    // x + 30 is where the label starts, the 22 of the mark plus a gap of 8.
    const double label_w = std::max(0.0, r.right() - 8 - (x + 30));
    p.setFont(label_font);
    p.setPen(pal.text.color());
    p.drawText(QRectF(x + 22 + 8, r.top(), label_w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(label_font).elidedText(q(emoji_label(item)), Qt::ElideRight, label_w));
}

}  // namespace

// Only a count of exactly 1 is singular; an empty group reads "0 people".
std::string group_detail(const model::UserGroup& group) {
    const std::size_t n = group.members.size();
    if (n == 1) return group.name + " \u00b7 1 person";
    return group.name + " \u00b7 " + std::to_string(n) + " people";
}

// Uses the first shortcode, or the entry's name if it has none. A custom emoji "wave" becomes
// ":wave:".
std::string emoji_label(const EmojiItem& item) {
    if (!item.entry) return ":" + item.custom + ":";
    const auto& codes = item.entry->shortcodes;
    return std::string(":").append(codes.empty() ? item.entry->name : codes.front()).append(":");
}

// The menu takes no focus, so typing goes on in the text while it is open. The translucent
// background lets the margin around the panel show only the shadow.
MenuWidget::MenuWidget(QWidget* window, std::function<void(std::size_t)> clicked)
    : QWidget(window), clicked_(std::move(clicked)) {
    setObjectName(QStringLiteral("composer-menu"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
}

std::size_t MenuWidget::rows() const {
    return std::visit([](const auto& m) { return m.items.size(); }, menu_);
}

// Takes the row count as an argument so that place() and panel() share one formula and the panel
// fits the widget.
int MenuWidget::panel_height(std::size_t rows) {
    return 2 * kMenuPadding + kMenuHeader + static_cast<int>(rows) * kMenuRow;
}

void MenuWidget::show_menu(std::variant<MentionMenu, EmojiMenu> menu) {
    menu_ = std::move(menu);
    collect_targets();
    update();
}

QRect MenuWidget::panel() const {
    // Below the box the widget starts at the box's bottom edge, so that it covers none of it.
    return QRect(kShadowSide, below_ ? kMenuGap : kShadowTop, kMenuWidth, panel_height(rows()));
}

void MenuWidget::place(const QRect& box, const QRect& bounds) {
    const int h = panel_height(rows());
    // The panel's left edge 8 in from the box's, its bottom 6 above the box's top.
    const int above = box.top() - kMenuGap - h;
    // The first pixel row below the box, plus the gap; QRect::bottom() is still inside the box.
    const int below = box.bottom() + 1 + kMenuGap;
    const int room_above = box.top() - kMenuGap - bounds.top();
    const int room_below = bounds.bottom() + 1 - below;
    // Above is preferred. With a gap of 6, a box from 100 to 139, bounds from 0 to 599 and a menu
    // 200 high, above is -106 and there is 94 of room above against 454 below, so it goes below.
    // When neither side fits, the roomier one wins, and a tie stays above.
    below_ = above < bounds.top() && room_below > room_above;
    // Pulled left to fit the right edge, then held at the left one. The left edge wins when the
    // bounds are narrower than the menu.
    const int left =
        std::max(bounds.left(), std::min(box.left() + kMenuInset, bounds.right() + 1 - kMenuWidth));
    // The widget is larger than the panel to make room for the shadow. On the side facing the box
    // it ends exactly at the box's edge, so it takes no clicks meant for the box.
    if (below_)
        setGeometry(left - kShadowSide, below - kMenuGap, kMenuWidth + 2 * kShadowSide,
                    h + kMenuGap + kShadowTop);
    else
        setGeometry(left - kShadowSide, above - kShadowTop, kMenuWidth + 2 * kShadowSide,
                    h + kShadowTop + kMenuGap);
    // below_ may have changed, and with it the panel's top, so the rects from show_menu() no
    // longer hold.
    collect_targets();
}

void MenuWidget::collect_targets() {
    targets_.clear();
    const QRect p = panel();
    const bool mention = std::holds_alternative<MentionMenu>(menu_);
    for (std::size_t i = 0; i < rows(); ++i) {
        hit::Target t;
        if (mention) {
            const auto& item = std::get<MentionMenu>(menu_).items[i];
            if (const auto* user = std::get_if<model::User>(&item))
                t.id = QStringLiteral("mention-") + q(user->id.to_string());
            else
                t.id = QStringLiteral("mention-g-") +
                       q(std::get<model::UserGroup>(item).id.to_string());
        } else {
            t.id = QStringLiteral("emoji-suggestion");
            // Emoji rows share one id, and part tells them apart; mention rows have an id of their
            // own made from the user's or group's id.
            t.part = static_cast<int>(i);
        }
        t.rect = row_rect(p, i);
        // Holds the index, not the item, so it fits only the menu the targets were built from;
        // show_menu() therefore rebuilds them at once.
        t.activate = [this, i] {
            if (clicked_) clicked_(i);
        };
        targets_.add(std::move(t));
    }
}

void MenuWidget::paintEvent(QPaintEvent*) {
    const auto& pal = theme::Appearance::global().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel_rect = panel();
    // Painted first, so that the panel covers the shadow's inner part.
    paint_shadow(p, panel_rect, 10, menu_shadow());
    QPainterPath path;
    path.addRoundedRect(QRectF(panel_rect).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, pal.surface.color());
    p.setPen(QPen(pal.border.color(), 1));
    p.drawPath(path);
    const bool mention = std::holds_alternative<MentionMenu>(menu_);
    p.setFont(menu_font(11, 600));
    p.setPen(pal.text_muted.color());
    p.drawText(QRectF(panel_rect.left() + kMenuPadding + 8, panel_rect.top() + kMenuPadding + 6,
                      kMenuWidth - 2 * kMenuPadding - 16, kMenuHeader - 10),
               Qt::AlignLeft | Qt::AlignVCenter,
               mention ? QStringLiteral("People and groups") : QStringLiteral("Emoji"));
    const std::size_t selected = std::visit([](const auto& m) { return m.selected; }, menu_);
    for (std::size_t i = 0; i < rows(); ++i) {
        const QRectF r = row_rect(panel_rect, i);
        // A selected index past the last row simply highlights nothing.
        if (i == selected) {
            QPainterPath row;
            row.addRoundedRect(r, 6, 6);
            p.fillPath(row, pal.selection.color());
        }
        // The clip keeps long content inside its row, and restore() also undoes the font, pen and
        // render hints a row has set.
        p.save();
        p.setClipRect(r);
        if (mention)
            paint_mention_row(p, r, std::get<MentionMenu>(menu_).items[i], pal);
        else
            paint_emoji_row(p, r, std::get<EmojiMenu>(menu_).items[i], pal);
        p.restore();
    }
}

void MenuWidget::mousePressEvent(QMouseEvent* event) {
    // Uses the targets as they stand, since show_menu() and place() keep them current. Accepting
    // the event keeps it from reaching the parent widget under the menu.
    clicks_.press(targets_, event->position());
    event->accept();
}

void MenuWidget::mouseReleaseEvent(QMouseEvent* event) {
    clicks_.release(targets_, event->position());
    event->accept();
}

}  // namespace tamsel::ui::composer

/*
 * Draws the reminder popover and turns a click on a choice into a call on the home list, which
 * owns the reminder state. The constructor takes the list's last error once and measures it, and
 * the card's geometry follows from that. The click targets and the painted rows are two separate
 * walks over the same presets with the same vertical steps, so a change to one layout must be made
 * in the other. The menu keeps references to the list and the palette, so both must outlive it.
 */
#include "ui/home/menu.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "ui/command_bar/keycap.hpp"
#include "ui/home/home_list.hpp"
#include "ui/home/paint.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/remind/remind.hpp"

namespace tamsel::ui::home {
namespace {

constexpr double kPad = 4;
constexpr double kHeader = 22;
constexpr double kEntry = 30;
// The card's height counts this many rows, while the rows themselves come from remind::presets. If
// the two numbers differ, rows run into the error text or leave a gap above it.
constexpr int kEntries = 6;
constexpr int kErrorLines = 3;
constexpr double kErrorPad = 8;

QFont error_font() {
    return font_px(12, 400);
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QString menu_title(HomeTab tab) {
    return tab == kLater ? QStringLiteral("Remind me")
                         : QStringLiteral("Save for later and remind me");
}

QString choice_hint(const remind::Choice& choice, const clock::Local& local) {
    // Only labels that start with "In " get a hint. "Today X" from describe() becomes "X", and
    // "Tomorrow X" becomes "tomorrow X", since the hint is read after the label.
    if (!choice.time || choice.label.rfind("In ", 0) != 0) return {};
    QString text = qtext(remind::describe(*choice.time, local));
    text.remove(QStringLiteral("Today "));
    text.replace(QStringLiteral("Tomorrow "), QStringLiteral("tomorrow "));
    return text;
}

RemindMenu::RemindMenu(HomeList& list, std::string key, const theme::Palette& palette)
    : list_(list), key_(std::move(key)), palette_(palette) {
    setObjectName(QStringLiteral("later-menu"));
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The error is read only here, so showing a newer one takes a new menu.
    if (const auto& error = list_.remind_error()) {
        // The text is cut to the width of three full lines. The 24 pixels taken from the card's
        // width are kPad and another 8 on both sides, the same inset error_box() uses.
        error_ = markup::isolated(markup::cut_within(markup::clean_line(*error),
                                                     kErrorLines * (kMenuWidth - 2 * kPad - 16)));
        const QFontMetricsF metrics(error_font());
        const QRectF bound = metrics.boundingRect(QRectF(0, 0, kMenuWidth - 2 * kPad - 16, 1e6),
                                                  Qt::AlignLeft | Qt::TextWordWrap, error_);
        // Wrapping at words wastes some width, so even the cut text can need a fourth line. The
        // height is therefore capped at three lines and painting clips to it.
        error_height_ =
            std::min(std::ceil(bound.height()), std::ceil(kErrorLines * metrics.lineSpacing()));
    }
    // Must come after the error is measured: the targets are placed from card(), whose height
    // includes it.
    register_targets();
}

QRectF RemindMenu::card() const {
    // Without an error the card is 2 * 4 + 22 + 6 * 30 = 210 high; an error adds its height and 16
    // of padding.
    const double error = error_.isEmpty() ? 0 : error_height_ + 2 * kErrorPad;
    return {double(kSide), double(kTop), double(kMenuWidth),
            2 * kPad + kHeader + kEntries * kEntry + error};
}

QRectF RemindMenu::error_box() const {
    const QRectF c = card();
    const double top = c.top() + kPad + kHeader + kEntries * kEntry + kErrorPad;
    return {c.left() + kPad + 8, top, c.width() - 2 * kPad - 16, error_height_};
}

QSize RemindMenu::sizeHint() const {
    const QRectF c = card();
    return {static_cast<int>(c.width()) + 2 * kSide,
            static_cast<int>(std::ceil(c.height())) + kTop + kBottom};
}

void RemindMenu::register_targets() {
    hits_.clear();
    const QRectF c = card();
    // The card has a target with an empty action, so a press on the header or the padding does
    // nothing.
    hits_.add({QStringLiteral("later-menu-") + qtext(key_), 0, c, Qt::ArrowCursor, {}, [] {}});
    const auto choices = remind::presets(list_.local());
    double y = c.top() + kPad + kHeader;
    for (const auto& choice : choices) {
        const QRectF entry(c.left() + kPad, y, c.width() - 2 * kPad, kEntry);
        // Copied for the callback, which outlives the local vector of choices.
        const auto time = choice.time;
        hits_.add({QStringLiteral("later-") + qtext(choice.label),
                   0,
                   entry,
                   Qt::PointingHandCursor,
                   {},
                   [this, time] {
                       // The menu goes with the choice; keep what the call needs.
                       HomeList& list = list_;
                       const std::string key = key_;
                       list.later_at(key, time);
                   }});
        y += kEntry;
    }
}

void RemindMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colours c = colours(palette_);
    const QRectF box = card();
    paint_shadow(painter, box, 10, raised_shadows());
    painter.setPen(QPen(c.border, 1));
    painter.setBrush(c.surface);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const QFont header = font_px(11, 600);
    painter.setFont(header);
    painter.setPen(c.text_muted);
    const QString title = menu_title(list_.tab());
    painter.drawText(
        QRectF(box.left() + kPad + 8, box.top() + kPad, box.width() - 2 * kPad - 16, kHeader),
        Qt::AlignVCenter | Qt::AlignLeft, title);

    if (!error_.isEmpty()) {
        painter.setFont(error_font());
        painter.setPen(c.danger);
        painter.save();
        painter.setClipRect(error_box());
        painter.drawText(error_box(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, error_);
        painter.restore();
    }
    // A chosen reminder is under way: the choices wait for its answer.
    if (list_.reminding()) painter.setOpacity(0.5);
    // Same order and row height as in register_targets(), or a click would pick a different row
    // from the one drawn under it.
    const auto choices = remind::presets(list_.local());
    const QFont label = font_px(13, 400);
    const QFont small = font_px(11, 400);
    double y = box.top() + kPad + kHeader;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto& choice = choices[i];
        const QRectF entry(box.left() + kPad, y, box.width() - 2 * kPad, kEntry);
        // The id must be built exactly as in register_targets(), since hovering is matched by this
        // string.
        if (hovered_ == QStringLiteral("later-") + qtext(choice.label)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(c.selected);
            painter.drawRoundedRect(entry, 6, 6);
        }
        // Rows 0 to 5 show the digits 1 to 6; the cap keeps a further row from showing a digit
        // above 6.
        const QString cap = QString::number(std::min<std::size_t>(i, 5) + 1);
        const QSizeF cap_size = command_bar::keycap_size(cap);
        // The left edge of what is already drawn on the right. The hint moves it further left, and
        // the label ends 8 pixels before it.
        double right = entry.right() - 8 - cap_size.width();
        command_bar::paint_keycap(
            painter, QPointF(right, entry.center().y() - cap_size.height() / 2), palette_, cap);
        if (const QString text = choice_hint(choice, list_.local()); !text.isEmpty()) {
            const double w = std::ceil(QFontMetricsF(small).horizontalAdvance(text));
            right -= 8 + w;
            painter.setFont(small);
            painter.setPen(c.text_muted);
            painter.drawText(QRectF(right, entry.top(), w, entry.height()),
                             Qt::AlignVCenter | Qt::AlignLeft, text);
        }
        painter.setFont(label);
        painter.setPen(c.text);
        painter.drawText(
            QRectF(entry.left() + 8, entry.top(), right - entry.left() - 16, entry.height()),
            Qt::AlignVCenter | Qt::AlignLeft, qtext(choice.label));
        y += kEntry;
    }
}

void RemindMenu::mousePressEvent(QMouseEvent* event) {
    if (!card().contains(event->position())) {
        list_.close_menu();
        return;
    }
    // The presets depend on the list's clock, so they are worked out again at the press and not
    // left as they were when the menu opened.
    register_targets();
    clicks_.press(hits_, event->position());
}

void RemindMenu::mouseReleaseEvent(QMouseEvent* event) {
    // Uses the targets the press registered. Keep this call last, because a choice can take the
    // menu away.
    clicks_.release(hits_, event->position());
}

void RemindMenu::mouseMoveEvent(QMouseEvent* event) {
    const hit::Target* target = hits_.at(event->position(), true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    const QString id = target ? target->id : QString();
    // Moves within one target end here, without a repaint.
    if (id == hovered_) return;
    hovered_ = id;
    update();
}

void RemindMenu::leaveEvent(QEvent*) {
    // Without this the last row would stay highlighted after the pointer has left.
    hovered_.clear();
    update();
}

}  // namespace tamsel::ui::home

/*
 * Paints a compact text button and reports activation through one clicked signal. Sizing, painting
 * and the accessible name all derive from the stored palette, label and kind, so a setter changes
 * the member first and then asks Qt for the layout or repaint it affects. A left press arms the
 * button and the matching release decides whether it was a click; the callback given to
 * focus::make_control emits the same signal.
 */
#include "ui/small_button.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/focus/focus.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui {

SmallButton::SmallButton(const theme::Palette& palette, const QString& id, const QString& label,
                         SmallButtonKind kind, QWidget* parent)
    : QWidget(parent), palette_(palette), label_(label), kind_(kind) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, false);
    focus::make_control(*this, hit::Role::Button, [this] { Q_EMIT clicked(); });
    setAccessibleName(label);
}

SmallButton::Colours SmallButton::colours(const theme::Palette& p, SmallButtonKind kind) {
    switch (kind) {
        case SmallButtonKind::Strong:
            return {p.strong.color(), std::nullopt, p.on_strong.color()};
        case SmallButtonKind::Danger:
            return {p.danger.color(), std::nullopt, p.on_danger.color()};
        case SmallButtonKind::Plain:
            break;
    }
    return {p.bg.color(), p.border_strong.color(), p.text.color()};
}

void SmallButton::set_label(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setAccessibleName(label);
    // The size hint depends on the label and the size policy is Fixed, so without this the layout
    // would keep the old width for a longer text.
    updateGeometry();
    update();
}

void SmallButton::set_palette(const theme::Palette& palette) {
    palette_ = palette;
    update();
}

QFont SmallButton::label_font() const {
    return theme::pixel_font(markup::sans_family(), kLabelPx, kLabelWeight);
}

QSize SmallButton::sizeHint() const {
    const QFontMetricsF metrics(label_font(), this);
    // Rounded up so a fractional width keeps its last pixel: 40.2 becomes 41, and with 12 px on
    // both sides the hint is 65 wide.
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(label_)));
    return {text + 2 * kPadding, kHeight};
}

void SmallButton::paintEvent(QPaintEvent*) {
    const Colours c = colours(palette_, kind_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect());
    if (c.border) {
        // A 1 px line drawn on the pixel grid: inset by half a pixel.
        box.adjust(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(*c.border, 1));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(c.background);
    painter.drawRoundedRect(box, theme::kRadius, theme::kRadius);
    painter.setPen(c.label);
    painter.setFont(label_font());
    painter.drawText(QRectF(rect()).adjusted(kPadding, 0, -kPadding, 0), Qt::AlignCenter, label_);
    // Inside the button: its neighbours sit close around it.
    const double in = focus::kRingGap + focus::kRingWidth;
    if (hasFocus())
        focus::paint_ring(painter, QRectF(rect()).adjusted(in, in, -in, -in), theme::kRadius - in);
}

void SmallButton::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held sets this to false, so the left release
    // that follows is no click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void SmallButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // Reset before the signal goes out, so a handler that runs its own event loop finds the press
    // already over.
    pressed_ = false;
    event->accept();
    if (click) Q_EMIT clicked();
}

SmallButton* small_button(const theme::Palette& palette, const QString& id, const QString& label,
                          SmallButtonKind kind, QWidget* parent) {
    return new SmallButton(palette, id, label, kind, parent);
}

}  // namespace tamsel::ui

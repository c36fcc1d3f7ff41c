/*
 * Paints and drives two custom controls, a full-width button with a loading state and a text link.
 * Each takes activation from the mouse handlers and from the callback given to
 * focus::make_control(), and both ways end in the clicked() signal. A mouse click needs a left
 * press and a release inside the widget, with pressed_ carrying the state between them. Losing the
 * enabled state, or a change of loading on the button, drops a press in progress.
 */
#include "ui/onboarding/controls.hpp"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "app/theme.hpp"
#include "ui/focus/focus.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::onboarding {
namespace {

constexpr double kRadius = 8;
constexpr double kLabelPx = 13.5;
constexpr int kSpinnerPx = 14;
constexpr int kSpinStepMs = 40;
// Space the focus ring needs on each side; TextLink adds it to its size, and ring_box() insets by
// it.
constexpr int kRingRoom = static_cast<int>(focus::kRingGap + focus::kRingWidth);

QFont link_font() {
    return theme::pixel_font(markup::sans_family(), 13, 500);
}

// The ring goes just inside the widget, whose layout leaves no room around it.
QRectF ring_box(const QWidget& widget) {
    const double in = kRingRoom;
    return QRectF(widget.rect()).adjusted(in, in, -in, -in);
}

// Checks the position because Qt keeps sending mouse events to the pressed widget even after the
// pointer has left it.
bool released_inside(const QWidget& widget, const QMouseEvent& event) {
    return event.button() == Qt::LeftButton && widget.rect().contains(event.position().toPoint());
}

}  // namespace

WideButton::WideButton(const QString& id, Style style, QWidget* parent)
    : QWidget(parent), style_(style) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // This callback does not pass through the mouse handlers, so it has to test for the disabled
    // and loading states itself.
    focus::make_control(*this, hit::Role::Button, [this] {
        if (isEnabled() && !loading_) Q_EMIT clicked();
    });
    spin_.setInterval(kSpinStepMs);
    connect(&spin_, &QTimer::timeout, this, [this] {
        // 24 steps of 15 degrees make a full circle, and at 40 ms a step one turn takes 960 ms.
        turn_ = (turn_ + 1) % 24;
        update();
    });
}

void WideButton::set_label(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setAccessibleName(label);
    update();
}

// Loading does not disable the widget; the click paths and the hover colour test loading_
// themselves. The equality check keeps a repeated call from restarting the timer or dropping a
// press.
void WideButton::set_loading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    pressed_ = false;
    if (loading) {
        spin_.start();
    } else {
        spin_.stop();
    }
    update();
}

void WideButton::paintEvent(QPaintEvent*) {
    const auto& p = theme::tokens().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool live = isEnabled() && !loading_;
    const bool hovered = live && underMouse();
    QColor fill, label;
    if (style_ == Style::Primary) {
        fill = (hovered ? p.strong_hover : p.strong).color();
        label = p.on_strong.color();
        painter.setPen(Qt::NoPen);
    } else {
        fill = (hovered ? p.hover : p.surface).color();
        label = p.text.color();
        painter.setPen(QPen(p.border_strong.color(), 1));
    }
    // A disabled button fades; a loading one keeps its colours, as its request runs.
    if (!isEnabled() && !loading_) painter.setOpacity(0.5);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    const QFont font = theme::pixel_font(markup::sans_family(), kLabelPx, 600);
    painter.setFont(font);
    const QFontMetricsF metrics(font, this);
    const double text = metrics.horizontalAdvance(label_);
    // Spinner and label are centred as one group. At width 300 with a label 78 wide, the idle
    // label starts at 111; while loading the gap is 22, so the ring starts at 100 and the label at
    // 122.
    const double gap = loading_ ? kSpinnerPx + 8 : 0;
    const double left = (width() - text - gap) / 2;
    if (loading_) {
        const QRectF ring(left, (height() - kSpinnerPx) / 2.0, kSpinnerPx, kSpinnerPx);
        QColor track = label;
        track.setAlphaF(0.3);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(track, 2));
        // One pixel inwards keeps the 2 px stroke within the 14 px box.
        painter.drawEllipse(ring.adjusted(1, 1, -1, -1));
        painter.setPen(QPen(label, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // the minus sign makes the quarter arc turn clockwise. At turn_ = 6 it starts at −90
        // degrees, the bottom.
        painter.drawArc(ring.adjusted(1, 1, -1, -1), -turn_ * 15 * 16, 90 * 16);
    }
    painter.setPen(label);
    // The extra pixel is slack for rounding in the measured text width.
    painter.drawText(QRectF(left + gap, 0, text + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
    painter.setOpacity(1);
    if (hasFocus()) focus::paint_ring(painter, ring_box(*this), kRadius);
}

void WideButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton && !loading_;
    event->accept();
}

void WideButton::mouseReleaseEvent(QMouseEvent* event) {
    // The press is read and cleared before the signal goes out, and no member is touched after it,
    // so a slot may call set_loading() at once.
    const bool click = pressed_ && released_inside(*this, *event);
    pressed_ = false;
    event->accept();
    if (click && isEnabled() && !loading_) Q_EMIT clicked();
}

// A press begun before the change must not become a click after it, even if the button is enabled
// again before the release.
void WideButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        pressed_ = false;
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::changeEvent(event);
}

TextLink::TextLink(const QString& id, const QString& label, QWidget* parent)
    : QWidget(parent), label_(label) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    focus::make_control(*this, hit::Role::Link, [this] { Q_EMIT clicked(); });
    setAccessibleName(label);
}

// The size policy is fixed, so layouts use exactly this size. Rounding up keeps a fractional text
// width from being cut: 61.2 becomes 62 before the ring's room is added.
QSize TextLink::sizeHint() const {
    // Room around the text for the focus ring.
    const int ring = 2 * kRingRoom;
    const QFontMetricsF metrics(link_font(), this);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(label_))) + ring,
            static_cast<int>(std::ceil(metrics.height())) + ring};
}

void TextLink::paintEvent(QPaintEvent*) {
    const auto& p = theme::tokens().palette();
    QPainter painter(this);
    painter.setFont(link_font());
    QColor colour = p.link.color();
    // Disabled is tested first, so a disabled link under the pointer does not light up.
    if (!isEnabled()) {
        colour = p.text_muted.color();
    } else if (underMouse()) {
        colour = p.accent_hover.color();
    }
    painter.setPen(colour);
    // The side inset is the room sizeHint() added, so the text keeps its full measured width.
    painter.drawText(rect().adjusted(kRingRoom, 0, -kRingRoom, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
    if (hasFocus()) focus::paint_ring(painter, ring_box(*this), 3);
}

void TextLink::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

// Clears pressed_ whether or not the release counts, so a release outside ends the attempt.
void TextLink::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && released_inside(*this, *event);
    pressed_ = false;
    event->accept();
    if (click && isEnabled()) Q_EMIT clicked();
}

void TextLink::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        pressed_ = false;
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace tamsel::ui::onboarding

/*
 * Keeps one message body laid out, painted and fed with pointer input inside a widget. Size
 * queries, resizes and paints all go through the body's layout, so whichever ran last decides the
 * width it is laid out for. The body is drawn at the widget's origin, which lets event positions
 * serve as body coordinates unchanged.
 */
#include "ui/markup/message_text.hpp"

#include <cmath>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tamsel::ui::markup {

MessageText::MessageText(const Context& ctx, std::string text, QWidget* parent)
    : QWidget(parent), body_(markup::body(ctx, text)) {
    setObjectName(ctx.id);
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int MessageText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(body_->layout(width)));
}

QSize MessageText::sizeHint() const {
    // The body's width is negative until its first layout; 480 stands in until then.
    const int width = body_->width() > 0 ? static_cast<int>(body_->width()) : 480;
    return {width, heightForWidth(width)};
}

void MessageText::paintEvent(QPaintEvent*) {
    // A size query may have left the body laid out for another width, so the widget's own is put
    // back first.
    body_->layout(width());
    QPainter painter(this);
    body_->paint(painter, QPointF(0, 0));
    // Painting laid out text that was estimated: the height follows.
    if (body_->stale()) {
        body_->take_moved();
        // Queued so that the geometry changes after this paint has returned; with the widget as
        // context, the call is dropped if the widget is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                updateGeometry();
                update();
            },
            Qt::QueuedConnection);
    }
}

void MessageText::resizeEvent(QResizeEvent*) {
    body_->layout(width());
}

void MessageText::pointer_at(QPointF point) {
    if (body_->hover(point)) update();
    setCursor(body_->cursor(point));
}

void MessageText::mouseMoveEvent(QMouseEvent* event) {
    pointer_at(event->position());
}

void MessageText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pointer_at(event->position());
    body_->press(event->position());
}

void MessageText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    body_->release(event->position());
}

void MessageText::leaveEvent(QEvent*) {
    if (body_->hover(std::nullopt)) update();
    unsetCursor();
}

bool MessageText::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        hit::show_text(help->globalPos(), body_->tooltip(help->pos()), this);
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tamsel::ui::markup

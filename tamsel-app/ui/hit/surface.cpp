/*
 * Answers a widget's pointer events from a registry of targets, asking for the registry again each
 * time it is needed. Moves go to hover_at, which sets the cursor and tracks the hovered id, while
 * left presses and releases go through clicks_, which runs the target's action. The mouse events
 * handled here go no further.
 */
#include "ui/hit/surface.hpp"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QWidget>

namespace tamsel::ui::hit {

Surface::Surface(QWidget& widget, std::function<const Registry&()> targets, Options options)
    : widget_(widget), targets_(std::move(targets)), options_(std::move(options)) {
    widget.installEventFilter(this);
}

// With `hovered` set, the callback hears every move, even within one target, and hovered_ stays
// empty. Without it, the widget repaints only when the id changes.
void Surface::hover_at(QPointF point) {
    const auto* target = targets_().at(point, options_.clickable_only);
    widget_.setCursor(target ? target->cursor : Qt::ArrowCursor);
    const QString id = target ? target->id : QString();
    if (options_.hovered) return options_.hovered(id);
    if (id != hovered_) {
        hovered_ = id;
        widget_.update();
    }
}

bool Surface::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &widget_) return false;
    switch (event->type()) {
        case QEvent::MouseMove:
            hover_at(static_cast<QMouseEvent*>(event)->position());
            return true;
        case QEvent::MouseButtonPress:
        // Qt sends this in place of the second press of a double click, so without it the second
        // release would find no press and activate nothing.
        case QEvent::MouseButtonDblClick: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) {
                clicks_.press(targets_(), press->position());
            } else if (press->button() == Qt::RightButton && options_.right_press) {
                if (const auto* target = targets_().at(press->position(), true))
                    options_.right_press(*target);
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() == Qt::LeftButton)
                clicks_.release(targets_(), release->position());
            return true;
        }
        case QEvent::Leave:
            if (options_.cancel_on_leave) clicks_.cancel();
            if (options_.hovered) {
                options_.hovered(QString());
            } else if (!hovered_.isEmpty()) {
                hovered_.clear();
                widget_.update();
            }
            // Not consumed: the widget still learns that the pointer left.
            return false;
        case QEvent::ToolTip:
            show_tooltip(targets_(), *static_cast<QHelpEvent*>(event), &widget_,
                         options_.clickable_only);
            return true;
        default:
            return false;
    }
}

}  // namespace tamsel::ui::hit

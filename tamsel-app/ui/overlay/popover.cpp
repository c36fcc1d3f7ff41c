/*
 * Shows one floating widget at a time in a window, next to an anchor, and closes it on an outside
 * press, Esc, or a change to the window or anchor. show_popover closes the previous popover,
 * places the content and leaves a Watcher among the window's children. No other record is kept:
 * closing and querying find that Watcher by searching the children. Each way of closing ends in
 * finish(), whose done_ flag keeps the callback to a single run.
 */
#include "ui/overlay/popover.hpp"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace tamsel::ui::overlay {
namespace {

// Watches the window while its popover is open; a child of the window, so that it goes with
// it. The popover's content is a child of the window too, raised above everything else.
class Watcher : public QObject {
  public:
    Watcher(QWidget* window, QWidget* anchor, QWidget* content, std::function<void()> closed)
        : QObject(window),
          window_(window),
          anchor_(anchor),
          content_(content),
          closed_(std::move(closed)) {
        setObjectName(QStringLiteral("popover-watcher"));
        // The application-wide filter sees presses and keys before any widget does. The window's
        // own events pass through here twice, which done_ makes harmless after a close.
        qApp->installEventFilter(this);
        window->installEventFilter(this);
    }
    // Also reached when the window is destroyed with the popover open, so `closed` runs then too.
    ~Watcher() override {
        qApp->removeEventFilter(this);
        finish();
    }

    QWidget* content() const { return done_ ? nullptr : content_.data(); }
    bool done() const { return done_; }

    // Deletes the content and runs `closed` once.
    void finish() {
        if (done_) return;
        // Set before anything else: hiding the content and running `closed` can both lead back
        // here or into watcher_of().
        done_ = true;
        // Deletion is deferred because a handler of the content itself may be what closes the
        // popover.
        if (content_) content_->deleteLater();
        if (content_) content_->hide();
        if (auto closed = std::move(closed_)) closed();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A finished watcher can linger until the event loop deletes it, and must no longer
        // swallow Esc.
        if (done_) return false;
        // The view the popover belongs to went out of sight (another conversation took its
        // place): what is picked there would land where nobody sees it.
        if (watched == anchor_ && anchor_ != window_ && event->type() == QEvent::Hide) {
            close_later();
            return false;
        }
        if (watched == window_) {
            if (event->type() == QEvent::Hide || event->type() == QEvent::Close ||
                event->type() == QEvent::Resize)
                close_later();
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        // Menus and drop-down lists opened from the content are windows of their own, so a press
        // in them does not close the popover.
        if (!widget || widget->window() != window_) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: {
                if (!content_ || (widget != content_ && !content_->isAncestorOf(widget))) {
                    close_later();
                }
                return false;
            }
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    close_later();
                    return true;
                }
                return false;
            case QEvent::ShortcutOverride:
                // Esc belongs to the popover while it is open.
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    // Accepting makes Qt deliver Esc as an ordinary KeyPress instead of firing a
                    // shortcut; the case above then closes the popover.
                    event->accept();
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

  private:
    // The press goes on to what it landed on; the popover is gone by the time it arrives.
    void close_later() {
        // Content and callback are dealt with at once; only the watcher waits, since its own
        // eventFilter() is still running.
        finish();
        deleteLater();
    }

    QPointer<QWidget> window_;
    QPointer<QWidget> anchor_;
    QPointer<QWidget> content_;
    std::function<void()> closed_;
    bool done_ = false;
};

Watcher* watcher_of(QWidget* widget) {
    if (!widget) return nullptr;
    QWidget* window = widget->window();
    for (QObject* child : window->children()) {
        auto* watcher = dynamic_cast<Watcher*>(child);
        if (watcher && !watcher->done()) return watcher;
    }
    return nullptr;
}

Side opposite(Side side) {
    switch (side) {
        case Side::Below:
            return Side::Above;
        case Side::Above:
            return Side::Below;
        case Side::Right:
            return Side::Left;
        case Side::Left:
            return Side::Right;
    }
    return side;
}

// QRect's bottom() and right() are the last pixel inside, hence the + 1: an anchor with top 100
// and height 20 has bottom() 119, so Below starts at 120 plus the gap.
QRect beside(QRect anchor, QSize size, Side side) {
    switch (side) {
        case Side::Below:
            return {QPoint(anchor.left(), anchor.bottom() + 1 + kPopoverGap), size};
        case Side::Above:
            return {QPoint(anchor.left(), anchor.top() - kPopoverGap - size.height()), size};
        case Side::Right:
            return {QPoint(anchor.right() + 1 + kPopoverGap, anchor.top()), size};
        case Side::Left:
            return {QPoint(anchor.left() - kPopoverGap - size.width(), anchor.top()), size};
    }
    return {anchor.topLeft(), size};
}

}  // namespace

QRect place_popover(QRect anchor, QSize size, Side side, QRect bounds) {
    const QRect inner =
        bounds.adjusted(kPopoverMargin, kPopoverMargin, -kPopoverMargin, -kPopoverMargin);
    QRect rect = beside(anchor, size, side);
    if (!inner.contains(rect)) {
        const QRect other = beside(anchor, size, opposite(side));
        const bool vertical = side == Side::Below || side == Side::Above;
        const bool fits_other =
            vertical ? other.top() >= inner.top() && other.bottom() <= inner.bottom()
                     : other.left() >= inner.left() && other.right() <= inner.right();
        const bool fits = vertical ? rect.top() >= inner.top() && rect.bottom() <= inner.bottom()
                                   : rect.left() >= inner.left() && rect.right() <= inner.right();
        // Flips only when the requested side lacks room and the opposite has it. Overflow along
        // the other axis is left to the slide below; if neither side fits, the slide may cover the
        // anchor.
        if (!fits && fits_other) rect = other;
    }
    // Slide it inside the window; a popover larger than the window keeps its top left corner.
    const int x = std::max(inner.left(), std::min(rect.left(), inner.right() + 1 - rect.width()));
    // For example, with inner spanning 10 to 309, a 120 px popover at 250 moves to 190; a 400 px
    // one would get -90 and is held at 10.
    const int y = std::max(inner.top(), std::min(rect.top(), inner.bottom() + 1 - rect.height()));
    rect.moveTo(x, y);
    return rect;
}

QWidget* show_popover(QWidget* anchor_widget, QRect anchor, Side side, QWidget* content,
                      std::function<void()> closed) {
    QWidget* window = anchor_widget->window();
    // Runs the earlier popover's `closed` before the new one appears. It also schedules the old
    // content for deletion, so `content` has to be a different widget.
    close_popover(window);
    // The window owns the content from here on. setParent() also hides it, so show() has to
    // follow.
    content->setParent(window);
    content->setObjectName(content->objectName().isEmpty() ? QStringLiteral("popover")
                                                           : content->objectName());
    const QRect in_window(anchor_widget->mapTo(window, anchor.topLeft()), anchor.size());
    QSize size = content->sizeHint().expandedTo(content->minimumSizeHint());
    content->setGeometry(place_popover(in_window, size, side, window->rect()));
    new Watcher(window, anchor_widget, content, std::move(closed));
    content->show();
    content->raise();
    content->setFocus(Qt::PopupFocusReason);
    return content;
}

void close_popover(QWidget* window) {
    if (auto* watcher = watcher_of(window)) {
        // Marks the watcher done while it is still a child, so a `closed` that calls back in here
        // does not find it again; the destructor's own finish() then does nothing.
        watcher->finish();
        delete watcher;
    }
}

QWidget* open_popover(QWidget* window) {
    auto* watcher = watcher_of(window);
    return watcher ? watcher->content() : nullptr;
}

}  // namespace tamsel::ui::overlay

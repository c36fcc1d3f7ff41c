#include "ui/overlay/host.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/theme.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::overlay {
namespace {

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void paint_border(QPainter& p, const QRect& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::tokens().palette().border.color(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius - 0.5));
}

// The frame: fill under the view, outline over it (by its outline child) or, for a view that
// leaves the corners alone, with the fill; presses kept.
class Panel : public QWidget {
  public:
    explicit Panel(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
    }
    bool border_under = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::tokens().palette().surface.color());
        p.drawPath(rounded(QRectF(rect()), kPanelRadius));
        if (border_under) paint_border(p, rect());
    }
    void resizeEvent(QResizeEvent*) override {
        // The view is clipped to the rounded frame; the outline drawn over it smooths the edge.
        setMask(QRegion(rounded(QRectF(rect()), kPanelRadius).toFillPolygon().toPolygon()));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

// The 1 px border, above the view; the pointer passes through it.
class Outline : public QWidget {
  public:
    explicit Outline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        parent->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        if (event->type() == QEvent::ChildAdded) raise();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_border(p, rect());
    }
};

bool is_focusable(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window());
}

}  // namespace

QRect content_rect(const QWidget* window) {
    QRect area = window->rect();
    const auto* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (bar && !bar->isHidden()) area.setTop(std::max(area.top(), bar->geometry().bottom() + 1));
    return area;
}

QRect panel_rect(QSize layer, int width, int height, double top_margin) {
    const int room = std::max(0, layer.width() - 2 * kScrimSide);
    const int w = std::clamp(width, 0, room);
    const int h = std::clamp(height, 0, std::max(0, layer.height() - kScrimTop));
    const int x = kScrimSide + (room - w) / 2;
    const int y = kScrimTop + static_cast<int>(std::lround(top_margin));
    return {x, y, w, h};
}

Host::Host(QWidget* window)
    : QWidget(window),
      wrapper_(new QWidget(this)),
      panel_(new Panel(wrapper_)),
      outline_(new Outline(panel_)),
      fade_(nullptr) {
    setObjectName(QStringLiteral("overlay-scrim"));
    wrapper_->setObjectName(QStringLiteral("overlay-rise"));
    auto* holder = new QVBoxLayout(wrapper_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(panel_);
    window->installEventFilter(this);
    // A view that changes its size constraints asks its parent, the panel, for a new layout.
    panel_->installEventFilter(this);
    setGeometry(content_rect(window));
    connect(&rise_, &motion::Rise::changed, this, [this] { place(); });
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
            [this] { retake_beneath(); });
    hide();
}

QWidget* Host::panel() const {
    return frame_ && view_ ? panel_ : nullptr;
}

QWidget* Host::rise_wrapper() const {
    return frame_ && view_ ? wrapper_ : nullptr;
}

void Host::show_view(OverlayType type, QWidget* view) {
    if (!view) return clear();
    if (view == view_ && isVisible()) return;
    if (view_ && view_ != view) {
        view_->removeEventFilter(this);
        view_->hide();
        view_->setParent(nullptr);
    }
    view_ = view;
    frame_ = frame_of(type);
    if (frame_) {
        panel_->setObjectName(
            QString::fromLatin1(frame_->id.data(), static_cast<qsizetype>(frame_->id.size())));
        static_cast<Panel*>(panel_)->border_under = frame_->border_under_view;
        outline_->setVisible(!frame_->border_under_view);
        view->setParent(panel_);
        panel_->layout()->addWidget(view);
        wrapper_->show();
        rise_.start();
    } else {
        wrapper_->hide();
        view->setParent(this);
    }
    view->installEventFilter(this);
    view->show();
    setGeometry(content_rect(parentWidget()));
    take_beneath();
    place();
    update();
    show();
    raise();
    focus_view();
}

void Host::clear() {
    if (view_) {
        view_->removeEventFilter(this);
        view_->hide();
        view_->setParent(nullptr);
    }
    view_.clear();
    frame_.reset();
    take_beneath();
    hide();
}

void Host::take_beneath() {
    // A layer with no room yet has nothing to keep; it takes the picture once it has a size.
    const bool keep = keeps_beneath() && !size().isEmpty();
    setAttribute(Qt::WA_OpaquePaintEvent, keep);
    beneath_ = QPixmap();
    if (!keep) return;
    QWidget* window = parentWidget();
    const double ratio = window->devicePixelRatioF();
    QPixmap shot((QSizeF(size()) * ratio).toSize());
    shot.setDevicePixelRatio(ratio);
    shot.fill(window->palette().window().color());
    QPainter p(&shot);
    if (!p.isActive()) return setAttribute(Qt::WA_OpaquePaintEvent, false);
    window->render(&p, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    // The window's children in their stacking order, up to the layer itself.
    for (QObject* child : window->children()) {
        if (child == this) break;
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || !w->isVisible()) continue;
        const QRect part = w->geometry() & geometry();
        if (part.isEmpty()) continue;
        w->render(&p, part.topLeft() - pos(), QRegion(part.translated(-w->pos())),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    p.fillRect(rect(), theme::tokens().palette().scrim.color());
    p.end();
    beneath_ = std::move(shot);
}

bool Host::keeps_beneath() const {
    return frame_ && view_ && frame_->still_beneath;
}

void Host::retake_beneath() {
    if (!keeps_beneath()) return;
    // Until the window beneath has been laid out and painted anew, it shows through the scrim.
    beneath_ = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    update();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!beneath_.isNull()) return;
            take_beneath();
            if (beneath_.isNull()) return;
            place();
            update();
        },
        Qt::QueuedConnection);
}

void Host::place() {
    if (!view_) return;
    if (!frame_) {
        view_->setGeometry(rect());
        return;
    }
    const auto frame = rise_.frame();
    const int room = std::max(0, width() - 2 * kScrimSide);
    const int w = std::min(frame_->width, room);
    // The view's own height for that width, inside the 1 px border.
    const int inner = std::max(0, w - 2);
    int h = 0;
    if (view_->minimumHeight() > 0 && view_->minimumHeight() == view_->maximumHeight()) {
        // A view that fixes its own height (the command bar grows and shrinks with its rows)
        // gets exactly that, whatever its layout would hint.
        h = view_->minimumHeight();
    } else {
        h = view_->hasHeightForWidth() ? view_->heightForWidth(inner) : view_->sizeHint().height();
        h = std::max({h, view_->minimumSizeHint().height(), view_->minimumHeight()});
    }
    h += 2;
    const QRect before = wrapper_->geometry();
    const double faded_before = fade_ ? fade_->opacity() : 1.0;
    wrapper_->setGeometry(panel_rect(size(), w, h, frame.top_margin));
    // The fade is there only while the frame rises: a widget under an effect, even a disabled
    // one, is repainted with everything beneath it. Risen, the frame covers what lies beneath
    // it, so that a repaint inside it leaves the scrim and the window beneath alone.
    if (frame.opacity < 1) {
        if (!fade_) {
            fade_ = new QGraphicsOpacityEffect(wrapper_);
            wrapper_->setGraphicsEffect(fade_);
        }
        fade_->setOpacity(frame.opacity);
    } else if (fade_) {
        wrapper_->setGraphicsEffect(nullptr);
        fade_ = nullptr;
    }
    // Over a picture of the window beneath, the layer's repaint costs little: the frame's rounded
    // edges are painted over it afresh, never over what they painted before.
    panel_->setAttribute(Qt::WA_OpaquePaintEvent, frame.opacity >= 1 && beneath_.isNull());
    // The shadows around the panel are the layer's own drawing: only where they fell and fall
    // now is repainted, so a panel that grows by a row does not repaint the whole window beneath
    // the scrim.
    if (wrapper_->geometry() == before && frame.opacity == faded_before) return;
    const QRect now = wrapper_->geometry();
    const QRectF was = shadow_bounds(QRectF(before), panel_shadows());
    const QRectF is = shadow_bounds(QRectF(now), panel_shadows());
    QRegion dirty = QRegion(was.toAlignedRect()) | QRegion(is.toAlignedRect());
    if (frame.opacity == faded_before && before.topLeft() == now.topLeft() &&
        before.width() == now.width()) {
        // Only the bottom edge moved (the bar's rows changed): above the lower corners the
        // shadows are the same stretched rows as before.
        const int reach = static_cast<int>(std::ceil(is.bottom() - QRectF(now).bottom()));
        const int keep = std::min(before.bottom(), now.bottom()) - reach -
                         static_cast<int>(std::ceil(kPanelRadius)) - 2;
        const QRect bounds = dirty.boundingRect();
        if (keep > bounds.top())
            dirty -= QRegion(bounds.left(), bounds.top(), bounds.width(), keep - bounds.top());
    }
    update(dirty);
}

void Host::focus_view() {
    if (!view_) return;
    if (QWidget* focus = window()->focusWidget(); focus && view_->isAncestorOf(focus)) return;
    if (is_focusable(view_)) return view_->setFocus(Qt::PopupFocusReason);
    for (auto* child : view_->findChildren<QWidget*>()) {
        if (is_focusable(child)) return child->setFocus(Qt::PopupFocusReason);
    }
    view_->setFocus(Qt::PopupFocusReason);
}

bool Host::focusNextPrevChild(bool next) {
    if (!view_ || !isVisible()) return QWidget::focusNextPrevChild(next);
    QWidget* start = window()->focusWidget();
    if (!start || !view_->isAncestorOf(start)) {
        focus_view();
        return true;
    }
    for (QWidget* w = start;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start) return true;
        if (view_->isAncestorOf(w) && !w->focusProxy() && is_focusable(w) && w->isVisible()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}

bool Host::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(content_rect(parentWidget()));
        retake_beneath();
        place();

    } else if ((watched == view_ || watched == panel_) && event->type() == QEvent::LayoutRequest) {
        place();
    }
    return false;
}

void Host::paintEvent(QPaintEvent*) {
    if (!frame_ || !view_) return;
    // Moved to a screen of another scale: the picture is taken again at its pixels (meanwhile
    // the window shows through the scrim).
    if (!beneath_.isNull() && beneath_.devicePixelRatio() != devicePixelRatioF()) retake_beneath();
    QPainter p(this);
    if (beneath_.isNull())
        p.fillRect(rect(), theme::tokens().palette().scrim.color());
    else
        p.drawPixmap(0, 0, beneath_);
    p.setOpacity(rise_.frame().opacity);
    paint_shadow(p, QRectF(wrapper_->geometry()), kPanelRadius);
}

void Host::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The viewer has no scrim; its layer handles its own presses.
    if (!frame_ || !view_ || event->button() != Qt::LeftButton) return;
    if (wrapper_->geometry().contains(event->position().toPoint())) return;
    Q_EMIT scrim_pressed();
}

}  // namespace tamsel::ui::overlay

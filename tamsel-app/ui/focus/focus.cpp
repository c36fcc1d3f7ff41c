#include "ui/focus/focus.hpp"

#include <algorithm>
#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "app/theme.hpp"

namespace tamsel::ui::focus {
namespace {

constexpr const char* kRoleProperty = "tamselRole";
constexpr const char* kCheckedProperty = "tamselChecked";

// What Space, Enter and the accessibility layer's press do to one control, and the repaint its
// ring needs when the focus comes and goes.
class Press final : public QObject {
  public:
    // The widget is both parent and event source, so the press dies with it and the reference
    // holds while events arrive.
    Press(QWidget& widget, std::function<void()> act, std::function<void()> repaint)
        : QObject(&widget), widget_(widget), act_(std::move(act)), repaint_(std::move(repaint)) {
        widget.installEventFilter(this);
    }
    void set(std::function<void()> act) { act_ = std::move(act); }
    bool live() const { return static_cast<bool>(act_) && widget_.isEnabled(); }
    void run() const {
        if (!live()) return;
        // The action may replace this press (a layout it causes syncs the stand-ins again).
        const auto act = act_;
        act();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &widget_) return false;
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                // Enter on the number pad arrives with the keypad modifier, so that one is masked
                // out; with Shift or Ctrl held the key is no press and goes on to the widget.
                const auto mods = key->modifiers() & ~Qt::KeypadModifier;
                const bool press = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                                   key->key() == Qt::Key_Enter;
                if (!press || mods != Qt::NoModifier || key->isAutoRepeat()) return false;
                run();
                // Swallowed even when run did nothing, so a key on a control without an action
                // does not travel to the parent.
                return true;
            }
            case QEvent::FocusIn:
            case QEvent::FocusOut:
                if (repaint_) repaint_();
                return false;
            default:
                return false;
        }
    }

  private:
    QWidget& widget_;
    std::function<void()> act_;
    std::function<void()> repaint_;
};

Press* press_of(QWidget* widget) {
    return widget->findChild<Press*>(QString(), Qt::FindDirectChildrenOnly);
}

QAccessible::Role accessible_role(hit::Role role) {
    switch (role) {
        case hit::Role::Link:
            return QAccessible::Link;
        case hit::Role::Switch:
            return QAccessible::CheckBox;
        case hit::Role::Choice:
            return QAccessible::RadioButton;
        case hit::Role::Row:
            return QAccessible::ListItem;
        case hit::Role::Button:
            break;
    }
    return QAccessible::Button;
}

// A painted control as the accessibility layer sees it: its label as the name, its kind, whether
// it is on, and a press.
class ControlAccessible final : public QAccessibleWidget {
  public:
    ControlAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // An unset property means the control has no on/off state; a stored false means it can be
        // checked and is off.
        const QVariant checked = widget()->property(kCheckedProperty);
        if (checked.isValid()) {
            s.checkable = true;
            s.checked = checked.toBool();
        }
        const Press* press = press_of(widget());
        if (!press || !press->live()) s.disabled = true;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name != pressAction()) return QAccessibleWidget::doAction(name);
        if (const Press* press = press_of(widget())) press->run();
    }
};

// Null for an object without the role property lets Qt go on to its other factories and its own
// interfaces.
QAccessibleInterface* control_factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    return new ControlAccessible(widget, accessible_role(static_cast<hit::Role>(role.toInt())));
}

void install_factory() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(control_factory); });
}

// The role is read once, when the interface is built, but the checked state at each query, so the
// role has to be set before anything asks for the interface.
void mark(QWidget& widget, hit::Role role, std::optional<bool> checked) {
    install_factory();
    widget.setProperty(kRoleProperty, static_cast<int>(role));
    widget.setProperty(kCheckedProperty, checked ? QVariant(*checked) : QVariant());
}

}  // namespace

void paint_ring(QPainter& painter, const QRectF& box, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme::tokens().palette().accent.color(), kRingWidth));
    // The pen straddles its path, so the path lies half a stroke beyond the gap: 1 + 2 / 2 = 2 px
    // out, with the stroke covering 1 to 3 px. A box radius of 6 becomes 8, which keeps the
    // corners concentric.
    const double out = kRingGap + kRingWidth / 2;
    painter.drawRoundedRect(box.adjusted(-out, -out, out, out), radius + out, radius + out);
    painter.restore();
}

// Call it once per widget: a second call would add another Press beside the first, and one key
// would meet two filters.
void make_control(QWidget& widget, hit::Role role, std::function<void()> act) {
    widget.setFocusPolicy(Qt::TabFocus);
    mark(widget, role, std::nullopt);
    QPointer<QWidget> self(&widget);
    new Press(widget, std::move(act), [self] {
        if (self) self->update();
    });
}

void chain(const std::vector<QWidget*>& widgets) {
    for (std::size_t i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

// The stand-in of one target: it draws nothing and lets the pointer through to the host.
class Targets::Proxy final : public QWidget {
  public:
    explicit Proxy(QWidget& host) : QWidget(&host) {
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        QPointer<QWidget> owner(&host);
        press_ = new Press(*this, {}, [owner] {
            if (owner) owner->update();
        });
    }
    void take(const hit::Target& target, const QString& name) {
        // A copy, so that focused can hand out the target after the caller has cleared its
        // registry.
        target_ = target;
        rect_ = target.rect;
        setGeometry(target.rect.toAlignedRect());
        // Marked first: naming it may make its accessible interface, which stays.
        mark(*this, target.role, target.checked);
        setAccessibleName(name);
        press_->set(target.activate);
        show();
    }
    const hit::Target& target() const { return target_; }
    const QRectF& rect() const { return rect_; }

  private:
    Press* press_;
    hit::Target target_;
    QRectF rect_;
};

Targets::Targets(QWidget& host) : QObject(&host), host_(host) {}

Targets::~Targets() = default;

void Targets::sync(const hit::Registry& registry) {
    std::map<std::pair<QString, int>, QPointer<Proxy>> next;
    for (const auto& target : registry.all()) {
        if (!target.activate) continue;
        const QString name = target.name.isEmpty() ? target.tooltip : target.name;
        if (name.isEmpty()) continue;
        const auto key = std::make_pair(target.id, target.part);
        if (next.count(key)) continue;
        QPointer<Proxy> proxy;
        if (auto it = proxies_.find(key); it != proxies_.end()) {
            proxy = it->second;
            proxies_.erase(it);
        }
        if (!proxy) proxy = new Proxy(host_);
        proxy->take(target, name);
        next.emplace(key, proxy);
    }
    for (auto& [key, gone] : proxies_) {
        if (!gone) continue;
        // The focus stays in the view rather than leaving the window. The stand-in may be
        // running its own key press (a button that disabled itself): it goes once that is over.
        if (gone->hasFocus()) host_.setFocus(Qt::OtherFocusReason);
        gone->hide();
        gone->deleteLater();
    }
    proxies_ = std::move(next);

    std::vector<std::pair<QPoint, QWidget*>> chain;
    for (QWidget* w : host_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Visibility is asked relative to the host, so the order can be made before the window is
        // shown.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(&host_))
            continue;
        if (w->focusProxy()) continue;
        chain.emplace_back(w->mapTo(&host_, QPoint(0, 0)), w);
    }
    // Compares exact tops first: (200, 10), (20, 40), (20, 10) become (20, 10), (200, 10), (20,
    // 40). Equal corners keep the order of the host's children.
    std::stable_sort(chain.begin(), chain.end(), [](const auto& a, const auto& b) {
        if (a.first.y() != b.first.y()) return a.first.y() < b.first.y();
        return a.first.x() < b.first.x();
    });
    std::vector<QPointer<QWidget>> order;
    for (const auto& [at, w] : chain) order.emplace_back(w);
    // Views that lay out on every frame keep the order they had.
    if (order != chain_) {
        // Stored first because the member chain reads it. Both calls are qualified because the
        // local vector hides the name.
        chain_ = std::move(order);
        focus::chain(this->chain());
    }
    host_.update();
}

const hit::Target* Targets::focused() const {
    for (const auto& [key, proxy] : proxies_)
        if (proxy && proxy->hasFocus()) return &proxy->target();
    return nullptr;
}

void Targets::paint(QPainter& painter, double radius) const {
    for (const auto& [key, proxy] : proxies_)
        if (proxy && proxy->hasFocus()) paint_ring(painter, proxy->rect(), radius);
}

std::vector<QWidget*> Targets::chain() const {
    std::vector<QWidget*> out;
    for (const auto& w : chain_)
        if (w) out.push_back(w);
    return out;
}

bool Targets::focus(const QString& id, int part) {
    const auto it = proxies_.find({id, part});
    if (it == proxies_.end() || !it->second) return false;
    it->second->setFocus(Qt::TabFocusReason);
    return true;
}

}  // namespace tamsel::ui::focus

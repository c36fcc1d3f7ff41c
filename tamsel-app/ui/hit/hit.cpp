#include "ui/hit/hit.hpp"

#include <QHelpEvent>
#include <QToolTip>

namespace tamsel::ui::hit {

void Registry::add_all(const Registry& other, QPointF offset) {
    for (const auto& target : other.targets_) {
        Target moved = target;
        moved.rect.translate(offset);
        targets_.push_back(std::move(moved));
    }
}

const Target* Registry::at(QPointF point, bool clickable) const {
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
        if (clickable && !it->activate) continue;
        if (it->rect.contains(point)) return &*it;
    }
    return nullptr;
}

const Target* Registry::find(const QString& id) const {
    for (const auto& target : targets_)
        if (target.id == id) return &target;
    return nullptr;
}

std::vector<QRectF> Registry::rects(const QString& id) const {
    std::vector<QRectF> out;
    for (const auto& target : targets_)
        if (target.id == id) out.push_back(target.rect);
    return out;
}

void Clicks::press(const Registry& registry, QPointF point) {
    pressed_.reset();
    if (const Target* target = registry.at(point, true))
        pressed_ = Pressed{target->id, target->part};
}

bool Clicks::release(const Registry& registry, QPointF point) {
    const auto pressed = std::move(pressed_);
    pressed_.reset();
    if (!pressed) return false;
    const Target* target = registry.at(point, true);
    if (!target || target->id != pressed->id || target->part != pressed->part) return false;
    // The action may change the registry; keep it alive while it runs.
    const auto activate = target->activate;
    activate();
    return true;
}

void show_tooltip(const Registry& registry, const QHelpEvent& event, QWidget* widget,
                  bool clickable) {
    const auto* target = registry.at(event.pos(), clickable);
    if (target && !target->tooltip.isEmpty())
        QToolTip::showText(event.globalPos(), target->tooltip, widget);
    else
        QToolTip::hideText();
}

}  // namespace tamsel::ui::hit

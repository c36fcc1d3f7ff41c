#include "ui/hit/hit.hpp"

#include <QHelpEvent>
#include <QTextDocument>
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

QString tooltip_markup(const QString& plain) {
    // Qt guesses rich text from the first tag of a tooltip; handing it rich text that is already
    // escaped leaves nothing to guess, so a status like "<img src=...>" stays letters.
    return Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal);
}

void show_text(QPoint global, const QString& plain, QWidget* widget) {
    if (plain.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(global, tooltip_markup(plain), widget);
}

void show_tooltip(const Registry& registry, const QHelpEvent& event, QWidget* widget,
                  bool clickable) {
    const auto* target = registry.at(event.pos(), clickable);
    show_text(event.globalPos(), target ? target->tooltip : QString(), widget);
}

}  // namespace tamsel::ui::hit

#pragma once

// The pointer over a painted widget's own targets, in place of the widget's mouse handlers: the
// cursor of the target under it, the id of the target it hovers (the widget repaints when that
// changes), clicks of the left button (a double click presses again), and tooltips. Installed
// on the widget, it takes every mouse press, release and move the widget gets.

#include <functional>

#include <QObject>
#include <QPointF>
#include <QString>

#include "ui/hit/hit.hpp"

class QWidget;

namespace tamsel::ui::hit {

class Surface : public QObject {
  public:
    struct Options {
        // A press is forgotten when the pointer leaves the widget.
        bool cancel_on_leave = false;
        // The cursor, the hover and the tooltips come from targets with an action only.
        bool clickable_only = false;
        // A right-button press on a target with an action.
        std::function<void(const Target&)> right_press;
        // Hears the hovered id (empty when none, and when the pointer left) instead of the
        // surface keeping it, for a widget that shares it with other parts of itself; the widget
        // repaints itself then.
        std::function<void(const QString&)> hovered;
    };
    // `targets` hands out the targets as they are now (it may place them afresh). The owner
    // keeps the surface in a member declared after everything `targets` touches, so that
    // nothing reaches it while the owner is taken down.
    Surface(QWidget& widget, std::function<const Registry&()> targets, Options options);

    const QString& hovered() const { return hovered_; }
    // The cursor and the hovered target at the point, in the widget's coordinates.
    void hover_at(QPointF point);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& widget_;
    std::function<const Registry&()> targets_;
    Options options_;
    Clicks clicks_;
    QString hovered_;
};

}  // namespace tamsel::ui::hit

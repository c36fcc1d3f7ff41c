#pragma once

// Keyboard focus and names for the painted controls. A control that is a widget of its own
// (the sign-in window's buttons and links, the small button) is made focusable in place; a
// painted view with many hit targets (a dialog, the settings pane, the details panel, the
// huddle's controls) keeps one invisible stand-in widget per clickable target, so that Tab
// walks them in Qt's own focus chain and the accessibility layer finds each one by its name
// and role. Either way Space and Enter act as a click, and the owner paints the focus ring.

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "ui/hit/hit.hpp"

class QPainter;

namespace tamsel::ui::focus {

inline constexpr double kRingWidth = 2;
// The ring lies this far outside the control's box.
inline constexpr double kRingGap = 1;

// The ring of a control that has the keyboard focus: 2 px in the accent colour, around the
// box with the box's corner radius.
void paint_ring(QPainter& painter, const QRectF& box, double radius);

// Makes a painted widget a control: it takes the focus by Tab (a click leaves the focus where
// it was), Space, Enter and the accessibility layer's press run `act`, and it reports `role`
// with its accessible name (set by the caller afterwards: the label). The widget repaints when the
// focus comes and goes; it paints the ring itself while it has the focus.
void make_control(QWidget& widget, hit::Role role, std::function<void()> act);

// Chains the widgets for Tab in this order.
void chain(const std::vector<QWidget*>& widgets);

// One focusable stand-in per clickable target of a painted widget.
class Targets : public QObject {
  public:
    // The stand-ins are children of `host`, in its coordinates; the host paints the ring.
    explicit Targets(QWidget& host);
    ~Targets() override;

    // Takes the targets as laid out now: a stand-in over each target with an action and a
    // name (or tooltip), kept across layouts by element id and part, so that the focus stays
    // on the control that had it. Then orders the host's focusable children (the stand-ins
    // and the inputs placed among them) from top to bottom, left to right.
    void sync(const hit::Registry& registry);
    // The target that has the keyboard focus, as last synced.
    const hit::Target* focused() const;
    // Paints the ring around the focused target, if any.
    void paint(QPainter& painter, double radius) const;
    // Gives the focus to the stand-in of the element; false when there is none.
    bool focus(const QString& id, int part = 0);
    // The host's focusable children in the order the last sync gave them.
    std::vector<QWidget*> chain() const;

  private:
    class Proxy;
    QWidget& host_;
    std::map<std::pair<QString, int>, QPointer<Proxy>> proxies_;
    std::vector<QPointer<QWidget>> chain_;
};

}  // namespace tamsel::ui::focus

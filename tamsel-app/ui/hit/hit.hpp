#pragma once

// Hit targets of painted views: each drawn element that reacts to the pointer registers its
// element id with a rectangle, a cursor, an optional tooltip and an optional action. Views look
// targets up by point (the last registered one wins where rectangles overlap) and tests
// address elements by id. `Clicks` turns presses and releases into activations: a click
// activates a target only when the press and the release fall on the same one.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <Qt>

class QHelpEvent;
class QWidget;

namespace tamsel::ui::hit {

enum class Role : std::uint8_t { Button, Link, Switch, Choice, Row };

struct Target {
    QString id;
    // Tells apart the targets of one element id (the links of one paragraph); one target may
    // cover several rectangles, registered with the same id and part.
    int part = 0;
    QRectF rect;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString tooltip;
    std::function<void()> activate;
    // What the keyboard and the accessibility layer know the target by: its name (the tooltip
    // when empty), what kind of control it is, and for a switch or a choice whether it is on.
    QString name = {};
    Role role = Role::Button;
    std::optional<bool> checked = {};

    bool same(const Target& other) const { return id == other.id && part == other.part; }
};

class Registry {
  public:
    void clear() { targets_.clear(); }
    void add(Target target) { targets_.push_back(std::move(target)); }
    // The targets of another registry, moved by `offset`.
    void add_all(const Registry& other, QPointF offset);

    // The topmost target under the point; with `clickable`, only targets with an action.
    const Target* at(QPointF point, bool clickable = false) const;
    // The first target of the id, in registration order.
    const Target* find(const QString& id) const;
    // Every rectangle of the id, in registration order.
    std::vector<QRectF> rects(const QString& id) const;

    const std::vector<Target>& all() const { return targets_; }

  private:
    std::vector<Target> targets_;
};

// Press and release: the release activates the target the press found, once, when it lands on
// the same target.
class Clicks {
  public:
    void press(const Registry& registry, QPointF point);
    // True when a target was activated.
    bool release(const Registry& registry, QPointF point);
    void cancel() { pressed_.reset(); }

  private:
    struct Pressed {
        QString id;
        int part = 0;
    };
    std::optional<Pressed> pressed_;
};

// Every tooltip goes through here: the text is shown as the letters it is, never as markup,
// whoever wrote it (a status, a bookmark, a link's address). An empty text hides the tooltip.
// Widgets never set Qt's own tooltip property, which Qt would read as rich text.
void show_text(QPoint global, const QString& plain, QWidget* widget);
// The escaped form Qt is handed for a plain text.
QString tooltip_markup(const QString& plain);

// Answers a tooltip event of `widget` with the tooltip of the target under the pointer (only
// among clickable ones with `clickable`), or hides the one showing.
void show_tooltip(const Registry& registry, const QHelpEvent& event, QWidget* widget,
                  bool clickable = false);

}  // namespace tamsel::ui::hit

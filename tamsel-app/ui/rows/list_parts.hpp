#pragma once

// The parts that painted lists share: the bare query field, the bare list and the list keys of
// the views that find things (the channel browser, the directory, the people picker), the
// pointer over a list's row targets, the chosen row of the lists one picks from, and the run of
// rows that changed between two fills of a list.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointF>
#include <QRect>

#include "ui/hit/hit.hpp"
#include "ui/rows/row_list.hpp"

class QLineEdit;
class QPainter;
class QWidget;

namespace tamsel::ui::rows {

// A frameless single-line field on its parent's background, which becomes the parent's focus
// proxy.
QLineEdit* bare_input(QWidget* parent, const QString& name, const QString& placeholder,
                      const QFont& font);

// The line a list of found things shows in place of rows ("No one by that name."), `inset` in
// from its row.
void paint_note(QPainter& p, const QRect& rect, const QString& text, int inset, Qt::Alignment align,
                const QFont& font, const QColor& colour);

// A top-aligned list drawn over its parent's background: no frame, no fill, no horizontal
// scroll bar, the pointer tracked over its rows.
RowList* bare_list(RowModel& model, QWidget* parent, const QString& name);

// The keys of a query field over a list, taken before the field sees them: Up and Down step,
// Enter (either key, with its modifiers) and Escape go to their handlers, Backspace only when its
// handler takes it. Keys without a handler, and all others, reach the field. Modifiers do not
// change what Up, Down and Escape do.
class ListKeys : public QObject {
  public:
    struct Handlers {
        std::function<void(int delta)> step;  // -1 for Up, 1 for Down
        std::function<void(Qt::KeyboardModifiers modifiers)> enter;
        std::function<void()> escape;
        // True when it took the key.
        std::function<bool()> backspace;
    };
    // As with the pointer below, the owner keeps the keys in a member declared after everything
    // the handlers touch.
    ListKeys(QObject& input, Handlers handlers);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QObject& input_;
    Handlers handlers_;
};

// `at` moved by `delta` among `count` rows, from the last to the first and back; 0 without rows.
std::size_t wrapped(std::size_t at, int delta, std::size_t count);

// Where the pointer is over a list: the row and the target under it.
struct Hover {
    QPointF at;
    std::optional<int> row;
    const hit::Target* target = nullptr;
};

// The pointer over a list's row targets (in viewport coordinates, placed by the view): the
// cursor of the target under it, clicks that activate a target only when pressed and released
// on it (an activating release goes no further), and where it is.
class ListPointer : public QObject {
  public:
    struct Options {
        // The cursor and the hover come from targets with an action only.
        bool clickable_only = true;
        // Tooltip events show the targets' tooltips.
        bool tooltips = false;
    };
    // `hovered` hears every move, and null when the pointer left the list. The owner keeps the
    // pointer in a member declared after everything `hovered` touches, so that nothing reaches
    // it while the owner is taken down.
    ListPointer(RowList& list, const hit::Registry& targets,
                std::function<void(const Hover*)> hovered, Options options);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    RowList& list_;
    const hit::Registry& targets_;
    std::function<void(const Hover*)> hovered_;
    Options options_;
    hit::Clicks clicks_;
};

// Moves the selection to the row under the pointer, when it is one of `count` rows; true when
// the selection changed.
bool hover_selects(const Hover* hover, std::size_t count, std::size_t& selected);

// The chosen row of a list that one picks from with the keys of its query field and with the
// pointer: Up and Down step it from the last row to the first and back, the pointer moves it to
// the row under it, and either brings it into view. The field takes the focus whenever the
// widget it sits in shows. `selected` and `count` are the owner's, which keeps the choice in a
// member declared after them and after whatever the handlers touch.
class ListChoice : public QObject {
  public:
    // `keys` without `step`: the choice steps.
    ListChoice(RowList& list, QWidget& input, const hit::Registry& targets, std::size_t& selected,
               std::function<std::size_t()> count, ListKeys::Handlers keys);

    void step(int delta);
    // After the rows changed: the choice stays on a row, or at 0 without rows.
    void keep_in_range();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    RowList& list_;
    QWidget& input_;
    std::size_t& selected_;
    std::function<std::size_t()> count_;
    ListPointer pointer_;
    ListKeys keys_;
};

// Registers afresh the targets of the rows in view: `place(item, rect, out)` for each.
template <class Item, class Place>
void place_visible(RowList& list, const std::vector<Item>& items, hit::Registry& out, Place place) {
    out.clear();
    for (const auto& placed : list.placed()) {
        if (placed.index < 0 || placed.index >= static_cast<int>(items.size())) continue;
        place(items[static_cast<std::size_t>(placed.index)], placed.rect, out);
    }
}

// The rows from `prefix` on that a splice replaces: `removed` old ones by `inserted` new ones.
struct Run {
    int prefix = 0;
    int removed = 0;
    int inserted = 0;
};

// The run between the longest common start and end of two lists of items, compared by their
// `key`; none when the keys are the same.
template <class Item>
std::optional<Run> changed_run(const std::vector<Item>& old, const std::vector<Item>& now) {
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < now.size() && old[prefix].key == now[prefix].key)
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
           old[old.size() - 1 - suffix].key == now[now.size() - 1 - suffix].key)
        ++suffix;
    const int removed = static_cast<int>(old.size() - prefix - suffix);
    const int inserted = static_cast<int>(now.size() - prefix - suffix);
    if (removed == 0 && inserted == 0) return std::nullopt;
    return Run{static_cast<int>(prefix), removed, inserted};
}

}  // namespace tamsel::ui::rows

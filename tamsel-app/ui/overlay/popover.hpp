#pragma once

// Popovers: small menus and panels anchored to an element inside a window (a reminder menu, a
// message's actions), drawn on the window itself rather than in a window of their own. One is
// open per window at a time. A press anywhere in the window outside the popover closes it
// before the press reaches what it landed on; Esc closes it; so does hiding or closing the
// window, and hiding the widget it is anchored to (its view gave way to another).

#include <functional>

#include <QRect>

class QWidget;

namespace tamsel::ui::overlay {

// Where the popover goes relative to its anchor. It is kept inside the window, 8 px from its
// edges; a popover that does not fit on the asked side goes to the opposite one.
enum class Side { Below, Above, Right, Left };

inline constexpr int kPopoverGap = 4;
inline constexpr int kPopoverMargin = 8;

// Shows `content` (ownership taken; it is deleted when the popover closes) next to `anchor`, a
// rectangle in `anchor_widget`'s coordinates, at the content's size hint. Closes the popover
// that was open in that window. `closed` runs once when the popover closes, by any means.
// Returns `content`.
QWidget* show_popover(QWidget* anchor_widget, QRect anchor, Side side, QWidget* content,
                      std::function<void()> closed = {});

// Closes the popover open in `window` (any widget inside it); nothing when none is open.
void close_popover(QWidget* window);

// The content of the popover open in `window` (any widget inside it), or null.
QWidget* open_popover(QWidget* window);

// Where a popover of `size` goes next to `anchor` inside `bounds` (all in window coordinates).
QRect place_popover(QRect anchor, QSize size, Side side, QRect bounds);

}  // namespace tamsel::ui::overlay

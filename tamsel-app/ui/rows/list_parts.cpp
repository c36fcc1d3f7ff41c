/*
 * Parts for a list steered from a text field: plain widgets, an event filter for the field's keys
 * and one for the list's mouse. `ListChoice` joins both filters to one selected index that its
 * creator owns, so arrow keys and hovering move the same selection. Events that a filter does not
 * consume go on to the widget they were sent to.
 */
#include "ui/rows/list_parts.hpp"

#include <algorithm>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "ui/rows/row_list.hpp"

namespace tamsel::ui::rows {

QLineEdit* bare_input(QWidget* parent, const QString& name, const QString& placeholder,
                      const QFont& font) {
    auto* input = new QLineEdit(parent);
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    input->setFrame(false);
    input->setFont(font);
    QPalette p = input->palette();
    // A transparent base lets the parent's own painting show behind the text.
    p.setColor(QPalette::Base, Qt::transparent);
    input->setPalette(p);
    // Focus given to the parent lands in the field.
    parent->setFocusProxy(input);
    return input;
}

void paint_note(QPainter& p, const QRect& rect, const QString& text, int inset, Qt::Alignment align,
                const QFont& font, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    p.setPen(colour);
    // The inset applies to all four sides: 8 turns 100 by 40 into 84 by 24.
    p.drawText(QRectF(rect).adjusted(inset, inset, -inset, -inset), align, text);
    p.restore();
}

RowList* bare_list(RowModel& model, QWidget* parent, const QString& name) {
    auto* list = new RowList(model, Alignment::Top, parent);
    list->setObjectName(name);
    list->setFrameShape(QFrame::NoFrame);
    list->set_fill(std::nullopt);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt reports moves only while a button is held, and hovering would go
    // unnoticed.
    list->viewport()->setMouseTracking(true);
    return list;
}

ListKeys::ListKeys(QObject& input, Handlers handlers)
    : input_(input), handlers_(std::move(handlers)) {
    input.installEventFilter(this);
}

bool ListKeys::eventFilter(QObject* watched, QEvent* event) {
    // True consumes the key, so the field does not act on it as well. A key whose handler is unset
    // goes on to the field.
    if (watched != &input_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!handlers_.step) return false;
            handlers_.step(key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!handlers_.enter) return false;
            handlers_.enter(key->modifiers());
            return true;
        case Qt::Key_Escape:
            if (!handlers_.escape) return false;
            handlers_.escape();
            return true;
        case Qt::Key_Backspace:
            // Here the handler decides: if it returns false, the field deletes as usual.
            return handlers_.backspace && handlers_.backspace();
        default:
            return false;
    }
}

// True only when the selection really changed, so the caller repaints no more than needed. A
// negative row would become a huge index and fail the check against `count`.
bool hover_selects(const Hover* hover, std::size_t count, std::size_t& selected) {
    if (!hover || !hover->row) return false;
    const auto i = static_cast<std::size_t>(*hover->row);
    if (i >= count || i == selected) return false;
    selected = i;
    return true;
}

namespace {

ListKeys::Handlers stepping(ListKeys::Handlers keys, ListChoice& choice) {
    // Replaces any `step` the caller supplied. The reference is only stored here, as `choice` is
    // still under construction at this point; it is used when a key arrives.
    keys.step = [&choice](int delta) { choice.step(delta); };
    return keys;
}

}  // namespace

// The list, the field and `selected` are held by reference and must outlive this object.
ListChoice::ListChoice(RowList& list, QWidget& input, const hit::Registry& targets,
                       std::size_t& selected, std::function<std::size_t()> count,
                       ListKeys::Handlers keys)
    : list_(list),
      input_(input),
      selected_(selected),
      count_(std::move(count)),
      pointer_(
          list, targets,
          [this](const Hover* hover) {
              // The count is asked for at every hover, as the rows may have changed since.
              if (hover_selects(hover, count_(), selected_)) list_.viewport()->update();
          },
          ListPointer::Options{}),
      keys_(input, stepping(std::move(keys), *this)) {
    // The filter goes on the parent the field has now, and `eventFilter` compares with the current
    // one, so moving the field to another parent later would end the focusing.
    if (auto* owner = input.parentWidget()) owner->installEventFilter(this);
}

bool ListChoice::eventFilter(QObject* watched, QEvent* event) {
    // Each time the parent is shown, typing can start at once; the event itself still goes
    // through.
    if (event->type() == QEvent::Show && watched == input_.parentWidget()) input_.setFocus();
    return false;
}

void ListChoice::step(int delta) {
    const std::size_t count = count_();
    if (count == 0) return;
    // The selection has to be updated before the list is told which row to reveal.
    selected_ = wrapped(selected_, delta, count);
    list_.reveal(static_cast<int>(selected_));
    list_.viewport()->update();
}

void ListChoice::keep_in_range() {
    const std::size_t count = count_();
    // For use after the rows change: selection 7 of 3 rows becomes 2, and an empty list gives 0.
    selected_ = count == 0 ? 0 : std::min(selected_, count - 1);
}

std::size_t wrapped(std::size_t at, int delta, std::size_t count) {
    if (count == 0) return 0;
    const auto n = static_cast<std::ptrdiff_t>(count);
    // The remainder of a negative number is negative in C++, so n is added before the second one:
    // from 0 by -1 of 5 gives -1, then 4. Signed arithmetic is needed for that.
    return static_cast<std::size_t>(((static_cast<std::ptrdiff_t>(at) + delta) % n + n) % n);
}

ListPointer::ListPointer(RowList& list, const hit::Registry& targets,
                         std::function<void(const Hover*)> hovered, Options options)
    : list_(list), targets_(targets), hovered_(std::move(hovered)), options_(options) {
    // A scroll area receives its mouse events on the viewport, not on the list itself.
    list.viewport()->installEventFilter(this);
}

bool ListPointer::eventFilter(QObject* watched, QEvent* event) {
    auto* viewport = list_.viewport();
    if (watched != viewport) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            const QPointF at = static_cast<QMouseEvent*>(event)->position();
            const auto* target = targets_.at(at, options_.clickable_only);
            viewport->setCursor(target ? target->cursor : Qt::ArrowCursor);
            if (hovered_) {
                // Lives on the stack, so the callback must not keep the pointer.
                const Hover hover{at, list_.index_at(at.toPoint()), target};
                hovered_(&hover);
            }
            return false;
        }
        case QEvent::Leave:
            // Null says that the pointer left; `hover_selects` then keeps the selection as it was.
            if (hovered_) hovered_(nullptr);
            return false;
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            // The press is recorded but not consumed; only the release can be, when `clicks_`
            // returns true for it.
            if (press->button() == Qt::LeftButton) clicks_.press(targets_, press->position());
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() == Qt::LeftButton)
                return clicks_.release(targets_, release->position());
            return false;
        }
        case QEvent::ToolTip:
            // With tooltips off the event goes on to the list; otherwise it ends here, whatever
            // lies under the pointer.
            if (!options_.tooltips) return false;
            hit::show_tooltip(targets_, *static_cast<QHelpEvent*>(event), viewport);
            return true;
        default:
            return false;
    }
}

}  // namespace tamsel::ui::rows

/*
 * Lays out, paints and hit-tests the search frame and the suggestion menu under its query box.
 * Panel::place() works out the geometry from the top down and registers a target with a callback
 * for the clickable areas; paintEvent() then draws from those targets and the stored tops, so a
 * change in what is shown needs place() before update(). Clicks run the callbacks, which call into
 * SearchView, and SearchView calls rebuild() back once its state has changed. Key presses in the
 * input go to SearchView::on_key() before the line edit sees them. The menu keeps its targets in
 * the order of the view's suggestions, so an index means the same row in both.
 */
#include "ui/search/panel.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "app/theme.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/search/body.hpp"
#include "ui/search/draw.hpp"
#include "ui/search/format.hpp"
#include "ui/search/search_view.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::search {
namespace {

using namespace draw;

// The query box is 34 px high: (52 - 34) / 2 = 9 px stay free above and below it in the header.
constexpr double kBoxTop = (kHeaderHeight - 34) / 2.0;
constexpr double kChipHeight = 24;
constexpr double kTabHeight = 26;

// The byte offset of the input's cursor.
std::size_t caret_of(const QLineEdit& input) {
    // Qt counts the cursor in UTF-16 units while the filter code works on UTF-8 bytes: after "é"
    // the cursor is at 1 and the offset is 2.
    return static_cast<std::size_t>(input.text().left(input.cursorPosition()).toUtf8().size());
}

// 24 is the panel's margin of 12 px on both sides. 50 is what a chip needs besides its label: 8 +
// 12 + 4 for the icon, then 4 + 20 + 2 for the remove button. The longest label therefore still
// fits on one line.
QString chip_label(const Chip& chip) {
    return QFontMetricsF(px_font(12, 500))
        .elidedText(qt(chip.label), Qt::ElideRight, kPanelWidth - 24 - 50);
}

QString kind_label(grammar::FileKind kind) {
    return qt(kind_info(kind).row_label);
}

// kinds_width(), place() and paintEvent() all measure with this; a width changed in just one of
// them would shift the painted chips off their targets.
double kind_chip_width(const QString& label) {
    return 8 + advance(label, px_font(12, 500)) + 8;
}

// No kind stands for the "All" chip, which is selected while the query names no kind at all.
bool kind_selected(const grammar::Query& q, std::optional<grammar::FileKind> kind) {
    if (!kind) return q.kinds.empty();
    return std::find(q.kinds.begin(), q.kinds.end(), *kind) != q.kinds.end();
}

}  // namespace

// The input is a child of the panel and is deleted with it. The event filter and the focus proxy
// make the two act as one: focus given to the panel lands in the input, and the input's keys come
// to the panel first.
Panel::Panel(SearchView& view) : view_(view) {
    setObjectName(QStringLiteral("search"));
    setProperty(kKeyContextProperty, QStringLiteral("Search"));
    setFixedWidth(kPanelWidth);
    // Without tracking, Qt sends move events only while a button is held, and the hover colours
    // would not follow the pointer.
    setMouseTracking(true);
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("search-input"));
    input_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
    input_->setFrame(false);
    input_->setFont(px_font(14));
    {
        // The line edit paints no background of its own, so the rounded box drawn by paintEvent()
        // shows behind the text.
        QPalette p = input_->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        input_->setPalette(p);
    }
    input_->installEventFilter(this);
    setFocusProxy(input_);
}

// The chips must be read before place(), which wraps them into lines. They are kept as values, so
// painting later needs no access to the store.
void Panel::rebuild() {
    const std::string text = input_->text().toStdString();
    view_.read([&](const tamsel_core::store::Store& store) {
        chips_ = search::chips(store, text, caret_of(*input_), view_.scope() == Scope::Files,
                               view_.local());
    });
    place();
    update();
}

// The full width of the kind row, with 4 + 24 + 12 = 40 px after the last chip. Scrolled to the
// end, that chip stops 40 px before the panel's right edge, clear of the fade, which begins 33 px
// before it.
double Panel::kinds_width() const {
    double w = 12 + kind_chip_width(QStringLiteral("All"));
    for (const auto kind : kRowKinds) w += 4 + kind_chip_width(kind_label(kind));
    return w + 4 + 24 + 12;
}

// Refills the registry from nothing, so a pointer to a target from before the call must not be
// used after it. The chips come from the last rebuild(), but the query is parsed from the current
// text.
void Panel::place() {
    targets_.clear();
    chip_rects_.clear();
    const double w = width();
    const QRectF box(12, kBoxTop, w - 24, 34);
    const bool has_text = !input_->text().isEmpty();
    const double input_left = box.left() + 8 + kIconPx + 8;
    // The clear button's 20 px and a gap of 8 are taken from the input only while there is text to
    // clear.
    const double input_right = box.right() - 8 - (has_text ? 20 + 8 : 0);
    input_->setGeometry(static_cast<int>(input_left), static_cast<int>(box.top() + 1),
                        static_cast<int>(std::max(0.0, input_right - input_left)), 32);
    // The callbacks capture the view by reference; its destructor deletes the panel, so the
    // targets do not outlive it.
    SearchView& view = view_;
    if (has_text)
        targets_.add({QStringLiteral("search-clear"), 0,
                      QRectF(box.right() - 8 - 20, box.center().y() - 10, 20, 20),
                      Qt::PointingHandCursor, QString(), [&view] {
                          // No scope is given, so clearing the text stays in the current tab.
                          view.set_query(std::string(), std::nullopt);
                          view.focus(false);
                      }});
    // The chips wrap, 4 px apart both ways.
    chips_top_ = kHeaderHeight;
    double x = 12;
    double y = chips_top_;
    for (const auto& chip : chips_) {
        const double cw = advance(chip_label(chip), px_font(12, 500)) + 50;
        // The first chip of a line is never wrapped, however wide it is; otherwise an empty line
        // would come before it.
        if (x > 12 && x + cw > w - 12) {
            x = 12;
            y += kChipHeight + 4;
        }
        const QRectF r(x, y, cw, kChipHeight);
        chip_rects_.push_back(r);
        // The callback needs its own copy, because rebuild() replaces chips_ and removing a chip
        // leads to a rebuild.
        const Chip copy = chip;
        // The id carries the chip's start in the text, and paintEvent() builds the same id and the
        // same rectangle to show the hover.
        targets_.add({QStringLiteral("chip-x-%1").arg(chip.start), 0,
                      QRectF(r.right() - 2 - 20, r.center().y() - 10, 20, 20),
                      Qt::PointingHandCursor, QString(),
                      [&view, copy] { view.remove_chip(copy); }});
        x += cw + 4;
    }
    // Without chips the tabs follow the header at 52. One line of chips puts them at 52 + 24 + 8 =
    // 84, two lines at 112.
    tabs_top_ = chips_.empty() ? kHeaderHeight : static_cast<int>(y + kChipHeight + 8);
    // Tabs, then the sort choice at the right.
    const auto query = grammar::Query::parse(input_->text().toStdString());
    // Counts appear only when a search has been answered and the query is not blank. paintEvent()
    // repeats this test and must agree with it, or the counts would be drawn in tabs with no room
    // for them.
    const bool counts = view_.last() && !blank(query);
    const QFont label = px_font(12, 500);
    const QFont count = px_font(11, 600);
    double tx = 12;
    // The tab's text is stored as the target's tooltip, and paintEvent() draws the label from
    // there.
    auto tab = [&](const char* id, const QString& text, std::uint32_t n, Scope scope) {
        double tw = 8 + advance(text, label) + 8;
        if (counts) tw += 6 + advance(qt(count_text(n)), count);
        targets_.add({QString::fromUtf8(id), 0, QRectF(tx, tabs_top_, tw, kTabHeight),
                      Qt::PointingHandCursor, text, [&view, scope] { view.set_scope(scope); }});
        tx += tw + 4;
    };
    tab("scope-messages", QStringLiteral("Messages"), view_.results().message_count,
        Scope::Messages);
    tab("scope-files", QStringLiteral("Files"), view_.results().file_count, Scope::Files);
    // The choice of order is offered for messages only when there are words or phrases to match; a
    // query made of filters alone gets none.
    if (view_.scope() == Scope::Messages && (!query.words.empty() || !query.phrases.empty())) {
        const QString text =
            view_.sort() == Sort::Best ? QStringLiteral("Best match") : QStringLiteral("Newest");
        const double sw = 8 + advance(text, label) + 4 + kIconPx + 8;
        targets_.add({QStringLiteral("search-sort"), 0,
                      QRectF(w - 12 - sw, tabs_top_, sw, kTabHeight), Qt::PointingHandCursor, text,
                      [&view] { view.flip_sort(); }});
    }
    // With no chips this gives 52 + 26 + 8 = 86.
    int bottom = tabs_top_ + static_cast<int>(kTabHeight) + 8;
    // Zero means that the row is not shown; wheelEvent() and paintEvent() test for it.
    kinds_top_ = 0;
    if (view_.scope() == Scope::Files) {
        kinds_top_ = bottom;
        // The wheel may have pushed the offset past either end, and the panel or the scope may
        // have changed since. A row that fits the panel gets a range of zero and does not scroll.
        kinds_scroll_ = std::clamp(kinds_scroll_, 0.0, std::max(0.0, kinds_width() - w));
        double kx = 12 - kinds_scroll_;
        auto kind_chip = [&](const QString& id, const QString& text, std::string filter) {
            const double cw = kind_chip_width(text);
            const QRectF r(kx, kinds_top_, cw, kChipHeight);
            // A target covers just the visible part of its chip, short of the 1 px border at the
            // right. A chip scrolled out of sight gets no target, but kx still moves on past it.
            const QRectF shown = r.intersected(QRectF(0, kinds_top_, w - 1, kChipHeight));
            if (!shown.isEmpty())
                targets_.add({id, 0, shown, Qt::PointingHandCursor, text, [&view, filter] {
                                  // An empty filter marks the "All" chip, which removes the kinds
                                  // instead of adding one.
                                  if (filter.empty())
                                      view.all_kinds();
                                  else
                                      view.add_filter(filter);
                              }});
            kx += cw + 4;
        };
        kind_chip(QStringLiteral("kind-all"), QStringLiteral("All"), std::string());
        for (const auto kind : kRowKinds) {
            const auto& k = kind_info(kind);
            kind_chip(QStringLiteral("kind-") + qt(k.word), kind_label(kind),
                      "type:" + std::string(k.word));
        }
        bottom = kinds_top_ + static_cast<int>(kChipHeight) + 8;
    }
    body_top_ = bottom;
    // The list is null until the view has made its body, and the panel is made before that.
    if (auto* list = view_.list())
        list->setGeometry(8, body_top_, std::max(0, width() - 16),
                          std::max(0, height() - body_top_));
}

void Panel::resizeEvent(QResizeEvent*) {
    place();
}

// A true result from on_key() keeps the key from the line edit; false lets it type or move the
// cursor as usual.
bool Panel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress)
        return view_.on_key(*static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

void Panel::mouseMoveEvent(QMouseEvent* event) {
    const auto* target = targets_.at(event->position(), true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    // The hovered target is remembered by id rather than by pointer, since place() refills the
    // registry at any rebuild. Moves within one target cause no repaint.
    const QString hovered = target ? target->id : QString();
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
}

void Panel::leaveEvent(QEvent*) {
    hovered_.clear();
    update();
}

// Press and release both pass the current registry, because place() may have refilled it between
// the two.
void Panel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.press(targets_, event->position());
}

void Panel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(targets_, event->position());
}

void Panel::wheelEvent(QWheelEvent* event) {
    // The file-kind row scrolls sideways under the wheel.
    if (kinds_top_ == 0 || event->position().y() < kinds_top_ ||
        event->position().y() > kinds_top_ + kChipHeight + 8)
        return QWidget::wheelEvent(event);
    // Touchpads report pixels. A plain wheel reports angles, where one usual notch of 120 becomes
    // 30 px.
    const QPoint delta =
        event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    // Sideways movement wins; otherwise an ordinary vertical wheel moves the row, and turning it
    // up goes back toward "All".
    kinds_scroll_ -= delta.x() != 0 ? delta.x() : delta.y();
    // This clamps the new offset and moves the click targets along with the chips.
    place();
    update();
    event->accept();
}

// Positions come from place(). Where a size is worked out again here, for the chips, the counts
// and the kind row, the numbers have to match those used there.
void Panel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    const double w = width();
    p.fillRect(rect(), palette.bg.color());
    p.fillRect(QRectF(w - 1, 0, 1, height()), palette.border.color());
    // The query box.
    const QRectF box(12, kBoxTop, w - 24, 34);
    QPainterPath path;
    // Half a pixel inward puts the 1 px outline on whole pixels instead of blurring it across two.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, palette.surface_muted.color());
    p.setPen(QPen(palette.border.color(), 1));
    p.drawPath(path);
    paint_icon(p, QRectF(box.left() + 8, box.center().y() - kIconPx / 2, kIconPx, kIconPx),
               "icons/search.svg", palette.text_muted.color());
    // The target exists only while the input has text, so its absence also hides the button.
    if (const auto* clear = targets_.find(QStringLiteral("search-clear"))) {
        if (hovered_ == clear->id) fill_round(p, clear->rect, 6, palette.hover.color());
        paint_icon(p, QRectF(clear->rect.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/x.svg",
                   palette.text_muted.color());
    }
    // Chips.
    const QFont chip_font = px_font(12, 500);
    // Both sizes are checked because rebuild() replaces the chips before place() renews their
    // rectangles.
    for (std::size_t i = 0; i < chips_.size() && i < chip_rects_.size(); ++i) {
        const Chip& chip = chips_[i];
        const QRectF& r = chip_rects_[i];
        const QColor fill = (chip.warning ? palette.danger_soft : palette.accent_soft).color();
        const QColor ink = (chip.warning ? palette.danger : palette.link).color();
        fill_round(p, r, 3, fill);
        paint_icon(p, QRectF(r.left() + 8, r.center().y() - 6, 12, 12), chip.icon, ink);
        const QString label = chip_label(chip);
        p.setFont(chip_font);
        p.setPen(ink);
        // The label starts after the icon, 8 + 12 + 4 = 24 px in. The extra pixel of width keeps
        // rounding from cutting the last letter.
        p.drawText(QRectF(r.left() + 24, r.top(), advance(label, chip_font) + 1, r.height()),
                   Qt::AlignVCenter, label);
        const QRectF x(r.right() - 2 - 20, r.center().y() - 10, 20, 20);
        if (hovered_ == QStringLiteral("chip-x-%1").arg(chip.start))
            fill_round(p, x, 6, palette.hover.color());
        paint_icon(p, QRectF(x.center() - QPointF(5.5, 5.5), QSizeF(11, 11)), "icons/x.svg", ink);
    }
    // Tabs and the sort choice.
    const auto query = grammar::Query::parse(input_->text().toStdString());
    const bool counts = view_.last() && !blank(query);
    const QFont label = px_font(12, 500);
    const QFont count = px_font(11, 600);
    for (const auto& t : targets_.all()) {
        const bool messages = t.id == QStringLiteral("scope-messages");
        if (!messages && t.id != QStringLiteral("scope-files")) continue;
        // True for the tab of the current scope: in Files the left side is false, which equals
        // `messages` only on the Files tab.
        const bool selected = (view_.scope() == Scope::Messages) == messages;
        if (selected)
            fill_round(p, t.rect, 3, palette.accent_soft.color());
        else if (hovered_ == t.id)
            fill_round(p, t.rect, 3, palette.hover.color());
        const QColor ink = (selected ? palette.link : palette.text_secondary).color();
        p.setFont(label);
        p.setPen(ink);
        const double lw = advance(t.tooltip, label);
        p.drawText(QRectF(t.rect.left() + 8, t.rect.top(), lw + 1, kTabHeight), Qt::AlignVCenter,
                   t.tooltip);
        if (counts) {
            const auto n = messages ? view_.results().message_count : view_.results().file_count;
            QColor faded = ink;
            // The count uses the label's colour at 80% of its opacity, so it follows the selected
            // state too.
            faded.setAlphaF(faded.alphaF() * 0.8);
            p.setFont(count);
            p.setPen(faded);
            p.drawText(QRectF(t.rect.left() + 8 + lw + 6, t.rect.top(), 60, kTabHeight),
                       Qt::AlignVCenter, qt(count_text(n)));
        }
    }
    if (const auto* sort = targets_.find(QStringLiteral("search-sort"))) {
        if (hovered_ == sort->id) fill_round(p, sort->rect, 6, palette.hover.color());
        p.setFont(label);
        p.setPen(palette.text_secondary.color());
        const double lw = advance(sort->tooltip, label);
        p.drawText(QRectF(sort->rect.left() + 8, sort->rect.top(), lw + 1, kTabHeight),
                   Qt::AlignVCenter, sort->tooltip);
        paint_icon(p, QRectF(sort->rect.left() + 8 + lw + 4, sort->rect.center().y() - 8, 16, 16),
                   "icons/chevrons-up-down.svg", palette.text_muted.color());
    }
    // The file-kind row, faded out at its right end.
    if (kinds_top_ > 0) {
        // The clip must hold for this row only, hence the save and restore around it.
        p.save();
        p.setClipRect(QRectF(0, kinds_top_, w - 1, kChipHeight + 8));
        // The walk repeats the one in place(), with the same start, widths and gaps, so the chips
        // land on their targets.
        double kx = 12 - kinds_scroll_;
        auto kind_chip = [&](const QString& id, const QString& text, bool selected) {
            const double cw = kind_chip_width(text);
            const QRectF r(kx + 0.5, kinds_top_ + 0.5, cw - 1, kChipHeight - 1);
            QPainterPath chip;
            chip.addRoundedRect(r, 3, 3);
            if (selected) {
                p.fillPath(chip, palette.accent_soft.color());
                p.setPen(QPen(palette.accent_soft.color(), 1));
            } else {
                // The hover is looked up by the id that place() gave the chip, and a selected chip
                // shows none.
                if (hovered_ == id) p.fillPath(chip, palette.hover.color());
                p.setPen(QPen(palette.border_strong.color(), 1));
            }
            p.drawPath(chip);
            p.setFont(label);
            p.setPen((selected ? palette.link : palette.text_secondary).color());
            p.drawText(QRectF(kx, kinds_top_, cw, kChipHeight), Qt::AlignCenter, text);
            kx += cw + 4;
        };
        kind_chip(QStringLiteral("kind-all"), QStringLiteral("All"),
                  kind_selected(query, std::nullopt));
        for (const auto kind : kRowKinds)
            kind_chip(QStringLiteral("kind-") + qt(kind_info(kind).word), kind_label(kind),
                      kind_selected(query, kind));
        // Drawn after the chips so that it covers them, over the last 32 px before the panel's
        // border.
        const QRectF fade(w - 1 - 32, kinds_top_, 32, kChipHeight);
        QLinearGradient gradient(fade.topLeft(), fade.topRight());
        // The same colour at zero alpha, so that only the opacity changes along the fade.
        QColor clear = palette.bg.color();
        clear.setAlphaF(0);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, palette.bg.color());
        p.fillRect(fade, gradient);
        p.restore();
    }
}

// ---- SuggestionMenu ------------------------------------------------------------------------

SuggestionMenu::SuggestionMenu(SearchView& view) : view_(view) {
    setObjectName(QStringLiteral("search-suggestions"));
    setMouseTracking(true);
    // A click on a row must leave the focus in the query input, where typing goes on.
    setFocusPolicy(Qt::NoFocus);
    refresh();
}

// The card has 4 px above and below its rows: three suggestions make 8 + 3 * 32 = 104 px.
QRectF SuggestionMenu::card() const {
    return {double(kSide), double(kTop), double(kWidth),
            8.0 + kRow * static_cast<double>(view_.suggestions().size())};
}

// The widget is larger than its card to leave room for the shadow: for three suggestions 356 by
// 104 + 4 + 40 = 148 px.
QSize SuggestionMenu::sizeHint() const {
    const QRectF c = card();
    return {kWidth + 2 * kSide, static_cast<int>(std::ceil(c.height())) + kTop + kBottom};
}

// Must run whenever the list changes. Each callback holds an index, not the suggestion itself, so
// targets from an older list would accept the wrong row.
void SuggestionMenu::refresh() {
    targets_.clear();
    const QRectF c = card();
    SearchView& view = view_;
    for (std::size_t i = 0; i < view_.suggestions().size(); ++i)
        targets_.add(
            {QStringLiteral("suggestion%1").arg(i), 0,
             QRectF(c.left() + 4, c.top() + 4 + kRow * static_cast<double>(i), c.width() - 8, kRow),
             Qt::PointingHandCursor, QString(), [&view, i] { view.accept(i); }});
    resize(sizeHint());
    update();
}

void SuggestionMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    const QRectF box = card();
    paint_shadow(p, box, 10);
    p.setPen(QPen(palette.border.color(), 1));
    p.setBrush(palette.surface.color());
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QFont label_font = px_font(13);
    const QFont detail_font = px_font(12);
    const auto& rows = view_.suggestions();
    // The view replaces its list before refresh() renews the targets, so the loop stops at the
    // shorter of the two.
    for (std::size_t i = 0; i < rows.size() && i < targets_.all().size(); ++i) {
        const QRectF r = targets_.all()[i].rect;
        const bool selected = i == view_.suggestion_index();
        if (selected) fill_round(p, r, 6, palette.selection.color());
        const auto& s = rows[i].suggestion;
        const QRectF lead(r.left() + 8, r.center().y() - 10, 20, 20);
        // A suggestion leads with an icon or a person's face, and the face was already looked up
        // when the list was built.
        if (const auto* icon = std::get_if<Icon>(&s.lead)) {
            paint_icon(p, QRectF(lead.center() - QPointF(8, 8), QSizeF(16, 16)), icon->path,
                       (selected ? palette.link : palette.text_secondary).color());
        } else if (rows[i].face) {
            avatar::paint(p, lead.topLeft(), *rows[i].face);
        }
        // The row is filled from the right: the key cap on the selected row, then the detail, and
        // the label gets what is left.
        double right = r.right() - 8;
        if (selected) {
            const QString cap = QStringLiteral("⇥");
            const QSizeF size = command_bar::keycap_size(cap);
            right -= size.width();
            command_bar::paint_keycap(p, QPointF(right, r.center().y() - size.height() / 2),
                                      palette, cap);
            right -= 8;
        }
        if (s.detail) {
            const QString detail = qt(*s.detail);
            const double dw = advance(detail, detail_font);
            p.setFont(detail_font);
            p.setPen(palette.text_muted.color());
            p.drawText(QRectF(right - dw, r.top(), dw + 1, r.height()), Qt::AlignVCenter, detail);
            right -= dw + 8;
        }
        const double left = lead.right() + 8;
        p.setFont(label_font);
        p.setPen(palette.text.color());
        // With little room left the width is held at zero rather than going negative, and the
        // label is shortened to fit.
        p.drawText(QRectF(left, r.top(), std::max(0.0, right - left), r.height()), Qt::AlignVCenter,
                   QFontMetricsF(label_font)
                       .elidedText(qt(s.label), Qt::ElideRight, std::max(0.0, right - left)));
    }
}

void SuggestionMenu::mouseMoveEvent(QMouseEvent* event) {
    const auto* target = targets_.at(event->position(), true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    // Off the rows the last highlight stays, so the keyboard still has a row to accept.
    if (!target) return;
    // The target's place in the registry is the suggestion's index, so it is found again by
    // comparison.
    for (std::size_t i = 0; i < targets_.all().size(); ++i)
        if (targets_.all()[i].same(*target)) view_.hover_suggestion(i);
}

void SuggestionMenu::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.press(targets_, event->position());
}

void SuggestionMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(targets_, event->position());
}

}  // namespace tamsel::ui::search

/*
 * Shows the home lists in a column of fixed width: the widget paints the header and chips, a child
 * list the rows, and an undo toast and a reminder menu lie above them. HomeList holds the state,
 * and its changed signal leads to redraw, which copies fresh rows into RowsModel, resets the child
 * list and brings toast, click targets and menu into line. Mouse input from the widget and from
 * the list's viewport is looked up in one registry in the widget's coordinates, whose actions call
 * HomeList. That registry must be rebuilt when the layout moves, so resizing and laid_out do so
 * too.
 */
#include "ui/home/widget.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

#include "ui/avatar/avatar.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/home/home_list.hpp"
#include "ui/home/menu.hpp"
#include "ui/home/paint.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::home {

// The rows: the one list widget, which paints the empty and loading states when it has no
// rows and passes the reminder menu's digit keys to the list.
class HomeRows : public rows::RowList {
  public:
    HomeRows(HomeWidget& owner, RowsModel& model)
        : RowList(model, rows::Alignment::Top, &owner), owner_(owner) {
        setObjectName(QStringLiteral("home-list"));
        // HomeWidget names this list as its focus proxy, so it has to accept focus.
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Without tracking, moves arrive just while a button is held, and the hover handling in
        // HomeWidget::eventFilter would not follow the pointer.
        viewport()->setMouseTracking(true);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        RowList::paintEvent(event);
        // The base class paints first; the empty or loading state is drawn over it when there are
        // no rows.
        if (count() > 0) return;
        QPainter painter(viewport());
        owner_.paint_state(painter, viewport()->rect());
    }
    void keyPressEvent(QKeyEvent* event) override {
        // A key the menu does not take is ignored, so Qt offers it to the parent widget. RowList's
        // own key handler is not called.
        if (owner_.list_.menu_key(event->text())) {
            event->accept();
            return;
        }
        event->ignore();
    }

  private:
    HomeWidget& owner_;
};

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The undo toast's keycap: the key the window binds to home::Undo.
QString undo_keycap() {
    // Takes the first binding of the action whose keystroke parses. With none the keycap is empty
    // and the toast reads just "Undo".
    for (const auto& binding : window_bindings()) {
        if (binding.action != "home::Undo") continue;
        if (const auto keys = parse_keystroke(binding.keystroke)) return keycap(*keys);
    }
    return {};
}

}  // namespace

// The undo toast; clicks fall through to the list's targets, where "undo" is registered.
class Toast : public QWidget {
  public:
    Toast(HomeWidget& owner) : QWidget(&owner), owner_(owner) {
        setObjectName(QStringLiteral("home-toast"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    // The box inside the widget, whose margins hold the shadow.
    static constexpr int kMargin = 16;
    // The margin lies left and right, and below as well through the height that place() gives the
    // widget; there is none above.
    QRectF box() const { return QRectF(kMargin, 0, width() - 2 * kMargin, kToastHeight); }
    // Placed from the right by the label's measured width. Both the painting and the click target
    // use this rectangle, so they stay together when the key binding changes the label.
    QRectF undo_rect() const {
        const QFontMetricsF metrics(font_px(13, 600));
        const double w = std::ceil(metrics.horizontalAdvance(label()));
        const QRectF b = box();
        return {b.right() - 12 - w, b.top(), w, b.height()};
    }
    QString label() const { return QStringLiteral("Undo  ") + undo_keycap(); }
    QString message;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Colours c = colours(owner_.palette());
        const QRectF b = box();
        paint_shadow(painter, b, 10, raised_shadows());
        painter.setPen(Qt::NoPen);
        // The palette's text colour is the fill and its background colour the ink, so the toast
        // stands out in reverse from the page.
        painter.setBrush(c.text);
        painter.drawRoundedRect(b, 10, 10);
        painter.setPen(c.background);
        painter.setFont(font_px(13, 400));
        const QRectF u = undo_rect();
        painter.drawText(QRectF(b.left() + 12, b.top(), u.left() - 8 - b.left() - 12, b.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, message);
        painter.setFont(font_px(13, 600));
        painter.drawText(u, Qt::AlignVCenter | Qt::AlignLeft, label());
    }

  private:
    HomeWidget& owner_;
};

// Title, context and time are left out, since they share one line of fixed height. A new part of
// the row that changes row_height has to be mixed in here too.
rows::RowKey RowsModel::row_key(int index) const {
    const Row& row = rows[static_cast<std::size_t>(index)];
    // What changes the height: the key alone would keep an edited preview's old height.
    std::size_t h = std::hash<std::string>{}(row.key);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(row.preview));
    mix(row.reply_line ? std::hash<std::string>{}(*row.reply_line) : 1);
    // A badge counts by its presence and the number by its threshold of 2: going from 3 to 4 new
    // messages changes the pill's text but not the row's height.
    mix(row.badge ? 2 : 3);
    mix(row.count >= 2 ? 4 : 5);
    return h;
}

int RowsModel::measure(int index, int width) const {
    return row_height(rows[static_cast<std::size_t>(index)], width);
}

// Works from the copies made in redraw, so painting does not touch the Store. A person missing
// from `users` is passed on as null.
void RowsModel::paint(int index, QPainter& painter, const QRect& rect) const {
    const Row& row = rows[static_cast<std::size_t>(index)];
    const model::User* user = nullptr;
    if (row.avatar)
        if (auto it = users.find(*row.avatar); it != users.end()) user = &it->second;
    RowLook look;
    look.selected = selected && *selected == row.key;
    // The id has the form that register_targets gives the rows. A selected row is not marked
    // hovered as well.
    look.hovered = !look.selected && hovered == QStringLiteral("row-") + qstr(row.key);
    look.time =
        qstr(conversation::relative_time(row.time, local ? *local : clock::Local::system()));
    paint_row(painter, rect, *palette, row, user, look);
}

// The order matters: redraw and register_targets use both rows_ and toast_, so both exist before
// the signals are connected and the first redraw runs.
HomeWidget::HomeWidget(HomeList& list) : list_(list) {
    setObjectName(QStringLiteral("home"));
    setProperty(kKeyContextProperty, QStringLiteral("Home"));
    setFixedWidth(kWidth);
    setMouseTracking(true);
    model_.local = &list_.local();
    rows_ = new HomeRows(*this, model_);
    // Mouse events over the rows go to the viewport, not to this widget; the filter brings them to
    // the shared registry.
    rows_->viewport()->installEventFilter(this);
    setFocusProxy(rows_);
    toast_ = new Toast(*this);
    connect(rows_, &rows::RowList::laid_out, this, &HomeWidget::register_targets);
    connect(&list_, &HomeList::changed, this, &HomeWidget::redraw);
    if (theme::Appearance::installed())
        connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
                &HomeWidget::redraw);
    redraw();
}

// The flag makes the popover's closing callback return early, so tearing down the widget does not
// change the list's state.
HomeWidget::~HomeWidget() {
    closing_menu_ = true;
    if (menu_) overlay::close_popover(menu_);
}

// Without an installed Appearance the light palette is used.
const theme::Palette& HomeWidget::palette() const {
    return theme::Appearance::installed() ? theme::tokens().palette()
                                          : theme::palette_for(theme::Variant::Light);
}

QString HomeWidget::toast_text() const {
    // isVisibleTo asks whether the toast would show if this widget did, so the answer holds while
    // the whole widget is hidden.
    return toast_->isVisibleTo(this) ? toast_->message : QString();
}

rows::RowList* HomeWidget::list() const {
    return rows_;
}

QWidget* HomeWidget::menu() const {
    return menu_;
}

// Null when no reminder menu is open.
const hit::Registry* HomeWidget::menu_hits() const {
    auto* menu = dynamic_cast<RemindMenu*>(menu_.data());
    return menu ? &menu->hits() : nullptr;
}

void HomeWidget::focus_list() {
    rows_->setFocus(Qt::OtherFocusReason);
}

// Gives 52 + 34 = 86 with chips and 52 without. The test must agree with layout_header, or the
// list would cover the chips or leave a gap.
int HomeWidget::list_top() const {
    const bool chips_shown = !chips(list_.tab()).empty() && list_.filter() != kInboxDone;
    return kHeaderHeight + (chips_shown ? kChipsHeight : 0);
}

void HomeWidget::redraw() {
    auto fresh = list_.rows();
    // A selection whose row has left the view is dropped, before it is copied into the model
    // below.
    if (list_.selected_ && std::none_of(fresh.begin(), fresh.end(),
                                        [&](const Row& r) { return r.key == *list_.selected_; }))
        list_.selected_.reset();
    // Keep the row at the top where it is, found again by its key.
    std::optional<std::pair<std::string, int>> anchor;
    const auto shown = rows_->visible();
    // Read before the model's rows are replaced, as the index belongs to the old ones. The offset
    // is the row's top negated: a row cut off by 10 px has its top at -10 and is stored with 10.
    if (shown.first <= shown.last && shown.first < static_cast<int>(model_.rows.size()))
        anchor = {model_.rows[static_cast<std::size_t>(shown.first)].key,
                  -rows_->row_rect(shown.first).top()};
    {
        // The people shown are copied into the model, once for each id found. The block ends the
        // use of the Store before the list is laid out again.
        auto store = list_.client().store();
        model_.users.clear();
        for (const auto& row : fresh)
            if (row.avatar && !model_.users.contains(*row.avatar))
                if (const auto* user = store->user(*row.avatar))
                    model_.users.emplace(*row.avatar, *user);
    }
    model_.rows = std::move(fresh);
    model_.selected = list_.selected_;
    model_.palette = &palette();
    model_.hovered = hovered_;
    rows::ToRow target;
    if (anchor) {
        // If the anchored row is gone, `target` keeps its default.
        for (std::size_t i = 0; i < model_.rows.size(); ++i)
            if (model_.rows[i].key == anchor->first) target = {static_cast<int>(i), anchor->second};
    }
    rows_->set_fill(colours(palette()).background);
    // The model must be complete by now, palette included, since measuring and painting read it
    // from here on.
    rows_->reset(target);
    place();
    const auto& undo = list_.undo_record();
    // Set before register_targets, which adds the toast's targets depending on its visibility.
    toast_->setVisible(list_.toast_shown());
    // One key reads "Marked done", three read "3 marked done". Without a record the old text
    // stays.
    if (undo)
        toast_->message = undo->keys.size() == 1
                              ? QStringLiteral("Marked done")
                              : QStringLiteral("%1 marked done").arg(undo->keys.size());
    toast_->update();
    register_targets();
    sync_menu();
    update();
    rows_->viewport()->update();
}

// A key that is not among the rows does nothing.
void HomeWidget::reveal(const std::string& key) {
    for (std::size_t i = 0; i < model_.rows.size(); ++i)
        if (model_.rows[i].key == key) rows_->reveal(static_cast<int>(i));
}

void HomeWidget::place() {
    const int top = list_top();
    // One pixel stays free on the right for the border drawn in paintEvent. The height is held at
    // zero when the widget is shorter than its header.
    rows_->setGeometry(0, top, width() - 1, std::max(0, height() - top));
    const int h = kToastHeight + Toast::kMargin;
    // The widget is 36 + 16 = 52 px high and ends at the bottom edge, which leaves the box 16 px
    // above it. Raising keeps it over the rows.
    toast_->setGeometry(0, height() - h, width() - 1, h);
    toast_->raise();
}

void HomeWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
    register_targets();
}

void HomeWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // sync_menu opens nothing while the widget is hidden, so a menu asked for in the meantime
    // appears now.
    sync_menu();
}

void HomeWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The menu belongs to a row on screen: another view in the list's place closes it.
    if (menu_) list_.close_menu();
}

// Computed anew for painting and for the click targets from the same inputs, so the two agree
// without a stored copy.
Header HomeWidget::header() const {
    const bool any_rows = !model_.rows.empty();
    return layout_header(list_.tab(), list_.filter(), any_rows, width() - 1);
}

void HomeWidget::register_targets() {
    // Asking for the placed rows may lay the list out, which announces itself again.
    if (registering_) return;
    registering_ = true;
    // Because of the guard above, a nested call cannot clear the registry while the rows are still
    // being added.
    hits_.clear();
    hits_.add({QStringLiteral("home"), 0, QRectF(rect()), Qt::ArrowCursor, {}, {}});
    const Header h = header();
    if (h.show_done)
        hits_.add(
            {QStringLiteral("show-done"), 0, *h.show_done, Qt::PointingHandCursor, {}, [this] {
                 list_.toggle_done_switch();
             }});
    if (h.all_done)
        hits_.add({QStringLiteral("all-done"), 0, *h.all_done, Qt::PointingHandCursor, {}, [this] {
                       list_.all_done();
                   }});
    for (const auto& chip : h.chips) {
        const HomeFilter value = chip.value;
        hits_.add({QStringLiteral("tab-") + chip.label,
                   0,
                   chip.rect,
                   Qt::PointingHandCursor,
                   {},
                   [this, value] { list_.set_filter(value); }});
    }
    const QRectF list_rect(rows_->geometry());
    hits_.add({QStringLiteral("home-list"), 0, list_rect, Qt::ArrowCursor, {}, {}});
    // Row rectangles are relative to the viewport. With the list at 86 and no inner offset, a row
    // at 10 lands at 96 in the widget.
    const QPointF origin = list_rect.topLeft() + QPointF(rows_->viewport()->pos());
    const QRectF view(origin, QSizeF(rows_->viewport()->size()));
    for (const auto& placed : rows_->placed()) {
        if (placed.index >= static_cast<int>(model_.rows.size())) continue;
        // Cut to the viewport, so a row scrolled partly out of sight does not take clicks meant
        // for the header or chips.
        const QRectF box = row_box(QRectF(placed.rect).translated(origin)).intersected(view);
        if (box.isEmpty()) continue;
        // Copied into the action, because a redraw replaces the vector that the row lives in.
        const std::string key = model_.rows[static_cast<std::size_t>(placed.index)].key;
        hits_.add(
            {QStringLiteral("row-") + qstr(key), 0, box, Qt::PointingHandCursor, {}, [this, key] {
                 focus_list();
                 list_.select(key, false, list_.rows());
             }});
    }
    if (toast_->isVisibleTo(this)) {
        // The toast's rectangles are relative to itself and are moved to its place in this widget.
        const QPointF at = toast_->pos();
        hits_.add(
            {QStringLiteral("toast"), 0, toast_->box().translated(at), Qt::ArrowCursor, {}, [] {}});
        hits_.add({QStringLiteral("undo"),
                   0,
                   toast_->undo_rect().translated(at),
                   Qt::PointingHandCursor,
                   {},
                   [this] { list_.undo(); }});
    }
    registering_ = false;
}

void HomeWidget::hover(QPointF point) {
    const hit::Target* target = hits_.at(point, true);
    // The id is copied, since the target belongs to a registry that register_targets clears.
    const QString id = target ? target->id : QString();
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    // The viewport is a widget with a cursor of its own, so both are set.
    rows_->viewport()->setCursor(target ? target->cursor : Qt::ArrowCursor);
    // Moves within one target stop here and cause no repaint.
    if (id == hovered_) return;
    hovered_ = id;
    model_.hovered = id;
    update();
    rows_->viewport()->update();
}

void HomeWidget::mousePressEvent(QMouseEvent* event) {
    // Shares `clicks_` with eventFilter, so a press and its release meet in the same place whether
    // they came through the viewport or not.
    clicks_.press(hits_, event->position());
}

void HomeWidget::mouseReleaseEvent(QMouseEvent* event) {
    clicks_.release(hits_, event->position());
}

void HomeWidget::mouseMoveEvent(QMouseEvent* event) {
    hover(event->position());
}

void HomeWidget::leaveEvent(QEvent*) {
    // This point lies outside the widget and so outside its targets, which clears the hover.
    hover(QPointF(-1, -1));
}

bool HomeWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != rows_->viewport()) return false;
    // Turns a viewport position into this widget's coordinates. The cast is valid because it is
    // called for press, release and move events alone.
    const auto at = [&](QEvent* e) {
        return static_cast<QMouseEvent*>(e)->position() + QPointF(rows_->geometry().topLeft()) +
               QPointF(rows_->viewport()->pos());
    };
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            clicks_.press(hits_, at(event));
            // Presses and releases are consumed here, so RowList does not see them; moves and
            // leaves are passed on.
            return true;
        case QEvent::MouseButtonRelease:
            clicks_.release(hits_, at(event));
            return true;
        case QEvent::MouseMove:
            hover(at(event));
            return false;
        case QEvent::Leave:
            hover(QPointF(-1, -1));
            return false;
        default:
            return false;
    }
}

void HomeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Colours c = colours(palette());
    painter.fillRect(rect(), c.background);
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), c.border);
    paint_header(painter, c, header(), list_.tab(), list_.filter(), hovered_);
}

void HomeWidget::paint_state(QPainter& painter, const QRect& area) const {
    const EmptyState state = empty_state(list_.loaded(), list_.tab(), list_.filter());
    // The qualifier is needed: inside the class the plain name finds this method, not the drawing
    // function.
    home::paint_state(painter, colours(palette()), area, state);
}

// Brings the popover into line with the reminder menu the list asks for; repeated calls with
// nothing changed just repaint it. A wanted key without a row in the current view counts as
// closed.
void HomeWidget::sync_menu() {
    const auto& wanted = list_.remind_menu();
    std::optional<std::size_t> index;
    if (wanted)
        for (std::size_t i = 0; i < model_.rows.size(); ++i)
            if (model_.rows[i].key == *wanted) index = i;
    const bool open = index && isVisible();
    // A failure shows in a menu made afresh, sized for it.
    if (!open || (menu_ && (menu_key_ != wanted || menu_error_ != list_.remind_error()))) {
        if (menu_) {
            // Without the flag the closing callback would call close_menu and cancel the request
            // that the code below is about to show again.
            closing_menu_ = true;
            overlay::close_popover(menu_);
            closing_menu_ = false;
        }
        menu_ = nullptr;
        menu_key_.reset();
    }
    if (menu_) menu_->update();
    if (!open || menu_) return;
    const QRect row = rows_->row_rect(static_cast<int>(*index));
    const QRectF box = row_box(QRectF(row));
    auto* menu = new RemindMenu(list_, *wanted, palette());
    // The card ends 8 px inside the row's box and starts 32 px below the row's top. In a row from
    // 0 to 371 the box ends at 363, so the card starts at 363 - 8 - 220 = 135.
    const QPoint card(static_cast<int>(box.right()) - 8 - kMenuWidth, row.top() + 32);
    // Steps back from the card's corner by the menu's side and top offsets, the anchor's own 1 px
    // of height and the popover gap, so that the card itself lands on the point above.
    const QRect anchor(
        card - QPoint(RemindMenu::kSide, RemindMenu::kTop + 1 + overlay::kPopoverGap), QSize(1, 1));
    // The callback may run after this widget is gone; the guarded pointer is then null.
    const QPointer<HomeWidget> self(this);
    menu_ = overlay::show_popover(rows_->viewport(), anchor, overlay::Side::Below, menu, [self] {
        if (!self || self->closing_menu_) return;
        // Cleared before close_menu, so that a redraw it sets off finds no menu still recorded as
        // open.
        self->menu_ = nullptr;
        self->menu_key_.reset();
        self->list_.close_menu();
    });
    // Remembered for the next call, which makes a new menu when the row or the error differs.
    menu_key_ = wanted;
    menu_error_ = list_.remind_error();
    // Digits reach the list while the menu shows; Esc and presses outside close the menu.
    focus_list();
}

}  // namespace tamsel::ui::home

/*
 * Shows a small bar of buttons over a message and carries out what its buttons and popovers ask
 * for. Tools owns two toolbar widgets, and sync_bars deals them out by priority: the message with
 * an open menu, one whose toolbar is under the pointer, then the hovered one. A press goes through
 * the widget's hit targets to Tools::pressed, which uses the callbacks built by engine_calls or
 * opens a card through set_menu. The cards report back by callback, and an action entry ends in
 * chosen. Message data and row positions are asked of the owner again on refresh and place, so the
 * widgets hold only copies.
 */
#include "ui/message/toolbar.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "tamsel_core/log.hpp"
#include "ui/draw.hpp"
#include "ui/emoji/record.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/permalink/permalink.hpp"
#include "ui/shadow.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::message {
namespace {

using tamsel_core::client::Client;
namespace core_log = tamsel_core::log;

constexpr int kButton = 28;
constexpr int kGap = 2;
constexpr int kPad = 2;
constexpr int kBorder = 1;
// Where the toolbar sits on its row: above the row's top edge, in from its right edge.
constexpr int kAbove = 14;
constexpr int kRight = 16;
constexpr int kMenuMinWidth = 200;
constexpr double kMenuPad = 4;
constexpr double kEntry = 30;
constexpr double kSeparator = 9;
constexpr int kConfirmWidth = 260;
constexpr double kConfirmPad = 12;
constexpr QSize kPickerSize(340, 416);
// The shadow layer reaches this far around the toolbar's box.
constexpr int kShadowSide = 32;
// The shadow reaches 32 px but is drawn 12 px lower, so the layer needs 32 - 12 = 20 px above the
// box and 32 + 12 = 44 px below it. A change to the offset in popover_shadow needs the same change
// here, or the shadow is cut off.
constexpr int kShadowTop = 20;
constexpr int kShadowBottom = 44;

// The array is static because CardWidget::shadows hands out a span over it, which owns nothing and
// would dangle over a local.
const std::array<Shadow, 1>& popover_shadow() {
    static const std::array<Shadow, 1> shadow = {
        Shadow{QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.16f), QPointF(0, 12), 32, 0}};
    return shadow;
}

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

using draw::sans;

// An Emoji button has no icon and gives an empty path; the toolbar's paintEvent draws its name as
// text instead and doesn't ask for one.
std::string_view icon_of(Button::Kind kind) {
    switch (kind) {
        case Button::Kind::React:
            return "icons/face-slightly-smiling-plus.svg";
        case Button::Kind::Reply:
            return "icons/message-square.svg";
        case Button::Kind::Later:
            return "icons/bookmark.svg";
        case Button::Kind::More:
            return "icons/ellipsis.svg";
        case Button::Kind::Emoji:
            break;
    }
    return {};
}

// The parameters are taken by value so that the coroutine's frame holds its own copies: it is
// still running after the caller's references are gone.
boost::asio::awaitable<void> delete_task(Client client, ids::ChannelId channel, ids::MessageId id) {
    auto outcome = co_await client.delete_message(channel, id);
    if (!outcome)
        core_log::warn("tamsel::message", "delete failed", {{"err", outcome.error().display()}});
}

boost::asio::awaitable<bool> save_task(Client client, ids::ChannelId channel, ids::MessageId id) {
    auto outcome = co_await client.save_for_later(channel, id, std::nullopt);
    if (!outcome)
        core_log::warn("tamsel::message", "saving for later failed",
                       {{"err", outcome.error().display()}});
    co_return static_cast<bool>(outcome);
}

// Draws nothing but the toolbar's shadow; pointer events go through it to the rows.
class ShadowLayer final : public QWidget {
  public:
    explicit ShadowLayer(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Takes off again what sync_shadow added around the toolbar's geometry, so the box is
        // exactly the toolbar's. A toolbar of 154 by 34 px gets a layer of 218 by 98 px.
        const QRectF box =
            QRectF(rect()).adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom);
        paint_shadow(p, box, 6, popover_shadow());
    }
};

// The pointer moved over a painted widget of targets, or left it (none): the cursor follows
// the target under it, and the hovered target is drawn anew when it changed.
void hover_at(QWidget& widget, const hit::Registry& hits, std::optional<QPointF> point,
              QString& hovered) {
    const hit::Target* target = point ? hits.at(*point, true) : nullptr;
    // The cursor is set at each move, since neighbouring targets may ask for different ones, but
    // it is left alone once the pointer has gone.
    if (point) widget.setCursor(target ? target->cursor : Qt::ArrowCursor);
    const QString id = target ? target->id : QString();
    // Moves within one target end here, so the widget is repainted only when the pointer enters or
    // leaves a target. No target counts as the empty id.
    if (id == hovered) return;
    hovered = id;
    widget.update();
}

}  // namespace

// Each callback captures its own copy of the client, so the returned set doesn't depend on the
// lifetime of the reference passed in. The context is watched by a QPointer, which reads as null
// once the object is destroyed.
ToolbarCalls engine_calls(const Client& client, QObject* context) {
    ToolbarCalls calls;
    calls.toggle_reaction = [client](const ids::ChannelId& channel, const ids::MessageId& id,
                                     const std::string& emoji) {
        client.toggle_reaction(channel, id, emoji);
    };
    calls.pin = [client](const ids::ChannelId& channel, const ids::MessageId& id, bool pin) {
        client.pin(channel, id, pin);
    };
    calls.mark_unread = [client](const ids::ChannelId& channel, std::int64_t seq) {
        client.mark_unread(channel, seq);
    };
    calls.unsave = [client](const ids::MessageId& id) { client.unsave(id); };
    QPointer<QObject> ctx(context);
    calls.save_for_later = [client, ctx](const ids::ChannelId& channel, const ids::MessageId& id,
                                         std::function<void()> done) {
        // The result is ignored on purpose of the interface: done runs after a failed save too,
        // and the toolbar then reads the message's real state again instead of assuming success.
        spawn(ctx.data(), client, save_task(client, channel, id), [done = std::move(done)](bool) {
            if (done) done();
        });
    };
    calls.delete_message = [client](const ids::ChannelId& channel, const ids::MessageId& id) {
        client.launch(delete_task(client, channel, id));
    };
    return calls;
}

// Two bars are enough for one message with an open menu and another under the pointer. Both are
// made up front and stay hidden until sync_bars gives them a message.
Tools::Tools(QWidget* host, ToolbarCalls calls, ToolbarOwner owner)
    : QObject(host), host_(host), calls_(std::move(calls)), owner_(std::move(owner)) {
    for (auto& bar : bars_) {
        bar = new ToolbarWidget(host, [this](const Subject& s, const Button& b) { pressed(s, b); });
        bar->hide();
    }
}

// The popover goes first, while the members its close callback looks at still exist. The bars are
// children of the host and would otherwise outlive this object with a press callback that points
// to it.
Tools::~Tools() {
    close_popover_quietly();
    for (auto& bar : bars_) delete bar.data();
}

void Tools::hover(const std::optional<ids::MessageId>& id) {
    if (id == hovered_) return;
    hovered_ = id;
    sync_bars();
}

// A bar that place() has hidden doesn't count, even though it is still assigned. Callers thus get
// null when the message's row is out of view, and they close or don't open the menu.
ToolbarWidget* Tools::toolbar(const ids::MessageId& id) const {
    for (std::size_t i = 0; i < 2; ++i)
        if (assigned_[i] && !bars_[i]->isHidden() && bars_[i]->subject()->id == id) return bars_[i];
    return nullptr;
}

// Works in three steps: list up to two wanted messages, keep bars that already show one of them,
// then give the free bars to the rest. Keeping a bar in its slot preserves its hover and press
// state.
void Tools::sync_bars() {
    std::vector<ids::MessageId> wanted;
    const auto want = [&](const ids::MessageId& id) {
        if (wanted.size() < 2 && std::find(wanted.begin(), wanted.end(), id) == wanted.end())
            wanted.push_back(id);
    };
    // The order of the want calls is the priority, as the list stops at two. With a menu on A, the
    // pointer on B's toolbar and C hovered, A and B get the bars and C gets none. A message wanted
    // twice takes one place.
    if (menu_) want(menu_->first);
    // A toolbar under the pointer stays, so that the release of a press on it lands there.
    for (std::size_t i = 0; i < 2; ++i)
        if (assigned_[i] && bars_[i]->underMouse()) want(bars_[i]->subject()->id);
    if (hovered_) want(*hovered_);

    std::array<bool, 2> keep{};
    std::vector<ids::MessageId> missing;
    for (const auto& id : wanted) {
        bool found = false;
        for (std::size_t i = 0; i < 2 && !found; ++i) {
            if (!keep[i] && assigned_[i] && bars_[i]->subject()->id == id) keep[i] = found = true;
        }
        if (!found) missing.push_back(id);
    }
    for (const auto& id : missing) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (keep[i]) continue;
            auto subject = owner_.subject ? owner_.subject(id) : std::nullopt;
            // The owner doesn't know this message, so it gets no bar, and trying the other free
            // bar would give the same answer.
            if (!subject) break;
            bars_[i]->set_subject(std::move(*subject));
            keep[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        assigned_[i] = keep[i];
        if (!keep[i]) {
            // Press and hover state must be dropped here, because the same widget may next be
            // dealt to another message, which would start with a button lit or half pressed.
            bars_[i]->leave();
            bars_[i]->hide();
        }
    }
    place();
}

// Moves the bars to their rows without changing which message each belongs to, then lets an open
// popover follow its bar.
void Tools::place() {
    for (std::size_t i = 0; i < 2; ++i) {
        if (!assigned_[i]) continue;
        ToolbarWidget* bar = bars_[i];
        const auto rect = owner_.row_rect ? owner_.row_rect(bar->subject()->id) : std::nullopt;
        if (!rect) {
            // The bar is hidden but stays assigned, so a later place() can show it again when the
            // row has a rectangle once more.
            bar->hide();
            continue;
        }
        // The toolbar overlaps the row's top edge: a row at y 100 puts it at 86. For a row at y 5
        // the result would be -9, so it is held at 0 and stays inside the host.
        bar->place_at(QPoint(rect->right() - kRight, std::max(rect->top() - kAbove, 0)));
        bar->show();
        bar->raise();
    }
    if (!menu_) return;
    const ToolbarWidget* bar = toolbar(menu_->first);
    if (!bar) {
        // The row left the view: its popover goes with it.
        set_menu(std::nullopt);
        return;
    }
    if (const auto* card = qobject_cast<const CardWidget*>(popover_.data()))
        popover_->setGeometry(anchor_of(bar, *card));
}

// Reads the messages behind the assigned bars again, which updates such things as the saved state
// of a button. A message the owner no longer has loses its bar, and its menu closes too.
void Tools::refresh() {
    for (std::size_t i = 0; i < 2; ++i) {
        if (!assigned_[i]) continue;
        const ids::MessageId id = bars_[i]->subject()->id;
        if (auto subject = owner_.subject ? owner_.subject(id) : std::nullopt) {
            bars_[i]->set_subject(std::move(*subject));
            continue;
        }
        assigned_[i] = false;
        bars_[i]->hide();
        if (menu_ && menu_->first == id) set_menu(std::nullopt);
    }
    place();
}

// The same button pressed twice closes its menu. Another kind, or the same kind on another
// message, replaces the open one, since there is only one menu at a time.
void Tools::toggle(const ids::MessageId& id, MenuKind kind) {
    if (menu_ && menu_->first == id && menu_->second == kind)
        set_menu(std::nullopt);
    else
        set_menu(std::make_pair(id, kind));
}

void Tools::close_menu() {
    if (menu_) set_menu(std::nullopt);
}

// The order matters. menu_ is set first so that sync_bars gives its message a bar, the old popover
// closes before that, and the new one opens last because it hangs from the placed bar. The signal
// goes out when the state has settled.
void Tools::set_menu(std::optional<std::pair<ids::MessageId, MenuKind>> menu) {
    menu_ = std::move(menu);
    close_popover_quietly();
    sync_bars();
    // Tested again because place(), run by sync_bars, clears menu_ when the message has no visible
    // toolbar.
    if (menu_) open_popover();
    Q_EMIT menu_changed();
}

// While closing_ is set, the close callback given in open_popover returns at once. Without it, a
// replacement of one menu by another would be taken for a dismissal and would wipe the menu_ that
// set_menu has just stored.
void Tools::close_popover_quietly() {
    if (!popover_) return;
    closing_ = true;
    overlay::close_popover(popover_);
    closing_ = false;
    popover_ = nullptr;
}

// Works in window coordinates on the visible card, and only at the end moves out by the margins,
// since the widget also holds the room for the shadow. QRect's right() and bottom() are the last
// pixel inside, hence the + 1 terms.
QRect Tools::anchor_of(const QWidget* bar, const CardWidget& content) const {
    // The card hangs from the toolbar's bottom right corner, 4 px below it, inside the window.
    QWidget* window = bar->window();
    const QRect box(bar->mapTo(window, QPoint(0, 0)), bar->size());
    const QMargins& m = content.margins();
    const QSize card = content.card().size().toSize();
    const QRect inner = window->rect().adjusted(overlay::kPopoverMargin, overlay::kPopoverMargin,
                                                -overlay::kPopoverMargin, -overlay::kPopoverMargin);
    // Lines up the right edges: a toolbar that ends at pixel 783 and a card 200 px wide give x =
    // 784 - 200 = 584.
    int x = box.right() + 1 - card.width();
    int y = box.bottom() + 1 + overlay::kPopoverGap;
    // Without room below, it goes above the toolbar when it fits there.
    const int above = box.top() - overlay::kPopoverGap - card.height();
    if (y + card.height() > inner.bottom() + 1 && above >= inner.top()) y = above;
    // The left and top limits are applied last and so win: a card larger than the window keeps its
    // top left corner in view and runs over at the right or bottom.
    x = std::max(inner.left(), std::min(x, inner.right() + 1 - card.width()));
    y = std::max(inner.top(), std::min(y, inner.bottom() + 1 - card.height()));
    return {QPoint(x - m.left(), y - m.top()), content.sizeHint()};
}

// Needs menu_ to be set and the bars to be placed. Without a visible toolbar it clears menu_
// again, and set_menu then reports that no menu is open.
void Tools::open_popover() {
    const ToolbarWidget* bar = toolbar(menu_->first);
    if (!bar || !bar->subject()) {
        menu_.reset();
        return;
    }
    // A copy, because the bar can be given new data or another message while the popover is open.
    // The callbacks below hold this copy and a QPointer, so they act on the message the menu was
    // opened for and do nothing once Tools is gone.
    const Subject subject = *bar->subject();
    const ids::MessageId id = subject.id;
    QPointer<Tools> self(this);
    CardWidget* content = nullptr;
    switch (menu_->second) {
        case MenuKind::Actions:
            content = new MenuCard(subject, [self, subject](const QString& entry) {
                if (self) self->chosen(subject, entry);
            });
            break;
        case MenuKind::ConfirmDelete:
            content = new ConfirmCard(
                id,
                [self] {
                    if (self) self->set_menu(std::nullopt);
                },
                [self, subject] {
                    if (!self) return;
                    self->set_menu(std::nullopt);
                    if (self->calls_.delete_message)
                        self->calls_.delete_message(subject.channel, subject.id);
                });
            break;
        case MenuKind::Reactions: {
            QWidget* picker = nullptr;
            if (picker_)
                picker = picker_([self, subject](std::optional<std::string> emoji) {
                    if (!self) return;
                    // An empty choice toggles nothing but still closes the picker.
                    if (emoji && self->calls_.toggle_reaction)
                        self->calls_.toggle_reaction(subject.channel, subject.id, *emoji);
                    self->set_menu(std::nullopt);
                    // set_menu closes quietly and so skips the close callback below; the owner has
                    // to be told here that the picker is gone.
                    if (self->owner_.picker_closed) self->owner_.picker_closed();
                });
            content = new PickerCard(picker);
            break;
        }
    }
    content->setObjectName(QStringLiteral("popover-") + QString::fromStdString(id.to_string()));
    const bool picker = menu_->second == MenuKind::Reactions;
    popover_ = overlay::show_popover(const_cast<ToolbarWidget*>(bar), bar->rect(),
                                     overlay::Side::Below, content, [self, picker] {
                                         // Runs for closes that didn't come from
                                         // close_popover_quietly. It brings the state in line with
                                         // the vanished popover, and sync_bars then frees a bar
                                         // that only the menu was holding.
                                         if (!self || self->closing_) return;
                                         self->popover_ = nullptr;
                                         self->menu_.reset();
                                         self->sync_bars();
                                         Q_EMIT self->menu_changed();
                                         // Closed by Esc or a press outside: dismissed.
                                         if (picker && self->owner_.picker_closed)
                                             self->owner_.picker_closed();
                                     });
    // Replaces the position chosen by show_popover with the one place() also uses, so the card
    // doesn't jump at the next placement.
    popover_->setGeometry(anchor_of(bar, *content));
}

void Tools::pressed(const Subject& subject, const Button& button) {
    switch (button.kind) {
        case Button::Kind::Emoji: {
            const std::string emoji = button.name.toStdString();
            emoji::record(emoji);
            if (calls_.toggle_reaction) calls_.toggle_reaction(subject.channel, subject.id, emoji);
            break;
        }
        case Button::Kind::React:
            toggle(subject.id, MenuKind::Reactions);
            break;
        case Button::Kind::Reply:
            if (owner_.open_thread) owner_.open_thread(subject.id);
            break;
        case Button::Kind::Later:
            // Unsaving refreshes at once, while saving refreshes from the done callback, because
            // the new state can't be read before the request has finished.
            if (subject.saved) {
                if (calls_.unsave) calls_.unsave(subject.id);
                refresh();
            } else if (calls_.save_for_later) {
                QPointer<Tools> self(this);
                calls_.save_for_later(subject.channel, subject.id, [self] {
                    if (self) self->refresh();
                });
            }
            break;
        case Button::Kind::More:
            toggle(subject.id, MenuKind::Actions);
            break;
    }
}

void Tools::chosen(const Subject& subject, const QString& entry) {
    // The confirmation takes the place of the action menu, as set_menu closes the old popover
    // itself. The early return keeps the call below from closing it again.
    if (entry == QStringLiteral("menu-delete")) {
        set_menu(std::make_pair(subject.id, MenuKind::ConfirmDelete));
        return;
    }
    set_menu(std::nullopt);
    if (entry == QStringLiteral("menu-reply")) {
        if (owner_.open_thread) owner_.open_thread(subject.id);
    } else if (entry == QStringLiteral("menu-copy")) {
        copy_to_clipboard(plain_text(subject));
    } else if (entry == QStringLiteral("menu-link")) {
        copy_to_clipboard(
            permalink::write(owner_.server, subject.channel, subject.seq, subject.thread_root));
    } else if (entry == QStringLiteral("menu-pin")) {
        // One entry serves both ways: a pinned message is unpinned and the other way round.
        if (calls_.pin) calls_.pin(subject.channel, subject.id, !subject.pinned);
    } else if (entry == QStringLiteral("menu-unread")) {
        if (calls_.mark_unread) calls_.mark_unread(subject.channel, subject.seq);
        if (owner_.marked_unread) owner_.marked_unread(subject);
    } else if (entry == QStringLiteral("menu-edit")) {
        if (owner_.start_edit) owner_.start_edit(subject);
    }
}

ToolbarWidget::ToolbarWidget(QWidget* parent, Press press)
    : QWidget(parent), press_(std::move(press)), shadow_(new ShadowLayer(parent)) {
    setObjectName(QStringLiteral("message-toolbar"));
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    shadow_->hide();
}

ToolbarWidget::~ToolbarWidget() {
    delete shadow_;
}

// Rebuilds the buttons and their hit targets together, so that target i always belongs to button
// i, which paintEvent relies on. The buttons are computed before the subject is moved away. With a
// 3 px edge and 30 px steps they start at x 3, 33, 63 and so on.
void ToolbarWidget::set_subject(Subject subject) {
    buttons_ = toolbar_buttons(subject, quick_reactions());
    subject_ = std::move(subject);
    hits_.clear();
    double x = kBorder + kPad;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const QRectF r(x, kBorder + kPad, kButton, kButton);
        hits_.add({buttons_[i].id, 0, r, Qt::PointingHandCursor, buttons_[i].tooltip, [this, i] {
                       // The handler may give this toolbar to another message; keep copies.
                       const Subject s = *subject_;
                       const Button b = buttons_[i];
                       if (press_) press_(s, b);
                   }});
        x += kButton + kGap;
    }
    // The width follows the number of buttons, and place_at aligns by the right edge, so the
    // subject has to be set before the bar is placed.
    resize(sizeHint());
    update();
}

QSize ToolbarWidget::sizeHint() const {
    const int n = static_cast<int>(buttons_.size());
    // Gaps lie only between buttons, and the max keeps the sum from going negative without any.
    // Five buttons give 5 * 28 + 4 * 2 = 148, plus 6 for padding and border: 154 px.
    const int inner = n * kButton + std::max(n - 1, 0) * kGap;
    return {inner + 2 * (kPad + kBorder), kButton + 2 * (kPad + kBorder)};
}

void ToolbarWidget::place_at(QPoint top_right) {
    // The point is the last pixel inside the toolbar, so one is added back: right pixel 783 and
    // width 154 give a left edge of 630.
    move(top_right.x() - width() + 1, top_right.y());
}

void ToolbarWidget::leave() {
    clicks_.cancel();
    hovered_.clear();
}

bool ToolbarWidget::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip:
            hit::show_tooltip(hits_, *static_cast<QHelpEvent*>(event), this, true);
            return true;
        case QEvent::Show:
        case QEvent::Hide:
            sync_shadow();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void ToolbarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& pal = colours();
    // A 1 px pen is centred on its path; the half pixel inset puts the border on whole pixels and
    // keeps it inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(pal.border.color(), 1));
    p.setBrush(pal.surface.color());
    p.drawRoundedRect(box, 6, 6);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const auto& b = buttons_[i];
        const QRectF r = hits_.all()[i].rect;
        if (hovered_ == b.id) {
            p.setBrush(pal.hover.color());
            p.drawRoundedRect(r, 6, 6);
        }
        if (b.kind == Button::Kind::Emoji) {
            // The colour emoji font: the UI family's fallback may draw some glyphs in outline.
            p.setFont(theme::pixel_font(QStringLiteral("Noto Color Emoji"), 15));
            p.setPen(pal.text.color());
            p.drawText(r, Qt::AlignCenter, b.name);
            // Back to no pen, or the hover background of a later button would get an outline.
            p.setPen(Qt::NoPen);
        } else {
            const QColor c = b.accent ? pal.link.color() : pal.text_secondary.color();
            paint_icon(
                p, QRectF(r.center() - QPointF(kIconPx / 2, kIconPx / 2), QSizeF(kIconPx, kIconPx)),
                icon_of(b.kind), c);
        }
    }
}

void ToolbarWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.press(hits_, event->position());
}

void ToolbarWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(hits_, event->position());
}

void ToolbarWidget::mouseMoveEvent(QMouseEvent* event) {
    hover_at(*this, hits_, event->position(), hovered_);
}

void ToolbarWidget::leaveEvent(QEvent*) {
    hover_at(*this, hits_, std::nullopt, hovered_);
}

void ToolbarWidget::moveEvent(QMoveEvent*) {
    sync_shadow();
}

void ToolbarWidget::resizeEvent(QResizeEvent*) {
    sync_shadow();
}

// The shadow is a separate sibling because Qt clips a widget's painting to its own rectangle. It
// therefore has to be brought along after each move, resize, show and hide, and kept directly
// under the toolbar.
void ToolbarWidget::sync_shadow() {
    shadow_->setGeometry(
        geometry().adjusted(-kShadowSide, -kShadowTop, kShadowSide, kShadowBottom));
    shadow_->setVisible(!isHidden());
    shadow_->stackUnder(this);
}

// The size is that of the visible card; the margins around it are room for the shadow. Subclasses
// place their content by card(), not by the widget's rectangle.
CardWidget::CardWidget(QSize card, double radius, QMargins margins)
    : size_(card), radius_(radius), margins_(margins) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize CardWidget::sizeHint() const {
    return size_.grownBy(margins_);
}

QRectF CardWidget::card() const {
    return QRectF(QPointF(margins_.left(), margins_.top()), QSizeF(size_));
}

std::span<const Shadow> CardWidget::shadows() const {
    return popover_shadow();
}

bool CardWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        hit::show_tooltip(hits_, *static_cast<QHelpEvent*>(event), this, true);
        return true;
    }
    return QWidget::event(event);
}

void CardWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& pal = colours();
    const QRectF box = card();
    paint_shadow(p, box, radius_, shadows());
    p.setPen(QPen(pal.border.color(), 1));
    p.setBrush(pal.surface.color());
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    paint_content(p, pal);
}

void CardWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!card().contains(event->position())) {
        // The shadow around the card is outside it.
        overlay::close_popover(this);
        return;
    }
    clicks_.press(hits_, event->position());
}

void CardWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(hits_, event->position());
}

void CardWidget::mouseMoveEvent(QMouseEvent* event) {
    hover_at(*this, hits_, event->position(), hovered_);
}

void CardWidget::leaveEvent(QEvent*) {
    hover_at(*this, hits_, std::nullopt, hovered_);
}

namespace {

QSize menu_size(const std::vector<Entry>& entries) {
    const QFontMetricsF fm(sans(13));
    double width = kMenuMinWidth;
    double height = 2 * kMenuPad;
    for (const auto& e : entries) {
        height += e.separator() ? kSeparator : kEntry;
        // Adds the 8 px text inset on both sides and the card's padding: a text of 190 px needs
        // 190 + 16 + 8 = 214 px, and shorter menus stay at 200.
        if (!e.separator())
            width = std::max(width, std::ceil(fm.horizontalAdvance(e.text)) + 16 + 2 * kMenuPad);
    }
    return {static_cast<int>(width), static_cast<int>(std::ceil(height))};
}

// The confirmation's sentence wrapped to the card's inner width.
double sentence_height(double width) {
    // The text, font and width must match what ConfirmCard::paint_content draws, as this height
    // reserves the room for it. createLine gives an invalid line when the text is used up, which
    // ends the loop.
    QTextLayout layout(QStringLiteral("It's removed for everyone. This can't be undone."),
                       sans(12.5));
    layout.beginLayout();
    double h = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        h += line.height();
    }
    layout.endLayout();
    return std::ceil(h);
}

constexpr double kTitle = 18;
constexpr double kConfirmButton = 28;

QSize confirm_size() {
    const double inner = kConfirmWidth - 2 * kConfirmPad;
    // From top to bottom: padding, title, gap, sentence, gap, buttons, padding. That is 90 px plus
    // the height of the sentence, which wraps at 260 - 24 = 236 px.
    const double h = 2 * kConfirmPad + kTitle + 8 + sentence_height(inner) + 8 + 4 + kConfirmButton;
    return {kConfirmWidth, static_cast<int>(std::ceil(h))};
}

double button_width(const QString& label) {
    return std::ceil(QFontMetricsF(sans(12.5, 500)).horizontalAdvance(label)) + 24;
}

}  // namespace

// The entries are computed twice because the base class needs the card's size before entries_
// exists.
MenuCard::MenuCard(const Subject& subject, Choose choose)
    : CardWidget(menu_size(menu_entries(subject)), 10), entries_(menu_entries(subject)) {
    const QRectF c = card();
    double y = c.top() + kMenuPad;
    // All the entries' handlers share one callback, and each adds its own entry name when it calls
    // it.
    auto shared = std::make_shared<Choose>(std::move(choose));
    for (const auto& e : entries_) {
        if (e.separator()) {
            y += kSeparator;
            continue;
        }
        const QRectF r(c.left() + kMenuPad, y, c.width() - 2 * kMenuPad, kEntry);
        hits_.add(
            {e.id, 0, r, Qt::PointingHandCursor, {}, [shared, name = e.name] { (*shared)(name); }});
        y += kEntry;
    }
}

void MenuCard::paint_content(QPainter& p, const theme::Palette& pal) {
    const QRectF c = card();
    // Repeats the constructor's steps down the card. Both must add the same heights, or the drawn
    // entries and their click areas drift apart.
    double y = c.top() + kMenuPad;
    p.setFont(sans(13));
    for (const auto& e : entries_) {
        if (e.separator()) {
            // The line sits in the middle of the 9 px separator, with 4 px above and below it.
            p.fillRect(QRectF(c.left() + kMenuPad, y + 4, c.width() - 2 * kMenuPad, 1),
                       pal.border.color());
            y += kSeparator;
            continue;
        }
        const QRectF r(c.left() + kMenuPad, y, c.width() - 2 * kMenuPad, kEntry);
        if (hovered_ == e.id) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal.hover.color());
            p.drawRoundedRect(r, 6, 6);
        }
        p.setPen(e.danger ? pal.danger.color() : pal.text.color());
        p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, e.text);
        y += kEntry;
    }
}

ConfirmCard::ConfirmCard(const ids::MessageId& id, std::function<void()> cancel,
                         std::function<void()> confirm)
    : CardWidget(confirm_size(), 10),
      cancel_id_(element_id(QStringLiteral("delete-cancel"), id)),
      confirm_id_(element_id(QStringLiteral("delete-confirm"), id)) {
    const QRectF c = card();
    // The buttons are laid out from the bottom right corner. In a card that starts at x 0, a 60 px
    // confirm button spans 188 to 248, and a 70 px cancel button beside it spans 110 to 180.
    const double bottom = c.bottom() - kConfirmPad;
    const double confirm_w = button_width(QStringLiteral("Delete"));
    const double cancel_w = button_width(QStringLiteral("Cancel"));
    const QRectF confirm_r(c.right() - kConfirmPad - confirm_w, bottom - kConfirmButton, confirm_w,
                           kConfirmButton);
    const QRectF cancel_r(confirm_r.left() - 8 - cancel_w, confirm_r.top(), cancel_w,
                          kConfirmButton);
    // Cancel must be added first and confirm second, because paint_content takes their rectangles
    // by index.
    hits_.add({cancel_id_, 0, cancel_r, Qt::PointingHandCursor, {}, std::move(cancel)});
    hits_.add({confirm_id_, 0, confirm_r, Qt::PointingHandCursor, {}, std::move(confirm)});
}

void ConfirmCard::paint_content(QPainter& p, const theme::Palette& pal) {
    const QRectF c = card();
    const double inner = c.width() - 2 * kConfirmPad;
    double y = c.top() + kConfirmPad;
    p.setFont(sans(13, 600));
    p.setPen(pal.text.color());
    p.drawText(QRectF(c.left() + kConfirmPad, y, inner, kTitle), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Delete this message?"));
    y += kTitle + 8;
    p.setFont(sans(12.5));
    p.setPen(pal.text_secondary.color());
    p.drawText(QRectF(c.left() + kConfirmPad, y, inner, sentence_height(inner)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("It's removed for everyone. This can't be undone."));
    const QRectF cancel = hits_.all()[0].rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QRectF confirm = hits_.all()[1].rect;
    p.setFont(sans(12.5, 500));
    p.setPen(QPen(pal.border_strong.color(), 1));
    p.setBrush(hovered_ == cancel_id_ ? pal.hover.color() : QColor(Qt::transparent));
    p.drawRoundedRect(cancel, 6, 6);
    p.setPen(pal.text.color());
    p.drawText(cancel, Qt::AlignCenter, QStringLiteral("Cancel"));
    p.setPen(Qt::NoPen);
    p.setBrush(pal.danger.color());
    p.drawRoundedRect(confirm, 6, 6);
    p.setPen(pal.on_danger.color());
    p.drawText(confirm, Qt::AlignCenter, QStringLiteral("Delete"));
}

// Room for the wide shadow's blur below and beside the card.
PickerCard::PickerCard(QWidget* picker) : CardWidget(kPickerSize, 10, {40, 16, 40, 72}) {
    // Without a picker the card stays an empty frame. Otherwise the picker becomes its child,
    // fills the whole card and is destroyed with it. The widget measures 420 by 504 px with its
    // margins.
    if (!picker) return;
    picker->setParent(this);
    picker->setGeometry(card().toRect());
    // The picker's search field takes the keys while the popover is open.
    setFocusProxy(picker);
}

// Nothing to draw, as the picker widget covers the card and paints itself.
void PickerCard::paint_content(QPainter&, const theme::Palette&) {}

std::span<const Shadow> PickerCard::shadows() const {
    static const std::array<Shadow, 2> shadows = {{
        {QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.08f), QPointF(0, 2), 6, 0},
        {QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.18f), QPointF(0, 24), 64, 0},
    }};
    return shadows;
}

}  // namespace tamsel::ui::message

/*
 * Shows a conversation's rows in a RowList and turns pointer and key input over them into signals.
 * The list pulls counts, keys, heights and painting through TimelineRows, which reads
 * conversation_ directly, so whoever changes the record must call take afterwards to bring the
 * list back in step. To hold the reading position, reading_place is asked before the change and
 * its answer is passed to take. Each layout rebuilds registry_ through collect_targets, and the
 * event filter on the viewport uses that registry for clicks, cursor, hover and tooltips. The
 * rendered signal goes out after layouts, scrolls, updates, showing and window activation.
 */
#include "ui/conversation/timeline_widget.hpp"

#include <array>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "ui/conversation/paint.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/banded_scroll_bars.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::timeline {
namespace {

// Room around the control's pill for its shadows.
constexpr int kShadowRoom = 8;
// Height of the pill alone and its distance from the widget's bottom edge; the shadow room comes
// on top of both.
constexpr int kJumpHeight = 30;
constexpr int kJumpBottom = 12;
// The height counted for a row not measured yet: about that of a message with its header and
// one line of text.
constexpr int kRowEstimate = 56;

const std::array<Shadow, 2>& jump_shadows() {
    static const std::array<Shadow, 2> shadows = {{
        {QColor(0, 0, 0, 26), QPointF(0, 4), 6, -1},
        {QColor(0, 0, 0, 26), QPointF(0, 2), 4, -2},
    }};
    return shadows;
}

QFont jump_font() {
    return theme::pixel_font(markup::sans_family(), 12.5, 600);
}

// Looked up at each call, so after a theme change a repaint is enough for the text and the pill.
// The list's fill is a stored colour and has to be set again.
const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

// The two twelves are the insets paintEvent takes off above and below, which leaves 18 for the
// line of text.
constexpr int kLoadingHeight = 12 + 18 + 12;

// "Loading…" while the channel's first page is on its way, as the other panels say it.
class LoadingLine final : public QWidget {
  public:
    explicit LoadingLine(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("timeline-loading"));
        // The line lies over the list, and mouse input has to pass through it to the rows beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(theme::pixel_font(markup::sans_family(), 13));
        p.setPen(colours().text_muted.color());
        p.drawText(QRectF(rect()).adjusted(20, 12, -20, -12), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Loading\u2026"));
    }
};

}  // namespace

int TimelineRows::row_count() const {
    return static_cast<int>(owner_.conversation_.rows.size());
}

// rows and row_keys run in parallel: entry i of one belongs to entry i of the other, and the two
// must change together.
rows::RowKey TimelineRows::row_key(int index) const {
    return owner_.conversation_.row_keys[static_cast<std::size_t>(index)].list_key();
}

int TimelineRows::measure(int index, int width) const {
    return measure_row(owner_.conversation_.rows[static_cast<std::size_t>(index)], width,
                       owner_.context());
}

void TimelineRows::paint(int index, QPainter& painter, const QRect& rect) const {
    const auto& row = owner_.conversation_.rows[static_cast<std::size_t>(index)];
    const bool animating = paint_row(row, painter, rect, owner_.context());
    // This drives the animation: a paint that finds a moving row starts the single-shot timer, the
    // timer asks for another paint, and the chain ends once no row reports that it is animating. A
    // timer already running is left alone, so several moving rows in one pass do not push the next
    // frame back.
    if (animating && !owner_.animate_timer_.isActive()) owner_.animate_timer_.start();
    if (const auto* m = std::get_if<row::Message>(&row); m && m->view) {
        // A message view can report a new size during painting; the list is told under the row's
        // key, so its stored height does not stay behind.
        if (const auto moved = m->view->take_resized())
            owner_.list_->resized(row_key(index), *moved);
    }
}

JumpControl::JumpControl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("jump-latest"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void JumpControl::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

// Icon and text with their spacing, plus the shadow room on each side. Text 100 wide gives 8 + 16
// + 6 + 100 + 12 = 142 for the pill and 158 by 46 for the widget.
QSize JumpControl::sizeHint() const {
    const double w = 8 + 16 + 6 + QFontMetricsF(jump_font()).horizontalAdvance(text_) + 12;
    return {static_cast<int>(std::ceil(w)) + 2 * kShadowRoom, kJumpHeight + 2 * kShadowRoom};
}

void JumpControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& pal = colours();
    const QRectF pill =
        QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
    paint_shadow(p, pill, 6, jump_shadows());
    QPainterPath path;
    path.addRoundedRect(pill, 6, 6);
    p.fillPath(path, pal.inverse.color());
    paint_icon(p, QRectF(pill.left() + 8, pill.center().y() - 8, 16, 16), "icons/arrow-down.svg",
               pal.on_strong.color());
    p.setPen(pal.on_strong.color());
    p.setFont(jump_font());
    p.drawText(QRectF(pill.left() + 8 + 16 + 6, pill.top(), pill.width(), pill.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void JumpControl::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void JumpControl::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs the left button both pressed and released here; dragging off before the
    // release cancels it. The test uses the whole widget, shadow room included.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
    pressed_ = false;
    if (click) Q_EMIT clicked();
}

TimelineWidget::TimelineWidget(Conversation conversation, QWidget* parent)
    : QWidget(parent), conversation_(std::move(conversation)), rows_(*this) {
    setObjectName(QStringLiteral("timeline"));
    // The list is a child of this widget and is deleted with it. It keeps reading through rows_,
    // so conversation_ has to be filled before this point, as the initialiser list does.
    list_ = new rows::RowList(rows_, rows::Alignment::Bottom, this);
    list_->setObjectName(QStringLiteral("timeline-list"));
    // Until the rows are painted once, only those in view are measured; the rows around them
    // are measured right after that first paint, before the person can scroll to them.
    list_->set_overdraw(0);
    list_->set_estimated_height(kRowEstimate);
    list_->set_density(conversation_.compact ? 1 : 0);
    list_->set_fill(colours().bg.color());
    // Without tracking, moves would arrive only while a button is held, and hovering would not
    // work.
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    // The bar is as tall as the conversation and repaints with every visit.
    list_->verticalScrollBar()->setStyle(rows::banded_scroll_bars());
    jump_ = new JumpControl(this);
    jump_->hide();
    loading_ = new LoadingLine(this);
    loading_->hide();
    connect(jump_, &JumpControl::clicked, this, &TimelineWidget::jump_clicked);
    connect(list_, &rows::RowList::laid_out, this, [this] {
        // Set first because collect_targets ends up in sync_hover, which ignores the pointer while
        // laid_out() is false.
        seen_ = true;
        collect_targets();
        Q_EMIT rendered();
    });
    connect(list_, &rows::RowList::scrolled, this, [this] { Q_EMIT rendered(); });
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        list_->set_fill(colours().bg.color());
        update();
        list_->viewport()->update();
    });
    // Fires once per start; the next frame is asked for by the paint itself while a row still
    // moves.
    animate_timer_.setSingleShot(true);
    animate_timer_.setInterval(16);
    connect(&animate_timer_, &QTimer::timeout, this, [this] { list_->viewport()->update(); });
}

// The list outlives this class's own members, as the base destructor deletes child widgets.
// Removing the filter keeps late viewport events from reaching an object already partly destroyed.
TimelineWidget::~TimelineWidget() {
    list_->viewport()->removeEventFilter(this);
}

std::optional<TimelineWidget::Place> TimelineWidget::reading_place() {
    // At the end there is no place to hold, since the list follows its end.
    if (!laid_out() || list_->at_end()) return std::nullopt;
    for (const auto& placed : list_->placed()) {
        const auto at = static_cast<std::size_t>(placed.index);
        if (at >= conversation_.row_keys.size()) break;
        // Separators and other rows are passed over: the place is found again by a message's
        // identity. The top is negative when the message begins above the view, for example -20.
        if (!std::holds_alternative<row::Message>(conversation_.rows[at])) continue;
        return Place{conversation_.row_keys[at].identity, placed.rect.top()};
    }
    return std::nullopt;
}

void TimelineWidget::take(const ListUpdate& update, const std::optional<Place>& keep) {
    // The row of the kept message among the rows now held.
    const auto kept_row = [&]() -> std::optional<int> {
        if (!keep) return std::nullopt;
        const auto& keys = conversation_.row_keys;
        for (std::size_t j = 0; j < keys.size(); ++j)
            if (keys[j].kind == 3 && keys[j].identity == keep->identity) return static_cast<int>(j);
        return std::nullopt;
    };
    if (const auto* reset = std::get_if<Reset>(&update)) {
        // If the kept message is no longer among the rows, the reset falls back to its own target.
        const auto row = reset->keep_place ? kept_row() : std::nullopt;
        if (row)
            list_->reset(rows::ToRow{*row, -keep->top});
        else
            list_->reset(reset->target);
    } else if (const auto* splice = std::get_if<Splice>(&update)) {
        list_->splice(splice->prefix, splice->removed, splice->inserted);
        // The position is compared after the splice, and the list scrolls only when the message
        // really moved.
        if (const auto row = kept_row(); row && list_->row_rect(*row).top() != keep->top)
            list_->scroll_to(rows::ToRow{*row, -keep->top});
    }
    list_->viewport()->update();
    Q_EMIT rendered();
}

bool TimelineWidget::laid_out() const {
    // seen_ stays true after the first layout, so visibility and width are tested as well; a
    // hidden timeline does not count as laid out.
    return seen_ && list_->isVisible() && list_->viewport()->width() > 0;
}

Inputs TimelineWidget::inputs() {
    Inputs in;
    in.n = static_cast<int>(conversation_.rows.size());
    in.unseen = conversation_.unseen;
    in.hold_unread = conversation_.hold_unread;
    in.marked_seq = conversation_.marked_seq;
    if (!laid_out()) {
        // A first row equal to the row count means that no row is in view. The position fields and
        // the two functions are left unset here.
        in.first = in.n;
        return in;
    }
    const auto& placed = list_->placed();
    in.first = placed.empty() ? in.n : placed.front().index;
    in.list_bottom = list_->viewport()->height();
    in.list_at_end = list_->at_end();
    // Both functions read the list and the record when they are called, so they describe the rows
    // as they are then, and they must not be used after this widget is gone.
    in.row_top = [this](int k) -> std::optional<int> { return list_->row_rect(k).top(); };
    in.confirmed_seq = [this](int k) -> std::optional<std::int64_t> {
        const auto* m = std::get_if<row::Message>(&conversation_.rows[static_cast<std::size_t>(k)]);
        // A message still on its way or failed has no confirmed number, and neither has a row that
        // is not a message.
        if (!m || m->delivery != Delivery::Sent) return std::nullopt;
        return m->message.seq;
    };
    return in;
}

void TimelineWidget::show_jump(const std::optional<std::string>& text) {
    const bool was = jump_->isVisible();
    if (text) {
        jump_->set_text(QString::fromStdString(*text));
        // The width follows the text, so the control is placed after the text is set and before it
        // is shown.
        place_jump();
        jump_->show();
        jump_->raise();
    } else {
        jump_->hide();
    }
    // The pill is among the targets only while it is visible, so a change of visibility calls for
    // a rebuild.
    if (was != jump_->isVisible()) collect_targets();
}

void TimelineWidget::set_compact(bool compact) {
    if (compact == conversation_.compact) return;
    // Changed before the list is told, because measuring takes the density from the record through
    // context().
    conversation_.compact = compact;
    list_->set_density(compact ? 1 : 0);
}

const hit::Registry& TimelineWidget::targets() {
    // Called for its effect and not its result: a layout it brings about refills registry_ through
    // the laid_out signal before the registry is returned.
    list_->placed();
    return registry_;
}

void TimelineWidget::repaint_rows() {
    list_->viewport()->update();
}

void TimelineWidget::set_media(media::Media* media) {
    if (media == media_) return;
    // The old cache is cut off first, so that its changes no longer repaint this view. Null is
    // accepted and leaves no cache.
    if (media_) disconnect(media_, nullptr, this, nullptr);
    media_ = media;
    if (media_) connect(media_, &media::Media::changed, this, &TimelineWidget::repaint_rows);
    list_->viewport()->update();
}

// Built anew for each measure and paint, so hover, flash and time are current. It carries pointers
// to this widget's fades_ and to the palette, so it is meant for immediate use and not for
// keeping.
PaintContext TimelineWidget::context() const {
    PaintContext ctx;
    ctx.palette = &colours();
    ctx.compact = conversation_.compact;
    ctx.hovered = hovered_;
    ctx.pointer = pointer_;
    ctx.flash = conversation_.flash;
    ctx.now = std::chrono::steady_clock::now();
    ctx.media = media_;
    ctx.fades = &fades_;
    if (editor_) ctx.editor_height = editor_->sizeHint().height();
    return ctx;
}

void TimelineWidget::set_tools(message::Tools* tools) {
    tools_ = tools;
    sync_hover();
}

void TimelineWidget::set_editor(QWidget* editor) {
    if (editor == editor_) return;
    editor_ = editor;
    // Hidden until collect_targets finds the room that the edited row leaves for it.
    if (editor_) editor_->hide();
    editor_resized();
}

void TimelineWidget::editor_resized() {
    for (std::size_t j = 0; j < conversation_.rows.size(); ++j) {
        const auto* m = std::get_if<row::Message>(&conversation_.rows[j]);
        // The measured height includes the editor's size hint from context(), so a stored height
        // for an edited row is out of date now.
        if (m && m->editing) list_->invalidate_height(conversation_.row_keys[j].list_key());
    }
    list_->viewport()->update();
}

std::optional<QRect> TimelineWidget::message_rect(const ids::MessageId& id) {
    if (!laid_out()) return std::nullopt;
    for (const auto& placed : list_->placed()) {
        const auto* m =
            std::get_if<row::Message>(&conversation_.rows[static_cast<std::size_t>(placed.index)]);
        if (m && m->message.id == id) {
            const QRect view = list_->viewport()->rect();
            // A placed row may lie wholly outside the viewport, since rows around the view are
            // laid out too; such a row counts as not in view.
            if (!placed.rect.intersects(view)) return std::nullopt;
            return placed.rect;
        }
    }
    return std::nullopt;
}

void TimelineWidget::sync_hover() {
    if (!tools_) return;
    std::optional<ids::MessageId> hovered;
    // Works from the last known pointer position, so it can be repeated after a layout, when
    // another row may have come under a pointer that did not move. With no suitable message the
    // tools are told none.
    if (pointer_ && laid_out()) {
        if (const auto index = list_->index_at(pointer_->toPoint())) {
            const auto* m =
                std::get_if<row::Message>(&conversation_.rows[static_cast<std::size_t>(*index)]);
            // Only a sent message that is not deleted or being edited has a toolbar.
            if (m && m->view && !m->message.system && !m->message.deleted && !m->editing &&
                m->delivery == Delivery::Sent)
                hovered = m->message.id;
        }
    }
    tools_->hover(hovered);
}

void TimelineWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manager is used: the list fills the widget, and the two overlays are placed by
    // hand.
    list_->setGeometry(rect());
    place_jump();
    loading_->setGeometry(0, 0, width(), kLoadingHeight);
}

void TimelineWidget::show_loading(bool loading) {
    if (loading == loading_->isVisible()) return;
    loading_->setGeometry(0, 0, width(), kLoadingHeight);
    loading_->setVisible(loading);
    if (loading) loading_->raise();
}

bool TimelineWidget::loading_shown() const {
    return loading_->isVisible();
}

void TimelineWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Read marking waits for an active window; turning active is a render of its own.
    if (event->type() == QEvent::ActivationChange) Q_EMIT rendered();
}

void TimelineWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While hidden, inputs() reports no row in view. Becoming visible changes that without a
    // layout or a scroll necessarily following, so it is announced as a render.
    Q_EMIT rendered();
}

void TimelineWidget::page(int direction) {
    // The scroll bar applies its own page step and stops at its ends.
    list_->verticalScrollBar()->triggerAction(direction < 0 ? QAbstractSlider::SliderPageStepSub
                                                            : QAbstractSlider::SliderPageStepAdd);
}

// Home and End that the list leaves: the oldest message loaded, and the newest, which the
// conversation may have to load first as the jump control does.
void TimelineWidget::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Home) {
        list_->scroll_to(rows::ToRow{0, 0});
        return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_End) {
        // The same signal as a click on the jump control, so the owner handles both alike.
        Q_EMIT jump_clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TimelineWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Paint:
            if (!painted_) {
                painted_ = true;
                // Queued so that the extra rows are measured after the current paint event has
                // finished. The filter sees the event before the viewport paints, and widening the
                // range at once would make the first paint wait for those rows.
                QMetaObject::invokeMethod(
                    this, [this] { list_->set_overdraw(rows::RowList::kOverdraw); },
                    Qt::QueuedConnection);
            }
            break;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // The filter only observes presses and releases; they still go on to the viewport.
            if (e->button() == Qt::LeftButton) clicks_.press(registry_, e->position());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) clicks_.release(registry_, e->position());
            break;
        }
        case QEvent::ToolTip:
            hit::show_tooltip(registry_, *static_cast<QHelpEvent*>(event), list_->viewport());
            // The one event kept from the viewport, as the tooltip has been dealt with here.
            return true;
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            pointer_ = e->position();
            const auto* target = registry_.at(e->position());
            const QString id = target ? target->id : QString();
            list_->viewport()->setCursor(target ? target->cursor : Qt::ArrowCursor);
            // Repaints when the pointer crosses to another target, not on every move. Leaving a
            // target gives an empty id, which also clears the old highlight.
            if (id != hovered_) {
                hovered_ = id;
                list_->viewport()->update();
            }
            sync_hover();
            break;
        }
        case QEvent::Leave:
            // Cleared before sync_hover, which then tells the tools that no message is under the
            // pointer.
            pointer_.reset();
            sync_hover();
            if (!hovered_.isEmpty()) {
                hovered_.clear();
                list_->viewport()->update();
            }
            break;
        default:
            break;
    }
    return false;
}

void TimelineWidget::place_jump() {
    const QSize size = jump_->sizeHint();
    // The shadow room below the pill reaches into the bottom margin. At height 600 the widget
    // starts at 550 and the pill covers 558 to 588, which leaves the 12 pixels of margin.
    jump_->setGeometry((width() - size.width()) / 2,
                       height() - kJumpBottom - kJumpHeight - kShadowRoom, size.width(),
                       size.height());
}

void TimelineWidget::collect_targets() {
    registry_.clear();
    for (const auto& placed : list_->placed()) {
        row_targets(
            conversation_.rows[static_cast<std::size_t>(placed.index)], placed.rect, registry_,
            [this] { Q_EMIT add_people_clicked(); }, context());
    }
    if (editor_) {
        // The room is a target that the edited message's row adds above. When that row is not
        // among the placed ones there is no room, and the editor is hidden until it returns.
        const auto* room = conversation_.editing
                               ? registry_.find(message::Ids::editor(*conversation_.editing))
                               : nullptr;
        if (room) {
            // Read before show(), so focus is taken only when the editor appears; taking it at
            // each layout would pull it away from wherever the person had moved it.
            const bool appears = editor_->isHidden();
            editor_->setGeometry(room->rect.toRect());
            editor_->show();
            if (appears) editor_->setFocus(Qt::OtherFocusReason);
        } else {
            editor_->hide();
        }
    }
    // The tools learn which message is hovered before they are asked to place themselves.
    sync_hover();
    if (tools_) tools_->place();
    if (jump_->isVisible()) {
        hit::Target t;
        t.id = QStringLiteral("jump-latest");
        // The shadow room is taken off, so the target is the pill itself: 30 high out of the
        // widget's 46.
        t.rect = QRectF(jump_->geometry())
                     .adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
        t.cursor = Qt::PointingHandCursor;
        t.activate = [this] { Q_EMIT jump_clicked(); };
        registry_.add(std::move(t));
    }
}

}  // namespace tamsel::ui::timeline

/*
 * Turns the session's state into a painted column: refresh builds a Model, set_model compares it
 * with the one on show, updates the row list by the smallest splice, and repaints only the parts
 * that differ. The column itself is painted here, while the list asks the Rows adapter for keys,
 * heights and painting out of the same model_ and keys_. Layout, scrolling and new models only
 * mark the hit targets dirty, and hits() rebuilds them when next asked. Mouse events from the view
 * and from the list's viewport meet in one coordinate system, where pointer_at keeps hovered_ and
 * clicks_ pairs presses with releases.
 */
#include "ui/sidebar/sidebar_view.hpp"

#include <chrono>

#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/motion.hpp"
#include "session/session.hpp"
#include "ui/huddle/wave.hpp"

namespace tamsel::ui::sidebar {
namespace {

namespace kind = overlay::kind;

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

// The fixed seed gives an id the same key on each call, so set_model can compare the keys it kept
// with freshly made ones.
rows::RowKey key_of(const QString& id) {
    return static_cast<rows::RowKey>(qHash(id, 0x5eed));
}

// What a click on an element of the huddle card does; none for the elements without one.
std::optional<click::Huddle::Element> card_element(const QString& id) {
    using E = click::Huddle::Element;
    // Built once, on the first call. An id that is not in the table gives nullopt, and card_hits
    // then adds its target without a click.
    static const QHash<QString, E> elements = {
        {QStringLiteral("huddle-place"), E::Place},
        {QStringLiteral("huddle-view-screen"), E::ViewScreen},
        {QStringLiteral("huddle-mic"), E::Mic},
        {QStringLiteral("huddle-camera"), E::Camera},
        {QStringLiteral("huddle-share"), E::Share},
        {QStringLiteral("huddle-stage"), E::Stage},
        {QStringLiteral("huddle-leave"), E::Leave},
    };
    const auto found = elements.find(id);
    if (found == elements.end()) return std::nullopt;
    return *found;
}

// Two empty badges are equal and an empty one differs from a set one; past the first line both
// hold a value, so the dereferences are valid.
bool same_badge(const std::optional<status::EmojiBadge>& a,
                const std::optional<status::EmojiBadge>& b) {
    if (!a || !b) return !a && !b;
    return a->picture == b->picture && a->text == b->text && a->size == b->size &&
           a->font_px == b->font_px && a->font == b->font;
}

// Whether the row paints as the other does (a live line counts as changed: it moves with the
// huddle).
bool looks_same(const Row& a, const Row& b) {
    // A field that paint_row comes to draw has to be compared here too, or a row whose key stays
    // the same keeps its old look on screen. The model is replaced whatever the answer, so this
    // decides only about repainting.
    return !a.live && !b.live && a.kind == b.kind && a.id == b.id && a.label == b.label &&
           a.tone == b.tone && a.leading == b.leading && a.icon == b.icon &&
           a.icon_tone == b.icon_tone && a.person == b.person && a.person_id == b.person_id &&
           a.dnd == b.dnd && a.group_count == b.group_count && a.badge == b.badge &&
           a.pill == b.pill && a.wave == b.wave && a.muted_mark == b.muted_mark &&
           same_badge(a.emoji, b.emoji) && a.opacity == b.opacity && a.click == b.click &&
           a.collapsed == b.collapsed && a.add == b.add;
}

bool same_release(const std::optional<tamsel_core::account::AppRelease>& a,
                  const std::optional<tamsel_core::account::AppRelease>& b) {
    if (!a || !b) return !a && !b;
    return a->version == b->version && a->build == b->build && a->download_url == b->download_url;
}

bool same_me(const std::optional<MeCard>& a, const std::optional<MeCard>& b) {
    if (!a || !b) return !a && !b;
    return a->user == b->user && a->subtitle == b->subtitle && a->text == b->text &&
           same_badge(a->emoji, b->emoji);
}

// Whether the parts of the column around the list paint as before (the huddle card counts as
// changed while there is one).
bool same_column(const Model& a, const Frame& a_frame, const Model& b, const Frame& b_frame) {
    // Comparing the frames catches a part that moved, appeared or vanished even when its content
    // is equal. Hover is not compared, since pointer_at and leaveEvent repaint for that
    // themselves.
    return !a.card && !b.card && a_frame == b_frame && a.workspace == b.workspace &&
           same_release(a.release, b.release) && same_me(a.me, b.me);
}

}  // namespace

// Holds no rows of its own: each call reads the view's model_ and keys_ as they are at that
// moment. Both must therefore be replaced together, with one key per row, before the list is told
// of a change.
class SidebarView::Rows : public rows::RowModel {
  public:
    explicit Rows(const SidebarView& view) : view_(view) {}
    int row_count() const override { return static_cast<int>(view_.model_.rows.size()); }
    rows::RowKey row_key(int index) const override {
        return view_.keys_[static_cast<std::size_t>(index)];
    }
    int measure(int index, int) const override {
        return row_height(view_.model_.rows[static_cast<std::size_t>(index)]);
    }
    // The look depends on hovered_ as well as on the row, so a change of hover has to repaint the
    // viewport too.
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        paint_row(painter, QRectF(rect), view_.model_.rows[static_cast<std::size_t>(index)],
                  colours(), view_.hovered_);
    }

  private:
    const SidebarView& view_;
};

SidebarView::SidebarView(session::Session* session, QWidget* parent, huddle::AnimationClock* clock)
    : QWidget(parent),
      session_(session),
      rows_(std::make_unique<Rows>(*this)),
      clock_(clock ? clock : &huddle::AnimationClock::shared()) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kColumnWidth);
    // Without tracking, Qt sends move events only while a button is held, and hover would not
    // follow the pointer. The viewport is a separate widget and needs its own setting below.
    setMouseTracking(true);
    list_ = new rows::RowList(*rows_, rows::Alignment::Top, this);
    list_->setObjectName(QStringLiteral("sidebar-scroll"));
    // Neither the list nor its viewport fills its background, so the panel painted by this view
    // shows between and behind the rows.
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->viewport()->setMouseTracking(true);
    // The viewport gets the mouse events over the rows; the filter brings them into this view's
    // hit testing.
    list_->viewport()->installEventFilter(this);
    connect(list_, &rows::RowList::laid_out, this, [this] { hits_dirty_ = true; });
    // Scrolling moves the rows under a resting pointer: what it hovers changes with them.
    connect(list_, &rows::RowList::scrolled, this, [this] {
        hits_dirty_ = true;
        const QPoint at = mapFromGlobal(QCursor::pos());
        if (!rect().contains(at)) return;
        QWidget* under = childAt(at);
        // The cursor shape belongs to the widget actually under the pointer, often the viewport;
        // childAt gives null over the bare column, and then the view itself takes it.
        pointer_at(at, under ? under : this);
    });
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
            &SidebarView::update_all);
    connect(clock_.data(), &huddle::AnimationClock::tick, this, [this] {
        // toAlignedRect rounds outwards, so the card's fractional edges are repainted too: a span
        // from 10.4 to 20.6 becomes 10 to 21.
        if (model_.card) update(frame_.card.toAlignedRect());
    });
    connect(&platform::motion::watch(), &platform::motion::Watch::changed, this, [this] {
        follow_motion();
        update();
    });
    if (session_) {
        connect(session_, &session::Session::changed, this, &SidebarView::refresh);
        connect(session_, &session::Session::huddle_ticked, this, &SidebarView::retime_card);
        // Fills the view at once instead of waiting for the first changed(). It comes last because
        // set_model needs the list and its connections in place.
        refresh();
    }
}

SidebarView::~SidebarView() {
    // The list paints from the rows; it goes first, telling this view nothing more.
    list_->viewport()->removeEventFilter(this);
    // Members are destroyed before the QWidget base deletes its children. Left to that, the list
    // would outlive rows_, model_ and keys_, which it reads through the adapter.
    delete list_;
}

void SidebarView::refresh() {
    if (!session_) return;
    Inputs in = inputs_of(*session_);
    // A release set on the view (the shots) stands for the one the session's check stored.
    if (release_) in.release = release_;
    Model next;
    {
        // The store handle lives only inside these braces, so the splicing and repainting in
        // set_model happen after it is let go.
        const auto store = session_->client().store();
        next = build(*store, in);
    }
    set_model(std::move(next));
}

void SidebarView::retime_card() {
    if (!session_ || !session_->call || !model_.card) return;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // Changes the card in place without going through set_model, so the rows, the frame and the
    // other parts stay untouched on each tick.
    huddle::retime(*model_.card, session_->call->started_at(), wall);
    // The time's width moves the title's end.
    hits_dirty_ = true;
    update(frame_.card.toAlignedRect());
}

// The value is kept in release_ so that later refreshes apply it again. With a session, passing
// none only lifts this override, and the release found by inputs_of counts again.
void SidebarView::set_release(std::optional<tamsel_core::account::AppRelease> release) {
    release_ = std::move(release);
    if (session_) {
        refresh();
    } else {
        // Works on a copy, because set_model finds what to repaint by comparing the new model with
        // model_; editing model_ directly would leave no difference to see.
        Model next = model_;
        next.release = release_;
        set_model(std::move(next));
    }
}

void SidebarView::set_model(Model model) {
    std::vector<rows::RowKey> keys;
    keys.reserve(model.rows.size());
    for (const auto& row : model.rows) keys.push_back(key_of(row.id));
    // Splice only what changed, so that the list keeps its scroll position.
    const std::size_t old_n = keys_.size(), new_n = keys.size();
    // Keys shared at the front and the back stay in place. From A B C D to A B X C D the prefix is
    // 2 and the suffix 2, so the splice at 2 removes 0 rows and inserts 1.
    std::size_t prefix = 0;
    while (prefix < old_n && prefix < new_n && keys_[prefix] == keys[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The suffix may use only what the prefix left over, so repeated keys are not counted twice.
    // From A A to A A A the prefix is 2, the suffix stays 0, and one row is inserted at 2.
    while (suffix < old_n - prefix && suffix < new_n - prefix &&
           keys_[old_n - 1 - suffix] == keys[new_n - 1 - suffix])
        ++suffix;
    // An empty old list is excluded because it takes the reset path below, even when the new one
    // is empty too.
    const bool same_rows = old_n != 0 && prefix == old_n && prefix == new_n;
    // A selection changes two rows' looks; only they are painted again, not the whole column.
    std::vector<int> changed;
    if (same_rows)
        for (std::size_t i = 0; i < new_n; ++i)
            if (!looks_same(model_.rows[i], model.rows[i])) changed.push_back(static_cast<int>(i));
    // Everything that compares old with new, had_card included, has to be worked out before model_
    // is overwritten below.
    Frame next_frame = frame(size(), model);
    const bool same_parts = same_column(model_, frame_, model, next_frame);
    const bool had_card = model_.card.has_value();
    // Model and keys change before the list hears of it, as reset and splice may call back into
    // Rows for the new indices.
    model_ = std::move(model);
    keys_ = std::move(keys);
    // A reset or a splice repaints the list itself.
    if (old_n == 0)
        list_->reset(rows::ToRow{});
    else if (!same_rows)
        list_->splice(static_cast<int>(prefix), static_cast<int>(old_n - prefix - suffix),
                      static_cast<int>(new_n - prefix - suffix));
    frame_ = next_frame;
    place_list();
    hits_dirty_ = true;
    // The card's stand-ins repaint the column; without a card there are none to move.
    if (had_card || model_.card) sync_card_keys();
    follow_motion();
    if (!same_parts) {
        update_all();
    } else if (same_rows) {
        // row_rect is asked only now, after place_list, so it reflects the list's new geometry.
        // Unchanged rows are not repainted.
        for (const int index : changed) list_->viewport()->update(list_->row_rect(index));
    }
}

// Runs after each model change, so a card that goes away, or whose wave comes to rest, also gives
// up its hold on the clock.
void SidebarView::follow_motion() {
    if (!clock_) return;
    if (model_.card && huddle::wave_moves(model_.card->live))
        clock_->hold(this);
    else
        clock_->let_go(this);
}

const hit::Registry& SidebarView::hits() {
    if (hits_dirty_) rebuild_hits();
    return hits_;
}

void SidebarView::bind(hit::Target& target, const Click& click) {
    target.cursor = Qt::PointingHandCursor;
    // The closure owns a copy of the click and a QPointer to the session. It stays valid after the
    // model is replaced, and does nothing once the session is gone.
    target.activate = [session = session_, click] {
        if (session) run(*session, click);
    };
}

void SidebarView::rebuild_hits() {
    hits_dirty_ = false;
    hits_.clear();
    hit::Target compose;
    compose.id = QStringLiteral("compose");
    compose.rect = frame_.compose;
    bind(compose, click::ShowOverlay{kind::NewMessage{}});
    hits_.add(std::move(compose));
    hit::Target jump;
    jump.id = QStringLiteral("jump-to");
    jump.rect = frame_.jump;
    bind(jump, click::ToggleOverlay{kind::CommandBar{}});
    hits_.add(std::move(jump));

    // The list places rows in viewport coordinates; adding the viewport's origin brings them into
    // this view's, where the other targets and pointer positions lie.
    const QPointF origin = list_->viewport()->mapTo(this, QPoint(0, 0));
    const QRectF view_area(origin, QSizeF(list_->viewport()->size()));
    for (const auto& placed : list_->placed()) {
        // placed.index points into model_.rows, which holds because set_model tells the list about
        // each change of rows before hits are rebuilt.
        const Row& row = model_.rows[static_cast<std::size_t>(placed.index)];
        const QRectF rect = QRectF(placed.rect).translated(origin);
        auto add = [&](QString id, QRectF area, const Click* click, bool pointer) {
            // Cuts rows scrolled partly out of sight, so they can't catch the pointer over the
            // parts above or below. With the viewport starting at y 100, a row from 90 to 118
            // answers only from 100 to 118; one wholly outside is dropped.
            area = area.intersected(view_area);
            if (area.isEmpty()) return;
            hit::Target target;
            target.id = std::move(id);
            target.rect = area;
            if (click) {
                bind(target, *click);
                // bind has just set the pointing hand; conversation rows are clickable but keep
                // the arrow.
                if (!pointer) target.cursor = Qt::ArrowCursor;
            }
            hits_.add(std::move(target));
        };
        switch (row.kind) {
            case RowKind::Header: {
                const QRectF line = header_line(rect);
                // A target without a click: it puts the group's id into hovered_ while the pointer
                // is anywhere on the header line.
                add(row.id + QStringLiteral("-group"), line, nullptr, false);
                add(row.id, line, &row.click, true);
                if (row.add)
                    add(row.id + QStringLiteral("-add"), add_button_rect(rect), &*row.add, true);
                break;
            }
            case RowKind::Nav:
            case RowKind::Action:
                add(row.id, rect, &row.click, true);
                break;
            case RowKind::Live:
                // Only the top kLiveLineHeight of the row answers, not the rest of its rect.
                add(row.id, QRectF(rect.left(), rect.top(), rect.width(), huddle::kLiveLineHeight),
                    &row.click, true);
                break;
            case RowKind::Channel:
            case RowKind::Direct:
                add(row.id, rect, &row.click, false);
                // Also without a click, so the wave can be hovered apart from its row.
                if (row.wave)
                    add(QStringLiteral("side-wave"), wave_rect(rect, row), nullptr, false);
                break;
        }
    }

    card_hits(hits_);
    // The ids of this card and the next are the ones paintEvent looks up in hovered_, so they must
    // change in both places together.
    if (model_.release) {
        hit::Target card;
        card.id = QStringLiteral("update-card");
        card.rect = frame_.update;
        bind(card, click::OpenLink{model_.release->download_url});
        hits_.add(std::move(card));
    }
    if (model_.me) {
        hit::Target card;
        card.id = QStringLiteral("me-card");
        card.rect = frame_.me;
        bind(card, click::ShowOverlay{kind::SetStatus{}});
        hits_.add(std::move(card));
    }
}

void SidebarView::card_hits(hit::Registry& out) {
    if (!model_.card) return;
    for (auto& placed : huddle::card_targets(*model_.card, frame_.card)) {
        hit::Target target;
        target.id = std::move(placed.id);
        target.rect = placed.rect;
        target.tooltip = std::move(placed.tooltip);
        // Reads target.id, since placed.id was moved from above.
        if (const auto element = card_element(target.id))
            bind(target, click::Huddle{*element, model_.card->channel});
        if (target.id == QStringLiteral("huddle-place")) target.name = model_.card->title;
        if (target.id == QStringLiteral("huddle-view-screen") && model_.card->view)
            target.name = *model_.card->view;
        out.add(std::move(target));
    }
}

// Must run after frame_ and model_ are set, as the targets' rects come from both. When the card
// has just gone, an empty registry is passed on.
void SidebarView::sync_card_keys() {
    hit::Registry card;
    card_hits(card);
    card_keys_->sync(card);
}

void SidebarView::place_list() {
    list_->setGeometry(frame_.list.toRect());
}

// The viewport is a widget of its own, so its repaint is requested beside the column's.
void SidebarView::update_all() {
    update();
    list_->viewport()->update();
}

bool SidebarView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        hit::show_tooltip(hits(), *static_cast<QHelpEvent*>(event), this, true);
        return true;
    }
    return QWidget::event(event);
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& p = colours();
    paint_panel(painter, frame_, p);
    paint_top(painter, frame_, p, model_.workspace, hovered_);
    if (model_.card)
        huddle::paint_card(painter, frame_.card, *model_.card, p, hovered_,
                           clock_ ? clock_->now_ms() : 0);
    card_keys_->paint(painter, 6);
    if (model_.release)
        paint_update_card(painter, frame_.update, *model_.release, p,
                          hovered_.contains(QStringLiteral("update-card")));
    if (model_.me)
        paint_me_card(painter, frame_, *model_.me, p, hovered_.contains(QStringLiteral("me-card")));
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frame_ = frame(size(), model_);
    place_list();
    hits_dirty_ = true;
    sync_card_keys();
}

void SidebarView::pointer_at(QPointF point, QWidget* source) {
    QSet<QString> now;
    // Collects each target containing the point, not just the top one, so a row and its header
    // group or wave can be hovered together. Calling hits() here also refreshes hits_, which the
    // lookup below reads directly.
    for (const auto& target : hits().all())
        if (target.rect.contains(point)) now.insert(target.id);
    const hit::Target* top = hits_.at(point, true);
    source->setCursor(top ? top->cursor : Qt::ArrowCursor);
    // Most moves stay within the same targets; stopping here spares a repaint of the whole column
    // for each of them.
    if (now == hovered_) return;
    hovered_ = std::move(now);
    update_all();
}

void SidebarView::mouseMoveEvent(QMouseEvent* event) {
    pointer_at(event->position(), this);
}

void SidebarView::mousePressEvent(QMouseEvent* event) {
    // Press and release share clicks_ with the event filter, and both ask hits() anew, so a scroll
    // in between is taken into account.
    if (event->button() == Qt::LeftButton) clicks_.press(hits(), event->position());
}

void SidebarView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(hits(), event->position());
}

void SidebarView::leaveEvent(QEvent*) {
    if (hovered_.isEmpty()) return;
    hovered_.clear();
    update_all();
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    auto* viewport = qobject_cast<QWidget*>(watched);
    if (!viewport || viewport != list_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Viewport positions become view positions: with the viewport at (8, 100), a press at
            // (20, 5) counts as (28, 105).
            const QPointF point = QPointF(viewport->mapTo(this, QPoint(0, 0))) + mouse->position();
            if (event->type() == QEvent::MouseMove) {
                pointer_at(point, viewport);
            } else if (mouse->button() == Qt::LeftButton) {
                if (event->type() == QEvent::MouseButtonPress)
                    clicks_.press(hits(), point);
                else
                    clicks_.release(hits(), point);
            }
            // Handled moves, presses and releases stop here and don't reach the viewport; Leave
            // and other events pass on to it.
            return true;
        }
        case QEvent::Leave:
            leaveEvent(event);
            return false;
        default:
            return false;
    }
}

QWidget* make_sidebar(session::Session& session, QWidget* parent) {
    // No clock is passed, so the view falls back to the shared one.
    return new SidebarView(&session, parent);
}

}  // namespace tamsel::ui::sidebar

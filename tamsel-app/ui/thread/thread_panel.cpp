/*
 * Shows one thread as a header, a list of rows, a composer and an "also send" check, and keeps
 * them in step with the Store. Each change ends in rerender, which copies the thread, builds a new
 * item list, splices only what differs and then scrolls. Painting and hit testing work from the
 * same items and rectangles, and a short timer repaints while a row or the flash is moving. What
 * the person types goes through on_composer to the client, with the draft saved after a pause;
 * closing and opening things go out through the event sink.
 */
#include "ui/thread/thread_panel.hpp"

#include <algorithm>
#include <cmath>

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/links.hpp"
#include "app/theme.hpp"
#include "ui/conversation/hash.hpp"
#include "ui/conversation/model.hpp"
#include "ui/draw.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/message/engine_actions.hpp"

namespace tamsel::ui::thread {
namespace {

namespace te = session::thread_event;

constexpr int kHeaderHeight = side::kHeaderHeight;
constexpr int kAlsoHeight = 18;
// "Also sent to the channel" under a reply's content.
constexpr int kAlsoSentHeight = 16;
// The state block: 16 around a 13 px line.
constexpr int kStateHeight = 16 + 18 + 16;
// The reply-count line: 8 above and below.
constexpr int kCountHeight = 8 + 16 + 8;
// Room under the last item.
constexpr int kEndHeight = 12;
// Where a row's content starts: its padding, the avatar and the gap.
constexpr double kContentLeft = 16 + 32 + 12;

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

using draw::sans;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The text is part of the key, so a count line going from "1 reply" to "2 replies" gets another
// key and is laid out as a new item. The kind keeps two items with the same text apart.
rows::RowKey fixed_key(Item::Kind kind, const QString& text) {
    timeline::Hasher h;
    h.u64(static_cast<std::uint64_t>(kind) + 100);
    h.text(text.toStdString());
    return h.value();
}

// A message's key: the timeline's fingerprint of everything the row draws, and what the thread
// adds to it.
rows::RowKey message_key(Item::Kind kind, const message::Model& m) {
    timeline::row::Message r;
    r.message = m.message;
    r.delivery = m.delivery;
    r.show_header = m.show_header;
    if (m.author) r.author = std::make_shared<const model::User>(*m.author);
    timeline::Hasher h;
    h.u64(static_cast<std::uint64_t>(kind) + 100);
    h.u64(timeline::key_of(timeline::Row(std::move(r))).list_key());
    return h.value();
}

// The row draws the thread's version of a message: no pinned line, no thread summary and no
// highlight of mentions.
message::Model thread_model(const tamsel_core::store::Store& store, const model::Message& message,
                            Delivery delivery, bool show_header) {
    // Edits a copy, as the message belongs to the Store. The pin and the reply count go before
    // make_model so that the model is built without them; the mention flag and the pinner's name
    // are fields of the model and can be cleared only afterwards.
    model::Message shown = message;
    shown.pinned.reset();
    shown.reply_count = 0;
    auto m = message::make_model(store, shown, delivery, show_header, false);
    m.mentions_me = false;
    m.pinned_by.clear();
    return m;
}

QString flash_id(const ids::MessageId& id) {
    return QStringLiteral("thread-flash-") + q(id.to_string());
}

}  // namespace

// Strip

Strip::Strip(Draw draw, int height, QWidget* parent)
    : QWidget(parent), draw_(std::move(draw)), height_(height) {
    // Hovering needs mouse moves with no button held, which Qt sends only with tracking on.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(height);
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets(); }, hit::Surface::Options{});
}

Strip::~Strip() = default;

// Runs the draw function without a painter, just to collect the targets. A draw function must
// therefore add its targets before it returns on a null painter, and must not paint before that
// check. Using one function for both keeps the clickable areas equal to what is drawn.
const hit::Registry& Strip::targets() {
    targets_.clear();
    draw_(nullptr, rect(), hovered(), targets_);
    return targets_;
}

QSize Strip::sizeHint() const {
    return {360, height_};
}

void Strip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    targets_.clear();
    draw_(&p, rect(), hovered(), targets_);
}

const QString& Strip::hovered() const {
    return surface_->hovered();
}

// ThreadPanel

ThreadPanel::ThreadPanel(const tamsel_core::client::Client& client, session::Media& media,
                         const session::ThreadSpec& spec,
                         session::Sink<session::ThreadEvent> events, PanelOptions options)
    : client_(client),
      events_(std::move(events)),
      options_(std::move(options)),
      channel_(spec.channel),
      root_(spec.root),
      media_(media.cache()),
      rows_(
          items_, [this](const Item& item, int width) { return measure_item(item, width); },
          [this](const Item& item, int, QPainter& p, const QRect& rect) {
              // Drives the animation: a row that is still moving starts the single-shot timer,
              // whose repaint 16 ms later comes back here. The loop ends by itself once no painted
              // item asks for another frame.
              if (paint_item(item, p, rect) && !animate_timer_.isActive()) animate_timer_.start();
              if (const auto moved = item.row ? item.row->take_resized() : std::nullopt)
                  list_->resized(item.key, *moved);
          }) {
    setObjectName(QStringLiteral("thread-panel"));
    actions_ = row_actions();

    header_ = new Strip(
        [this](QPainter* p, const QRect& r, const QString& hovered, hit::Registry& out) {
            side::Header header;
            header.title = QStringLiteral("Thread");
            header.subtitle = q(thread_.title);
            header.close_id = QStringLiteral("close-thread");
            side::header_targets(
                header, r.width(), [this] { emit_event(te::Close{}); }, {}, out);
            // Null when only the targets are wanted; they have been added by now.
            if (!p) return;
            p->fillRect(r, colours().bg.color());
            side::paint_header(*p, r.width(), header, hovered);
        },
        kHeaderHeight, this);
    header_->setObjectName(QStringLiteral("thread-header"));

    list_ = side::panel_list(rows_, this, QStringLiteral("thread-scroll"));
    // registry_ holds the targets that the pointer is tested against and hover_ the result, which
    // paint_item hands to the rows; hence the repaint.
    list_pointer_ =
        side::panel_pointer(*list_, registry_, hover_, [this] { list_->viewport()->update(); });

    composer::ComposerOptions composer_options;
    // Passed on only when set, so that the composer otherwise keeps its own default.
    if (options_.read_store) composer_options.read_store = options_.read_store;
    // The files stay with the thread when the panel closes; their transfers go on meanwhile.
    composer_options.attachments =
        spec.attachments ? spec.attachments : std::make_shared<composer::Attachments>();
    composer_ = new composer::Composer(
        client_, spec.placeholder, false,
        [this](const composer::ComposerEvent& e) { on_composer(e); }, this,
        std::move(composer_options));
    if (spec.draft) composer_->set_wire_text(*spec.draft);

    also_row_ = new Strip(
        [this](QPainter* p, const QRect& r, const QString&, hit::Registry& out) {
            const auto& pal = colours();
            const QFont font = sans(12);
            const QString text = QStringLiteral("Also send to ") + q(thread_.title);
            // The text starts after 1 + 14 + 6 = 21 px, so a strip 321 px wide leaves it 300.
            // Below 21 px the room is 0 rather than negative.
            const double room = std::max(0.0, r.width() - 1 - 14.0 - 6);
            const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, room);
            const double w = 1 + 14 + 6 + QFontMetricsF(font).horizontalAdvance(shown);
            hit::Target t;
            t.id = QStringLiteral("also-send");
            // Covers the box and the shown text only; a click in the empty space to the right does
            // nothing.
            t.rect = QRectF(0, 0, std::min<double>(w, r.width()), r.height());
            t.cursor = Qt::PointingHandCursor;
            t.activate = [this] { toggle_also_send(); };
            out.add(std::move(t));
            if (!p) return;
            p->fillRect(r, pal.bg.color());
            // One px in, so that the check, 2 px larger than the box, is not clipped.
            const QRectF box(1.5, (r.height() - 14) / 2.0 + 0.5, 13, 13);
            // The half-pixel corner makes the 1 px outline fill whole pixels: in a strip 18 px
            // high the box spans 2.5 to 15.5, and its outline 2 to 16.
            QPainterPath path;
            path.addRoundedRect(box, 3, 3);
            if (also_send_) {
                p->fillPath(path, pal.inverse.color());
                p->setPen(QPen(pal.inverse.color(), 1));
                p->drawPath(path);
                paint_icon(*p, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)),
                           "icons/check.svg", pal.on_inverse.color());
            } else {
                p->setPen(QPen(pal.outline.color(), 1));
                p->drawPath(path);
            }
            p->setFont(font);
            p->setPen(pal.text_secondary.color());
            p->drawText(QRectF(1 + 14 + 6, 0, room, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        shown);
        },
        kAlsoHeight, this);
    also_row_->setObjectName(QStringLiteral("also-send"));
    // Stays hidden until rerender finds a root to reply to.
    also_row_->hide();

    auto* layout = new QVBoxLayout(this);
    // The left edge keeps the panel's border.
    layout->setContentsMargins(1, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(list_, 1);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 0, 16, 8);
    footer->setSpacing(6);
    footer->addWidget(composer_);
    footer->addWidget(also_row_);
    layout->addLayout(footer);

    // The rows' rectangles change with each layout, so the targets are collected again after it.
    connect(list_, &rows::RowList::laid_out, this, &ThreadPanel::collect_targets);
    connect(&media, &session::Media::changed, this, [this] { list_->viewport()->update(); });
    // rerender repaints the child widgets but not the panel's own background and left border,
    // which is why update() follows.
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        list_->set_fill(colours().bg.color());
        rerender();
        update();
    });
    animate_timer_.setSingleShot(true);
    animate_timer_.setInterval(16);
    connect(&animate_timer_, &QTimer::timeout, this, [this] { list_->viewport()->update(); });
    // Each edit starts the timer again, so the draft is saved once, after typing has paused for
    // draft_delay.
    draft_timer_.setSingleShot(true);
    draft_timer_.setInterval(static_cast<int>(options_.draft_delay.count()));
    connect(&draft_timer_, &QTimer::timeout, this,
            [this] { client_.save_draft(channel_, root_, composer_->wire_text()); });
    minute_timer_.setInterval(60 * 1000);
    connect(&minute_timer_, &QTimer::timeout, this, &ThreadPanel::rerender);
    minute_timer_.start();

    // Comes last because a render uses the header, the list, the composer's row and the row
    // actions made above.
    rerender();
}

// composer_ is a child widget, deleted by the QWidget base after this body has run, so its text
// can still be read here.
ThreadPanel::~ThreadPanel() {
    // Closed before the save was due: the text typed last would otherwise be lost.
    if (draft_timer_.isActive()) client_.save_draft(channel_, root_, composer_->wire_text());
}

std::shared_ptr<const message::Actions> ThreadPanel::row_actions() {
    auto actions = message::engine_actions(client_, channel_);
    // The rows may outlive the panel in a list that is being torn down; each handler checks.
    QPointer<ThreadPanel> self(this);
    actions->open_pictures = [self](const ids::MessageId& message, std::size_t index) {
        if (self) self->emit_event(te::OpenPictures{message, index});
    };
    actions->preview_file = [self](const model::FileInfo& file) {
        if (self) self->emit_event(te::PreviewFile{file});
    };
    // Needs nothing of the panel, hence no check of self.
    actions->open_link = [](const std::string& url) { app::open_link(url); };
    return actions;
}

// Renders the thread in a fixed order: copy it and build the items under the Store's lock, settle
// the scroll request and the read mark, swap the items in, then scroll. It may be called at any
// time after construction, and calling it with nothing changed leaves the list's items as they
// were.
void ThreadPanel::rerender() {
    std::vector<Item> items;
    const auto read = [&](const tamsel_core::store::Store& store_ref) {
        const auto* store = &store_ref;
        // Kept as a member because the header and the "also send" row paint from its title after
        // this render is over.
        thread_ = snapshot(*store, channel_, root_);
        if (!thread_.root) {
            Item state;
            state.kind = Item::Kind::State;
            state.text = state_text(thread_);
            state.key = fixed_key(state.kind, state.text);
            items.push_back(std::move(state));
        } else {
            // The order root, count line, replies is what take_target's indexes rest on: reply i
            // has to be item kFirstReply + i. An item put in between would make reveal go to the
            // wrong row.
            Item root;
            root.kind = Item::Kind::Root;
            root.row = std::make_shared<message::Row>(
                thread_model(*store, *thread_.root, Delivery::Sent, true), actions_);
            root.key = message_key(root.kind, root.row->model());
            items.push_back(std::move(root));
            Item count;
            count.kind = Item::Kind::Count;
            count.text = replies_text(thread_.replies.size());
            count.key = fixed_key(count.kind, count.text);
            items.push_back(std::move(count));
            const auto headers = header_flags(thread_.replies);
            for (std::size_t i = 0; i < thread_.replies.size(); ++i) {
                const auto& entry = thread_.replies[i];
                Item reply;
                reply.kind = Item::Kind::Reply;
                reply.row = std::make_shared<message::Row>(
                    thread_model(*store, entry.message(), entry.delivery(), headers[i]), actions_);
                // The flag counts only on a message that belongs to a thread; measuring, painting
                // and hit testing all read this one value for the extra line.
                reply.also_sent = entry.message().also_in_channel && entry.message().thread_root;
                reply.key = message_key(reply.kind, reply.row->model());
                items.push_back(std::move(reply));
            }
        }
    };
    if (options_.read_store) {
        options_.read_store(read);
    } else {
        // The handle lives only to the end of this block, so it is gone before mark_thread_read
        // and the list calls below. The items hold copies and need the Store no longer.
        const auto store = client_.store();
        read(*store);
    }
    // Added with or without a root, so the list has at least two items: the state text and this
    // one.
    Item end;
    end.kind = Item::Kind::End;
    end.key = fixed_key(end.kind, {});
    items.push_back(std::move(end));

    // Settled before the items are swapped, but carried out after, since its index refers to the
    // new list.
    const ScrollRequest scroll = take_target(state_, thread_, std::chrono::steady_clock::now());
    const bool active = options_.window_active ? options_.window_active() : isActiveWindow();
    // Replies count as read only while the window is active; changeEvent renders again when that
    // changes. If the server has confirmed none of them yet, read_up_to gives nothing and no mark
    // is sent.
    if (!thread_.replies.empty() && active) {
        if (const auto seq = read_up_to(thread_)) client_.mark_thread_read(channel_, root_, *seq);
    }
    take_items(std::move(items));
    if (scroll.reveal) {
        list_->reveal(*scroll.reveal);
    } else if (scroll.to_end) {
        list_->scroll_to(rows::ToEnd{});
    }
    // Without a root there is nothing to send along, and the row disappears again if the thread
    // goes away.
    also_row_->setVisible(thread_.root.has_value());
    header_->update();
    also_row_->update();
    list_->viewport()->update();
    Q_EMIT rendered();
}

// The comparison needs both lists, so it comes before the move. The splice comes after it, because
// rows_ measures and paints from items_, which must hold the new items by then.
void ThreadPanel::take_items(std::vector<Item> items) {
    // The rows that stayed keep their measured heights: only the changed run is spliced.
    const auto run = rows::changed_run(items_, items);
    items_ = std::move(items);
    if (run) list_->splice(run->prefix, run->removed, run->inserted);
}

// Null when there is nothing to keep. Otherwise the same object the composer uses is shared, and a
// later panel given it in its spec goes on with those uploads.
std::shared_ptr<composer::Attachments> ThreadPanel::attachments() const {
    if (composer_->uploads().empty()) return nullptr;
    return composer_->attachments();
}

void ThreadPanel::focus_composer() {
    // A panel that was just made is placed in the window later.
    if (!isVisible()) {
        focus_on_show_ = true;
        return;
    }
    composer_->focus();
}

// If the message is not loaded yet, the target waits in state_ and later renders look for it
// again. A second call replaces a target that is still waiting.
void ThreadPanel::highlight(std::int64_t seq) {
    state_.target = seq;
    rerender();
}

void ThreadPanel::toggle_also_send() {
    also_send_ = !also_send_;
    rerender();
}

// Sending, cancelling and editing all arrive here; whatever is neither Submit nor Cancel is
// treated as an edit.
void ThreadPanel::on_composer(const composer::ComposerEvent& event) {
    namespace ce = composer::composer_event;
    if (const auto* submit = std::get_if<ce::Submit>(&event)) {
        // Reads also_send_ before the next line resets it: the check holds for one message and has
        // to be set again for the next.
        client_.send_inner(channel_, submit->text, root_, also_send_, submit->files);
        also_send_ = false;
        // Stopped so that neither the timer nor the destructor saves a draft again after the send.
        draft_timer_.stop();
        // The sent text must not come back as the thread's draft when it is opened again.
        client_.save_draft(channel_, root_, std::string());
        // Scrolls even when the render would not ask for it, for instance while a target is still
        // waiting.
        list_->scroll_to(rows::ToEnd{});
        rerender();
    } else if (std::holds_alternative<ce::Cancel>(event)) {
        emit_event(te::Close{});
    } else {
        client_.typing(channel_);
        // Starting a running timer begins its delay anew.
        draft_timer_.start();
    }
}

void ThreadPanel::emit_event(session::ThreadEvent event) {
    // With an empty sink the event is dropped.
    if (events_) events_(std::move(event));
}

// Made anew for each measuring, painting or target pass, so that the time and the palette are
// current. It points into the global appearance and into this panel, so it should not be kept
// beyond the pass.
message::Env ThreadPanel::env() const {
    message::Env env;
    env.palette = &colours();
    env.media = media_;
    env.fades = &fades_;
    env.now = std::chrono::steady_clock::now();
    env.thread = true;
    return env;
}

// The flash is not cleared when it is over; it simply grows too old here. A new one replaces it.
bool ThreadPanel::flashing(const ids::MessageId& id, Instant now) const {
    if (!state_.flash || state_.flash->first != id) return false;
    const auto age = now - state_.flash->second;
    return age < std::chrono::milliseconds(message::kFlashShownMs);
}

int ThreadPanel::measure_item(const Item& item, int width) const {
    switch (item.kind) {
        case Item::Kind::State:
            return kStateHeight;
        case Item::Kind::Count:
            return kCountHeight;
        case Item::Kind::End:
            return kEndHeight;
        case Item::Kind::Root:
        case Item::Kind::Reply:
            // The extra line is part of the item's height: a row of 60 px with the note takes 76.
            // paint_item and item_targets take the same 16 px off again to find the row's own
            // rectangle, so the three must change together.
            return item.row->measure(width, env()) + (item.also_sent ? kAlsoSentHeight : 0);
    }
    return 0;
}

// Returns whether the item needs another frame. The fixed items never do, and leave from within
// the switch.
bool ThreadPanel::paint_item(const Item& item, QPainter& p, const QRect& rect) const {
    const auto& pal = colours();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    switch (item.kind) {
        case Item::Kind::State:
            p.setFont(sans(13));
            p.setPen(pal.text_muted.color());
            p.drawText(QRectF(rect).adjusted(16, 16, -16, -16), Qt::AlignLeft | Qt::AlignVCenter,
                       item.text);
            return false;
        case Item::Kind::Count: {
            const QFont font = sans(12, 500);
            const double w = QFontMetricsF(font).horizontalAdvance(item.text);
            const QRectF line = QRectF(rect).adjusted(16, 8, -16, -8);
            p.setFont(font);
            p.setPen(pal.text_muted.color());
            p.drawText(QRectF(line.left(), line.top(), w + 2, line.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, item.text);
            // The rule fills what the text leaves: with the list 360 px wide and the text 50 px,
            // it runs from 16 + 50 + 8 = 74 to 344. It is left out when the text reaches that far.
            const double rule = line.left() + w + 8;
            if (rule < line.right())
                p.fillRect(QRectF(rule, std::floor(line.center().y()), line.right() - rule, 1),
                           pal.border.color());
            return false;
        }
        case Item::Kind::End:
            return false;
        case Item::Kind::Root:
        case Item::Kind::Reply:
            break;
    }
    const auto e = env();
    bool animating = false;
    const auto& id = item.row->model().message.id;
    // Painted before the row so that the row's content lies on top of it.
    if (flashing(id, e.now)) {
        const auto age =
            std::chrono::duration<double, std::milli>(e.now - state_.flash->second).count();
        // The clamp holds the fade at its end if the flash lasts longer than the fade. A quarter
        // of the way through, the easing gives 0.125 and the opacity is 0.875; halfway it is 0.5.
        const double progress = std::clamp(age / message::kFlashFadeMs, 0.0, 1.0);
        const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
        p.setOpacity(1 - eased);
        p.fillRect(rect, pal.accent_soft.color());
        // Put back at once, or the row painted next would be faded too.
        p.setOpacity(1);
        // Asks for frames only while the fade is running, even if flashing() stays true for
        // longer.
        animating = progress < 1;
    }
    const QRect row_rect(rect.left(), rect.top(), rect.width(),
                         rect.height() - (item.also_sent ? kAlsoSentHeight : 0));
    // Keeps the pen, clip or transform a row may set from reaching the note below.
    p.save();
    if (item.row->paint(p, row_rect, hover_.at, e)) animating = true;
    p.restore();
    if (item.also_sent) {
        p.setFont(sans(11.5));
        p.setPen(pal.text_muted.color());
        // QRect::bottom() is the last row of pixels, one less than top plus height, hence the + 1;
        // the - 2 lifts the note towards the row. For a row of 60 px at the top, the note starts
        // at 58.
        p.drawText(QRectF(rect.left() + kContentLeft, row_rect.bottom() + 1 - 2,
                          std::max(0.0, rect.width() - kContentLeft - 16), kAlsoSentHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Also sent to the channel"));
    }
    return animating;
}

void ThreadPanel::item_targets(const Item& item, const QRect& rect, hit::Registry& out) const {
    // The state, count and end items have no row and take no clicks.
    if (!item.row) return;
    const auto e = env();
    const auto& id = item.row->model().message.id;
    // The flash lies behind everything else of the row.
    if (flashing(id, e.now)) out.add({flash_id(id), 0, QRectF(rect), Qt::ArrowCursor, {}, {}});
    const QRect row_rect(rect.left(), rect.top(), rect.width(),
                         rect.height() - (item.also_sent ? kAlsoSentHeight : 0));
    item.row->targets(row_rect, e, out);
}

// Fills registry_ in the viewport's coordinates, the ones the list's pointer handling works in.
void ThreadPanel::collect_targets() {
    rows::place_visible(*list_, items_, registry_,
                        [this](const Item& item, const QRect& rect, hit::Registry& out) {
                            item_targets(item, rect, out);
                        });
}

// Gathers the targets of the header, the list and the "also send" row in the panel's coordinates.
// The list is placed first so that the rectangles match the current items, and they are mapped
// from the viewport because that is what they are relative to.
hit::Registry ThreadPanel::targets() {
    hit::Registry all;
    all.add_all(header_->targets(), header_->mapTo(this, QPointF(0, 0)));
    list_->placed();
    collect_targets();
    all.add_all(registry_, list_->viewport()->mapTo(this, QPointF(0, 0)));
    if (also_row_->isVisible())
        all.add_all(also_row_->targets(), also_row_->mapTo(this, QPointF(0, 0)));
    return all;
}

// Works on its own copy of the targets, so the handler stays alive while it runs, even if it
// causes a render that rebuilds them. False for an unknown id and for a target with no action,
// such as the flash.
bool ThreadPanel::click(const QString& id) {
    const auto all = targets();
    const auto* t = all.find(id);
    if (!t || !t->activate) return false;
    t->activate();
    return true;
}

void ThreadPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& pal = colours();
    p.fillRect(rect(), pal.bg.color());
    // Draws the border in the 1 px that the layout's left margin keeps free.
    p.fillRect(QRect(0, 0, 1, height()), pal.border.color());
}

void ThreadPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (focus_on_show_) {
        // Cleared first, so that showing the panel again later does not take the focus. The
        // composer is the context of the queued call, so Qt drops the call if the composer is
        // deleted before it runs.
        focus_on_show_ = false;
        // After the window has placed its panes: moving the conversation pane hands the focus
        // back to what held it there.
        QMetaObject::invokeMethod(
            composer_, [composer = composer_] { composer->focus(); }, Qt::QueuedConnection);
    }
    // Read marking and following the end wait for the panel to be on screen.
    rerender();
}

void ThreadPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Read marking waits for an active window; turning active is a render of its own.
    if (event->type() == QEvent::ActivationChange) rerender();
}

}  // namespace tamsel::ui::thread

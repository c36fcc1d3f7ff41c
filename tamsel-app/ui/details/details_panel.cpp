/*
 * Shows one conversation as rows of a list under a painted header, and sends what the person does
 * there to the server. rerender() is the centre: it copies the Store into shot_, builds the items
 * from it and hands the list only the difference. Members and pins come from requests instead and
 * stay in members_ and pins_ between renders. Actions go through spawn(); their callbacks clear a
 * running flag, record an error or result and usually render again. Header and rows have separate
 * target registries and keyboard targets, which sync_keys() joins into one Tab order.
 */
#include "ui/details/details_panel.hpp"

#include <algorithm>

#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/links.hpp"
#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::details {
namespace {

namespace de = session::details_event;
using tamsel_core::client::Client;

// Asked for at each use rather than stored, so that a paint after a theme change gets the new
// colours.
const theme::Palette& panel_colours() {
    return theme::Appearance::global().palette();
}

}  // namespace

// Each function holds its own copy of the client and does not depend on the reference passed in.
Calls Calls::of(const Client& client) {
    Calls c;
    c.list_members = [client](ids::ChannelId channel) { return client.list_members(channel); };
    c.list_pins = [client](ids::ChannelId channel) { return client.list_pins(channel); };
    c.set_topic = [client](ids::ChannelId channel, std::string topic) {
        return client.update_channel(channel, std::nullopt, std::move(topic));
    };
    c.leave = [client](ids::ChannelId channel) { return client.leave_channel(channel); };
    c.set_notify = [client](ids::ChannelId channel, model::NotifyLevel level, bool muted) {
        return client.change_notify(channel, level, muted);
    };
    return c;
}

// The order of the members matters: calls_ reads options_ after the argument was moved into it,
// and rows_ refers to items_. The paint function can meet a null row_keys_, which is created only
// in the body.
DetailsPanel::DetailsPanel(const Client& client, const ids::ChannelId& channel,
                           session::Sink<session::DetailsEvent> events, PanelOptions options)
    : client_(client),
      channel_(channel),
      events_(std::move(events)),
      options_(std::move(options)),
      calls_(options_.calls ? *options_.calls : Calls::of(client)),
      rows_(
          items_, [this](const Item& item, int width) { return measure_item(item, width); },
          [this](const Item& item, int index, QPainter& p, const QRect& rect) {
              paint_item(item, index, p, rect);
              // Inside the row, which clips the painter.
              const auto* focused = row_keys_ ? row_keys_->focused() : nullptr;
              if (focused && QRectF(rect).intersects(focused->rect))
                  focus::paint_ring(p, focused->rect.adjusted(3, 3, -3, -3), 6);
          }) {
    setObjectName(QStringLiteral("details-panel"));
    setMouseTracking(true);
    list_ = side::panel_list(rows_, this, QStringLiteral("details-scroll"));
    list_pointer_ =
        side::panel_pointer(*list_, registry_, hover_, [this] { list_->viewport()->update(); });
    hit::Surface::Options on_header;
    on_header.hovered = [this](const QString& id) {
        // Moving within the same target changes nothing, so it costs no repaint.
        if (id == hover_.id) return;
        hover_.id = id;
        update();
    };
    header_surface_ = std::make_unique<hit::Surface>(
        *this,
        [this]() -> const hit::Registry& {
            // Filled anew at each query, so a press is matched against the header as it is now,
            // not as it was at the last paint.
            header_registry_.clear();
            header_targets(header_registry_);
            return header_registry_;
        },
        std::move(on_header));
    auto* layout = new QVBoxLayout(this);
    // The left edge keeps the panel's border; the header is painted above the list.
    layout->setContentsMargins(1, kHeaderHeight, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(list_, 1);

    header_keys_ = new focus::Targets(*this);
    row_keys_ = new focus::Targets(*list_->viewport());
    // The targets and the topic editor are tied to row positions, so both are placed again after
    // each layout.
    connect(list_, &rows::RowList::laid_out, this, [this] {
        collect_targets();
        place_editor();
    });
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        list_->set_fill(panel_colours().bg.color());
        rerender();
        update();
    });
    // The relative times of the pins and a person's local time move on.
    auto* minute = new QTimer(this);
    minute->setInterval(60 * 1000);
    connect(minute, &QTimer::timeout, this, &DetailsPanel::rerender);
    minute->start();
    // Fills the rows from the Store only; the members are requested by reload(), which the
    // constructor does not call.
    rerender();
}

DetailsPanel::~DetailsPanel() = default;

// A reader copies out what it needs: references into the Store must not be kept after the call.
void DetailsPanel::read(const std::function<void(const tamsel_core::store::Store&)>& reader) const {
    if (options_.read_store) return options_.read_store(reader);
    const auto store = client_.store();
    reader(*store);
}

void DetailsPanel::emit_event(session::DetailsEvent event) {
    if (events_) events_(std::move(event));
}

// Members: every change of the channel list asks for them, so that a burst of changes costs the
// running request and one more, not one request each.
void DetailsPanel::reload() {
    // Three changes during one request set the same flag three times and lead to one further
    // request.
    if (members_running_) {
        members_queued_ = true;
        return;
    }
    start_members();
}

void DetailsPanel::start_members() {
    members_running_ = true;
    // Cleared before the request starts, so that a change arriving while it runs is noted again.
    members_queued_ = false;
    const bool started = spawn(this, client_, calls_.list_members(channel_),
                               [this](Outcome<std::vector<tamsel_proto::rpc::Member>> result) {
                                   members_running_ = false;
                                   // After a failure the members loaded earlier stay on show.
                                   if (result) take_members(std::move(result.value()));
                                   if (members_queued_) start_members();
                               });
    // Left set, the flag would make every later reload() queue behind a request that does not
    // exist.
    if (!started) members_running_ = false;
}

void DetailsPanel::take_members(std::vector<tamsel_proto::rpc::Member> members) {
    members_ = std::move(members);
    rerender();
}

// The Store's pin count is read before the request and kept in pins_asked_for_. If it goes from 3
// to 4 while the request runs, rerender() can tell that the reply was asked for at 3. A channel
// that is not in the Store counts as 0.
void DetailsPanel::load_pins() {
    if (loading_pins_) return;
    std::uint32_t count = 0;
    read([&](const tamsel_core::store::Store& store) {
        if (const auto* state = store.channels.find(channel_)) count = state->pins;
    });
    loading_pins_ = true;
    pins_failed_ = false;
    pins_asked_for_ = std::min(count, kPinsShown);
    const bool started = spawn(this, client_, calls_.list_pins(channel_),
                               [this](Outcome<std::vector<model::Message>> result) {
                                   // Cleared before the reply is taken: take_pins() renders, and
                                   // that render may need load_pins(), which returns at once while
                                   // the flag is set.
                                   loading_pins_ = false;
                                   if (result) {
                                       take_pins(std::move(result.value()));
                                   } else {
                                       // The failure counts only when no list was ever loaded;
                                       // otherwise the earlier pins remain.
                                       pins_failed_ = !pins_;
                                       rerender();
                                   }
                               });
    if (!started) loading_pins_ = false;
}

// An empty reply still sets pins_, which keeps "no pins" apart from "not loaded yet".
void DetailsPanel::take_pins(std::vector<model::Message> pins) {
    pins_ = std::move(pins);
    rerender();
}

// The load starts before the render, so the render already sees loading_pins_ set, and a further
// load_pins() from there does nothing.
void DetailsPanel::show_pins() {
    show_pins_ = true;
    load_pins();
    rerender();
}

// Asks only; the request is sent by leave(). The render has to come before the search, because the
// loop looks for the question's row in the rebuilt items_.
void DetailsPanel::confirm_leave() {
    confirm_leave_ = true;
    rerender();
    // The question may open below the fold: it is brought into view.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].kind == Item::Kind::LeaveConfirm) list_->reveal(static_cast<int>(i));
}

void DetailsPanel::edit_topic() {
    std::string topic;
    read([&](const tamsel_core::store::Store& store) {
        if (const auto* state = store.channels.find(channel_)) topic = state->channel.topic;
    });
    // Starting again drops an open editor with its unsaved text; the QPointer becomes null by
    // itself, and deleting null does nothing.
    delete topic_editor_.data();
    topic_error_.reset();
    saving_topic_ = false;
    // A child of the viewport, so its geometry uses the same coordinates as the rows that
    // place_editor() reads.
    auto* editor = new QLineEdit(list_->viewport());
    editor->setObjectName(QStringLiteral("topic-editor"));
    editor->setPlaceholderText(QStringLiteral("What's this channel about?"));
    editor->setText(QString::fromStdString(topic));
    editor->setFont(theme::pixel_font(markup::sans_family(), 13));
    connect(editor, &QLineEdit::returnPressed, this, &DetailsPanel::save_topic);
    // Set before the render, since place_editor() works on topic_editor_.
    topic_editor_ = editor;
    rerender();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

void DetailsPanel::save_topic() {
    // A second Enter while the topic is being saved finds it busy.
    if (!topic_editor_ || saving_topic_) return;
    // Blanks at both ends are dropped; an empty field is sent as an empty topic.
    const std::string topic = topic_editor_->text().trimmed().toStdString();
    // The editor stays, with what was typed, until the server took the topic.
    saving_topic_ = true;
    topic_editor_->setReadOnly(true);
    // Shared by both ways to fail: the editor stays open with its text and can be typed in again.
    // It is checked for null because it may be gone by the time the reply arrives.
    const auto refused = [this](const std::string& why) {
        topic_error_ = why;
        if (topic_editor_) {
            topic_editor_->setReadOnly(false);
            topic_editor_->setFocus(Qt::OtherFocusReason);
        }
    };
    const bool started = spawn(this, client_, calls_.set_topic(channel_, topic),
                               [this, refused](Outcome<std::monostate> result) {
                                   saving_topic_ = false;
                                   if (result) {
                                       topic_error_.reset();
                                       if (QLineEdit* editor = topic_editor_) {
                                           // Let go before the render below, so that
                                           // place_editor() does not show it again; the widget
                                           // itself is deleted once control is back in the event
                                           // loop.
                                           topic_editor_ = nullptr;
                                           editor->hide();
                                           editor->deleteLater();
                                       }
                                   } else {
                                       refused(failure_text(result.error(), kTopicFailed));
                                   }
                                   rerender();
                               });
    if (!started) {
        saving_topic_ = false;
        refused(std::string(kTopicFailed));
    }
    rerender();
}

// Any index other than 1 and 2 gets the panel's own error.
const std::optional<std::string>& DetailsPanel::error_of(int index) const {
    if (index == 1) return topic_error_;
    if (index == 2) return notify_error_;
    return error_;
}

void DetailsPanel::leave() {
    // A second press while the request runs is ignored.
    if (leaving_) return;
    leaving_ = true;
    rerender();
    const bool started =
        spawn(this, client_, calls_.leave(channel_), [this](Outcome<std::monostate> result) {
            leaving_ = false;
            if (result) {
                // The panel only reports that the channel was left; it does not close itself here.
                emit_event(de::Left{});
            } else {
                error_ = failure_text(result.error(), kLeaveFailed);
            }
            rerender();
        });
    if (!started) {
        leaving_ = false;
        error_ = std::string(kLeaveFailed);
        rerender();
    }
}

// Level and mute travel in one request, so the half that was not touched is taken from the last
// snapshot. Choosing a level in a muted channel sends that level with muted still true.
void DetailsPanel::set_level(model::NotifyLevel level) {
    change_notify(level, shot_.state.muted);
}

void DetailsPanel::toggle_mute() {
    change_notify(shot_.state.notify, !shot_.state.muted);
}

// An earlier failure is cleared at each new attempt. Success sets nothing here: the new choice
// shows once a render copies it from the Store.
void DetailsPanel::change_notify(model::NotifyLevel level, bool muted) {
    notify_error_.reset();
    const bool started = spawn(this, client_, calls_.set_notify(channel_, level, muted),
                               [this](Outcome<std::monostate> result) {
                                   if (!result) {
                                       notify_error_ = failure_text(result.error(), kNotifyFailed);
                                       rerender();
                                   }
                               });
    if (!started) notify_error_ = std::string(kNotifyFailed);
    rerender();
}

void DetailsPanel::unpin(int index) {
    // With three pins loaded, 0 to 2 are accepted; -1 and 3 are ignored.
    if (!pins_ || index < 0 || static_cast<std::size_t>(index) >= pins_->size()) return;
    // A copy, because erasing moves the elements of pins_ while the comparison still needs the id.
    const model::Message message = (*pins_)[static_cast<std::size_t>(index)];
    client_.pin(message.channel, message.id, false);
    // Taken off the list at once, without waiting for an answer from the server.
    std::erase_if(*pins_, [&](const model::Message& m) { return m.id == message.id; });
    // The list now stands for one pin fewer: should the server refuse and the count come back,
    // that count differs from this one and loads the list again.
    pins_asked_for_ = std::min(static_cast<std::uint32_t>(pins_->size()), kPinsShown);
    rerender();
}

// The index counts in the bookmarks of the last snapshot, the ones the rows were built from.
void DetailsPanel::open_bookmark(int index) {
    const auto& marks = shot_.state.bookmarks;
    if (index < 0 || static_cast<std::size_t>(index) >= marks.size()) return;
    // The link opener takes web links and the server's own message links only.
    app::open_link(marks[static_cast<std::size_t>(index)].url);
}

// The snapshot comes first because the steps after it read shot_. The pins are checked next, so
// that a load started here is already known when the items are built. rendered() goes out last,
// when rows, editor and snapshot agree.
void DetailsPanel::rerender() {
    shot_ = copy_snapshot();
    if (show_pins_ && shot_.found &&
        reload_pins(pins_ ? std::optional<std::size_t>(pins_->size()) : std::nullopt,
                    shot_.state.pins, pins_asked_for_)) {
        load_pins();
    }
    // show_pins_ already has its new value, so the first row tells which view the list still
    // holds. An Identity row in front with show_pins_ true means the view changed, and the list
    // starts at the top instead of keeping its place.
    const bool mode_changed =
        !items_.empty() && (items_.front().kind == Item::Kind::PinsLoading ||
                            items_.front().kind == Item::Kind::PinsFailed ||
                            items_.front().kind == Item::Kind::PinsEmpty ||
                            items_.front().kind == Item::Kind::Pin) != show_pins_;
    take_items(build_items(), mode_changed);
    list_->setObjectName(show_pins_ ? QStringLiteral("pins-scroll")
                                    : QStringLiteral("details-scroll"));
    // A conversation that is no longer found hides the list, and paintEvent() then fills the
    // background only.
    list_->setVisible(shot_.found);
    place_editor();
    update();
    list_->viewport()->update();
    Q_EMIT rendered();
}

void DetailsPanel::take_items(std::vector<Item> items, bool reset) {
    // A first fill starts at the top: rows spliced into an empty list would count as added
    // above its anchor.
    if (reset || items_.empty()) {
        items_ = std::move(items);
        list_->reset(rows::ToRow{0, 0});
        return;
    }
    // The comparison needs both the old and the new rows, so it runs before items_ is replaced.
    // The splice follows the replacement, because the list measures and paints out of items_.
    // Equal rows give no run, and the list is left alone.
    const auto run = rows::changed_run(items_, items);
    items_ = std::move(items);
    if (run) list_->splice(run->prefix, run->removed, run->inserted);
}

// The topic editor sits over its row while the row is in view.
void DetailsPanel::place_editor() {
    if (!topic_editor_) return;
    // Hidden, not deleted: what was typed is there again when the details view comes back.
    if (!shot_.found || show_pins_) {
        topic_editor_->hide();
        return;
    }
    for (const auto& placed : list_->placed()) {
        if (placed.index < 0 || placed.index >= static_cast<int>(items_.size())) continue;
        if (items_[static_cast<std::size_t>(placed.index)].kind != Item::Kind::Topic) continue;
        // Inset by 16 on each side: a row 300 wide gets an editor 268 wide.
        topic_editor_->setGeometry(placed.rect.left() + 16, placed.rect.top(),
                                   placed.rect.width() - 32, 32);
        topic_editor_->show();
        return;
    }
    // No topic row among the placed ones means it is scrolled out of view.
    topic_editor_->hide();
}

// Fills registry_ in the viewport's coordinates. The keyboard targets are synced afterwards, since
// they are made from that registry.
void DetailsPanel::collect_targets() {
    rows::place_visible(*list_, items_, registry_,
                        [this](const Item& item, const QRect& rect, hit::Registry& out) {
                            item_targets(item, rect, out);
                        });
    sync_keys();
}

void DetailsPanel::sync_keys() {
    if (!header_keys_ || !row_keys_) return;
    hit::Registry header;
    header_targets(header);
    header_keys_->sync(header);
    row_keys_->sync(registry_);
    // The header's buttons, the list, then the rows in view.
    std::vector<QWidget*> all = header_keys_->chain();
    all.push_back(list_);
    for (QWidget* w : row_keys_->chain()) all.push_back(w);
    focus::chain(all);
}

// Row targets are shifted from the viewport to the panel: with the viewport at x 1, a target at x
// 16 ends up at 17. Header targets already use the panel's coordinates.
hit::Registry DetailsPanel::targets() {
    hit::Registry all;
    header_registry_.clear();
    header_targets(header_registry_);
    all.add_all(header_registry_, QPointF(0, 0));
    // A list in a window that is not shown yet does not count as visible, so a found conversation
    // is enough to include its rows.
    if (list_->isVisible() || shot_.found) {
        list_->placed();
        collect_targets();
        all.add_all(registry_, list_->viewport()->mapTo(this, QPointF(0, 0)));
    }
    return all;
}

// Tries what is in view first, then reveals row after row until the id turns up. The list stays
// scrolled to where the search ended, which for an unknown id is the last row.
bool DetailsPanel::click(const QString& id) {
    auto all = targets();
    const auto* t = all.find(id);
    for (int i = 0; !t && i < static_cast<int>(items_.size()); ++i) {
        list_->reveal(i);
        all = targets();
        // The pointer leads into the registry just replaced, so it has to be looked up again after
        // each refill.
        t = all.find(id);
    }
    if (!t || !t->activate) return false;
    const auto activate = t->activate;
    activate();
    return true;
}

void DetailsPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& pal = panel_colours();
    p.fillRect(rect(), pal.bg.color());
    // A conversation that is gone draws as one empty area.
    if (!shot_.found) return;
    // Drawn in the one pixel that the layout's left margin keeps free of the list.
    p.fillRect(QRect(0, 0, 1, height()), pal.border.color());
    paint_header(p);
    // The focus ring goes over the finished header; rings on rows are drawn by the rows' own paint
    // function.
    if (header_keys_) header_keys_->paint(p, 6);
}

}  // namespace tamsel::ui::details

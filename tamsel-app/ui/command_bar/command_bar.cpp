/*
 * Turns what is typed into grouped rows and what is picked into overlay events. Each text change
 * goes through `on_text` to the model, and `refresh` flattens the model's groups into `lines_`,
 * which the row list reads through `Lines` and from which `place_targets` makes the clickable
 * areas. Message searches run beside this: the text waits for a timer, and an answer is merged
 * only if the search generation and query still match. Keys and mouse meet in the event filter and
 * act on the model's selection. Code that changes the groups must call `refresh` before anything
 * uses `lines_` again.
 */
#include "ui/command_bar/command_bar.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOption>
#include <QTextLayout>

#include "app/theme.hpp"
#include "tamsel_proto/rpc/request.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/clock/zone.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/banded_scroll_bars.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::command_bar {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::Outcome;
namespace rpc = tamsel_proto::rpc;

constexpr const char* kPlaceholder = "Go to a channel or person, or run a command";
constexpr const char* kNothing = "Nothing matches. Try a channel, a person or an action.";
constexpr double kRowPadding = 8;
constexpr double kGap = 12;
// The square kept at the left of a row: an avatar fills it and an icon is centred in it, so that
// labels start at the same x either way.
constexpr double kLead = 20;

// The coroutines hold their own copy of the handle: the bar may be gone before they run.
boost::asio::awaitable<Outcome<rpc::SearchResults>> search_messages(Client client, std::string q,
                                                                    std::int32_t offset) {
    co_return co_await client.search(std::move(q), rpc::SearchScope::Messages,
                                     rpc::SearchSort::Best, 0, 4, offset);
}

boost::asio::awaitable<Outcome<std::vector<model::Channel>>> browse(Client client) {
    co_return co_await client.browse_channels();
}

// Minutes east of UTC here and now.
std::int32_t local_offset() {
    // The offset is asked for the present instant because a zone's offset shifts with daylight
    // saving; 19,800,000 ms, for instance, gives 330.
    const auto now = clock::Local::system().now_ms();
    return static_cast<std::int32_t>(clock::Zone::system().offset_ms(now) / 60'000);
}

QFont px_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString keycap_text(std::string_view keystroke) {
    // A keystroke that does not parse gives a null string, not an error.
    const auto keys = parse_keystroke(keystroke);
    return keys ? keycap(*keys) : QString();
}

struct Hint {
    const char* key;
    const char* label;
};
constexpr Hint kHints[] = {{"↑↓", "Move"}, {"↵", "Open"}, {"⇥", "Next group"}, {"Esc", "Close"}};

// A person's session view around the bar, which it deletes unless its frame already has.
class BarView : public session::View {
  public:
    explicit BarView(CommandBar* bar) : bar_(bar) {}
    // The QPointer turns null when the frame destroys the widget first, and deleting null does
    // nothing, so the bar is not deleted twice.
    ~BarView() override { delete bar_.data(); }
    QWidget* widget() override { return bar_.data(); }

  private:
    QPointer<CommandBar> bar_;
};

}  // namespace

// Keeps no rows of its own and reads the bar's `lines_` as they stand at each call. A change to
// `lines_` therefore has to be followed by a reset of the list, as `refresh` does.
class CommandBar::Lines : public rows::RowModel {
  public:
    explicit Lines(const CommandBar& bar) : bar_(bar) {}
    int row_count() const override { return static_cast<int>(bar_.lines_.size()); }
    // The key is the line's type alone: all titles share one key and all items another, so it does
    // not tell two rows apart.
    rows::RowKey row_key(int index) const override {
        return static_cast<rows::RowKey>(bar_.lines_[static_cast<std::size_t>(index)].type);
    }
    // Heights depend on the type and not on the width, which lets `refresh` add them up before the
    // list has been given its final size.
    int measure(int index, int) const override {
        switch (bar_.lines_[static_cast<std::size_t>(index)].type) {
            case Line::Type::Title:
                return kTitleHeight;
            case Line::Type::Item:
                return kRowHeight;
            case Line::Type::Empty:
                return kEmptyHeight;
        }
        return kRowHeight;
    }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        bar_.paint_line(static_cast<std::size_t>(index), painter, rect);
    }

  private:
    const CommandBar& bar_;
};

Services engine_services(const Client& client) {
    Services s;
    // Each closure holds its own Client, so the services may outlive the reference passed in. Any
    // failed outcome reaches the bar as an empty optional, without its reason.
    s.search = [client](QObject* context, std::string query,
                        std::function<void(Services::Messages)> done) {
        spawn(context, client, search_messages(client, std::move(query), local_offset()),
              [done = std::move(done)](Outcome<rpc::SearchResults> result) {
                  if (result.ok())
                      done(std::move(result.value().messages));
                  else
                      done(std::nullopt);
              });
    };
    s.browse = [client](QObject* context, std::function<void(Services::Channels)> done) {
        spawn(context, client, browse(client),
              [done = std::move(done)](Outcome<std::vector<model::Channel>> result) {
                  if (result.ok())
                      done(std::move(result.value()));
                  else
                      done(std::nullopt);
              });
    };
    s.snapshot = [client] {
        // The store handle lives until the snapshot has been built and is let go on return, so the
        // bar does not hold the store while it shows its rows.
        const auto store = client.store();
        return Snapshot::of(*store);
    };
    return s;
}

// The order of the body matters. Both child widgets exist before `fill_opaque` colours them, the
// snapshot is set before the first rebuild, and the channel load comes last, so that its answer
// finds widgets and rows in place. `Lines` merely stores its reference to the bar here and reads
// through it later.
CommandBar::CommandBar(Services services, std::optional<ids::ChannelId> current,
                       std::vector<ids::ChannelId> recent,
                       session::Sink<overlay::OverlayEvent> events, KeyMap* keys, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      events_(std::move(events)),
      model_(std::move(current), std::move(recent)),
      line_model_(std::make_unique<Lines>(*this)) {
    setObjectName(QStringLiteral("command-bar"));
    setProperty(kKeyContextProperty, QStringLiteral("CommandBar"));

    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("cmd-input"));
    input_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
    input_->setFrame(false);
    input_->setFont(px_font(15));
    input_->installEventFilter(this);
    setFocusProxy(input_);

    list_ = new rows::RowList(*line_model_, rows::Alignment::Top, this);
    list_->setObjectName(QStringLiteral("cmd-results"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt reports moves only while a button is held, and hovering could not
    // select a row.
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    // Whatever is clicked in the bar, typing and its keys stay with the query field.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    list_->verticalScrollBar()->setStyle(rows::banded_scroll_bars());
    connect(list_, &rows::RowList::laid_out, this, [this] { place_targets(); });
    // The field, the rows and the scroll bar fill their own rectangles with the frame's
    // `surface`: a keystroke then repaints them alone, not the frame, the shadows, the scrim
    // and the conversation beneath.
    list_->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    list_->verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    input_->setAutoFillBackground(true);
    fill_opaque();
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        fill_opaque();
        // Cached label layouts carry the old theme's text colour in their bold ranges. `details_`
        // holds just text and widths, so it can stay.
        layouts_.clear();
    });

    timer_.setSingleShot(true);
    timer_.setInterval(services_.delay);
    connect(&timer_, &QTimer::timeout, this, [this] { start_search(); });
    connect(input_, &QLineEdit::textChanged, this, &CommandBar::on_text);

    if (keys) {
        keys->register_action(
            "command_bar::NextGroup", [this] { jump_group(true); }, this);
        keys->register_action(
            "command_bar::PreviousGroup", [this] { jump_group(false); }, this);
    }

    if (services_.snapshot) model_.set_snapshot(services_.snapshot());
    model_.rebuild({});
    refresh(true);
    load_joinable();
}

CommandBar::~CommandBar() = default;

// The colour is copied into the field's palette and the list, so this has to run again on each
// theme change. The list's viewport is marked as painting all of its pixels, which makes this fill
// a need: Qt clears nothing behind it.
void CommandBar::fill_opaque() {
    const QColor surface = theme::tokens().palette().surface.color();
    QPalette p = input_->palette();
    p.setColor(QPalette::Base, surface);
    input_->setPalette(p);
    list_->set_fill(surface);
}

QSize CommandBar::sizeHint() const {
    return {kWidth, static_cast<int>(kInputHeight + kFooterHeight) + list_height_};
}

void CommandBar::load_joinable() {
    if (!services_.browse) return;
    QPointer<CommandBar> self(this);
    services_.browse(this, [self](Services::Channels channels) {
        // A failed load leaves the rows as they are, without the joinable channels.
        if (!self || !channels) return;
        // The channels joined meanwhile are not offered.
        if (self->services_.snapshot) self->model_.set_snapshot(self->services_.snapshot());
        self->model_.set_joinable(std::move(*channels));
        // The text is read when the answer arrives, not when the load began, because the user may
        // have typed in between.
        self->model_.rebuild(self->input_->text().toStdString());
        self->refresh(false);
    });
}

// Rows from local data show at once, while a message search waits for a pause. Starting the timer
// again restarts it: with the default delay of 180 ms, keystrokes at 0, 100 and 200 ms lead to one
// search, at 380 ms.
void CommandBar::on_text(const QString& text) {
    const auto query = model_.input_changed(text.toStdString());
    refresh(true);
    // Raised even when the new text asks for no search, so that an answer still under way for the
    // old text is dropped on arrival.
    ++search_generation_;
    if (query) {
        waiting_ = *query;
        timer_.start();
    } else {
        timer_.stop();
        waiting_.clear();
    }
}

void CommandBar::start_search() {
    if (!services_.search || waiting_.empty()) return;
    const std::uint64_t generation = ++search_generation_;
    std::string query = std::move(waiting_);
    // A moved-from string has an unspecified value; clearing it makes the emptiness test above
    // hold for the next call.
    waiting_.clear();
    QPointer<CommandBar> self(this);
    // The query is both sent and kept for comparison. If this search has generation 5 and a
    // keystroke raises the counter to 6, its answer no longer matches.
    services_.search(this, query, [self, generation, query](Services::Messages hits) {
        // A newer keystroke, a failure or a closed bar: the answer is not used.
        if (!self || !hits || self->search_generation_ != generation ||
            self->model_.query() != query)
            return;
        self->model_.set_hits(query, std::move(*hits));
        self->model_.rebuild(self->input_->text().toStdString());
        self->refresh(false);
    });
}

void CommandBar::refresh(bool top) {
    lines_.clear();
    const auto& groups = model_.groups();
    // Counts items across all groups and skips titles, as the model's selection does. Groups of
    // two and three rows give title, 0, 1, title, 2, 3, 4.
    std::size_t flat = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        lines_.push_back({Line::Type::Title, g, 0});
        for (std::size_t r = 0; r < groups[g].rows.size(); ++r)
            lines_.push_back({Line::Type::Item, g, flat++});
    }
    // With no item at all, the single empty line replaces any titles gathered above.
    if (flat == 0) lines_ = {{Line::Type::Empty, 0, 0}};
    int content = 0;
    for (int i = 0; i < line_model_->row_count(); ++i) content += line_model_->measure(i, width());
    // Two groups with five rows between them need 2 * 26 + 5 * 36 = 232, and with padding 244. The
    // cap of 420 includes the padding, so at most 408 pixels of rows show before the list scrolls.
    const int list_height = std::min(kListMaxHeight, content + 2 * kListPadding);
    // Most keystrokes keep the height (the groups are cut to a few rows): the bar, its frame
    // and the footer then stay as they are, and only the list paints anew.
    if (list_height != list_height_) {
        list_height_ = list_height;
        setFixedHeight(static_cast<int>(kInputHeight + kFooterHeight) + list_height_);
        // Called directly because Qt holds back a hidden widget's resize event until it is shown.
        // It reads `list_height_`, which must be set by now.
        place_children();
        updateGeometry();
        update();
    }
    list_->reset(rows::ToRow{0, 0});
    if (!top) reveal_selection();
}

void CommandBar::reveal_selection() {
    if (model_.row_count() == 0) return;
    // The row itself, then its group's title when it is the group's first row.
    const std::size_t title_line = model_.selection_line();
    const std::size_t own = title_line + (lines_[title_line].type == Line::Type::Title ? 1 : 0);
    list_->reveal(static_cast<int>(own));
    list_->reveal(static_cast<int>(title_line));
    // The highlight has moved even when neither reveal had to scroll, so the rows are repainted
    // regardless.
    list_->viewport()->update();
}

void CommandBar::step(int delta) {
    if (!model_.step(delta)) return;
    reveal_selection();
}

void CommandBar::jump_group(bool forward) {
    if (!model_.jump_group(forward)) return;
    reveal_selection();
}

void CommandBar::activate() {
    auto event = model_.activate();
    if (event) {
        // Nothing of the bar is touched after the event has been handed over, since handling it
        // may close the bar. Without a sink the event is dropped.
        if (events_) events_(std::move(*event));
        return;
    }
    // A group shown in full: the same rows and more, the selection where it was.
    refresh(false);
}

void CommandBar::choose(std::size_t row) {
    // The result is ignored on purpose: hovering has usually selected the row already, and a click
    // must still activate it.
    model_.select(row);
    activate();
}

void CommandBar::place_targets() {
    // A list out of sight signals a layout and stays to be laid out: asking it for its rows
    // here would lay it out again, and again.
    if (placing_) return;
    placing_ = true;
    targets_.clear();
    for (const auto& placed : list_->placed()) {
        const auto& line = lines_[static_cast<std::size_t>(placed.index)];
        // Titles and the empty line get no target, so a click on them chooses nothing. The target
        // captures the flat row index, not the line index, because that is what `choose` hands to
        // the model.
        if (line.type != Line::Type::Item) continue;
        const std::size_t row = line.row;
        targets_.add({QStringLiteral("cmd-row%1").arg(row), 0, QRectF(placed.rect),
                      Qt::PointingHandCursor, QString(), [this, row] { choose(row); }});
    }
    placing_ = false;
}

bool CommandBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress)
        return on_key(*static_cast<QKeyEvent*>(event));
    // The field gets this filter in the constructor before the list is created, so events can pass
    // here while `list_` is still null.
    if (list_ && watched == list_->viewport()) return on_mouse(*event);
    return QWidget::eventFilter(watched, event);
}

// Returning true keeps the key from the field, while false leaves it there for ordinary editing.
bool CommandBar::on_key(QKeyEvent& event) {
    const auto keys = keystroke_of(event);
    // A delta of zero means the key is not a step key, and the later tests go on with it.
    if (const int delta = command_bar_step(keys)) {
        step(delta);
        return true;
    }
    // Consumed even if there is no other group to go to; otherwise Qt would use Tab to move the
    // focus out of the field.
    if (keys == QKeyCombination(Qt::Key_Tab) ||
        keys == QKeyCombination(Qt::ShiftModifier, Qt::Key_Tab)) {
        jump_group(keys.keyboardModifiers() == Qt::NoModifier);
        return true;
    }
    if (keys == QKeyCombination(Qt::Key_Return)) {
        activate();
        return true;
    }
    if (keys == QKeyCombination(Qt::Key_Escape)) {
        if (events_) events_(overlay::event::Close{});
        return true;
    }
    return false;
}

bool CommandBar::on_mouse(QEvent& event) {
    auto* viewport = list_->viewport();
    switch (event.type()) {
        case QEvent::MouseMove: {
            const QPointF at = static_cast<QMouseEvent&>(event).position();
            const auto* target = targets_.at(at, true);
            viewport->setCursor(target ? target->cursor : Qt::ArrowCursor);
            // Hovering selects without revealing, so the list does not scroll under the pointer.
            // The repaint is skipped while the pointer stays within the selected row.
            if (const auto index = list_->index_at(at.toPoint())) {
                const auto& line = lines_[static_cast<std::size_t>(*index)];
                if (line.type == Line::Type::Item && model_.select(line.row)) viewport->update();
            }
            return false;
        }
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent&>(event).button() == Qt::LeftButton)
                clicks_.press(targets_, static_cast<QMouseEvent&>(event).position());
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent&>(event).button() == Qt::LeftButton)
                return clicks_.release(targets_, static_cast<QMouseEvent&>(event).position());
            return false;
        // The selection stays on the last hovered row, so Return still acts on it after the
        // pointer has left.
        case QEvent::Leave:
            viewport->unsetCursor();
            return false;
        default:
            return false;
    }
}

void CommandBar::resizeEvent(QResizeEvent*) {
    place_children();
}

void CommandBar::place_children() {
    const int w = width();
    const int left = static_cast<int>(16 + kIconPx + kGap);
    // One pixel shorter than the input area, which leaves y = 51 free for the border line drawn in
    // `paintEvent`. The zero bounds here and below keep a very narrow bar from asking for negative
    // widths.
    input_->setGeometry(left, 0, std::max(0, w - left - 16), static_cast<int>(kInputHeight) - 1);
    // The list's padding lies around the scrolling area.
    list_->setGeometry(kListPadding, static_cast<int>(kInputHeight) + kListPadding,
                       std::max(0, w - 2 * kListPadding), list_height_ - 2 * kListPadding);
}

void CommandBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    input_->setFocus();
}

void CommandBar::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const auto& palette = theme::tokens().palette();
    const double w = width();
    // The list and the field are not opaque: their repaints reach here, for the part under
    // them only.
    const QRectF dirty(event->rect());
    const QRectF icon(16, (kInputHeight - kIconPx) / 2, kIconPx, kIconPx);
    p.fillRect(QRectF(0, kInputHeight - 1, w, 1), palette.border.color());
    if (dirty.intersects(icon)) paint_icon(p, icon, "icons/search.svg", palette.text_muted.color());
    const double footer_top = kInputHeight + list_height_;
    const QRectF footer(0, footer_top, w, kFooterHeight);
    if (!dirty.intersects(footer)) return;
    p.fillRect(QRectF(0, footer_top, w, 1), palette.border.color());
    paint_footer(p, footer);
}

void CommandBar::paint_footer(QPainter& p, const QRectF& rect) const {
    const auto& palette = theme::tokens().palette();
    const QFont text_font = px_font(12);
    const QFontMetricsF metrics(text_font);
    // Moves rightwards through the hints: 6 pixels between a cap and its label, 16 before the next
    // cap. The extra pixel in the label's rectangle keeps rounding from clipping its last letter.
    double x = rect.left() + 16;
    for (const auto& hint : kHints) {
        const QString key = QString::fromUtf8(hint.key);
        const QSizeF cap = keycap_size(key);
        paint_keycap(p, QPointF(x, rect.center().y() - cap.height() / 2), palette, key);
        x += cap.width() + 6;
        const QString label = QString::fromUtf8(hint.label);
        p.setFont(text_font);
        p.setPen(palette.text_muted.color());
        const double advance = metrics.horizontalAdvance(label);
        p.drawText(QRectF(x, rect.top(), advance + 1, rect.height()), Qt::AlignVCenter, label);
        x += advance + 16;
    }
}

void CommandBar::paint_line(std::size_t index, QPainter& p, const QRect& rect) const {
    const auto& palette = theme::tokens().palette();
    const auto& line = lines_[index];
    switch (line.type) {
        case Line::Type::Title: {
            p.setFont(px_font(11, 600));
            p.setPen(palette.text_muted.color());
            p.drawText(QRectF(rect.left() + 8, rect.top() + 8, rect.width() - 16, 14),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       qt(title(model_.groups()[line.group].kind)));
            return;
        }
        case Line::Type::Empty: {
            p.setFont(px_font(13));
            p.setPen(palette.text_muted.color());
            p.drawText(QRectF(rect.left() + 8, rect.top() + 24, rect.width() - 16, 18),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kNothing));
            return;
        }
        case Line::Type::Item:
            // `lines_` stores an index instead of the row, so the row is looked up at each paint;
            // if the model has none at that index, nothing is drawn.
            if (const Row* row = model_.row(line.row))
                paint_row(*row, line.row == model_.selected(), p, rect);
            return;
    }
}

void CommandBar::paint_row(const Row& row, bool selected, QPainter& p, const QRect& r) const {
    const auto& palette = theme::tokens().palette();
    const QRectF box(r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        p.fillPath(path, palette.selection.color());
    }
    // The free space shrinks from both sides: `x` moves past the icon or avatar, `right` moves
    // back past the keycap and the detail, and the label gets what is left. In a row 588 wide with
    // no keycap, x goes from 8 to 40 and right starts at 580; a detail of 100 pulls right back to
    // 468, leaving 428 for the label.
    double x = box.left() + kRowPadding;
    double right = box.right() - kRowPadding;
    const double mid = box.center().y();
    if (const auto* icon = std::get_if<leading::Icon>(&row.leading)) {
        paint_icon(p, QRectF(x + (kLead - kIconPx) / 2, mid - kIconPx / 2, kIconPx, kIconPx),
                   icon->path, (selected ? palette.link : palette.text_secondary).color());
    } else {
        const auto& id = std::get<leading::Avatar>(row.leading).user;
        const auto look = avatar::look_now(palette, model_.snapshot().user(id), id, kLead);
        avatar::paint(p, QPointF(x, mid - kLead / 2), look);
    }
    x += kLead + kGap;

    if (row.key) {
        const QString cap = keycap_text(*row.key);
        const QSizeF size = keycap_size(cap);
        paint_keycap(p, QPointF(right - size.width(), mid - size.height() / 2), palette, cap);
        right -= size.width() + kGap;
    }
    if (row.detail) {
        const QFont detail_font = px_font(12);
        // A reference into the cache, good until a later call to `detail_of` clears it, so it
        // should not be kept beyond this row.
        const auto& [detail, advance] = detail_of(*row.detail, detail_font);
        // The detail keeps its width unless it would leave the label no room at all.
        const double natural = std::ceil(advance);
        // In the same row the limit is (580 - 40) * 0.6 = 324 pixels, and a longer detail is
        // elided. Rounding the advance up first keeps a detail that fits from losing a fraction of
        // a pixel.
        const double width = std::min(natural, std::max(0.0, (right - x) * 0.6));
        p.setFont(detail_font);
        p.setPen(palette.text_muted.color());
        const QString shown =
            width < natural
                ? QFontMetricsF(detail_font).elidedText(detail, Qt::ElideRight, width + 0.5)
                : detail;
        p.drawText(QRectF(right - width, box.top(), width + 1, box.height()),
                   Qt::AlignRight | Qt::AlignVCenter, shown);
        right -= width + kGap;
    }

    const double avail = std::max(0.0, right - x);
    const bool expand = std::holds_alternative<target::Expand>(row.target);
    const QTextLayout& layout = label_layout(row, avail);
    // The pen colours the unmatched letters at drawing time, while matched ones carry their own
    // colour in the layout. That is why the colour is not part of the layout's cache key.
    p.setPen((expand ? palette.text_secondary : palette.text).color());
    p.setClipRect(QRectF(x, box.top(), avail, box.height()), Qt::IntersectClip);
    layout.draw(&p, QPointF(x, mid - layout.lineAt(0).height() / 2));
    p.restore();
}

const QTextLayout& CommandBar::label_layout(const Row& row, double width) const {
    // Keyed by what the layout depends on: the label, its matched ranges and the room.
    std::string key = row.label;
    // The null byte keeps a label that ends in digits from running into the ranges. A label
    // "general" matched at 0 to 3 with 428 pixels becomes "general", the null byte, then
    // "0-3,428.000000".
    key.push_back('\0');
    for (const auto& r : row.ranges)
        key += std::to_string(r.start) + '-' + std::to_string(r.end) + ',';
    key += std::to_string(width);
    // Clearing comes before the entry is taken, so the returned reference survives this call; a
    // later call may end it. The cache can reach 513 entries before it is emptied.
    if (layouts_.size() > 512) layouts_.clear();
    auto& kept = layouts_[std::move(key)];
    // A null pointer means the lookup has just created the entry.
    if (!kept) {
        QTextCharFormat strong;
        strong.setFontWeight(700);
        strong.setForeground(theme::tokens().palette().text.color());
        // Turns byte ranges of the label into the UTF-16 positions Qt counts in. In "é-ops", bytes
        // 3 to 6 become start 2 and length 3, since "é" takes two bytes but one unit. The layout
        // step then shortens this copy with an ellipsis if it is too wide.
        auto styled = fuzzy::highlighted(row.label, row.ranges, strong);
        kept = std::make_unique<QTextLayout>();
        fuzzy::lay_out_line(*kept, styled, px_font(13), width);
    }
    return *kept;
}

// The font is not part of the key, so every caller has to pass the same one; a second size would
// get widths measured for the first.
const std::pair<QString, double>& CommandBar::detail_of(const std::string& detail,
                                                        const QFont& font) const {
    if (details_.size() > 1024) details_.clear();
    auto found = details_.find(detail);
    if (found == details_.end()) {
        QString text = qt(detail);
        // Measured before the text is moved into the cache on the next line.
        const double advance = QFontMetricsF(font).horizontalAdvance(text);
        found = details_.emplace(detail, std::pair{std::move(text), advance}).first;
    }
    return found->second;
}

std::unique_ptr<session::View> make_view(const Client& client, const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events,
                                         KeyMap* keys) {
    // The bar is created without a parent, so the view is what deletes it unless a frame has
    // adopted and destroyed it first.
    return std::make_unique<BarView>(new CommandBar(engine_services(client), spec.current,
                                                    spec.recent, std::move(events), keys));
}

}  // namespace tamsel::ui::command_bar

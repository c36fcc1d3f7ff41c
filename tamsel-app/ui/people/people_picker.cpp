/*
 * Lets a user gather people as chips and either start a conversation with them or add them to a
 * channel; an optional channel id, set once at construction, decides which. Typing, picking and
 * unpicking funnel into rebuild(), which ranks the directory again into rows_. Whatever changes
 * the chips or the button also goes through place(), which recomputes all geometry and click
 * targets. Painting looks those targets up instead of computing their rectangles again, so place()
 * has to run before a repaint. The engine is reached through the callbacks in Services, whose
 * answers may arrive after the widget is gone and are guarded for that.
 */
#include "ui/people/people_picker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include "app/theme.hpp"
#include "session/widget_view.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/names/names.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::people {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
namespace rpc = tamsel_proto::rpc;

// The client and the id are taken by value so that the coroutine frame owns them. A reference
// could dangle once the caller returns while the request is still suspended.
boost::asio::awaitable<Outcome<std::vector<rpc::Member>>> list_members(Client client,
                                                                       ids::ChannelId channel) {
    co_return co_await client.list_members(channel);
}

boost::asio::awaitable<Outcome<std::monostate>> add_members(Client client, ids::ChannelId channel,
                                                            std::vector<ids::UserId> users) {
    co_return co_await client.add_members(channel, std::move(users));
}

QFont px_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Rounded up to a whole pixel, so a box sized from this is not a fraction too narrow for its own
// text: 61.2 gives 62.
double advance(const QString& text, const QFont& font) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

void fill_round(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour);
}

// Wall-clock time rather than a steady clock, because it is compared with status_until, which
// therefore has to be milliseconds since the epoch.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The status text while the status lasts; empty otherwise.
std::string_view current_status_text(const model::User& u, std::int64_t now) {
    // The end is exclusive: at the very millisecond of status_until the status is already over.
    // One without an end does not expire. The returned view points into `u`, so it must not
    // outlive it.
    if (u.status_until && *u.status_until <= now) return {};
    return u.status_text;
}

constexpr int kCloseSide = 28;
constexpr int kChipHeight = 24;
constexpr int kChipAvatar = 20;
constexpr int kUnpickSide = 18;
// Longer names are elided: a name 200 px wide gets 180 px in its chip.
constexpr double kChipNameMost = 180;
constexpr int kButtonHeight = 28;
constexpr int kSpinnerSide = 14;
// Comes to 44, the same as kRowHeight, so the note takes the space of one person's row.
constexpr int kEmptyHeight = 12 + 20 + 12;

const QString kKeyHint = QStringLiteral("Ctrl+↵");

// place() registers the target under this name and paint_chip() finds it again by the same name,
// so both must build it here.
QString unpick_id(const ids::UserId& user) {
    return QStringLiteral("unpick-") + QString::fromStdString(user.to_string());
}

}  // namespace

// Two kinds of refusal carry a message fit to show. A failure of any other kind, including an Rpc
// error of another type, ends at the fixed text.
std::string add_error_text(const ClientError& error) {
    if (error.kind == ClientError::Kind::Rpc && error.rpc) {
        if (const auto* forbidden = std::get_if<rpc::rpc_error::Forbidden>(&*error.rpc))
            return forbidden->message;
        if (const auto* invalid = std::get_if<rpc::rpc_error::Invalid>(&*error.rpc))
            return invalid->message;
    }
    return kAddFailed;
}

// Each callback captures its own copy of the client, so the returned Services does not depend on
// the reference passed in.
Services engine_services(const Client& client) {
    Services s;
    // `store` lives until `look` returns, and Directory only refers to its users. A reference kept
    // beyond the call would outlast what holds it.
    s.read = [client](const std::function<void(const Directory&)>& look) {
        const auto store = client.store();
        look(Directory{store->users, store->me_id()});
    };
    s.title = [client](const ids::ChannelId& channel) -> std::string {
        const auto store = client.store();
        const auto* state = store->channels.find(channel);
        if (!state) return {};
        const auto kind = state->channel.kind;
        if (kind == model::ChannelKind::Public || kind == model::ChannelKind::Private)
            return "#" + state->channel.name;
        return names::conversation(*store, state->channel);
    };
    s.members = [client](QObject* context, ids::ChannelId channel,
                         std::function<void(Services::Members)> done) {
        spawn(context, client, list_members(client, channel),
              [done = std::move(done)](Outcome<std::vector<rpc::Member>> result) {
                  // nullopt means the load failed, which the picker must be able to tell from a
                  // channel that has no members.
                  if (!result.ok()) return done(std::nullopt);
                  std::vector<ids::UserId> users;
                  users.reserve(result.value().size());
                  for (const auto& m : result.value()) users.push_back(m.user);
                  done(std::move(users));
              });
    };
    s.add = [client](QObject* context, ids::ChannelId channel, std::vector<ids::UserId> users,
                     std::function<void(Services::Added)> done) {
        // `done` is copied into spawn, not moved, because it is needed again here when the task
        // does not start. In that case it runs before add returns, so callers must be ready for an
        // immediate answer.
        if (!spawn(context, client, add_members(client, channel, std::move(users)), done))
            done(tamsel_proto::Err{ClientError::not_connected()});
    };
    return s;
}

// Presents rows_ to the list. With no matches it reports one row instead of none, so that there is
// something to paint the "no one" note in.
class PeoplePicker::Lines : public rows::RowModel {
  public:
    explicit Lines(const PeoplePicker& picker) : picker_(picker) {}
    int row_count() const override {
        return picker_.rows_.empty() ? 1 : static_cast<int>(picker_.rows_.size());
    }
    // The key separates the note from a person's row and nothing more; it does not identify the
    // person.
    rows::RowKey row_key(int) const override { return picker_.rows_.empty() ? 1 : 0; }
    int measure(int, int) const override {
        return picker_.rows_.empty() ? kEmptyHeight : kRowHeight;
    }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        picker_.paint_line(index, painter, rect);
    }

  private:
    const PeoplePicker& picker_;
};

PeoplePicker::PeoplePicker(overlay::OverlayKind kind, Services services,
                           session::Sink<overlay::OverlayEvent> events, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      events_(std::move(events)),
      lines_(std::make_unique<Lines>(*this)) {
    // Any other kind leaves channel_ empty, which the rest of the class reads as a new
    // conversation.
    if (const auto* add = std::get_if<overlay::kind::AddPeople>(&kind)) channel_ = add->channel;
    setObjectName(QStringLiteral("people-picker"));
    // Without tracking, Qt delivers moves only while a button is held, and the hover fills depend
    // on the pointer's position.
    setMouseTracking(true);
    input_ = rows::bare_input(this, QStringLiteral("people-input"), QString::fromUtf8(kPlaceholder),
                              px_font(14));
    connect(input_, &QLineEdit::textChanged, this, [this] { on_text(); });
    list_ = rows::bare_list(*lines_, this, QStringLiteral("people-list"));
    // Whatever is clicked, typing and its keys stay with the query field.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    // Row rectangles are known only after the list has laid itself out, so the row targets are
    // renewed from its signal and not from place().
    connect(list_, &rows::RowList::laid_out, this, [this] { place_row_targets(); });
    rows::ListKeys::Handlers keys;
    keys.enter = [this](Qt::KeyboardModifiers modifiers) { on_enter(modifiers); };
    keys.escape = [this] { emit_event(overlay::event::Close{}); };
    keys.backspace = [this] {
        // Only a field with no characters at all counts as empty here.
        if (!input_->text().isEmpty() || picked_.empty()) return false;
        unpick(picked_.back());
        return true;
    };
    // The count comes from rows_, not from Lines, so the "no one" note is not offered as a choice.
    // rebuild() uses choice_, so this must exist before the first one.
    choice_ = std::make_unique<rows::ListChoice>(
        *list_, *input_, row_targets_, selected_, [this] { return rows_.size(); }, std::move(keys));
    hit::Surface::Options pointer;
    pointer.clickable_only = true;
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets_; }, std::move(pointer));
    spinner_ = new QTimer(this);
    spinner_->setInterval(50);
    connect(spinner_, &QTimer::timeout, this, [this] {
        // 24 steps of 15 degrees make a full turn; at 50 ms a step that takes 1.2 seconds.
        spin_ = (spin_ + 1) % 24;
        update();
    });
    // The width is set first because place() lays everything out from width() and then fixes the
    // height itself.
    resize(kWidth, height());
    place();
    // Comes after the list and choice_ are built: a service may answer at once, and the answer
    // calls rebuild().
    if (channel_) load_members();
    rebuild();
}

PeoplePicker::~PeoplePicker() = default;

QSize PeoplePicker::sizeHint() const {
    return {kWidth, height()};
}

QString PeoplePicker::title() const {
    if (!channel_) return QStringLiteral("New message");
    return QStringLiteral("Add people to ") +
           (services_.title ? qt(services_.title(*channel_)) : QString());
}

QString PeoplePicker::footer_text() const {
    // An error outranks the other texts. After it come the prompt while nobody is picked, then the
    // history notice for a channel; a new conversation with picks shows nothing.
    if (error_) return qt(*error_);
    if (picked_.empty()) return QString::fromUtf8(kPickSomeone);
    if (channel_) return QString::fromUtf8(kHistory);
    return {};
}

QString PeoplePicker::confirm_label() const {
    if (channel_) return QStringLiteral("Add");
    // Two picks are the first to make a group. The label's width changes with the count, so a
    // change of picks has to be followed by place().
    return picked_.size() <= 1 ? QStringLiteral("Open conversation")
                               : QStringLiteral("Start group conversation");
}

// Until the answer arrives members_ is empty and nobody is marked. The answer re-ranks the rows
// but leaves picked_ as it is.
void PeoplePicker::load_members() {
    if (!services_.members) return;
    QPointer<PeoplePicker> self(this);
    services_.members(this, *channel_, [self](Services::Members members) {
        // A failed load marks nobody: the server's answer to the add decides.
        if (!self || !members) return;
        self->members_ = std::unordered_set<ids::UserId>(members->begin(), members->end());
        self->rebuild();
    });
}

// Refreshes the list from the query, picks and members, without touching the chips or the layout.
// selected_ survives as far as the new row count allows. Without a read service the list is empty
// and shows the note.
void PeoplePicker::rebuild() {
    rows_.clear();
    if (services_.read) {
        const std::string query = input_->text().toStdString();
        services_.read([&](const Directory& directory) {
            rows_ = rank(query, directory.users, directory.me, picked_, members_);
        });
    }
    choice_->keep_in_range();
    list_->reset(rows::ToRow{0, 0});
    // The reset has already put row 0 at the top, so only a later selection needs scrolling to.
    if (selected_ > 0) list_->reveal(static_cast<int>(selected_));
    update();
}

void PeoplePicker::on_text() {
    selected_ = 0;
    error_.reset();
    rebuild();  // which shows the first row
}

// Ignores an index past the end, such as Enter on an empty list, and people already in the
// channel.
void PeoplePicker::pick(std::size_t index) {
    if (index >= rows_.size() || rows_[index].member) return;
    // The limit holds for new conversations only. With eight picked, a ninth attempt sets the
    // error and leaves picks and query alone; the next edit or unpick clears it.
    if (!channel_ && picked_.size() >= kMostPicks) {
        error_ = kTooMany;
        update();
        return;
    }
    picked_.push_back(rows_[index].user.id);
    place();
    // Emptying a field that is empty already changes no text: the query starts afresh anyway.
    if (input_->text().isEmpty())
        on_text();
    else
        input_->clear();
}

void PeoplePicker::unpick(const ids::UserId& user) {
    const auto at = std::find(picked_.begin(), picked_.end(), user);
    if (at == picked_.end()) return;
    // `user` may refer to an element of picked_, as when Backspace passes picked_.back(), so it
    // must not be read after this erase.
    picked_.erase(at);
    error_.reset();
    place();
    rebuild();
}

// The button's target stays active while disabled and Ctrl+Enter also lands here, so this check is
// what stops an empty or a second request.
void PeoplePicker::confirm() {
    if (picked_.empty() || busy_) return;
    if (!channel_) return emit_event(overlay::event::OpenWith{picked_});
    add_to();
}

void PeoplePicker::add_to() {
    if (!services_.add) return;
    // Must precede the request: the answer can come before add returns, and setting busy
    // afterwards would leave the spinner running for good.
    set_busy(true);
    QPointer<PeoplePicker> self(this);
    services_.add(this, *channel_, picked_, [self](Services::Added added) {
        if (!self) return;
        self->set_busy(false);
        // Busy is already cleared, and nothing touches the picker after this event, since its
        // receiver may close it.
        if (added.ok()) return self->emit_event(overlay::event::Close{});
        // The picks and the query stay for another try.
        self->error_ = add_error_text(added.error());
        self->update();
    });
}

void PeoplePicker::set_busy(bool busy) {
    busy_ = busy;
    if (busy)
        spinner_->start();
    else
        spinner_->stop();
    // The spinner widens the button by 20 px, so its target has to be laid out again.
    place();
    update();
}

void PeoplePicker::emit_event(overlay::OverlayEvent event) {
    if (events_) events_(std::move(event));
}

void PeoplePicker::on_enter(Qt::KeyboardModifiers modifiers) {
    // Spaces are a query: only a field with no characters at all confirms.
    if ((modifiers & Qt::ControlModifier) || (input_->text().isEmpty() && !picked_.empty()))
        confirm();
    else
        pick(selected_);
}

void PeoplePicker::place_row_targets() {
    row_targets_.clear();
    if (rows_.empty()) return;
    for (const auto& placed : list_->placed()) {
        const auto i = static_cast<std::size_t>(placed.index);
        // Skips a row still placed from an earlier, longer list, whose index would run past rows_.
        if (i >= rows_.size()) continue;
        row_targets_.add({QStringLiteral("person-row%1").arg(i), 0, QRectF(placed.rect),
                          rows_[i].member ? Qt::ArrowCursor : Qt::PointingHandCursor, QString(),
                          [this, i] { pick(i); }});
    }
}

// place() fixes the height and can so cause another resize. The height follows from the width and
// contents alone, so the repeat computes the same value and it ends there.
void PeoplePicker::resizeEvent(QResizeEvent*) {
    place();
}

// Recomputes the targets, chips, field, list and height from the width and the picks. With one
// line at the top the list area starts at 89, the footer at 410 and the height is 462; each
// further line adds 28.
void PeoplePicker::place() {
    const double w = width();
    targets_.clear();
    targets_.add(
        {QStringLiteral("people-close"), 0,
         QRectF(w - 12 - kCloseSide, (kHeaderHeight - kCloseSide) / 2.0, kCloseSide, kCloseSide),
         Qt::PointingHandCursor, QString(), [this] { emit_event(overlay::event::Close{}); }});
    // The "To:" area: the label, the chips and the field flow in lines of 28 px; the field
    // takes what is left of the last line, or a line of its own below 140 px.
    const double left = 16;
    const double right = w - 16;
    const QFont label_font = px_font(13);
    const QFont chip_font = px_font(13, 500);
    double x =
        left + advance(channel_ ? QStringLiteral("Add:") : QStringLiteral("To:"), label_font) + 8;
    int line = 0;
    auto line_top = [&](int n) { return kHeaderHeight + 4.0 + n * kToLineHeight; };
    chips_.clear();
    chips_.reserve(picked_.size());
    if (services_.read) {
        services_.read([&](const Directory& directory) {
            for (const auto& id : picked_) {
                // A person missing from the directory still gets a chip, so the pick stays visible
                // and can be removed.
                const auto it = directory.users.find(id);
                chips_.push_back(
                    {id,
                     it == directory.users.end() ? QStringLiteral("Someone") : qt(it->second.name),
                     {}});
            }
        });
    } else {
        for (const auto& id : picked_) chips_.push_back({id, QStringLiteral("Someone"), {}});
    }
    for (auto& chip : chips_) {
        const double name_w = std::min(advance(chip.name, chip_font), kChipNameMost);
        // The fixed parts add up to 53, so a 60 px name makes a 113 px chip. paint_chip() repeats
        // these offsets and must change along with them.
        const double chip_w = 2 + kChipAvatar + 6 + name_w + 4 + kUnpickSide + 3;
        // At the usual width `right` is 504, so a 233 px chip at x = 300 wraps. The second test
        // keeps a chip wider than a whole line from wrapping again and leaving a blank line.
        if (x + chip_w > right && x > left) {
            ++line;
            x = left;
        }
        chip.rect =
            QRectF(x, line_top(line) + (kToLineHeight - kChipHeight) / 2.0, chip_w, kChipHeight);
        // Copied for the handler, because unpicking runs place() again, which clears chips_.
        const ids::UserId user = chip.user;
        targets_.add({unpick_id(user), 0,
                      QRectF(chip.rect.right() - 3 - kUnpickSide,
                             chip.rect.center().y() - kUnpickSide / 2.0, kUnpickSide, kUnpickSide),
                      Qt::PointingHandCursor, QString(), [this, user] { unpick(user); }});
        x += chip_w + 6;
    }
    // With `right` at 504, a field starting at 364 has exactly 140 px and stays, while one at 370
    // has 134 and moves down.
    if (right - x < kMinInputWidth && x > left) {
        ++line;
        x = left;
    }
    input_->setGeometry(static_cast<int>(x), static_cast<int>(line_top(line)),
                        std::max(0, static_cast<int>(right - x)), kToLineHeight);
    to_lines_ = line + 1;
    const int to_bottom = kHeaderHeight + 8 + to_lines_ * kToLineHeight + 1;
    list_->setGeometry(kListPadding, to_bottom + kListPadding,
                       std::max(0, static_cast<int>(w) - 2 * kListPadding),
                       kListHeight - 2 * kListPadding);
    // The footer: the button at the right, the key hint before it.
    const double footer = to_bottom + kListHeight + 1;
    const QString label = confirm_label();
    // 12 px of padding on each side of the label, plus the spinner and its gap while busy.
    const double button_w = advance(label, px_font(13, 500)) + 24 + (busy_ ? kSpinnerSide + 6 : 0);
    const bool enabled = confirm_enabled();
    targets_.add({QStringLiteral("people-confirm"), 0,
                  QRectF(w - 16 - button_w, footer + (kFooterHeight - kButtonHeight) / 2.0,
                         button_w, kButtonHeight),
                  enabled ? Qt::PointingHandCursor : Qt::ArrowCursor, QString(),
                  [this] { confirm(); }});
    // Kept last because it can resize the widget at once and re-enter place() through
    // resizeEvent().
    setFixedHeight(static_cast<int>(footer) + kFooterHeight);
}

void PeoplePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    const double w = width();
    const QPointF mouse = mapFromGlobal(QCursor::pos());
    const bool hovering = underMouse();
    auto hovered = [&](const QRectF& r) { return hovering && r.contains(mouse); };
    // Header.
    const auto* close = targets_.find(QStringLiteral("people-close"));
    const QFont title_font = px_font(15, 600);
    p.setFont(title_font);
    p.setPen(palette.text.color());
    const double title_w = std::max(0.0, (close ? close->rect.left() : w) - 8 - 16);
    p.drawText(QRectF(16, 0, title_w, kHeaderHeight), Qt::AlignVCenter,
               QFontMetricsF(title_font).elidedText(title(), Qt::ElideRight, title_w));
    if (close) {
        if (hovered(close->rect)) fill_round(p, close->rect, 6, palette.hover.color());
        const QPointF c = close->rect.center();
        paint_icon(p, QRectF(c.x() - kIconPx / 2, c.y() - kIconPx / 2, kIconPx, kIconPx),
                   "icons/x.svg", palette.text_secondary.color());
    }
    // The "To:" area and its rule.
    const double to_top = kHeaderHeight;
    const double to_h = 8 + to_lines_ * kToLineHeight;
    p.setFont(px_font(13));
    p.setPen(palette.text_muted.color());
    p.drawText(QRectF(16, to_top + 4, 60, kToLineHeight), Qt::AlignVCenter,
               channel_ ? QStringLiteral("Add:") : QStringLiteral("To:"));
    for (const auto& chip : chips_) paint_chip(p, chip);
    p.fillRect(QRectF(0, to_top + to_h, w, 1), palette.border.color());
    // Footer.
    const double footer = to_top + to_h + 1 + kListHeight;
    p.fillRect(QRectF(0, footer, w, 1), palette.border.color());
    const auto* confirm = targets_.find(QStringLiteral("people-confirm"));
    // The text's right edge moves leftwards past the button, then past the key hint when there is
    // one, and the message gets what remains.
    double text_right = confirm ? confirm->rect.left() - 12 : w - 16;
    if (!picked_.empty() && confirm) {
        const QSizeF cap = command_bar::keycap_size(kKeyHint);
        text_right -= cap.width();
        command_bar::paint_keycap(
            p, QPointF(text_right, footer + 1 + (kFooterHeight - 1 - cap.height()) / 2), palette,
            kKeyHint);
        text_right -= 12;
    }
    const QFont footer_font = px_font(12);
    p.setFont(footer_font);
    p.setPen((error_ ? palette.danger : palette.text_muted).color());
    const double text_w = std::max(0.0, text_right - 16);
    // A server's refusal may be long: it wraps onto a second line before it is cut.
    p.save();
    p.setClipRect(QRectF(16, footer + 1, text_w, kFooterHeight - 1));
    p.drawText(QRectF(16, footer + 1, text_w, kFooterHeight - 1),
               Qt::AlignVCenter | Qt::TextWordWrap, footer_text());
    p.restore();
    if (confirm) paint_confirm(p, confirm->rect);
}

void PeoplePicker::paint_chip(QPainter& p, const Chip& chip) const {
    const auto& palette = theme::tokens().palette();
    fill_round(p, chip.rect, 6, palette.surface_muted.color());
    const model::User* user = nullptr;
    // The directory entry may be used only inside the read, so the user is copied out for the
    // avatar painted afterwards.
    std::optional<model::User> copy;
    if (services_.read) {
        services_.read([&](const Directory& directory) {
            if (const auto it = directory.users.find(chip.user); it != directory.users.end())
                copy = it->second;
        });
    }
    if (copy) user = &*copy;
    const double mid = chip.rect.center().y();
    avatar::paint(p, QPointF(chip.rect.left() + 2, mid - kChipAvatar / 2.0),
                  avatar::look_now(palette, user, chip.user, kChipAvatar));
    const QFont font = px_font(13, 500);
    const double name_left = chip.rect.left() + 2 + kChipAvatar + 6;
    // Undoes the sum in place() to recover the name's width. The small extras below absorb
    // rounding, so a name that fits exactly is not elided.
    const double name_w = chip.rect.right() - 3 - kUnpickSide - 4 - name_left;
    p.setFont(font);
    p.setPen(palette.text.color());
    p.drawText(QRectF(name_left, chip.rect.top(), name_w + 1, chip.rect.height()), Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(chip.name, Qt::ElideRight, name_w + 0.5));
    if (const auto* unpick = targets_.find(unpick_id(chip.user))) {
        const QPointF mouse = mapFromGlobal(QCursor::pos());
        if (underMouse() && unpick->rect.contains(mouse))
            fill_round(p, unpick->rect, 3, palette.hover.color());
        const QPointF c = unpick->rect.center();
        paint_icon(p, QRectF(c.x() - 6, c.y() - 6, 12, 12), "icons/x.svg",
                   palette.text_secondary.color());
    }
}

void PeoplePicker::paint_confirm(QPainter& p, const QRectF& r) const {
    const auto& palette = theme::tokens().palette();
    p.save();
    // A button waiting for an answer is dimmed less than one with nobody to act on.
    if (!confirm_enabled()) p.setOpacity(busy_ ? 0.8 : 0.5);
    fill_round(p, r, 6, palette.accent.color());
    const QColor ink = palette.on_accent.color();
    double x = r.left() + 12;
    if (busy_) {
        const QRectF ring(x, r.center().y() - kSpinnerSide / 2.0, kSpinnerSide, kSpinnerSide);
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the minus sign turns
        // it clockwise: spin_ = 6 starts the three-quarter arc 90 degrees on. The 1 px inset keeps
        // the 2 px pen inside the ring's box.
        p.drawArc(ring.adjusted(1, 1, -1, -1), -spin_ * 15 * 16, 270 * 16);
        x += kSpinnerSide + 6;
    }
    p.setFont(px_font(13, 500));
    p.setPen(ink);
    p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter, confirm_label());
    p.restore();
}

void PeoplePicker::paint_line(int index, QPainter& p, const QRect& rect) const {
    const auto& palette = theme::tokens().palette();
    // Has to come before any use of rows_[index], since the list still asks for row 0 when there
    // are no people.
    if (rows_.empty())
        return rows::paint_note(p, rect, QString::fromUtf8(kNoOne), 12,
                                Qt::AlignLeft | Qt::AlignVCenter, px_font(13),
                                palette.text_muted.color());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto i = static_cast<std::size_t>(index);
    const Row& row = rows_[i];
    const QRectF box(rect);
    // A member's row is faded and shows no selection fill even when selected_ points at it,
    // matching pick(), which refuses it.
    if (row.member)
        p.setOpacity(0.55);
    else if (i == selected_)
        fill_round(p, box, 6, palette.selection.color());
    const double mid = box.center().y();
    double x = box.left() + 12;
    avatar::paint(p, QPointF(x, mid - 14), avatar::look_now(palette, &row.user, row.user.id, 28));
    x += 28 + 12;
    const double avail = std::max(0.0, box.right() - 12 - x);
    // The name, its matched parts emphasised.
    QTextCharFormat strong;
    strong.setForeground(palette.link.color());
    const auto styled = fuzzy::highlighted(row.user.name, row.ranges, strong);
    // In a 44 px row the centre is at 22, so the name starts at 5 and the second line covers 23 to
    // 39.
    const double name_top = mid - 17;
    p.setPen(palette.text.color());
    fuzzy::draw_line(p, styled, px_font(13, 500), QPointF(x, name_top), avail, box);
    // The second line.
    QString detail;
    if (row.member) {
        detail = QString::fromUtf8(kMember);
    } else {
        detail = QStringLiteral("@") + qt(row.user.handle);
        // Checked at each paint, so a status that has run out disappears with the next repaint
        // without a new ranking.
        if (const auto status = current_status_text(row.user, now_ms()); !status.empty())
            detail += QStringLiteral(" · ") + qt(status);
    }
    const QFont detail_font = px_font(12);
    p.setFont(detail_font);
    p.setPen(palette.text_muted.color());
    p.drawText(QRectF(x, name_top + 18, avail, 16), Qt::AlignVCenter,
               QFontMetricsF(detail_font).elidedText(detail, Qt::ElideRight, avail));
    p.restore();
}

std::unique_ptr<session::View> make_view(const Client& client, const overlay::OverlayKind& kind,
                                         session::Sink<overlay::OverlayEvent> events) {
    return std::make_unique<session::WidgetView>(
        new PeoplePicker(kind, engine_services(client), std::move(events)));
}

}  // namespace tamsel::ui::people

/*
 * Shows a searchable list of channels, opens the ones already joined and joins the others. load()
 * fetches the channels once, and rebuild() ranks them against the search text into rows_, which
 * the list draws through Lines and paint_line(). After each layout of the list, place_targets()
 * derives the clickable areas from the placed rows. Enter and clicks both end in choose(), and
 * results leave as overlay events through emit_event(). The rows, selected_ and the layout cache
 * shown_ are tied together by index, so they have to change together.
 */
#include "ui/browser/channel_browser.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/theme.hpp"
#include "session/widget_view.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/details/model.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::browser {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::Outcome;

// The client is taken by value so that the coroutine frame owns a copy while it is suspended; a
// reference could dangle by the time it resumes.
boost::asio::awaitable<Outcome<std::vector<model::Channel>>> browse(Client client) {
    co_return co_await client.browse_channels();
}

QFont px_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

// A string_view need not end in a null byte, so the length is passed along.
QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Gives "1 member" or, with a topic, a line such as "12 members · Release notes". The topic is
// reduced to one clean line first, because the row has room for a single line of detail.
QString detail_of(const model::Channel& channel) {
    QString out = channel.member_count == 1
                      ? QStringLiteral("1 member")
                      : QStringLiteral("%1 members").arg(channel.member_count);
    if (!channel.topic.empty())
        out += QStringLiteral(" · ") + markup::isolated(markup::clean_line(channel.topic));
    return out;
}

constexpr int kCloseSide = 28;
constexpr int kButtonHeight = 28;

// The width is the label rounded up, plus 12 px on either side, plus the icon and its 6 px gap. A
// label 30.2 px wide without an icon gives 31 + 24 = 55. paint_button() steps through the same 12
// and 6, so both must change together.
double button_width(const QString& label, bool icon) {
    return std::ceil(QFontMetricsF(px_font(13, 500)).horizontalAdvance(label)) + 24 +
           (icon ? kIconPx + 6 : 0);
}

void paint_button(QPainter& p, const QRectF& r, const QString& label, const char* icon,
                  bool primary, const theme::Palette& palette) {
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, (primary ? palette.accent : palette.surface).color());
    // Only the plain button gets an outline; the primary one stands out by its accent fill.
    if (!primary) {
        p.setPen(QPen(palette.border.color(), 1));
        p.drawPath(path);
    }
    const QColor ink = (primary ? palette.on_accent : palette.text).color();
    double x = r.left() + 12;
    if (icon) {
        paint_icon(p, QRectF(x, r.center().y() - kIconPx / 2, kIconPx, kIconPx), icon, ink);
        x += kIconPx + 6;
    }
    p.setFont(px_font(13, 500));
    p.setPen(ink);
    p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter, label);
}

}  // namespace

// Presents the browser's rows to the list widget. With no rows it reports a single line, in which
// paint_line() writes message(), so loading, failure and no match need no widget of their own. It
// holds only a reference and must not outlive the browser.
class ChannelBrowser::Lines : public rows::RowModel {
  public:
    explicit Lines(const ChannelBrowser& browser) : browser_(browser) {}
    int row_count() const override {
        return browser_.rows_.empty() ? 1 : static_cast<int>(browser_.rows_.size());
    }
    // The key tells a channel row (0) from the message line (1), not one channel from another.
    rows::RowKey row_key(int) const override { return browser_.rows_.empty() ? 1 : 0; }
    int measure(int, int) const override { return browser_.rows_.empty() ? 66 : kRowHeight; }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        browser_.paint_line(index, painter, rect);
    }

  private:
    const ChannelBrowser& browser_;
};

// Builds the services on the engine; every lambda holds its own copy of the client. An empty
// optional means opposite things in the two requests: for browse it is a failure, for join it is
// success and a value is the text to show.
Services engine_services(const Client& client) {
    Services s;
    s.browse = [client](QObject* context, std::function<void(Services::Channels)> done) {
        spawn(context, client, browse(client),
              [done = std::move(done)](Outcome<std::vector<model::Channel>> result) {
                  if (result.ok())
                      done(std::move(result.value()));
                  else
                      done(std::nullopt);
              });
    };
    s.join = [client](QObject* context, ids::ChannelId channel,
                      std::function<void(std::optional<std::string>)> done) {
        spawn(context, client, client.join_channel(channel),
              [done = std::move(done)](Outcome<model::ChannelState> result) {
                  if (result.ok())
                      done(std::nullopt);
                  else
                      done(details::failure_text(result.error(), kJoinFailed));
              });
    };
    // The store is read anew at each call, so every rebuild() marks the channels joined by then.
    // The local keeps what client.store() returned alive during the loop.
    s.joined = [client] {
        std::unordered_set<ids::ChannelId> out;
        const auto store = client.store();
        for (const auto& state : store->channels) out.insert(state.channel.id);
        return out;
    };
    return s;
}

ChannelBrowser::ChannelBrowser(Services services, session::Sink<overlay::OverlayEvent> events,
                               QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      events_(std::move(events)),
      lines_(std::make_unique<Lines>(*this)) {
    setObjectName(QStringLiteral("channel-browser"));
    setMouseTracking(true);
    input_ = rows::bare_input(this, QStringLiteral("browse-input"),
                              QStringLiteral("Search channels"), px_font(14));
    list_ = rows::bare_list(*lines_, this, QStringLiteral("browse-list"));
    // Connected before the first reset below, so that even the first layout places its click
    // areas.
    connect(list_, &rows::RowList::laid_out, this, [this] { place_targets(); });
    connect(input_, &QLineEdit::textChanged, this, [this] { on_text(); });
    rows::ListKeys::Handlers keys;
    keys.enter = [this](Qt::KeyboardModifiers) { choose(selected_); };
    keys.escape = [this] { emit_event(overlay::event::Close{}); };
    // The selection is shared: ListChoice works on selected_ itself, and choose() and the painting
    // read the same field. The row count is passed as a function because rows_ changes with each
    // search.
    choice_ = std::make_unique<rows::ListChoice>(
        *list_, *input_, row_targets_, selected_, [this] { return rows_.size(); }, std::move(keys));
    hit::Surface::Options pointer;
    // This surface serves targets_, the fixed header buttons; the rows have their own registry,
    // row_targets_, which is refilled at each layout.
    pointer.clickable_only = true;
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets_; }, std::move(pointer));

    // The extra pixel is the line above the footer, whose contents start at top + 1.
    setFixedSize(kWidth, kHeaderHeight + kSearchHeight + kListHeight + kFooterHeight + 1);
    place_children();
    list_->reset(rows::ToRow{0, 0});
    // Loading comes last because its callback runs rebuild(), which needs choice_ and list_ in
    // place even if the answer comes at once.
    load();
}

ChannelBrowser::~ChannelBrowser() = default;

QSize ChannelBrowser::sizeHint() const {
    return {kWidth, kHeaderHeight + kSearchHeight + kListHeight + kFooterHeight + 1};
}

QString ChannelBrowser::message() const {
    // The error is tested first: after a failed load channels_ is still empty, and the next test
    // would go on saying that it is loading.
    if (error_) return qt(*error_);
    if (!channels_) return QString::fromUtf8(kLoading);
    if (rows_.empty()) return QString::fromUtf8(kNoMatch);
    return {};
}

void ChannelBrowser::load() {
    if (!services_.browse) return;
    // The answer can arrive after the browser is closed; the QPointer is null by then and the
    // callback does nothing.
    QPointer<ChannelBrowser> self(this);
    services_.browse(this, [self](Services::Channels channels) {
        if (!self) return;
        if (channels) {
            // Names from the server are shown and matched as one clean line.
            for (auto& c : *channels) c.name = markup::clean_line(c.name).toStdString();
            // The ranges that rank() finds are later highlighted in the name, so the cleaning has
            // to be finished before the names are stored and ranked.
            self->channels_ = std::move(*channels);
        } else {
            self->error_ = kLoadFailed;
        }
        self->rebuild();
    });
}

// Recomputes the rows from the current text and the joined set, then brings everything that
// depends on their indices back in line. Call it after any change to channels_, error_ or the
// search text.
void ChannelBrowser::rebuild() {
    if (channels_) {
        const auto joined =
            services_.joined ? services_.joined() : std::unordered_set<ids::ChannelId>{};
        rows_ = rank(input_->text().toStdString(), *channels_, joined);
    } else {
        rows_.clear();
    }
    // Cached layouts are kept by index, and paint_line() checks only their width and palette.
    // Without this, a new result with as many rows as the old one would show the old names.
    shown_.clear();
    choice_->keep_in_range();
    list_->reset(rows::ToRow{0, 0});
    update();
}

void ChannelBrowser::on_text() {
    // The best match should be selected after typing. keep_in_range() alone would leave, say, row
    // 5 selected as long as the new result still has that many rows.
    selected_ = 0;
    rebuild();  // which shows the first row
}

void ChannelBrowser::choose(std::size_t index) {
    // Also covers Enter on an empty list, where selected_ is 0 and there is no row 0.
    if (index >= rows_.size()) return;
    const auto& row = rows_[index];
    // Opening a joined channel is tested before joining_, so it still works while another channel
    // is being joined.
    if (row.joined) return emit_event(overlay::event::Select{row.channel.id});
    if (!services_.join) return emit_event(overlay::event::Join{row.channel.id});
    // The browser stays until the server let the person in, and says so where it refused.
    if (joining_) return;
    // The id is copied because typing during the request rebuilds rows_ and would leave the
    // reference row dangling.
    const auto channel = row.channel.id;
    joining_ = channel;
    join_error_.reset();
    update();
    // The list paints in its own viewport, so the row's "Joining…" needs this second update; the
    // one above covers the footer with its error text.
    list_->viewport()->update();
    QPointer<ChannelBrowser> self(this);
    services_.join(this, channel, [self, channel](std::optional<std::string> error) {
        if (!self) return;
        self->joining_.reset();
        // The event is the last step, as its receiver may close the browser.
        if (!error) return self->emit_event(overlay::event::Select{channel});
        self->join_error_ = std::move(error);
        self->update();
        self->list_->viewport()->update();
    });
}

void ChannelBrowser::emit_event(overlay::OverlayEvent event) {
    if (events_) events_(std::move(event));
}

// Refills the click areas from where the list put its rows. The placing_ flag turns a nested call
// into a no-op, so a layout signal during the loop cannot clear the registry halfway. An empty
// result gets no areas, which leaves the message line unclickable.
void ChannelBrowser::place_targets() {
    if (placing_) return;
    placing_ = true;
    row_targets_.clear();
    if (!rows_.empty()) {
        for (const auto& placed : list_->placed()) {
            const auto i = static_cast<std::size_t>(placed.index);
            const QRectF rect(placed.rect);
            const QString label = rows_[i].joined ? QStringLiteral("Open") : QStringLiteral("Join");
            const double w = button_width(label, false);
            // With a row ending at 600 and a button 54 px wide, the button starts at 600 - 12 - 54
            // = 534, the same inset that paint_line() uses.
            const QRectF action(rect.right() - 12 - w, rect.center().y() - kButtonHeight / 2.0, w,
                                kButtonHeight);
            // Only the selected row shows a button, so only it gets this area. It lies inside the
            // row's own area, and both lead to the same choose(i).
            if (i == selected_)
                row_targets_.add({QStringLiteral("browse-action%1").arg(i), 0, action,
                                  Qt::PointingHandCursor, QString(), [this, i] { choose(i); }});
            row_targets_.add({QStringLiteral("browse-row%1").arg(i), 0, rect,
                              Qt::PointingHandCursor, QString(), [this, i] { choose(i); }});
        }
    }
    placing_ = false;
}

void ChannelBrowser::resizeEvent(QResizeEvent*) {
    place_children();
}

// Sets the header areas and child geometry from the width. paintEvent() looks the two header
// buttons up by name and draws them at these rectangles, so drawing and clicking cannot drift
// apart. At a width of 600 the close button starts at 600 - 12 - 28 = 560, and "Create channel"
// ends 8 px before it.
void ChannelBrowser::place_children() {
    const int w = width();
    targets_.clear();
    const double close_x = w - 12 - kCloseSide;
    targets_.add({QStringLiteral("browse-close"), 0,
                  QRectF(close_x, (kHeaderHeight - kCloseSide) / 2.0, kCloseSide, kCloseSide),
                  Qt::PointingHandCursor, QString(),
                  [this] { emit_event(overlay::event::Close{}); }});
    const double create_w = button_width(QStringLiteral("Create channel"), true);
    targets_.add({QStringLiteral("browse-create"), 0,
                  QRectF(close_x - 8 - create_w, (kHeaderHeight - kButtonHeight) / 2.0, create_w,
                         kButtonHeight),
                  Qt::PointingHandCursor, QString(),
                  [this] { emit_event(overlay::event::Show{overlay::kind::NewChannel{}}); }});
    // The input sits inside the box that paintEvent() draws: 16 px margin, 12 px inset, the icon
    // and a gap of 8. Its top and its height of 36 match that box.
    const int box_left = 16 + 12 + static_cast<int>(kIconPx) + 8;
    input_->setGeometry(box_left, kHeaderHeight, std::max(0, w - box_left - 16 - 12), 36);
    list_->setGeometry(kListPadding, kHeaderHeight + kSearchHeight + kListPadding,
                       std::max(0, w - 2 * kListPadding), kListHeight - 2 * kListPadding);
}

void ChannelBrowser::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    const double w = width();
    // Header.
    p.setFont(px_font(15, 600));
    p.setPen(palette.text.color());
    p.drawText(QRectF(16, 0, w / 2, kHeaderHeight), Qt::AlignVCenter, QStringLiteral("Channels"));
    if (const auto* create = targets_.find(QStringLiteral("browse-create")))
        paint_button(p, create->rect, QStringLiteral("Create channel"), "icons/plus.svg", false,
                     palette);
    if (const auto* close = targets_.find(QStringLiteral("browse-close"))) {
        // The pointer is read at paint time, so the hover fill follows only when the widget
        // repaints.
        const QPoint mouse = mapFromGlobal(QCursor::pos());
        if (underMouse() && close->rect.contains(mouse)) {
            QPainterPath path;
            path.addRoundedRect(close->rect, 6, 6);
            p.fillPath(path, palette.hover.color());
        }
        const QRectF r = close->rect;
        paint_icon(
            p, QRectF(r.center().x() - kIconPx / 2, r.center().y() - kIconPx / 2, kIconPx, kIconPx),
            "icons/x.svg", palette.text_secondary.color());
    }
    // Search box.
    const QRectF box(16, kHeaderHeight, w - 32, 36);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    p.fillPath(path, palette.surface_muted.color());
    paint_icon(p, QRectF(box.left() + 12, box.center().y() - kIconPx / 2, kIconPx, kIconPx),
               "icons/search.svg", palette.text_muted.color());
    p.fillRect(QRectF(0, kHeaderHeight + kSearchHeight - 1, w, 1), palette.border.color());
    // Footer.
    const double top = kHeaderHeight + kSearchHeight + kListHeight;
    p.fillRect(QRectF(0, top, w, 1), palette.border.color());
    const QFont text_font = px_font(12);
    auto hint = [&](double x, const QString& key, const QString& label) {
        // Measures the keycap first, then centres it in the footer and sets the label 6 px after
        // it. The font and pen are set after the keycap is painted, so its own settings cannot
        // leak into the label.
        const QSizeF cap = command_bar::keycap_size(key);
        command_bar::paint_keycap(p, QPointF(x, top + 1 + (kFooterHeight - cap.height()) / 2),
                                  palette, key);
        p.setFont(text_font);
        p.setPen(palette.text_muted.color());
        const double advance = QFontMetricsF(text_font).horizontalAdvance(label);
        p.drawText(QRectF(x + cap.width() + 6, top + 1, advance + 1, kFooterHeight),
                   Qt::AlignVCenter, label);
        return cap.width() + 6 + advance;
    };
    // A refused join takes the place of the left hint. It is cut to half the width plus 60, or 360
    // px at a width of 600, to leave the right side to the "esc" hint.
    if (join_error_) {
        p.setFont(text_font);
        p.setPen(palette.danger.color());
        const QString why =
            QFontMetricsF(text_font).elidedText(qt(*join_error_), Qt::ElideRight, w / 2 + 60);
        p.drawText(QRectF(16, top + 1, w / 2 + 60, kFooterHeight), Qt::AlignVCenter, why);
    } else {
        hint(16, QStringLiteral("↵"), QStringLiteral("Open or join"));
    }
    const QString close_label = QStringLiteral("Close");
    // The hint is drawn from its left edge, so its full width is added up beforehand, with the
    // same 6 px gap, to make it end 16 px before the right edge.
    const double close_w = command_bar::keycap_size(QStringLiteral("esc")).width() + 6 +
                           QFontMetricsF(text_font).horizontalAdvance(close_label);
    hint(w - 16 - close_w, QStringLiteral("esc"), close_label);
}

// Draws one line of the list, or the message when there are no rows. It is const but fills shown_,
// so each row is laid out when first painted and reused afterwards.
void ChannelBrowser::paint_line(int index, QPainter& p, const QRect& rect) const {
    const auto& palette = theme::tokens().palette();
    if (rows_.empty())
        return rows::paint_note(p, rect, message(), 24, Qt::AlignLeft | Qt::AlignTop, px_font(13),
                                palette.text_muted.color());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto i = static_cast<std::size_t>(index);
    const Row& row = rows_[i];
    const bool selected = i == selected_;
    const QRectF box(rect);
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        p.fillPath(path, palette.selection.color());
    }
    double x = box.left() + 12;
    const double mid = box.center().y();
    // Kind tile.
    const QRectF tile(x, mid - 16, 32, 32);
    QPainterPath tile_path;
    tile_path.addRoundedRect(tile, 6, 6);
    p.fillPath(tile_path, (selected ? palette.bg : palette.surface_muted).color());
    paint_icon(
        p,
        QRectF(tile.center().x() - kIconPx / 2, tile.center().y() - kIconPx / 2, kIconPx, kIconPx),
        row.channel.kind == model::ChannelKind::Private ? "icons/lock.svg" : "icons/hash.svg",
        (selected ? palette.link : palette.text_secondary).color());
    x = tile.right() + 12;
    // The action keeps its place in every row; only the selected row shows it.
    const QString action = row.joined                   ? QStringLiteral("Open")
                           : joining_ == row.channel.id ? QStringLiteral("Joining…")
                                                        : QStringLiteral("Join");
    const double action_w = button_width(action, false);
    // The text ends 12 px before the button. In a row from 0 to 600 with a 54 px button the limit
    // is 522; the text starts at 56, after the tile, and gets 466 px.
    const double right = box.right() - 12 - action_w - 12;
    if (selected)
        paint_button(
            p,
            QRectF(box.right() - 12 - action_w, mid - kButtonHeight / 2.0, action_w, kButtonHeight),
            action, nullptr, !row.joined, palette);
    const double avail = std::max(0.0, right - x);
    const QFont detail_font = px_font(12);
    // rebuild() empties the cache, so the first row painted afterwards gives it one empty entry
    // per row.
    if (shown_.size() != rows_.size()) {
        shown_.clear();
        shown_.resize(rows_.size());
    }
    Shown& shown = shown_[i];
    // A layout holds for one width and one palette, because the match colour is part of the name's
    // format. The width also changes when "Join" becomes "Joining…", as the wider button leaves
    // less room.
    if (shown.room != avail || shown.palette != &palette) {
        QTextCharFormat strong;
        strong.setForeground(palette.link.color());
        shown.name = fuzzy::lay_out(fuzzy::highlighted(row.channel.name, row.ranges, strong),
                                    px_font(13, 600), avail);
        shown.detail = markup::elided_line(detail_font, detail_of(row.channel), avail);
        shown.room = avail;
        shown.palette = &palette;
    }
    // Name line.
    const double name_top = mid - 17;
    p.setPen(palette.text.color());
    // The name takes 18 px and the detail 16, and starting 17 above the middle centres the 34 px
    // pair in the row.
    const double name_w = fuzzy::draw(p, shown.name, QPointF(x, name_top), box);
    // The mark follows the name only where room is left. With a name of 100 px in 466, the check
    // sits at 108 and "Joined" starts at 122.
    if (row.joined && name_w + 8 < avail) {
        const double mx = x + name_w + 8;
        paint_icon(p, QRectF(mx, name_top + 3, 12, 12), "icons/check.svg", palette.link.color());
        p.setFont(px_font(11, 500));
        p.setPen(palette.link.color());
        p.drawText(QRectF(mx + 14, name_top, avail - name_w - 22, 18), Qt::AlignVCenter,
                   QStringLiteral("Joined"));
    }
    // Detail line.
    p.setFont(detail_font);
    p.setPen(palette.text_muted.color());
    markup::draw_line(p, QRectF(x, name_top + 18, avail, 16), shown.detail);
    p.restore();
}

// Connects the browser to the engine. Since engine_services() supplies join, choose() does the
// joining itself here and reports Select once the channel is joined, rather than sending a Join
// event.
std::unique_ptr<session::View> make_view(const Client& client,
                                         session::Sink<overlay::OverlayEvent> events) {
    return std::make_unique<session::WidgetView>(
        new ChannelBrowser(engine_services(client), std::move(events)));
}

}  // namespace tamsel::ui::browser

/*
 * Searches people and groups by typed text and shows the selected one's page beside the list.
 * DirectoryList holds the shared state: the tab, the ranked picks, the selection and the
 * conversation being opened. Column and Page paint from that state and send clicks and keys back
 * to it. A change runs in a fixed order: rank the picks, reset the column's rows, which read those
 * picks, then rebuild the page and report the change. Store data is copied out in short scopes
 * before the rows and the page are painted.
 */
#include "ui/directory/directory_list.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include "app/theme.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/clock/clock.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/names/names.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/sidebar/paint.hpp"
#include "ui/status/emoji_badge.hpp"

namespace tamsel::ui::directory {
namespace {

using tamsel_core::client::Client;
namespace ev = session::directory_event;

QFont px_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

QString qt(std::string_view s) {
    // The length is passed along, so the view needs no terminating zero.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::int64_t now_ms() {
    // Wall clock time in milliseconds since the epoch, because it is compared with expiry times
    // kept in the user's data.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool status_current(const model::User& u, std::int64_t now) {
    // Either a text or an emoji makes a status. One without an end stays; otherwise the end itself
    // no longer counts, so a status until 1000 is over when now is 1000.
    if (u.status_text.empty() && u.status_emoji.empty()) return false;
    return !u.status_until || *u.status_until > now;
}

// A group's page shows this many lines of its description at most, 420 px wide at most.
constexpr int kDescriptionLines = 6;
// Enough UTF-8 for as many UTF-16 units as those lines could ever show.
constexpr std::size_t kDescriptionBytes = 4 * kDescriptionLines * 420 / 2;

QString people_count(std::size_t n) {
    // Zero takes the plural, "0 people".
    return n == 1 ? QStringLiteral("1 person") : QStringLiteral("%1 people").arg(n);
}

// Every line here is drawn on its own: elided and isolated, so that none reorders another.
QString elided(const QString& text, const QFont& font, double width) {
    // Callers subtract badges and times from the width, which can go below zero in a narrow
    // column.
    return markup::elided_line(font, text, std::max(0.0, width));
}

double advance(const QString& text, const QFont& font) {
    // Rounded up to whole pixels, so a rectangle of this width holds the text in full.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

void fill_round(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour);
}

// The rows' placement within the column's list.
constexpr int kGroupRowHeight = kPersonRowHeight;
// 52 px: one 20 px line with the 16 px insets that paint_line() applies above and below.
constexpr int kEmptyHeight = 16 + 20 + 16;

}  // namespace

// ---- Column --------------------------------------------------------------------------------

class Column::Lines : public rows::RowModel {
  public:
    // Stores the reference and reads nothing through it, which matters because the column is still
    // under construction when it makes this object.
    explicit Lines(const Column& column) : column_(column) {}
    int row_count() const override {
        // An empty list reports one row, which gives the "nothing found" text a place to be
        // painted.
        const auto n = static_cast<int>(column_.list_.picks().size());
        return n == 0 ? 1 : n;
    }
    // Keyed by who the row shows, so that a refresh finds the row at the top again.
    rows::RowKey row_key(int index) const override {
        const auto& picks = column_.list_.picks();
        if (picks.empty()) return 1;
        return std::visit(
            [](const auto& e) {
                return static_cast<rows::RowKey>(std::hash<decltype(e.id)>{}(e.id));
            },
            picks[static_cast<std::size_t>(index)]);
    }
    int measure(int, int) const override {
        // Height depends on whether there are picks and not on the row or the width.
        return column_.list_.picks().empty() ? kEmptyHeight : kGroupRowHeight;
    }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        column_.paint_line(index, painter, rect);
    }

  private:
    const Column& column_;
};

Column::Column(DirectoryList& list, QWidget* parent)
    : QWidget(parent), list_(list), lines_(std::make_unique<Lines>(*this)) {
    // DirectoryList assigns its column_ after this constructor has returned. Its rank() reads the
    // input through column_, so the handlers connected here must not fire before then.
    setObjectName(QStringLiteral("directory"));
    setProperty(kKeyContextProperty, QStringLiteral("Directory"));
    setFixedWidth(kColumnWidth);
    // Without tracking, moves would arrive just while a button is held, and the tabs would show no
    // hover.
    setMouseTracking(true);
    input_ = rows::bare_input(this, QStringLiteral("directory-input"),
                              QStringLiteral("Search people and groups"), px_font(13));
    connect(input_, &QLineEdit::textChanged, this, [this] { list_.query_changed(); });
    rows::ListKeys::Handlers keys;
    // The keys are taken from the search box, so the selection can be moved while the text keeps
    // the focus.
    keys.step = [this](int delta) { list_.step(delta); };
    keys.escape = [this] { list_.emit_event(ev::Close{}); };
    keys_ = std::make_unique<rows::ListKeys>(*input_, std::move(keys));

    rows_ = rows::bare_list(*lines_, this, QStringLiteral("directory-list"));
    pointer_ = std::make_unique<rows::ListPointer>(
        *rows_, row_targets_,
        [this](const rows::Hover* hover) {
            // A null hover means the pointer left the rows and clears the highlight. Moves within
            // one row stop at the comparison and cost no repaint.
            const auto row = hover ? hover->row : std::nullopt;
            if (row == hovered_row_) return;
            hovered_row_ = row;
            rows_->viewport()->update();
        },
        rows::ListPointer::Options{});
    // Click rectangles follow the painted rows: each layout of the list, such as after a scroll,
    // places them again.
    connect(rows_, &rows::RowList::laid_out, this, [this] { place_row_targets(); });
}

Column::~Column() = default;

void Column::reset_rows(bool top) {
    // After a new query or tab the old scroll position means nothing, so the list starts at row 0.
    // A refresh refills in place instead, and row_key() lets the top row be found again.
    if (top)
        rows_->reset(rows::ToRow{0, 0});
    else
        rows_->refill();
    // The tab counts and the button come from the store and the current tab, so they are placed
    // again along with the rows.
    place_targets();
    update();
}

void Column::reveal(int index) {
    rows_->reveal(index);
    // Repainted even if nothing had to scroll, since the selected row's fill may have moved.
    rows_->viewport()->update();
}

QString Column::empty_text() const {
    // Three texts for an empty list: no person matches, there are no groups at all, or no group
    // matches the query.
    if (!list_.picks().empty()) return {};
    if (list_.tab() == DirectoryTab::People) return QString::fromUtf8(kNoOne);
    const auto store = list_.client().store();
    return QString::fromUtf8(store->groups.empty() ? kNoGroupsYet : kNoGroup);
}

void Column::place_row_targets() {
    // Stops a layout signal raised during the loop from starting a second run, which would clear
    // row_targets_ while the first is filling it.
    if (placing_) return;
    placing_ = true;
    row_targets_.clear();
    const auto& picks = list_.picks();
    for (const auto& placed : rows_->placed()) {
        const auto i = static_cast<std::size_t>(placed.index);
        if (i >= picks.size()) continue;
        // Copied into the handler, so a click shows what the row showed when it was placed, even
        // if picks_ has been ranked again.
        const DirectoryEntry entry = picks[i];
        row_targets_.add({QStringLiteral("dir-row%1").arg(i), 0, QRectF(placed.rect),
                          Qt::PointingHandCursor, QString(), [this, entry] { list_.show(entry); }});
    }
    placing_ = false;
}

void Column::resizeEvent(QResizeEvent*) {
    const int w = width();
    // The column's 12 px margin, 8 px of padding, the icon and 8 px more: the text field starts
    // right after the icon that paintEvent() draws.
    const int left = 12 + 8 + static_cast<int>(kIconPx) + 8;
    input_->setGeometry(left, (kHeaderHeight - 34) / 2, std::max(0, w - left - 12 - 8), 34);
    // The list is inset by 8 px at each side and ends 16 px above the bottom. Negative sizes are
    // clamped, as resize events can come with very small sizes.
    rows_->setGeometry(8, kHeaderHeight + kTabRowHeight, std::max(0, w - 16),
                       std::max(0, height() - kHeaderHeight - kTabRowHeight - 16));
    place_targets();
}

void Column::place_targets() {
    // Builds the tabs and the button anew: their widths depend on the labels and counts, and which
    // button appears depends on the tab and the user's role.
    targets_.clear();
    const QFont label = px_font(12, 500);
    const QFont count = px_font(11, 600);
    std::size_t users = 0;
    std::size_t groups = 0;
    bool admin = false;
    {
        // The counts and the role are read in a scope of their own, so the store is released
        // before any text is measured.
        const auto store = list_.client().store();
        users = store->users.size();
        groups = store->groups.size();
        admin = store->me && store->me->role == model::Role::Admin;
    }
    double x = 12;
    const double top = kHeaderHeight;
    auto tab_target = [&](const char* id, const QString& text, std::size_t n, DirectoryTab tab) {
        // Padding, label, gap, count, padding. A 40 px label with a 14 px count gives 8 + 40 + 6 +
        // 14 + 8 = 76 px, and the next tab starts 80 px further on. paintEvent() repeats these
        // offsets.
        const double w = 8 + advance(text, label) + 6 + advance(QString::number(n), count) + 8;
        // The tooltip field carries the label and the count parted by a tab character;
        // paintEvent() splits it to draw the two in different fonts.
        targets_.add({QString::fromUtf8(id), 0, QRectF(x, top, w, 26), Qt::PointingHandCursor,
                      text + QStringLiteral("\t") + QString::number(n),
                      [this, tab] { list_.click_tab(tab); }});
        x += w + 4;
    };
    tab_target("dir-people", QStringLiteral("People"), users, DirectoryTab::People);
    tab_target("dir-groups", QStringLiteral("Groups"), groups, DirectoryTab::Groups);
    auto button = [&](const char* id, const QString& text, const char* action) {
        // Placed from the column's right edge inwards. The label's start has to agree with the 28
        // px that paintEvent() uses.
        const double w = 8 + kIconPx + 4 + advance(text, label) + 8;
        targets_.add({QString::fromUtf8(id), 0, QRectF(width() - 12 - w, top, w, 26),
                      Qt::PointingHandCursor, text, [this, action] { list_.dispatch(action); }});
    };
    // The two conditions name different tabs, so the buttons, which share the same right edge, are
    // never both there. Inviting is offered to admins alone.
    if (list_.tab() == DirectoryTab::People && admin)
        button("invite-people", QStringLiteral("Invite people"), "tamsel::InvitePeople");
    if (list_.tab() == DirectoryTab::Groups)
        button("new-group", QStringLiteral("New group"), "tamsel::NewGroup");
}

void Column::mouseMoveEvent(QMouseEvent* event) {
    const auto* target = targets_.at(event->position(), true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    // Hover is worked out from the cursor while painting, so each move asks for a repaint.
    update();
}

void Column::mousePressEvent(QMouseEvent* event) {
    // A click takes both halves: the press is handed over here and the release below, each tested
    // against the targets as they are at that moment.
    if (event->button() == Qt::LeftButton) clicks_.press(targets_, event->position());
}

void Column::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(targets_, event->position());
}

void Column::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    p.fillRect(rect(), palette.surface.color());
    p.fillRect(QRectF(width() - 1, 0, 1, height()), palette.border.color());
    // The search box.
    const QRectF box(12, (kHeaderHeight - 34) / 2.0, width() - 24, 34);
    QPainterPath path;
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, palette.surface_muted.color());
    p.setPen(QPen(palette.border.color(), 1));
    p.drawPath(path);
    paint_icon(p, QRectF(box.left() + 8, box.center().y() - kIconPx / 2, kIconPx, kIconPx),
               "icons/search.svg", palette.text_muted.color());
    // Tabs and the button.
    const QPointF mouse = mapFromGlobal(QCursor::pos());
    for (const auto& t : targets_.all()) {
        // The cursor's mapped position can fall inside a target while another window covers it, so
        // underMouse() is asked as well.
        const bool hover = underMouse() && t.rect.contains(mouse);
        if (t.id == QStringLiteral("dir-people") || t.id == QStringLiteral("dir-groups")) {
            // Compares two yes or no answers. On the Groups tab, "dir-groups" gives false == false
            // and is selected, while "dir-people" gives true == false and is not.
            const bool selected =
                (t.id == QStringLiteral("dir-people")) == (list_.tab() == DirectoryTab::People);
            if (selected)
                fill_round(p, t.rect, 3, palette.inverse.color());
            else if (hover)
                fill_round(p, t.rect, 3, palette.hover.color());
            const QColor ink = (selected ? palette.on_inverse : palette.text).color();
            // The first part is the label and the second the count, as place_targets() joined
            // them.
            const auto parts = t.tooltip.split(QLatin1Char('\t'));
            const QFont label = px_font(12, 500);
            p.setFont(label);
            p.setPen(ink);
            const double lw = advance(parts[0], label);
            p.drawText(QRectF(t.rect.left() + 8, t.rect.top(), lw + 1, 26), Qt::AlignVCenter,
                       parts[0]);
            QColor faded = ink;
            // Scales the alpha the colour already has, so the count is fainter than its label on
            // either background.
            faded.setAlphaF(faded.alphaF() * 0.8);
            p.setFont(px_font(11, 600));
            p.setPen(faded);
            p.drawText(QRectF(t.rect.left() + 8 + lw + 6, t.rect.top(), 40, 26), Qt::AlignVCenter,
                       parts.value(1));
        } else {
            if (hover) fill_round(p, t.rect, 6, palette.hover.color());
            const bool invite = t.id == QStringLiteral("invite-people");
            paint_icon(p, QRectF(t.rect.left() + 8, t.rect.center().y() - 8, 16, 16),
                       invite ? "icons/user-plus.svg" : "icons/plus.svg", palette.text.color());
            p.setFont(px_font(12, 500));
            p.setPen(palette.text.color());
            p.drawText(QRectF(t.rect.left() + 28, t.rect.top(), t.rect.width() - 28, 26),
                       Qt::AlignVCenter, t.tooltip);
        }
    }
}

void Column::paint_line(int index, QPainter& p, const QRect& rect) const {
    const auto& palette = theme::tokens().palette();
    // The painter is shared with the list, so its font, pen and hints are put back on each way
    // out, the early returns included.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto& picks = list_.picks();
    if (picks.empty()) {
        p.setFont(px_font(13));
        p.setPen(palette.text_muted.color());
        p.drawText(QRectF(rect).adjusted(12, 16, -12, -16), Qt::AlignLeft | Qt::TextWordWrap,
                   empty_text());
        p.restore();
        return;
    }
    const auto i = static_cast<std::size_t>(index);
    const DirectoryEntry& entry = picks[i];
    const QRectF box(rect);
    const std::int64_t now = now_ms();
    // What the row shows, copied under a short read guard: nothing is painted while it is held.
    std::optional<model::User> user;
    std::optional<model::UserGroup> group;
    {
        // Looks the entry up afresh, since the picks hold ids and not the data shown; the guard
        // ends with this block.
        const auto store = list_.client().store();
        if (const auto* person = std::get_if<entry::Person>(&entry)) {
            if (const auto it = store->users.find(person->id); it != store->users.end())
                user = it->second;
        } else if (const auto it = store->groups.find(std::get<entry::Group>(entry).id);
                   it != store->groups.end()) {
            group = it->second;
        }
    }
    // Someone who has gone from the store since the last ranking leaves a blank row until the list
    // is ranked again.
    if (!user && !group) {
        p.restore();
        return;
    }
    // Selection comes before hover, so the selected row doesn't change colour under the pointer.
    if (list_.selected() == entry)
        fill_round(p, box, 6, palette.selection.color());
    else if (hovered_row_ == index)
        fill_round(p, box, 6, palette.hover.color());
    double x = box.left() + 12;
    double right = box.right() - 12;
    const double mid = box.center().y();
    const QFont first_font = px_font(13, 600);
    const QFont second_font = px_font(12);
    QString first;
    QString second;
    std::optional<status::EmojiBadge> badge;
    if (user) {
        const model::User& u = *user;
        avatar::paint(p, QPointF(x, mid - 16), avatar::look_now(palette, &u, u.id, 32));
        const bool current = status_current(u, now);
        first = markup::clean_line(u.name);
        if (current) badge = status::emoji_badge(u.status_emoji, 14);
        // The second line is the status text while it is current. An expired status, or one with
        // just an emoji, shows the handle there.
        second = current && !u.status_text.empty()
                     ? markup::clean_line(u.status_text)
                     : QStringLiteral("@") + markup::clean_line(u.handle);
        // The time is drawn first at the right edge, and its width plus 12 px come off the room
        // for the two lines. If no local time can be told, they keep the full width.
        if (const auto local = clock::local_time(u.time_zone, now)) {
            const QFont time_font = px_font(11.5);
            const QString time = qt(local->time);
            const double w = advance(time, time_font);
            p.setFont(time_font);
            p.setPen(palette.text_muted.color());
            p.drawText(QRectF(right - w, box.top(), w + 1, box.height()), Qt::AlignVCenter, time);
            right -= w + 12;
        }
    } else {
        const model::UserGroup& g = *group;
        sidebar::group_leading(p, QPointF(x, mid - 16), palette, g.members.size());
        first = QStringLiteral("@") + markup::clean_line(g.handle);
        second = markup::one_line(g.name) + QStringLiteral(" · ") + people_count(g.members.size());
    }
    // Past the 32 px avatar or group tile and a 12 px gap.
    x += 32 + 12;
    const double avail = std::max(0.0, right - x);
    p.setFont(first_font);
    p.setPen(palette.text.color());
    // The badge's room comes off before the name is elided, so a long name can't push it out. With
    // 180 px free and a 16 px badge, the name gets 180 - 20 = 160.
    const double badge_w = badge ? badge->box().width() + 4 : 0;
    const QString name = elided(first, first_font, avail - badge_w);
    p.drawText(QRectF(x, mid - 18, avail, 18), Qt::AlignVCenter, name);
    // Follows the elided name's width, so the badge sits right after what is visible and not after
    // the full name.
    if (badge) badge->paint(p, QPointF(x + advance(name, first_font) + 4, mid - 18 + 2));
    p.setFont(second_font);
    p.setPen(palette.text_muted.color());
    p.drawText(QRectF(x, mid, avail, 16), Qt::AlignVCenter, elided(second, second_font, avail));
    p.restore();
}

// ---- Page ----------------------------------------------------------------------------------

Page::Page(DirectoryList& list, QWidget* parent) : QWidget(parent), list_(list) {
    setObjectName(QStringLiteral("directory-page"));
    setMouseTracking(true);
}

void Page::rebuild() {
    // A pass without a painter: it works out the height and fills targets_ and lines_ but draws
    // nothing. The minimum height is what makes the scroll area scroll, and it is 0 when there is
    // nothing to show.
    const int h = layout(nullptr);
    setMinimumHeight(h);
    update();
}

const Page::Wrapped& Page::wrapped(const std::string& description, double width) {
    // layout() runs on each repaint, so the result is kept for the last text and width. The
    // reference returned stays good until a call with another text or width overwrites it.
    if (wrapped_.width == width && wrapped_.source == description) return wrapped_;
    const QFont font = px_font(13);
    const QFontMetricsF metrics(font);
    // No more than the lines shown is ever measured: a long text costs what a full one does.
    wrapped_.source = description;
    wrapped_.width = width;
    // Cuts twice: first to 4 * 6 * 420 / 2 = 5040 bytes without looking at the glyphs, then to the
    // text that fits in six lines laid end to end, 2520 px at the full width.
    wrapped_.text = markup::cut_within(
        qt(std::string_view(description).substr(0, kDescriptionBytes)), kDescriptionLines * width);
    // The rectangle is far higher than any result, so the width alone shapes the text. The flags
    // must match those that layout() draws with.
    const QRectF bound = metrics.boundingRect(QRectF(0, 0, width, 1e6),
                                              Qt::AlignHCenter | Qt::TextWordWrap, wrapped_.text);
    // Word wrapping leaves lines partly empty, so the cut text can still need more than six. The
    // height stops at six, and layout() clips the rest.
    wrapped_.height =
        std::min(std::ceil(bound.height()), std::ceil(kDescriptionLines * metrics.lineSpacing()));
    return wrapped_;
}

void Page::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::tokens().palette().bg.color());
    // The painting pass also fills targets_ again, so clicks are tested against what was drawn
    // last.
    layout(&p);
}

void Page::mouseMoveEvent(QMouseEvent* event) {
    const auto* target = targets_.at(event->position(), true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    // The buttons and member rows take their hover colours from the cursor position during the
    // repaint.
    update();
}

void Page::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.press(targets_, event->position());
}

void Page::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(targets_, event->position());
}

// One routine for measuring and painting: p is null when just the height is wanted. Anything drawn
// is guarded by p, while y, lines_ and targets_ change in both passes; a step that moved y inside
// such a guard would make the two heights differ. Returns 0 when nothing is selected or the
// selection has gone from the store.
int Page::layout(QPainter* p) {
    targets_.clear();
    lines_.clear();
    const auto& selected = list_.selected();
    if (!selected) return 0;
    const auto& palette = theme::tokens().palette();
    const std::int64_t now = now_ms();
    // At most 520 px, with 24 px kept free at each side. A 400 px page gives 352 px starting at
    // 24, and a 700 px page gives 520 px starting at 90.
    const double col_w = std::min(520.0, std::max(0.0, width() - 48.0));
    const double left = (width() - col_w) / 2;
    const double cx = width() / 2.0;
    double y = 56;
    const QPointF mouse = mapFromGlobal(QCursor::pos());
    const bool inside = underMouse();

    // Draws one line at the current y and moves y on by its height. lines_ gets the text in full,
    // before it is elided.
    auto centred = [&](const QString& text, const QFont& font, const QColor& colour, double h) {
        lines_.push_back(text);
        if (p) {
            p->setFont(font);
            p->setPen(colour);
            p->drawText(QRectF(left, y, col_w, h), Qt::AlignHCenter | Qt::AlignVCenter,
                        elided(text, font, col_w));
        }
        y += h;
    };
    struct Button {
        QString id;
        QString label;
        const char* icon;
        bool primary;
        std::function<void()> run;
    };
    // Draws a centred row of buttons and registers their targets in both passes. The row is taken
    // by value because each handler is moved out of it into its target.
    auto buttons = [&](std::vector<Button> row) {
        const QFont font = px_font(13, 600);
        double total = 0;
        // Each button counts a gap of 8 px after it, and the last gap is taken off again. Labels
        // of 60 and 50 px make buttons of 104 and 94 px and a total of 112 + 102 - 8 = 206, so the
        // row starts 103 px left of the centre.
        for (const auto& b : row) total += 12 + 14 + 6 + advance(b.label, font) + 12 + 8;
        total -= row.empty() ? 0 : 8;
        double x = cx - total / 2;
        for (auto& b : row) {
            const double w = 12 + 14 + 6 + advance(b.label, font) + 12;
            const QRectF r(x, y, w, 32);
            const bool hover = inside && r.contains(mouse);
            if (p) {
                fill_round(*p, r, 6,
                           (b.primary ? (hover ? palette.accent_hover : palette.accent)
                                      : (hover ? palette.hover : palette.surface_muted))
                               .color());
                const QColor ink = (b.primary ? palette.on_accent : palette.strong).color();
                paint_icon(*p, QRectF(x + 12, y + 9, 14, 14), b.icon, ink);
                p->setFont(font);
                p->setPen(ink);
                p->drawText(QRectF(x + 32, y, w - 32, 32), Qt::AlignVCenter, b.label);
            }
            targets_.add({b.id, 0, r, Qt::PointingHandCursor, b.label, std::move(b.run)});
            x += w + 8;
        }
        y += 32;
    };
    // Has to be called before the content it lies behind, so the caller must know the bottom edge
    // in advance. It leaves y alone.
    auto card = [&](double top, double bottom) {
        if (!p) return;
        QPainterPath path;
        path.addRoundedRect(QRectF(left + 0.5, top + 0.5, col_w - 1, bottom - top - 1), 10, 10);
        p->fillPath(path, palette.surface.color());
        p->setPen(QPen(palette.border.color(), 1));
        p->drawPath(path);
    };
    auto divider = [&] {
        if (p) p->fillRect(QRectF(left + 16, y, col_w - 32, 1), palette.border.color());
        y += 1;
    };
    // Draws one 42 px line with an icon, a label column of 110 px and a value. Its height is
    // counted on by the card's height further down.
    auto fact = [&](const char* icon, const QString& label, const QString& value) {
        lines_.push_back(label + QStringLiteral(": ") + value);
        if (p) {
            const double mid = y + 12 + 9;
            paint_icon(*p, QRectF(left + 16, mid - 8, 16, 16), icon, palette.text_muted.color());
            const QFont font = px_font(13);
            p->setFont(font);
            p->setPen(palette.text_muted.color());
            p->drawText(QRectF(left + 44, y, 110, 42), Qt::AlignVCenter, label);
            p->setPen(palette.strong.color());
            // What is left after the icon's column, the label, the gap and the padding: 520 - 182
            // = 338 px on a page of full width. Longer values are elided.
            const double vw = col_w - 44 - 110 - 12 - 16;
            p->drawText(QRectF(left + 44 + 110 + 12, y, vw, 42), Qt::AlignVCenter,
                        elided(value, font, vw));
        }
        y += 42;
    };

    // What the page shows, copied under a short read guard: nothing is painted while it is held.
    std::optional<ids::UserId> me;
    std::optional<model::User> shown_user;
    std::vector<std::string> group_handles;  // of the groups the person is in
    std::optional<model::UserGroup> shown_group;
    std::vector<std::pair<std::size_t, model::User>> members;  // index in the group, person
    {
        const auto store = list_.client().store();
        me = store->me_id();
        if (const auto* person = std::get_if<entry::Person>(&*selected)) {
            if (const auto it = store->users.find(person->id); it != store->users.end()) {
                shown_user = it->second;
                // Groups list their members, not the other way round, so each group is searched
                // for this person.
                for (const auto& [gid, g] : store->groups)
                    if (std::find(g.members.begin(), g.members.end(), person->id) !=
                        g.members.end())
                        group_handles.push_back("@" + g.handle);
                // Sorted by handle, so the text on the page doesn't depend on the order in which
                // the store holds the groups.
                std::sort(group_handles.begin(), group_handles.end());
            }
        } else if (const auto it = store->groups.find(std::get<entry::Group>(*selected).id);
                   it != store->groups.end()) {
            shown_group = it->second;
            // Members without a user in the store get no row, but i still counts them, so a row's
            // target id names the place in the group and not the row on screen. The count under
            // the title includes them.
            for (std::size_t i = 0; i < it->second.members.size(); ++i)
                if (const auto found = store->users.find(it->second.members[i]);
                    found != store->users.end())
                    members.emplace_back(i, found->second);
        }
    }
    if (std::holds_alternative<entry::Person>(*selected)) {
        if (!shown_user) return 0;
        const model::User& u = *shown_user;
        if (p) avatar::paint(*p, QPointF(cx - 48, y), avatar::look_now(palette, &u, u.id, 96));
        y += 96 + 8;
        const bool own = me && *me == u.id;
        centred(markup::one_line(u.name) + (own ? QStringLiteral(" (you)") : QString()),
                px_font(24, 600), palette.strong.color(), 32);
        QString handle = QStringLiteral("@") + markup::clean_line(u.handle);
        if (u.role == model::Role::Admin) handle += QStringLiteral(" · Workspace admin");
        if (u.role == model::Role::Guest) handle += QStringLiteral(" · Guest");
        centred(handle, px_font(13), palette.text_muted.color(), 20);
        if (status_current(u, now)) {
            y += 4;
            QString text = markup::one_line(u.status_text);
            // The end time is shown whenever one is set; status_current() has already made sure
            // that it lies ahead.
            if (u.status_until)
                text += QStringLiteral(" · until ") + qt(clock::moment(*u.status_until));
            const auto badge = status::emoji_badge(u.status_emoji, 16);
            const QFont font = px_font(13);
            // 12 px of padding at each side and 6 px after a badge: an 18 px badge and a 100 px
            // text give 148 px.
            const double w = 12 + (badge ? badge->box().width() + 6 : 0) + advance(text, font) + 12;
            const QRectF r(cx - w / 2, y, w, 28);
            lines_.push_back(text);
            if (p) {
                QColor tint = palette.accent_soft.color();
                fill_round(*p, r, 3, tint);
                double x = r.left() + 12;
                if (badge) {
                    badge->paint(*p, QPointF(x, r.center().y() - badge->box().height() / 2));
                    x += badge->box().width() + 6;
                }
                p->setFont(font);
                p->setPen(palette.text.color());
                p->drawText(QRectF(x, r.top(), r.right() - x, 28), Qt::AlignVCenter, text);
            }
            y += 28;
        }
        y += 12;
        std::vector<Button> row;
        // Copied by value into the handlers below, since shown_user is gone when a button is
        // clicked.
        const auto id = u.id;
        // While the server is asked for the conversation the button says so and asks no more.
        const bool busy = list_.opening_with({id}, me);
        row.push_back({QStringLiteral("dir-message"),
                       busy ? QStringLiteral("Opening…") : QStringLiteral("Message"),
                       "icons/message-square.svg", true, [this, id, me] {
                           // Asked again at the click, because the opening may have begun after
                           // this handler was made.
                           if (!list_.opening_with({id}, me)) list_.emit_event(ev::OpenWith{{id}});
                       }});
        // On your own page the huddle button is left out, while the message button stays.
        if (!own)
            row.push_back({QStringLiteral("dir-huddle"), QStringLiteral("Huddle"),
                           "icons/headphones.svg", false,
                           [this, id] { list_.emit_event(ev::HuddleWith{id}); }});
        buttons(std::move(row));
        y += 20;
        // The facts card.
        const double card_top = y;
        // Draw the card behind the facts: lay out once to know its height.
        const auto local = clock::local_time(u.time_zone, now);
        // Adds up what is drawn below: 42 px a fact and 1 px a divider. With local time and groups
        // that is 42 + 1 + 42 + 1 + 42 = 128, with neither 1 + 42 = 43. A fact added below has to
        // be added here too.
        const double card_h = (local ? 42 : 0) + 1 + 42 + (group_handles.empty() ? 0 : 1 + 42);
        card(card_top, card_top + card_h);
        if (local)
            fact(
                "icons/clock.svg", QStringLiteral("Local time"),
                qt(local->time) + QStringLiteral(" · ") +
                    (local->difference ? qt(*local->difference) : QStringLiteral("same as yours")));
        divider();
        QString notifications;
        // A pause in force comes first, then the regular schedule, and "On" is left for when there
        // is neither.
        if (const auto until = clock::dnd_until_label(u, now)) {
            notifications = QStringLiteral("Paused ") + qt(*until);
        } else if (u.dnd_schedule) {
            QString days = qt(clock::days_label(u.dnd_schedule->days)).toLower();
            notifications = QStringLiteral("Quiet hours ") +
                            qt(clock::time_of_day(u.dnd_schedule->start)) + QStringLiteral("–") +
                            qt(clock::time_of_day(u.dnd_schedule->end)) + QStringLiteral(", ") +
                            days;
        } else {
            notifications = QStringLiteral("On");
        }
        // The icon follows whether notifications are held back right now and not the text beside
        // it: outside the quiet hours the schedule is shown with a bell.
        fact(clock::dnd_active(u, now) ? "icons/moon.svg" : "icons/bell.svg",
             QStringLiteral("Notifications"), notifications);
        if (!group_handles.empty()) {
            divider();
            QString joined;
            for (const auto& h : group_handles)
                joined += (joined.isEmpty() ? QString() : QStringLiteral(", ")) + qt(h);
            fact("icons/users.svg", QStringLiteral("Groups"), joined);
        }
        // Leaves 32 px free below the card.
        return static_cast<int>(y + 32);
    }

    if (!shown_group) return 0;
    const model::UserGroup& g = *shown_group;
    const auto gid = g.id;
    if (p) {
        const QRectF tile(cx - 40, y, 80, 80);
        fill_round(*p, tile, 10, palette.inverse.color());
        paint_icon(*p, QRectF(cx - 18, y + 22, 36, 36), "icons/users.svg",
                   palette.on_inverse.color());
    }
    // Outside the guard above, so measuring counts the tile as well: 80 px and an 8 px gap.
    y += 80 + 8;
    centred(QStringLiteral("@") + markup::clean_line(g.handle), px_font(24, 600),
            palette.strong.color(), 32);
    centred(markup::one_line(g.name) + QStringLiteral(" · ") + people_count(g.members.size()),
            px_font(13), palette.text_muted.color(), 20);
    if (!g.description.empty()) {
        y += 4;
        const double w = std::min(420.0, col_w);
        // Refers to the cached text, which is used up before wrapped() can be called again.
        const Wrapped& description = wrapped(g.description, w);
        lines_.push_back(description.text);
        if (p) {
            const QRectF box(cx - w / 2, y, w, description.height);
            p->save();
            // Cuts off what wraps beyond the measured height, so it can't run into the buttons.
            // The restore that follows lifts the clip again.
            p->setClipRect(box);
            p->setFont(px_font(13));
            p->setPen(palette.text.color());
            p->drawText(box, Qt::AlignHCenter | Qt::TextWordWrap, description.text);
            p->restore();
        }
        y += description.height;
    }
    y += 12;
    // Messaging the group leaves you out, whether or not you are a member of it.
    std::vector<ids::UserId> others;
    for (const auto& m : g.members)
        if (!me || m != *me) others.push_back(m);
    std::vector<Button> row;
    // Offered for one to eight other people; a group of just yourself or one with nine others gets
    // no such button.
    if (!others.empty() && others.size() <= 8) {
        const bool busy = list_.opening_with(others, me);
        row.push_back({QStringLiteral("group-message"),
                       busy ? QStringLiteral("Opening…") : QStringLiteral("Message everyone"),
                       "icons/message-square.svg", true, [this, others, me] {
                           // The same second look at the click as on a person's page, so a
                           // conversation already being opened isn't asked for again.
                           if (!list_.opening_with(others, me))
                               list_.emit_event(ev::OpenWith{others});
                       }});
    }
    row.push_back({QStringLiteral("group-edit"), QStringLiteral("Edit group"), "icons/pencil.svg",
                   false, [this, gid] { list_.emit_event(ev::EditGroup{gid}); }});
    buttons(std::move(row));
    y += 20;
    centred(QStringLiteral("Members"), px_font(11, 600), palette.text_muted.color(), 16);
    y += 8;
    const double card_top = y;
    // Counts the members found and not the group's full list, to agree with the loop below: three
    // rows make 3 * 44 = 132 px.
    card(card_top, card_top + static_cast<double>(members.size()) * 44);
    for (const auto& [i, u] : members) {
        const QRectF r(left, y, col_w, 44);
        // Drawn a pixel inside the row, so the highlight doesn't cover the card's border.
        if (p && inside && r.contains(mouse))
            fill_round(*p, r.adjusted(1, 1, -1, -1), 8, palette.hover.color());
        lines_.push_back(markup::clean_line(u.name));
        if (p) {
            avatar::paint(*p, QPointF(left + 16, y + 8), avatar::look_now(palette, &u, u.id, 28));
            double right = r.right() - 16;
            // Time first, from the right edge inwards, and then the name gets the remaining width,
            // as in the column's rows.
            if (const auto local = clock::local_time(u.time_zone, now)) {
                const QFont tf = px_font(12);
                const double w = advance(qt(local->time), tf);
                p->setFont(tf);
                p->setPen(palette.text_muted.color());
                p->drawText(QRectF(right - w, y, w + 1, 44), Qt::AlignVCenter, qt(local->time));
                right -= w + 12;
            }
            const QFont nf = px_font(13, 500);
            const double x = left + 16 + 28 + 12;
            const auto badge =
                status_current(u, now) ? status::emoji_badge(u.status_emoji, 14) : std::nullopt;
            // Held back from the name's width before it is elided, so the badge still has its
            // place after a long name.
            const double bw = badge ? badge->box().width() + 4 : 0;
            const QString name = elided(markup::clean_line(u.name), nf, right - x - bw);
            p->setFont(nf);
            p->setPen(palette.text.color());
            p->drawText(QRectF(x, y, right - x, 44), Qt::AlignVCenter, name);
            if (badge)
                badge->paint(
                    *p, QPointF(x + advance(name, nf) + 4, y + 22 - badge->box().height() / 2));
        }
        const auto uid = u.id;
        // The handler takes a copy of the id, because members ends with this call. A click leads
        // to show(), which switches to the People tab.
        targets_.add({QStringLiteral("group-member%1").arg(i), 0, r, Qt::PointingHandCursor,
                      QString(), [this, uid] { list_.show(entry::Person{uid}); }});
        y += 44;
    }
    return static_cast<int>(y + 32);
}

// ---- DirectoryList -------------------------------------------------------------------------

DirectoryList::DirectoryList(const Client& client, session::Sink<session::DirectoryEvent> events,
                             KeyMap* keys)
    : client_(client), events_(std::move(events)), keys_(keys) {
    // Made without a parent; the destructor deletes it, and with it the column, the scroll area
    // and the page below it.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("directory-root"));
    root_ = root;
    auto* layout = new QHBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column_ = new Column(*this, root);
    layout->addWidget(column_);
    scroll_ = new QScrollArea(root);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the viewport, while the minimum height set in rebuild() decides
    // when it scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new Page(*this, scroll_);
    scroll_->setWidget(page_);
    layout->addWidget(scroll_, 1);
    // The key map may be absent; the Tab action is then simply not registered.
    if (keys)
        keys->register_action(
            "directory::SwitchTab", [this] { switch_tab(); }, root);
    // Needs the column, whose input holds the query, and has to come before the rows are first
    // laid out from picks_.
    rank();
    column_->reset_rows(true);
    update_page();
}

DirectoryList::~DirectoryList() {
    // Deletes the whole widget tree, whose handlers call into this object and must not outlive it.
    // A null pointer here is fine, as delete then does nothing.
    delete root_.data();
}

void DirectoryList::rank() {
    // Replaces picks_ for the current tab and query. The rows address it by index, so each caller
    // follows with a reset of the column's rows.
    const std::string query = column_->input()->text().toStdString();
    const auto store = client_.store();
    picks_ = tab_ == DirectoryTab::People ? rank_people(query, store->users)
                                          : rank_groups(query, store->groups);
}

void DirectoryList::update_page() {
    // Without a selection there is no page, and the root shrinks to the column's width; with one
    // the limit is lifted again.
    const bool page = selected_.has_value();
    scroll_->setVisible(page);
    root_->setMaximumWidth(page ? QWIDGETSIZE_MAX : kColumnWidth);
    page_->rebuild();
}

void DirectoryList::refresh() {
    // Keeps the selection and the scroll position. A selected entry that no longer matches the
    // query keeps its page, since selected_ isn't looked up in the picks.
    rank();
    column_->reset_rows(false);
    update_page();
}

void DirectoryList::opening(const std::optional<std::vector<ids::UserId>>& people) {
    // opening_with() compares with a sorted list free of duplicates and of the user's own id, so
    // `people` has to come in that form to be recognised. An empty optional means nothing is being
    // opened.
    opening_ = people;
    if (page_) page_->rebuild();
}

bool DirectoryList::opening_with(std::vector<ids::UserId> people,
                                 const std::optional<ids::UserId>& me) const {
    // Works on its own copy, so callers may pass ids in any order and with repeats: 3, 1, 3 with
    // me as 1 becomes just 3 and is then compared as a whole.
    if (!opening_) return false;
    if (me) std::erase(people, *me);
    std::sort(people.begin(), people.end());
    people.erase(std::unique(people.begin(), people.end()), people.end());
    return people == *opening_;
}

void DirectoryList::query_changed() {
    // The selection and its page stay as they are while typing; just the list changes, and it goes
    // back to the top.
    rank();
    column_->reset_rows(true);
}

void DirectoryList::show_first_pick() {
    if (!picks_.empty()) show(picks_.front());
}

void DirectoryList::focus_input() {
    // Qt::OtherFocusReason leaves the text unselected, unlike a focus that comes by the Tab key.
    column_->input()->setFocus(Qt::OtherFocusReason);
}

void DirectoryList::show(const DirectoryEntry& entry) {
    // Worked out before tab_ is overwritten. step() and set_tab() pass a reference into picks_,
    // which is all right because those entries belong to the current tab: rank(), which would
    // replace the vector, isn't run for them.
    const bool retab = tab_of(entry) != tab_;
    selected_ = entry;
    tab_ = tab_of(entry);
    if (retab) {
        rank();
        column_->reset_rows(true);
    }
    // The entry may be missing from the picks, such as a group member whom the typed query leaves
    // out. The page is then shown and the list isn't scrolled.
    const auto at = std::find(picks_.begin(), picks_.end(), entry);
    if (at != picks_.end()) column_->reveal(static_cast<int>(at - picks_.begin()));
    column_->rows()->viewport()->update();
    column_->update();
    update_page();
    // Sent last, so a receiver that looks back finds the tab, the selection and the page already
    // in agreement.
    emit_event(session::directory_event::Changed{});
}

void DirectoryList::step(int delta) {
    if (picks_.empty()) return;
    // The first pick is the target when nothing is selected or the selection isn't among the
    // picks, whichever way the step goes.
    std::size_t target = 0;
    if (selected_) {
        const auto at = std::find(picks_.begin(), picks_.end(), *selected_);
        if (at != picks_.end()) {
            // Signed, so that a step up from the top can go below zero before it is clamped. With
            // five picks, +1 from index 4 stays at 4, and -3 from index 1 gives 0.
            const auto i = static_cast<std::ptrdiff_t>(at - picks_.begin()) + delta;
            target = static_cast<std::size_t>(
                std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(picks_.size()) - 1));
        }
    }
    show(picks_[target]);
}

void DirectoryList::switch_tab() {
    set_tab(tab_ == DirectoryTab::People ? DirectoryTab::Groups : DirectoryTab::People);
}

void DirectoryList::click_tab(DirectoryTab tab) {
    // A click on the current tab does nothing; set_tab() would drop the selection and jump to the
    // first pick.
    if (tab != tab_) set_tab(tab);
}

void DirectoryList::set_tab(DirectoryTab tab) {
    // Set before show() is called, which then sees no change of tab and doesn't rank a second
    // time.
    tab_ = tab;
    selected_.reset();
    rank();
    column_->reset_rows(true);
    // The first pick is opened at once, and show() updates the page and reports the change. With
    // no picks both are done here instead.
    if (!picks_.empty()) {
        show(picks_.front());
    } else {
        update_page();
        // The page is gone: the window lays the column out alone.
        emit_event(session::directory_event::Changed{});
    }
}

void DirectoryList::emit_event(session::DirectoryEvent event) {
    // With no sink set, the event is dropped.
    if (events_) events_(std::move(event));
}

void DirectoryList::dispatch(const char* action) {
    // Without a key map the action is ignored, so the buttons that rely on it do nothing.
    if (keys_) keys_->dispatch(action);
}

}  // namespace tamsel::ui::directory

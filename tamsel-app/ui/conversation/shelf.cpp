/*
 * Keeps a one-row strip of chips in step with a channel's pins and bookmarks. Data enters through
 * refresh or set_model as a ShelfModel; lay_out turns it into chip rectangles and pointer targets,
 * and paintEvent draws from those rectangles. Layout, painting and hit testing share model_,
 * scroll_ and strip_, so a change to the model, the width or the scroll has to pass through
 * lay_out before the next paint. Clicks and right presses are looked up in targets_ and leave as
 * conversation events or as a call to the opener.
 */
#include "ui/conversation/shelf.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "app/links.hpp"
#include "app/theme.hpp"
#include "ui/details/model.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"

namespace tamsel::ui::conversation_header {
namespace {

namespace ce = session::conversation_event;

// These ids name the pointer targets and are also what paintEvent compares with the hovered id, so
// both places must use the same constants. The prefix is how a right press tells a bookmark from
// the other targets.
const QString kStrip = QStringLiteral("shelf");
const QString kPins = QStringLiteral("shelf-pins");
const QString kAdd = QStringLiteral("shelf-add");
const QString kBookmarkPrefix = QStringLiteral("bookmark-");

constexpr double kShelfPad = 12;
constexpr double kAddGap = 4;
constexpr double kStripGap = 2;
constexpr double kChipHeight = 26;
constexpr double kChipPad = 8;
constexpr double kChipGap = 6;
constexpr double kAddSize = 26;

// Widths are measured and text is drawn with this same font. The pinned count passes weight 500 in
// both places; a mismatch would make the text wider or narrower than its chip.
QFont chip_font(int weight = 400) {
    return theme::pixel_font(markup::sans_family(), 12.5, weight);
}

void fill_rounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, fill);
}

}  // namespace

// A channel the store does not know gives the default model, whose present flag is false, so the
// shelf stays hidden.
ShelfModel shelf_model(const tamsel_core::store::Store& store, const ids::ChannelId& channel) {
    ShelfModel m;
    const auto* state = store.channels.find(channel);
    if (!state) return m;
    m.pins = state->pins;
    m.bookmarks = state->bookmarks;
    m.present = m.pins > 0 || !m.bookmarks.empty();
    return m;
}

std::string pins_text(std::uint32_t pins) {
    if (pins == 1) return "1 pinned";
    return std::to_string(pins) + " pinned";
}

ShelfWidget::ShelfWidget(const tamsel_core::client::Client* client, ids::ChannelId channel,
                         session::Sink<session::ConversationEvent> events, QWidget* parent,
                         Opener open)
    : QWidget(parent),
      client_(client),
      channel_(channel),
      events_(std::move(events)),
      open_(open ? std::move(open) : Opener([](std::string_view url) { app::open_link(url); })) {
    setFixedHeight(kShelfHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    // Qt does not clear the background for this widget, so paintEvent has to fill the full
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Hidden until a model says there is something to show. With a null client refresh returns at
    // once, and the shelf stays hidden until set_model is called.
    setVisible(false);
    hit::Surface::Options pointer;
    pointer.cancel_on_leave = true;
    pointer.clickable_only = true;
    pointer.right_press = [this](const hit::Target& target) {
        if (target.id.startsWith(kBookmarkPrefix)) right_press(target.id);
    };
    // The surface asks for the registry through the callback, so it sees the targets of the latest
    // layout. It is created before refresh because painting reads surface_.
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets_; }, std::move(pointer));
    refresh();
}

void ShelfWidget::refresh() {
    if (!client_) return;
    ShelfModel next;
    {
        // The store handle ends with this block, before set_model runs, so layout and the
        // visibility change do not happen while it is held.
        const auto store = client_->store();
        next = shelf_model(*store, channel_);
    }
    set_model(std::move(next));
}

void ShelfWidget::set_model(ShelfModel model) {
    // An equal model costs no layout or repaint. The laid_out_ test lets a first empty model
    // through, although it equals the default one.
    if (laid_out_ && model == model_) return;
    model_ = std::move(model);
    lay_out();
    setVisible(model_.present);
    update();
}

// False also for the strip itself, whose target has no activate function.
bool ShelfWidget::click(const QString& id) {
    const auto* target = targets_.find(id);
    if (!target || !target->activate) return false;
    target->activate();
    return true;
}

bool ShelfWidget::right_press(const QString& id) {
    for (const auto& chip : chips_) {
        // The chip must have a target as well: one scrolled fully out of the strip still stands in
        // chips_ but cannot be pressed.
        if (chip.id != id || !targets_.find(id)) continue;
        // The index is valid because lay_out rebuilds chips_ whenever model_ is replaced.
        if (events_) events_(ce::Bookmark{model_.bookmarks[chip.bookmark].id});
        return true;
    }
    return false;
}

// Searches chips_ and not the targets, so it answers for chips scrolled out of view too. An
// unknown id gives an empty string.
QString ShelfWidget::drawn_title(const ids::BookmarkId& id) const {
    const QString key = kBookmarkPrefix + QString::fromStdString(id.to_string());
    for (const auto& chip : chips_)
        if (chip.id == key) return chip.title;
    return {};
}

// Content 800 wide in a strip of 586 can scroll by 214; content that fits gives 0.
double ShelfWidget::scroll_limit() const {
    return std::max(0.0, content_width_ - strip_.width());
}

void ShelfWidget::scroll_by(double dx) {
    const double next = std::clamp(scroll_ + dx, 0.0, scroll_limit());
    if (next == scroll_) return;
    scroll_ = next;
    // The targets hold rectangles already shifted by the scroll, so they must be built again for
    // the new position.
    lay_out();
    update();
}

void ShelfWidget::lay_out() {
    laid_out_ = true;
    const double w = width();
    const double top = (kShelfHeight - kChipHeight) / 2;
    // At width 640 the button starts at 640 - 12 - 26 = 602, and the strip runs from 12 for 602 -
    // 4 - 12 = 586. A very narrow widget gives a strip of width 0, not a negative one.
    add_ = QRectF(w - kShelfPad - kAddSize, top, kAddSize, kAddSize);
    strip_ = QRectF(kShelfPad, 0, std::max(0.0, add_.left() - kAddGap - kShelfPad), kShelfHeight);

    // The strip's content, from its left edge.
    double x = 0;
    // Hands out the next free position and moves past the item and the gap after it.
    auto advance = [&x](double width) {
        const double at = x;
        x += width + kStripGap;
        return at;
    };
    pins_chip_.reset();
    divider_.reset();
    chips_.clear();
    if (model_.pins > 0) {
        const double text = QFontMetricsF(chip_font(500))
                                .horizontalAdvance(QString::fromStdString(pins_text(model_.pins)));
        // Rounded up so that the text fits and the items after it start on whole pixels.
        const double chip_w = std::ceil(kChipPad + 13 + kChipGap + text + kChipPad);
        pins_chip_ = QRectF(advance(chip_w), top, chip_w, kChipHeight);
        if (!model_.bookmarks.empty()) {
            const double at = advance(4 + 1 + 4);
            divider_ = QRectF(at + 4, (kShelfHeight - 14) / 2, 1, 14);
        }
    }
    const QFontMetricsF fm(chip_font());
    // What the widest chip leaves for text: 220 - 8 - 12 - 6 - 8 = 186.
    const double title_room = kChipMaxWidth - kChipPad - 12 - kChipGap - kChipPad;
    for (std::size_t i = 0; i < model_.bookmarks.size(); ++i) {
        const auto& b = model_.bookmarks[i];
        // A bookmark without a title shows where it leads.
        QString full = markup::clean_line(b.title);
        if (full.trimmed().isEmpty()) full = markup::clean_line(details::bookmark_domain(b.url));
        Chip chip;
        chip.id = kBookmarkPrefix + QString::fromStdString(b.id.to_string());
        chip.bookmark = i;
        // An icon alone makes a chip 28 wide; a title 100 wide adds the gap and itself, for 134.
        double chip_w = kChipPad + 12 + kChipPad;
        if (!full.trimmed().isEmpty()) {
            chip.title = markup::elided_line(chip_font(), full, title_room);
            chip_w += kChipGap + std::min(title_room, fm.horizontalAdvance(chip.title));
        }
        chip_w = std::min(kChipMaxWidth, std::ceil(chip_w));
        chip.rect = QRectF(advance(chip_w), top, chip_w, kChipHeight);
        chips_.push_back(std::move(chip));
    }
    // Takes off the gap that advance added after the last item; with no items this would be -2,
    // hence the floor of 0.
    content_width_ = std::max(0.0, x - kStripGap);
    // A wider strip or fewer bookmarks lowers the limit, and an old scroll position beyond it
    // would leave blank room at the end.
    scroll_ = std::clamp(scroll_, 0.0, scroll_limit());

    targets_.clear();
    if (!model_.present) return;
    targets_.add({kStrip, 0, strip_, Qt::ArrowCursor, {}, {}});
    // A chip is reachable only over the part of it the strip shows.
    auto shown = [this](const QRectF& content) {
        // With no scroll, content from 580 to 700 moves to 592 to 712 and is cut at the strip's
        // end, 598, so its last 6 visible pixels react.
        return content.translated(strip_.left() - scroll_, 0).intersected(strip_);
    };
    if (pins_chip_) {
        const QRectF r = shown(*pins_chip_);
        if (!r.isEmpty())
            targets_.add({kPins, 0, r, Qt::PointingHandCursor, {}, [this] {
                              if (events_) events_(ce::ShowPins{});
                          }});
    }
    for (const auto& chip : chips_) {
        const QRectF r = shown(chip.rect);
        if (r.isEmpty()) continue;
        const auto& b = model_.bookmarks[chip.bookmark];
        // The url is captured by value, so the action does not depend on the model's storage.
        targets_.add({chip.id, 0, r, Qt::PointingHandCursor,
                      QString::fromStdString(b.url) + QStringLiteral("\nRight-click to edit"),
                      [this, url = b.url] { open_(url); }});
    }
    targets_.add({kAdd, 0, add_, Qt::PointingHandCursor, QStringLiteral("Add a bookmark"), [this] {
                      if (events_) events_(ce::Bookmark{std::nullopt});
                  }});
}

void ShelfWidget::paintEvent(QPaintEvent*) {
    const auto& pal = theme::tokens().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), pal.bg.color());
    p.fillRect(QRectF(0, height() - 1, width(), 1), pal.border.color());

    p.save();
    p.setClipRect(strip_);
    // The same shift as in lay_out's targets; the two must agree or clicks would miss the drawn
    // chips. The clip keeps a half-scrolled chip off the add button.
    p.translate(strip_.left() - scroll_, 0);
    if (pins_chip_) {
        const QRectF r = *pins_chip_;
        if (surface_->hovered() == kPins) fill_rounded(p, r, 6, pal.hover.color());
        paint_icon(p, QRectF(r.left() + kChipPad, r.center().y() - 6.5, 13, 13), "icons/pin.svg",
                   pal.link.color());
        p.setFont(chip_font(500));
        p.setPen(pal.link.color());
        p.drawText(r.adjusted(kChipPad + 13 + kChipGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(pins_text(model_.pins)));
    }
    if (divider_) p.fillRect(*divider_, pal.border_strong.color());
    p.setFont(chip_font());
    for (const auto& chip : chips_) {
        const QRectF r = chip.rect;
        if (surface_->hovered() == chip.id) fill_rounded(p, r, 6, pal.hover.color());
        paint_icon(p, QRectF(r.left() + kChipPad, r.center().y() - 6, 12, 12), "icons/link.svg",
                   pal.text_muted.color());
        if (!chip.title.isEmpty()) {
            p.setPen(pal.text_secondary.color());
            p.drawText(r.adjusted(kChipPad + 12 + kChipGap, 0, -kChipPad, 0),
                       Qt::AlignLeft | Qt::AlignVCenter, chip.title);
        }
    }
    // The add button does not scroll, so it is drawn in widget coordinates after the shift and the
    // clip are gone.
    p.restore();

    if (surface_->hovered() == kAdd) fill_rounded(p, add_, 6, pal.hover.color());
    paint_icon(p, QRectF(add_.center() - QPointF(7, 7), QSizeF(14, 14)), "icons/plus.svg",
               pal.text_muted.color());
}

void ShelfWidget::resizeEvent(QResizeEvent*) {
    lay_out();
}

void ShelfWidget::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    double d = 0;
    // Pixel deltas from a touchpad are used as they are. Otherwise one wheel notch of 120 moves 40
    // pixels. The horizontal axis wins when it is not zero, and a vertical wheel scrolls the strip
    // sideways.
    if (!pixels.isNull())
        d = pixels.x() != 0 ? pixels.x() : pixels.y();
    else
        d = (angle.x() != 0 ? angle.x() : angle.y()) / 120.0 * 40;
    if (d == 0 || scroll_limit() == 0) {
        // With nothing to scroll the event is left for the parent widget.
        event->ignore();
        return;
    }
    scroll_by(-d);
    // The chips moved under a pointer that stood still, so the hover is worked out again, after
    // scroll_by has rebuilt the targets.
    surface_->hover_at(event->position());
    event->accept();
}

ShelfWidget* make_shelf(const tamsel_core::client::Client& client, const ids::ChannelId& channel,
                        session::Sink<session::ConversationEvent> events, QWidget* parent) {
    return new ShelfWidget(&client, channel, std::move(events), parent);
}

}  // namespace tamsel::ui::conversation_header

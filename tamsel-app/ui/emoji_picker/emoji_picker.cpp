/*
 * Draws and runs the emoji picker: a search box, a skin tone button, section tabs, a grid of emoji
 * and a footer that describes one of them. The search text decides what rebuild puts in grid_, and
 * the list widget paints and lays out that grid through Rows, calling back into paint_row and
 * place_cells. Keys and mouse events change selected_, hovered_ or pointer_cell_, which the
 * painting code reads. A choice or a cancel leaves through done_, with the emoji's text or with
 * nothing. show_picker wraps the widget in a popover and passes on only the first result.
 */
#include "ui/emoji_picker/emoji_picker.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/app.hpp"
#include "app/theme.hpp"
#include "ui/draw.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/emoji/record.hpp"
#include "ui/emoji_picker/pictures.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/message/toolbar.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"

namespace tamsel::ui::emoji_picker {
namespace {

using draw::qt;
using draw::rounded;
using draw::sans;

// These are picker coordinates, stacked from the top: the search box ends at 41, the tabs run from
// 49 to 77, their line is at 81 and the grid starts at 82. Moving one means moving those below it.
constexpr double kPad = 8;
constexpr QRectF kSearchBox(8, 9, 284, 32);
constexpr QRectF kSkinButton(300, 9, 32, 32);
constexpr double kTabsTop = 49;
constexpr double kTab = 28;
constexpr double kTabsLine = 81;
constexpr int kGridTop = 82;
constexpr double kFooterLine = kGridTop + kGridHeight;
constexpr QRectF kFooter(0, kFooterLine + 1, kWidth, kFooterLineHeight);
constexpr const char* kAddAction = "tamsel::AddCustomEmoji";

const theme::Palette& colours() {
    return theme::tokens().palette();
}

// Null tells the callers that the pick is a custom emoji, which has a name and a picture but no
// entry.
const emoji::Entry* entry_of(const Pick& pick) {
    const auto* e = std::get_if<emoji::pick::Emoji>(&pick);
    return e ? e->entry : nullptr;
}

std::string_view tab_icon(const SectionKind& kind) {
    switch (kind.type) {
        case SectionKind::Frequent:
            return "icons/clock.svg";
        case SectionKind::Custom:
            return "icons/sparkles.svg";
        case SectionKind::Group:
            for (const auto& tab : kGroupTabs)
                if (tab.group == kind.group) return tab.icon;
    }
    // Reached when a group has no tab in kGroupTabs; the icon path is then empty.
    return {};
}

// Spreads n tabs evenly, the first starting at kPad and the last ending kPad short of the right
// edge. A single tab goes to the left, which also avoids dividing by n - 1 = 0.
QRectF tab_rect(std::size_t i, std::size_t n) {
    const double span = kWidth - 2 * kPad - kTab;
    const double x =
        n > 1 ? kPad + span * static_cast<double>(i) / static_cast<double>(n - 1) : kPad;
    return {x, kTabsTop, kTab, kTab};
}

// Despite the name, Escape counts too. on_key relies on this exact set: whatever it does not name
// itself is taken as Return or Enter.
bool arrow_or_enter(int key) {
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left ||
           key == Qt::Key_Right || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

}  // namespace

// Feeds the grid to the list widget. It keeps only a reference to the picker, so it reads the
// current grid_ on each call and must not outlive the picker.
class EmojiPicker::Rows : public rows::RowModel {
  public:
    explicit Rows(const EmojiPicker& picker) : picker_(picker) {}
    int row_count() const override { return static_cast<int>(picker_.grid_.rows.size()); }
    rows::RowKey row_key(int) const override { return 0; }
    // Headers and emoji rows are equally high, whatever the width.
    int measure(int, int) const override { return kRowHeight; }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        picker_.paint_row(static_cast<std::size_t>(index), painter, rect);
    }

  private:
    const EmojiPicker& picker_;
};

EmojiPicker::EmojiPicker(Done done, QWidget* parent, Options options)
    : QWidget(parent),
      done_(std::move(done)),
      options_(options),
      rows_(std::make_unique<Rows>(*this)),
      cell_font_(glyph_font(22)) {
    setObjectName(QStringLiteral("emoji-picker"));
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    // A caller's own key map or preferences win. The app's key map is asked for only when an app
    // is installed, so keys can stay null, while prefs is set from here on and is used without a
    // check.
    if (!options_.keys && app::installed()) options_.keys = app::global().keys.get();
    if (!options_.prefs) options_.prefs = &prefs::cell();
    // Stored tones above 5 are brought down to 5, keeping tone_ within the six values that
    // cycle_tone steps through.
    tone_ = std::min<std::uint8_t>(options_.prefs->get().skin_tone, 5);

    search_ = rows::bare_input(this, QStringLiteral("emoji-search"), QStringLiteral("Search emoji"),
                               sans(13));
    search_->setGeometry(QRectF(kSearchBox.left() + 32, kSearchBox.top(), kSearchBox.width() - 40,
                                kSearchBox.height())
                             .toRect());
    // Lets the picker see the arrow keys, Enter and Escape before the text field does.
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, [this] { searched(); });

    list_ = rows::bare_list(*rows_, this, QStringLiteral("emoji-grid"));
    list_->set_estimated_height(kRowHeight);
    // Nine cells fill the width exactly: a scroll bar would cover the last column.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list never takes the focus, so typing goes on reaching the search field after a click in
    // the grid.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->viewport()->installEventFilter(this);
    list_->setGeometry(static_cast<int>(kPad), kGridTop, kWidth - 2 * static_cast<int>(kPad),
                       kGridHeight);
    connect(list_, &rows::RowList::laid_out, this, [this] { place_cells(); });
    // Once the list scrolls, the active tab follows the visible rows again instead of the tab last
    // pressed.
    connect(list_, &rows::RowList::scrolled, this, [this] {
        pending_row_.reset();
        update();
    });

    // Nothing under the picker sees its presses.
    hit::Surface::Options pointer;
    pointer.clickable_only = true;
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets(); }, std::move(pointer));

    // Needs both search_ and list_, and comes after the connections so that the first layout also
    // reaches place_cells.
    rebuild();
    search_->setFocus(Qt::OtherFocusReason);
}

EmojiPicker::~EmojiPicker() = default;

// Replaces grid_ from the current search text: the sections for a blank query, the matches
// otherwise. Item and row numbers kept from before refer to the old grid, so the selection is
// clamped and the pending row dropped.
void EmojiPicker::rebuild() {
    const std::string query = search_->text().toStdString();
    if (blank_query(query)) {
        // Names prepared earlier are used if there are any for the current revision; otherwise
        // they are fetched here.
        auto names = take_prepared_custom_names(emoji::custom_revision());
        grid_ = browse_grid(emoji::frequent_picks(*options_.prefs),
                            names ? std::move(*names) : emoji::custom_names(), emoji::by_group());
    } else {
        grid_ = search_grid(emoji::search_custom(query, kSearchCustoms),
                            emoji::search(query, kSearchEmoji, *options_.prefs));
    }
    // Keeps the index inside the new list: with 3 items left, a selection of 5 becomes 2. An empty
    // grid leaves it at 0, which pick and shown_item check for.
    selected_ = grid_.items.empty() ? 0 : std::min(selected_, grid_.items.size() - 1);
    pending_row_.reset();
    // With no rows the list is hidden, so that the "No emoji found" text painted on the picker
    // itself shows.
    list_->setVisible(!grid_.rows.empty());
    list_->reset(rows::ToRow{0, 0});
    update();
}

void EmojiPicker::searched() {
    selected_ = 0;
    rebuild();
}

// The way the keyboard moves the selection. Clearing hovered_ hands the footer and the highlight
// back to the selected item, even if the pointer still rests on another cell.
void EmojiPicker::select(std::size_t index) {
    selected_ = index;
    hovered_.reset();
    if (const auto row = grid_.row_of(index)) list_->reveal(static_cast<int>(*row));
    // Two repaints are needed: the cells are drawn on the list's viewport, the footer on the
    // picker.
    list_->viewport()->update();
    update();
}

void EmojiPicker::step_rows(bool down) {
    if (const auto next = grid_.step_rows(selected_, down)) select(*next);
}

// Moves by one item; only the sign of delta counts. Headers are not items, so a step goes straight
// across a section border, and at either end the selection stays where it is.
void EmojiPicker::step_items(int delta) {
    if (grid_.items.empty()) return;
    const std::size_t last = grid_.items.size() - 1;
    std::size_t next = selected_;
    // The index is unsigned, so going below 0 would wrap round to a huge number.
    if (delta < 0)
        next = selected_ > 0 ? selected_ - 1 : 0;
    else
        next = selected_ + 1;
    select(std::min(next, last));
}

// An index past the end does nothing, which covers Enter on an empty grid.
void EmojiPicker::pick(std::size_t index) {
    if (index >= grid_.items.size()) return;
    const std::string text = pick_text(grid_.items[index], tone_);
    // Recorded before done_ runs, because done_ may close the picker; no member is used after that
    // call.
    emoji::record(text, *options_.prefs);
    if (done_) done_(text);
}

void EmojiPicker::cycle_tone() {
    // Runs 0 to 5 and then starts again: (5 + 1) % 6 is 0.
    tone_ = static_cast<std::uint8_t>((tone_ + 1) % 6);
    const std::uint8_t tone = tone_;
    // The lambda takes a copy of the tone, so it does not depend on the picker.
    options_.prefs->update([tone](prefs::Prefs& p) { p.skin_tone = tone; });
    list_->viewport()->update();
    update();
}

// Does nothing during a search, where the grid holds matches instead of sections, or when the
// section has no rows.
void EmojiPicker::show_section(SectionKind kind) {
    if (!blank_query(search_->text().toStdString())) return;
    const auto row = grid_.first_row_of(kind);
    if (!row) return;
    list_->scroll_to(rows::ToRow{static_cast<int>(*row), 0});
    // Set after the scroll, since the handler for scrolled clears it. It keeps the pressed tab lit
    // even where its section cannot reach the top of the list.
    pending_row_ = *row;
    list_->viewport()->update();
    update();
}

void EmojiPicker::add_emoji() {
    // Copied first, because done_ may destroy the picker. The action is sent after done_, once the
    // host has heard that nothing was picked.
    KeyMap* keys = options_.keys;
    if (done_) done_(std::nullopt);
    if (keys) keys->dispatch(kAddAction);
}

// A tab's position in this list is also the number in its target id, so collect_targets and
// paintEvent must both take their tabs from here. The custom tab exists only while the grid has
// custom emoji, and its coming or going shifts the tabs after it.
std::vector<SectionKind> EmojiPicker::tabs() const {
    std::vector<SectionKind> out{{SectionKind::Frequent}};
    if (grid_.has({SectionKind::Custom})) out.push_back({SectionKind::Custom});
    for (const auto& tab : kGroupTabs) out.push_back({SectionKind::Group, tab.group});
    return out;
}

// Empty during a search or with no rows, which leaves every tab unlit. Otherwise a row picked by a
// tab press comes before the first visible row, and row 0 serves when no row is visible yet.
std::optional<SectionKind> EmojiPicker::active_tab() {
    if (!blank_query(search_->text().toStdString()) || grid_.rows.empty()) return std::nullopt;
    std::size_t reference = 0;
    if (pending_row_)
        reference = *pending_row_;
    else if (const auto range = list_->visible(); range.last >= range.first)
        reference = static_cast<std::size_t>(range.first);
    return grid_.active(reference);
}

// The hovered item wins over the selected one. The range check covers an empty grid and an index
// left from a longer list.
std::optional<std::size_t> EmojiPicker::shown_item() const {
    const std::size_t item = hovered_ ? *hovered_ : selected_;
    if (item >= grid_.items.size()) return std::nullopt;
    return item;
}

const hit::Registry& EmojiPicker::targets() {
    collect_targets();
    return targets_;
}

const hit::Registry& EmojiPicker::cells() {
    list_->placed();
    return cells_;
}

// Builds the targets outside the grid afresh from the present tabs and search text. The emoji
// cells are kept apart in cells_, since they are placed on the list's viewport.
void EmojiPicker::collect_targets() {
    targets_.clear();
    const auto add = [&](const QString& id, const QRectF& rect, std::function<void()> activate) {
        targets_.add({id, 0, rect, Qt::PointingHandCursor, QString(), std::move(activate)});
    };
    add(QStringLiteral("skin-tone"), kSkinButton, [this] { cycle_tone(); });
    const auto kinds = tabs();
    const bool browsing = blank_query(search_->text().toStdString());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const SectionKind kind = kinds[i];
        std::function<void()> activate;
        // A tab without a section to show, or any tab during a search, gets no action but keeps
        // its place.
        if (browsing && grid_.has(kind)) activate = [this, kind] { show_section(kind); };
        add(QStringLiteral("emoji-tab-%1").arg(i), tab_rect(i, kinds.size()), std::move(activate));
    }
    const QFontMetricsF m(sans(12, 500));
    // Left margin, icon, gap, text and right margin. paint_footer draws the button with the same
    // spacing, so a change here must be made there too.
    const double w =
        8 + kIconPx + 4 + std::ceil(m.horizontalAdvance(QStringLiteral("Add emoji"))) + 8;
    add(QStringLiteral("add-emoji"),
        QRectF(kFooter.right() - 12 - w, kFooter.center().y() - 14, w, 28),
        [this] { add_emoji(); });
}

// Runs after each layout of the list and makes one square target per emoji in the rows now placed.
// The action keeps the index into grid_.items, not the place on screen.
void EmojiPicker::place_cells() {
    cells_.clear();
    for (const auto& placed : list_->placed()) {
        const GridRow& row = grid_.rows[static_cast<std::size_t>(placed.index)];
        if (row.header) continue;
        for (std::size_t i = row.start; i < row.end; ++i) {
            // In a row that starts at item 18, item 20 lies two cell widths from the left.
            const QRectF cell(placed.rect.left() + static_cast<double>(i - row.start) * kRowHeight,
                              placed.rect.top(), kRowHeight, kRowHeight);
            cells_.add({QStringLiteral("emoji-%1").arg(i), 0, cell, Qt::PointingHandCursor,
                        QString(), [this, i] { pick(i); }});
        }
    }
}

bool EmojiPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress)
        return on_key(*static_cast<QKeyEvent*>(event));
    // list_ is tested because the filter is already on the search field before the list is made.
    if (list_ && watched == list_->viewport()) return on_grid_mouse(*event);
    return QWidget::eventFilter(watched, event);
}

void EmojiPicker::keyPressEvent(QKeyEvent* event) {
    if (!on_key(*event)) QWidget::keyPressEvent(event);
}

// Returns whether the key was used. Keys turned down here go on to the search field, so letters
// are typed while Left and Right move the selection and not the caret.
bool EmojiPicker::on_key(const QKeyEvent& event) {
    // Only the key counts: a modifier held with it changes nothing.
    const int key = event.key();
    if (!arrow_or_enter(key)) return false;
    switch (key) {
        case Qt::Key_Up:
            step_rows(false);
            break;
        case Qt::Key_Down:
            step_rows(true);
            break;
        case Qt::Key_Left:
            step_items(-1);
            break;
        case Qt::Key_Right:
            step_items(1);
            break;
        case Qt::Key_Escape:
            if (done_) done_(std::nullopt);
            break;
        default:
            pick(selected_);
            break;
    }
    return true;
}

// Handles the pointer over the grid. pointer_cell_ is the cell under the pointer now and drives
// the highlight; hovered_ is the last cell pointed at and drives the footer. Moves and presses
// return false, so the list still receives them.
bool EmojiPicker::on_grid_mouse(QEvent& event) {
    auto* viewport = list_->viewport();
    switch (event.type()) {
        case QEvent::MouseMove: {
            const QPointF at = static_cast<QMouseEvent&>(event).position();
            const hit::Target* target = cells_.at(at, true);
            viewport->setCursor(target ? target->cursor : Qt::ArrowCursor);
            std::optional<std::size_t> cell;
            // Skips the six characters of "emoji-" set in place_cells: "emoji-12" gives item 12.
            if (target) cell = target->id.mid(6).toULongLong();
            // A gap between cells leaves hovered_ alone, so the footer does not flicker back to
            // the selected item.
            if (cell && hovered_ != cell) {
                hovered_ = cell;
                update();
            }
            if (cell != pointer_cell_) {
                pointer_cell_ = cell;
                viewport->update();
            }
            return false;
        }
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent&>(event).button() == Qt::LeftButton)
                cell_clicks_.press(cells_, static_cast<QMouseEvent&>(event).position());
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent&>(event).button() == Qt::LeftButton)
                return cell_clicks_.release(cells_, static_cast<QMouseEvent&>(event).position());
            return false;
        case QEvent::Leave:
            viewport->unsetCursor();
            // hovered_ is kept, so the footer goes on describing the last emoji pointed at.
            if (pointer_cell_) {
                pointer_cell_.reset();
                viewport->update();
            }
            return false;
        default:
            return false;
    }
}

void EmojiPicker::paintEvent(QPaintEvent*) {
    // Must come before paint_footer, which looks up the button's place in targets_.
    collect_targets();
    const auto& pal = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the 1-pixel outline on whole pixels, so it stays sharp.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(pal.border.color(), 1));
    p.setBrush(pal.surface.color());
    p.drawRoundedRect(frame, theme::kRadiusLarge, theme::kRadiusLarge);

    rounded(p, kSearchBox, 6, pal.surface_muted.color());
    paint_icon(p, QRectF(kSearchBox.left() + 8, kSearchBox.center().y() - 8, 16, 16),
               "icons/search.svg", pal.text_muted.color());
    if (surface_->hovered() == QStringLiteral("skin-tone"))
        rounded(p, kSkinButton, 6, pal.hover.color());
    // If the hand has no entry, its plain glyph is drawn without a tone.
    const emoji::Entry* wave = emoji::find_glyph(kHandGlyph);
    const GlyphPicture& hand = glyph_picture(
        glyph_font(kHandFontPx), wave ? toned(*wave, tone_).glyph : kHandGlyph, pal.text.color(),
        p.device() ? p.device()->devicePixelRatioF() : 1.0, kHandCell);
    if (!hand.image.isNull()) p.drawImage(kSkinButton.topLeft() + hand.offset, hand.image);

    const auto kinds = tabs();
    const auto active = active_tab();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const QRectF r = tab_rect(i, kinds.size());
        const bool on = active && *active == kinds[i];
        if (on)
            rounded(p, r, 6, pal.selection.color());
        else if (surface_->hovered() == QStringLiteral("emoji-tab-%1").arg(i))
            rounded(p, r, 6, pal.hover.color());
        paint_icon(p, QRectF(r.center() - QPointF(8, 8), QSizeF(16, 16)), tab_icon(kinds[i]),
                   (on ? pal.accent : pal.text_muted).color());
    }
    // Starts 1 pixel in and stops 1 pixel short, so the line does not run over the frame.
    p.fillRect(QRectF(1, kTabsLine, kWidth - 2, 1), pal.border.color());

    if (grid_.rows.empty()) {
        p.setFont(sans(13));
        p.setPen(pal.text_muted.color());
        p.drawText(QRectF(kPad, kGridTop, kWidth - 2 * kPad, kGridHeight), Qt::AlignCenter,
                   QStringLiteral("No emoji found"));
    }
    p.fillRect(QRectF(1, kFooterLine, kWidth - 2, 1), pal.border.color());
    paint_footer(p, kFooter);
}

void EmojiPicker::paint_footer(QPainter& p, const QRectF& r) const {
    const auto& pal = colours();
    double x = r.left() + 12;
    const hit::Target* add = targets_.find(QStringLiteral("add-emoji"));
    // The text ends 8 pixels before the button and is shortened with an ellipsis to fit.
    const double right = add ? add->rect.left() - 8 : r.right() - 12;
    QString first;
    QString second;
    if (const auto item = shown_item()) {
        const Pick& pick = grid_.items[*item];
        if (const emoji::Entry* entry = entry_of(pick)) {
            const emoji::Entry& form = toned(*entry, tone_);
            const GlyphPicture& glyph =
                line_picture(glyph_font(kFooterFontPx), form.glyph, pal.text.color(),
                             p.device() ? p.device()->devicePixelRatioF() : 1.0, kFooterLineHeight);
            if (!glyph.image.isNull()) p.drawImage(QPointF(x, r.top()) + glyph.offset, glyph.image);
            x += glyph.width + 8;
            first = qt(form.name);
            // Only an ASCII first letter is raised: "waving hand" shows as "Waving hand".
            if (!first.isEmpty() && first[0].unicode() < 128) first[0] = first[0].toUpper();
            if (!form.shortcodes.empty())
                second = QStringLiteral(":") + qt(form.shortcodes.front()) + QStringLiteral(":");
        } else {
            // std::get throws on any other kind, so this relies on each Emoji pick having an entry
            // that is not null.
            const auto& name = std::get<emoji::pick::Custom>(pick).name;
            const QRectF box(x, r.center().y() - 14, 28, 28);
            if (const auto picture = emoji::custom_picture(name)) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(box, picture->image);
            }
            // The space is kept with or without a picture, so the text does not shift.
            x += 28 + 8;
            first = QStringLiteral("Custom emoji");
            second = QStringLiteral(":") + qt(name) + QStringLiteral(":");
        }
        const double w = std::max(0.0, right - x);
        const QFont name_font = sans(13, 500);
        const QFont code_font = sans(11.5);
        // A name alone is 18 high and starts 9 above the middle. With the code below it the block
        // is 18 + 15 = 33 high and starts 16 above.
        const double top = second.isEmpty() ? r.center().y() - 9 : r.center().y() - 16;
        p.setFont(name_font);
        p.setPen(pal.text.color());
        p.drawText(QRectF(x, top, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(name_font).elidedText(first, Qt::ElideRight, w));
        if (!second.isEmpty()) {
            p.setFont(code_font);
            p.setPen(pal.text_muted.color());
            p.drawText(QRectF(x, top + 18, w, 15), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(code_font).elidedText(second, Qt::ElideRight, w));
        }
    }
    if (add) {
        if (surface_->hovered() == add->id) rounded(p, add->rect, 6, pal.hover.color());
        const QRectF icon(add->rect.left() + 8, add->rect.center().y() - 8, 16, 16);
        paint_icon(p, icon, "icons/plus.svg", pal.accent.color());
        p.setFont(sans(12, 500));
        p.setPen(pal.accent.color());
        p.drawText(QRectF(icon.right() + 4, add->rect.top(), add->rect.right() - icon.right() - 4,
                          add->rect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Add emoji"));
    }
}

// Called through Rows while the list paints. The cells are worked out as in place_cells, and the
// two must agree or clicks would land beside the emoji shown.
void EmojiPicker::paint_row(std::size_t index, QPainter& p, const QRect& rect) const {
    const auto& pal = colours();
    const GridRow& row = grid_.rows[index];
    if (row.header) {
        p.setFont(sans(11, 600));
        p.setPen(pal.text_muted.color());
        p.drawText(QRectF(rect.left() + 4, rect.top(), rect.width() - 8, rect.height() - 4),
                   Qt::AlignLeft | Qt::AlignBottom, qt(row.title));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    for (std::size_t i = row.start; i < row.end; ++i) {
        const QRectF cell(rect.left() + static_cast<double>(i - row.start) * kRowHeight, rect.top(),
                          kRowHeight, kRowHeight);
        // The cell under the pointer comes first. The selected cell is marked only while hovered_
        // is empty, so one highlight shows at a time.
        if (pointer_cell_ == i)
            rounded(p, cell, 6, pal.hover.color());
        else if (i == selected_ && !hovered_)
            rounded(p, cell, 6, pal.selection.color());
        const Pick& pick = grid_.items[i];
        if (const emoji::Entry* entry = entry_of(pick)) {
            const GlyphPicture& picture = glyph_picture(cell_font_, toned(*entry, tone_).glyph,
                                                        pal.text.color(), ratio, kRowHeight);
            if (!picture.image.isNull())
                p.drawImage(cell.topLeft() + picture.offset, picture.image);
        } else if (const auto picture =
                       emoji::custom_picture(std::get<emoji::pick::Custom>(pick).name)) {
            p.drawImage(QRectF(cell.center() - QPointF(12, 12), QSizeF(24, 24)), picture->image);
        } else {
            // A custom emoji whose picture is not available shows as a muted square, which can
            // still be picked.
            rounded(p, QRectF(cell.center() - QPointF(11, 11), QSizeF(22, 22)), 6,
                    pal.surface_muted.color());
        }
    }
}

// Opens the picker next to anchor, a rectangle in anchor_widget's coordinates. done gets the
// chosen text, or nothing when the picker is cancelled or the popover closes in another way.
EmojiPicker* show_picker(QWidget* anchor_widget, QRect anchor, overlay::Side side, Done done,
                         Options options) {
    // Shared by both callbacks below; over makes sure that done is called at most once.
    struct Once {
        Done done;
        bool over = false;
    };
    auto once = std::make_shared<Once>(Once{std::move(done)});
    // A guarded pointer, because the window may be gone by the time a result comes.
    QPointer<QWidget> window = anchor_widget->window();
    auto* picker = new EmojiPicker(
        [once, window](std::optional<std::string> result) {
            if (once->over) return;
            // The popover goes first; then the host hears the result.
            once->over = true;
            if (window) overlay::close_popover(window);
            if (once->done) once->done(std::move(result));
        },
        nullptr, options);
    auto* card = new message::PickerCard(picker);
    card->setObjectName(QStringLiteral("emoji-picker-popover"));
    overlay::show_popover(anchor_widget, anchor, side, card, [once] {
        if (once->over) return;
        once->over = true;
        if (once->done) once->done(std::nullopt);
    });
    // The card's shadow lies around it; the card itself goes where a popover of its size would.
    QWidget* win = anchor_widget->window();
    // The placing is done in window coordinates, so the anchor is mapped from its widget first.
    const QRect in_window(anchor_widget->mapTo(win, anchor.topLeft()), anchor.size());
    const QRect placed =
        overlay::place_popover(in_window, QSize(kWidth, kHeight), side, win->rect());
    // The place is found for the bare card and then widened by the margins, so the shadow does not
    // push the card away from its anchor.
    card->setGeometry(placed.marginsAdded(card->margins()));
    // Asked for again because the constructor did so before the picker was part of any window.
    picker->search()->setFocus(Qt::PopupFocusReason);
    return picker;
}

}  // namespace tamsel::ui::emoji_picker

/*
 * Turns the search view's state into one flat list of rows, then measures, paints and hit-tests
 * them for a RowList. rebuild picks a body, fills lines_ with its rows and a closing pad, and
 * tells the list what changed; a line's index points into recent_, kTips, messages_ or files_. The
 * list calls back into measure and paint, so the sizes in those two have to agree. Whenever rows
 * are placed, place_targets rebuilds the click areas, and eventFilter runs the viewport's mouse
 * events through them back to the view.
 */
#include "ui/search/body.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "tamsel_proto/search.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/media/media.hpp"
#include "ui/message/attachments.hpp"
#include "ui/search/draw.hpp"
#include "ui/search/format.hpp"
#include "ui/search/search_view.hpp"

namespace tamsel::ui::search {
namespace {

namespace model = tamsel_proto::model;
using LineKind = Line::Kind;
using namespace draw;

constexpr std::size_t kMessageExcerpt = 280;
constexpr std::size_t kFileExcerpt = 120;
// Shared by excerpt_height and paint_message: a different cap in either one would leave a gap
// under the excerpt or cut its lines off.
constexpr int kExcerptLines = 3;
constexpr int kRecentHeight = 30;
constexpr int kTipHeight = 32;
// The closing row is blank, so the last real row does not end flush with the bottom of the
// scrolled area.
constexpr int kPadHeight = 16;
// The widest an author's name is drawn in a message row.
constexpr double kAuthorWidth = 160;

// adds is the text handed to the view when the tip is clicked, shown is the sample painted in the
// left column, and explains fills the rest of the row. The first two can differ: clicking
// "from:@ana" adds just "from:@", leaving the name to be typed.
struct Tip {
    const char* adds;
    const char* shown;
    const char* explains;
};
constexpr std::array<Tip, 7> kTips = {{
    {"from:@", "from:@ana", "Sent by someone (or from:me)"},
    {"in:", "in:#design", "In a channel, or in:@ben for a DM"},
    {"has:", "has:file", "With a file, picture, link or reaction"},
    {"type:", "type:pdf", "Sharing a kind of file"},
    {"after:", "after:yesterday", "Since a day; also before: and on:"},
    {"is:thread", "is:thread", "Part of a thread"},
    {"\"", "\"exact words\"", "Exact phrase; -word to exclude"},
}};

// FNV-1a over the bytes that decide a row's look.
rows::RowKey key_of(LineKind kind, std::size_t index, std::string_view content) {
    // The kind and index are mixed in as whole 64-bit values before the content, so equal text at
    // another position or in another kind of row hashes differently. A row that moves therefore
    // counts as a changed row in rebuild.
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ULL;
    };
    mix(static_cast<std::uint64_t>(kind));
    mix(index);
    for (const char c : content) mix(static_cast<unsigned char>(c));
    return h;
}

// Leaves key at 0, which rebuild reads as not yet set and fills in once the line is complete.
// Callers that set detail or other afterwards rely on that delay, as those strings go into the
// key.
Line make_line(LineKind kind, std::size_t index = 0, QString text = {}) {
    Line line;
    line.kind = kind;
    line.index = index;
    line.text = std::move(text);
    return line;
}

// The attachment chips, wrapping 4 px apart, relative to the top left of their row.
std::vector<QRectF> chip_boxes(const std::vector<QString>& names, double width) {
    // Used by measure for the row's height and by paint_message for the drawing, so both wrap at
    // the same places as long as they pass the same width.
    const QFont font = px_font(11);
    std::vector<QRectF> out;
    double x = 0;
    double y = 0;
    for (const auto& name : names) {
        // Padding, icon, gap and padding take 26 px and the name gets the rest, capped so that a
        // lone chip is no wider than the row. At width 200, a 300 px name is held to 174 and its
        // chip comes out at exactly 200.
        const double w = 6 + 10 + 4 + std::min(advance(name, font), std::max(0.0, width - 26)) + 6;
        // The x > 0 test keeps the first chip of a line where it is, however narrow the row, so no
        // blank line is made. At width 200, chips of 106 and 126 px do not share a line: 110 + 126
        // exceeds 200, so the second starts at x 0, y 24.
        if (x > 0 && x + w > width) {
            x = 0;
            y += 20 + 4;
        }
        out.emplace_back(x, y, w, 20);
        x += w + 4;
    }
    return out;
}

// The format carries its own text colour, so matched words keep it whatever pen the painter has
// set for the text around them.
QTextCharFormat match_format(const theme::Palette& palette) {
    QTextCharFormat f;
    f.setFontWeight(600);
    f.setForeground(palette.text.color());
    f.setBackground(palette.accent_soft.color());
    return f;
}

// The empty-state block's parts, top to bottom.
struct EmptyLayout {
    QRectF tile;
    QRectF title;
    QRectF text;
    QRectF link;
    // Counted from the top passed to empty_layout, with the 16 px under the last part included.
    double height = 0;
};

// The single source of geometry for the Empty and Failed rows: measure takes the height,
// paint_empty draws in the rectangles and place_targets uses link as the click area. Changing a
// distance here moves all three together.
EmptyLayout empty_layout(const Line& line, double left, double top, double width) {
    EmptyLayout out;
    const double inner = std::max(0.0, width - 48);
    out.tile = QRectF(left + (width - 48) / 2, top + 72, 48, 48);
    const QFont title = px_font(15, 600);
    double y = out.tile.bottom() + 8 + 8;
    out.title = QRectF(left + 24, y, inner, line_height(title));
    y = out.title.bottom() + 8;
    const QFont text = px_font(13);
    // The huge height leaves width as the only limit, so the box that comes back shows how tall
    // the wrapped text really is.
    const QRectF bound = QFontMetricsF(text).boundingRect(
        QRectF(0, 0, inner, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, line.detail);
    // Turns the measured height back into a line count, which is then given 19 px per line. With a
    // line spacing of 17, a box 33 px high gives 1.94, rounds to 2 and takes 38 px. Empty text
    // still takes one line.
    const double lines =
        std::max(1.0, std::round(bound.height() / QFontMetricsF(text).lineSpacing()));
    out.text = QRectF(left + 24, y, inner, lines * 19);
    y = out.text.bottom();
    if (!line.other.isEmpty()) {
        const QFont label = px_font(12, 500);
        // Padding, label, gap, 12 px chevron and padding, in the order paint_empty draws them.
        // Without a label, link stays a null rectangle and the block ends under the text.
        const double w = 12 + advance(line.other, label) + 4 + 12 + 12;
        out.link = QRectF(left + (width - w) / 2, y + 12, w, 28);
        y = out.link.bottom();
    }
    out.height = y + 16 - top;
    return out;
}

}  // namespace

// The list is a child of the parent widget, not of this object, yet it reads its rows from here,
// which is why the destructor deletes it explicitly.
Body::Body(SearchView& view, QWidget* parent) : QObject(parent), view_(view) {
    list_ = new rows::RowList(*this, rows::Alignment::Top, parent);
    list_->setObjectName(QStringLiteral("search-results"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->set_fill(std::nullopt);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clicking a row leaves keyboard focus with the widget that has it.
    list_->setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt sends move events only while a button is down, and the hover highlight
    // and cursor would not follow the pointer.
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    connect(list_, &rows::RowList::laid_out, this, [this] { place_targets(); });
    // Queued, so a request for more rows is made after the list has finished handling the scroll
    // and not in the middle of it.
    connect(
        list_, &rows::RowList::scrolled, this, [this] { page_if_near_end(); },
        Qt::QueuedConnection);
}

Body::~Body() {
    // The list reads its rows from here: it goes first, and without this watching it.
    list_->viewport()->removeEventFilter(this);
    // eventFilter tests list_ before using it, so it is cleared before the delete begins and not
    // after.
    auto* list = list_;
    list_ = nullptr;
    delete list;
}

// Recent lines hold positions into recent_, which place_targets reads again for the click text, so
// the copy is taken before the lines are made. With no recent searches their heading is left out
// too.
void Body::build_tips() {
    recent_ = prefs::get().recent_searches;
    if (!recent_.empty()) {
        lines_.push_back(make_line(LineKind::Heading, 0, QStringLiteral("Recent searches")));
        for (std::size_t i = 0; i < recent_.size(); ++i)
            lines_.push_back(make_line(LineKind::Recent, i, qt(recent_[i])));
    }
    lines_.push_back(make_line(LineKind::Heading, 1, QStringLiteral("Narrow it down")));
    for (std::size_t i = 0; i < kTips.size(); ++i) lines_.push_back(make_line(LineKind::Tip, i));
}

void Body::build_rows() {
    view_.read([this](const tamsel_core::store::Store& store) { build_rows(store); });
}

// Fills messages_ or files_ in the same order as the view's results, one entry per result. A
// line's index is therefore valid in both, and place_targets can hand it straight to view.open.
// Skipping a result here would break that match.
void Body::build_rows(const tamsel_core::store::Store& store) {
    const auto& results = view_.results();
    const std::string text = view_.query();
    const auto words = grammar::Query::parse(text).highlights();
    const auto& palette = theme::tokens().palette();
    // Holds the store by reference, so it must not outlive this call. An unknown user gives
    // nullopt, leaving the fallback to plain_text.
    const tamsel_proto::markup::NameOf name_of =
        [&store](const tamsel_proto::ids::UserId& id) -> std::optional<std::string> {
        const auto* u = store.user(id);
        return u ? std::optional<std::string>(u->name) : std::nullopt;
    };
    if (view_.scope() == Scope::Messages) {
        for (std::size_t i = 0; i < results.messages.size(); ++i) {
            const model::Message& m = results.messages[i];
            const model::User* author = store.user(m.author);
            MessageRow row;
            row.face = avatar::look_now(palette, author, m.author, 32);
            // Cut to what their room in the row could ever show before anything measures them.
            row.author = author ? markup::cut_within(markup::clean_line(author->name), kAuthorWidth)
                                : QStringLiteral("Someone");
            row.place = markup::cut_within(markup::clean_line(place(store, m, &view_.outside())),
                                           kPanelWidth);
            row.time = qt(when(m.created_at, view_.local()));
            row.excerpt = snippet(plain_text(m.text, name_of), words, kMessageExcerpt);
            // At most three names are copied; further files add no chips and do not affect the
            // row's height.
            for (std::size_t f = 0; f < m.files.size() && f < 3; ++f)
                row.files.push_back(
                    markup::cut_within(attachments::display_name(m.files[f].name), kPanelWidth));
            // The line's own text stays empty for a message, so its key is built here from what
            // the row shows: the excerpt and then each file name on a new line. rebuild keeps a
            // key that is already set.
            std::string content = row.excerpt.text;
            for (const auto& f : row.files) content += "\n" + f.toStdString();
            lines_.push_back(make_line(LineKind::Message, i));
            lines_.back().key = key_of(LineKind::Message, i, content);
            messages_.push_back(std::move(row));
        }
    } else {
        for (std::size_t i = 0; i < results.files.size(); ++i) {
            const auto& hit = results.files[i];
            FileRow row;
            row.file = hit.file;
            // A picture is drawn only if the file has both dimensions and at least one thumb;
            // anything else gets the icon of its kind.
            row.thumbnail = hit.file.width && hit.file.height && !hit.file.thumbs.empty();
            row.icon = kind_info(grammar::FileKind::of(hit.file.mime, hit.file.name)).icon;
            row.name = snippet(attachments::display_name(hit.file.name).toStdString(), words,
                               kFileExcerpt);
            row.time = qt(when(hit.message.created_at, view_.local()));
            const model::User* sender = store.user(hit.message.author);
            // The sender is shortened to the first word of the name, as the place and size share
            // the same line. An author the store does not know becomes "Someone".
            const std::string who =
                sender ? std::string(first_word(sender->name)) : std::string("Someone");
            row.line = markup::cut_within(
                markup::clean_line(who + " · " + place(store, hit.message, &view_.outside()) +
                                   " · " + attachments::size_label(hit.file.size)),
                kPanelWidth);
            lines_.push_back(make_line(LineKind::File, i));
            lines_.back().key = key_of(LineKind::File, i, row.name.text);
            files_.push_back(std::move(row));
        }
    }
    // The row sits after the results and has the same key each time, so rebuild matches it from
    // the end when a new page arrives.
    if (results.has_more) lines_.push_back(make_line(LineKind::LoadingMore));
}

void Body::rebuild(bool to_top) {
    // The old lines are kept for the comparison below. The clear that follows is needed because a
    // moved-from vector has no guaranteed content.
    const std::vector<Line> before = std::move(lines_);
    lines_.clear();
    messages_.clear();
    files_.clear();
    const bool files_scope = view_.scope() == Scope::Files;
    const auto query = grammar::Query::parse(view_.query());
    const std::size_t count = view_.row_count();
    const auto& results = view_.results();
    // While a new search runs, rows that are already there stay on screen and are painted faded
    // instead of being replaced by the searching notice.
    dimmed_ = view_.searching() && count > 0;
    // The order of these tests sets the priority. A blank query in the message scope shows tips
    // even after a failure; in the file scope it goes on, since files can be listed without a
    // query. A failure then hides any rows still held.
    if (!files_scope && blank(query)) {
        shows_ = Shows::Tips;
        build_tips();
    } else if (view_.failed()) {
        shows_ = Shows::Failed;
        Line line = make_line(LineKind::Failed, 0, QStringLiteral("Couldn't search"));
        line.detail = QStringLiteral("Check your connection and try again.");
        line.icon = "icons/circle-alert.svg";
        lines_.push_back(std::move(line));
    } else if (count == 0) {
        // No rows counts as no match only once there is a last result and neither a search nor the
        // debounce is pending. Otherwise the empty state would flash up between typing and the
        // answer.
        if (!view_.last() || view_.searching() || view_.debouncing()) {
            shows_ = Shows::Searching;
            lines_.push_back(make_line(LineKind::Searching, 0, QStringLiteral("Searching…")));
        } else {
            shows_ = Shows::Empty;
            Line line = make_line(LineKind::Empty);
            line.icon = "icons/search.svg";
            if (!files_scope) {
                line.text = QStringLiteral("No messages match");
                line.detail = QStringLiteral("Check the spelling, or take a filter off.");
            } else if (empty(query)) {
                line.text = QStringLiteral("No files yet");
                line.detail = QStringLiteral("Files shared in your conversations show up here.");
            } else {
                line.text = QStringLiteral("No files match");
                line.detail = QStringLiteral("Check the spelling, or take a filter off.");
            }
            // The count comes from the scope not on show, so a search with no result here can
            // still lead to hits there. At 0, other stays empty and neither link nor click area is
            // made.
            const std::uint32_t other = files_scope ? results.message_count : results.file_count;
            if (other > 0) {
                const char* noun = files_scope ? (other == 1 ? "message" : "messages")
                                               : (other == 1 ? "file" : "files");
                line.other = qt(count_text(other) + " " + noun + " match");
            }
            lines_.push_back(std::move(line));
        }
    } else {
        shows_ = Shows::Rows;
        build_rows();
    }
    lines_.push_back(make_line(LineKind::Pad));
    // Gives a key to each line that does not have one, after all its strings are set. This has to
    // happen before the comparison below, where lines still at 0 would look equal to each other.
    for (auto& line : lines_)
        if (line.key == 0)
            line.key =
                key_of(line.kind, line.index, (line.text + line.detail + line.other).toStdString());
    if (to_top) {
        // The list may call back for rows as soon as it is told of a change, so lines_, messages_
        // and files_ are complete before either reset or splice.
        list_->reset(rows::ToRow{0, 0});
    } else {
        // Only the rows that changed are taken afresh, so the list keeps its place.
        std::size_t prefix = 0;
        // Counts the equal keys at the front. When a second page adds 20 messages to 20, with the
        // loading and pad rows last in both, this stops at 20.
        while (prefix < before.size() && prefix < lines_.size() &&
               before[prefix].key == lines_[prefix].key)
            ++prefix;
        std::size_t suffix = 0;
        // Counts equal keys from the back, but not past the prefix, so no row is counted twice and
        // neither subtraction can wrap. In the same example it finds the 2 closing rows, giving
        // removed 0 and inserted 20, a splice at row 20.
        while (suffix < before.size() - prefix && suffix < lines_.size() - prefix &&
               before[before.size() - 1 - suffix].key == lines_[lines_.size() - 1 - suffix].key)
            ++suffix;
        const int removed = static_cast<int>(before.size() - prefix - suffix);
        const int inserted = static_cast<int>(lines_.size() - prefix - suffix);
        if (removed != 0 || inserted != 0)
            list_->splice(static_cast<int>(prefix), removed, inserted);
    }
    place_targets();
    // Needed even if nothing was spliced: dimmed_ is not part of any key, so fading or unfading
    // rows that stayed the same takes an explicit repaint.
    list_->viewport()->update();
}

// Reached after a scroll and after each placing of targets, so it can run often; the has_more and
// paging tests keep it from asking again while a page is on its way. With a maximum of 1000, a
// value of 700 leaves 300 and loads, while 680 leaves exactly 320 and does not.
void Body::page_if_near_end() {
    if (!view_.results().has_more || view_.paging()) return;
    const auto* bar = list_->verticalScrollBar();
    if (bar->maximum() > 0 && bar->maximum() - bar->value() < kPageAhead) view_.load_more();
}

int Body::row_count() const {
    return static_cast<int>(lines_.size());
}

// The index is not checked here or in measure and paint; it has to lie between 0 and row_count() -
// 1.
rows::RowKey Body::row_key(int index) const {
    return lines_[static_cast<std::size_t>(index)].key;
}

// Lays the text out without drawing it, with the font size, width and line cap that paint_message
// uses. An empty excerpt gives 0, which measure takes as a sign to drop the 2 px gap as well.
int Body::excerpt_height(const MessageRow& row, int width) const {
    if (row.excerpt.text.empty()) return 0;
    const QFont font = px_font(13);
    QTextLayout layout(qt(row.excerpt.text), font);
    layout.beginLayout();
    int lines = 0;
    double height = 0;
    while (lines < kExcerptLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // Qt needs a width before it can break the line; the floor of 1 covers a list narrower
        // than the row's margins.
        line.setLineWidth(std::max(1, width));
        height += line.height();
        ++lines;
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

int Body::measure(int index, int width) const {
    const Line& line = lines_[static_cast<std::size_t>(index)];
    switch (line.kind) {
        case LineKind::Heading:
            return static_cast<int>(12 + line_height(px_font(11, 600)) + 4);
        case LineKind::Recent:
            return kRecentHeight;
        case LineKind::Tip:
            return kTipHeight;
        case LineKind::Failed:
        case LineKind::Empty:
            // Placed at the origin, as the height does not depend on where the block sits.
            return static_cast<int>(std::ceil(empty_layout(line, 0, 0, width).height));
        case LineKind::Searching:
            return static_cast<int>(16 + line_height(px_font(13)) + 16);
        case LineKind::LoadingMore:
            return static_cast<int>(12 + line_height(px_font(12)) + 12);
        case LineKind::Pad:
            return kPadHeight;
        case LineKind::Message: {
            const MessageRow& row = messages_[line.index];
            // Margin, avatar, gap and margin, 68 px in all, which leaves the same text width that
            // paint_message gets from right - left.
            const int column = width - 12 - 32 - 12 - 12;
            int right = 18;
            if (const int h = excerpt_height(row, column)) right += 2 + h;
            if (!row.files.empty())
                right +=
                    2 + static_cast<int>(std::ceil(chip_boxes(row.files, column).back().bottom()));
            // The taller of the avatar, set 2 px down, and the text column, plus 8 px above and
            // below. An excerpt 34 px high without files gives 18 + 2 + 34 = 54 and a row of 70;
            // with neither excerpt nor files the avatar decides, at 34 and a row of 50.
            return 8 + std::max(2 + 32, right) + 8;
        }
        case LineKind::File:
            return static_cast<int>(8 + std::max(40.0, 18 + 2 + line_height(px_font(12))) + 8);
    }
    return 0;
}

void Body::paint(int index, QPainter& p, const QRect& rect) const {
    const Line& line = lines_[static_cast<std::size_t>(index)];
    const auto& palette = theme::tokens().palette();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (dimmed_) p.setOpacity(0.55);
    const QRectF box(rect);
    // Cuts the text to the rectangle's width with an ellipsis, so a long string cannot run over
    // its neighbour. A negative width from a very narrow row is taken as 0.
    auto text_at = [&](const QRectF& r, const QFont& font, const QColor& colour,
                       const QString& text, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(r, flags,
                   QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, r.width())));
    };
    switch (line.kind) {
        case LineKind::Heading:
            text_at(box.adjusted(12, 12, -12, -4), px_font(11, 600), palette.text_muted.color(),
                    line.text);
            break;
        case LineKind::Recent: {
            // The id has to be spelled exactly as in place_targets, because hovered_ holds the id
            // of the target under the pointer. The same goes for the tip, message and file ids
            // below.
            if (hovered_ == QStringLiteral("recent-search%1").arg(line.index))
                fill_round(p, box, 6, palette.hover.color());
            paint_icon(p, QRectF(box.left() + 12, box.center().y() - 8, 16, 16),
                       "icons/rotate-ccw-clock.svg", palette.text_muted.color());
            text_at(QRectF(box.left() + 36, box.top(), box.width() - 48, box.height()), px_font(13),
                    palette.text.color(), line.text);
            break;
        }
        case LineKind::Tip: {
            const Tip& tip = kTips[line.index];
            if (hovered_ == QStringLiteral("search-tip%1").arg(line.index))
                fill_round(p, box, 6, palette.hover.color());
            text_at(QRectF(box.left() + 12, box.top(), 118, box.height()),
                    theme::pixel_font(markup::mono_family(), 12), palette.link.color(),
                    QString::fromUtf8(tip.shown));
            // The second column starts at 142, after the margin, the 118 px sample and a gap;
            // taking 154 off the width leaves 12 px free on the right.
            text_at(QRectF(box.left() + 12 + 118 + 12, box.top(), box.width() - 154, box.height()),
                    px_font(12), palette.text_secondary.color(), QString::fromUtf8(tip.explains));
            break;
        }
        case LineKind::Failed:
        case LineKind::Empty:
            paint_empty(line, p, box);
            break;
        case LineKind::Searching:
            text_at(box.adjusted(12, 16, -12, -16), px_font(13), palette.text_muted.color(),
                    line.text);
            break;
        case LineKind::LoadingMore:
            text_at(box.adjusted(12, 12, -12, -12), px_font(12), palette.text_muted.color(),
                    QStringLiteral("Loading more…"));
            break;
        case LineKind::Pad:
            break;
        case LineKind::Message:
        case LineKind::File: {
            const bool message = line.kind == LineKind::Message;
            const QString id =
                QString::fromLatin1(message ? "search-msg%1" : "search-file%1").arg(line.index);
            // Selection wins over hover. The thumbnail has a target of its own, so its id is
            // tested too; otherwise the file row would lose its highlight while the pointer is
            // over the picture.
            if (view_.selected() == line.index)
                fill_round(p, box, 6, palette.selection.color());
            else if (hovered_ == id || hovered_ == QStringLiteral("file-thumb%1").arg(line.index))
                fill_round(p, box, 6, palette.hover.color());
            if (message)
                paint_message(messages_[line.index], p, box);
            else
                paint_file(line.index, p, box);
            break;
        }
    }
    p.restore();
}

void Body::paint_message(const MessageRow& row, QPainter& p, const QRectF& box) const {
    const auto& palette = theme::tokens().palette();
    const double x = box.left() + 12;
    avatar::paint(p, QPointF(x, box.top() + 8 + 2), row.face);
    const double left = x + 32 + 12;
    const double right = box.right() - 12;
    const double top = box.top() + 8;
    // The header's three texts share a baseline on the 18 px line of the name.
    const QFont name_font = px_font(13, 600);
    const QFont place_font = px_font(12);
    const QFont time_font = px_font(11);
    const QFontMetricsF name_m(name_font);
    const double baseline = top + (18 - name_m.height()) / 2 + name_m.ascent();
    const double time_w = advance(row.time, time_font);
    // The name takes its own width up to the cap, the time sits at the right edge and the place
    // gets what is left between them. In a 400 px row with a 100 px name and a 40 px time, the
    // place starts at 162 and has 388 - 40 - 6 - 162 = 180 px.
    const double name_w = std::min(kAuthorWidth, advance(row.author, name_font));
    p.setFont(name_font);
    p.setPen(palette.text.color());
    p.drawText(QPointF(left, baseline), markup::elided_line(name_font, row.author, name_w));
    const double place_x = left + name_w + 6;
    const double place_w = std::max(0.0, right - time_w - 6 - place_x);
    p.setFont(place_font);
    p.setPen(palette.text_muted.color());
    p.drawText(QPointF(place_x, baseline), markup::elided_line(place_font, row.place, place_w));
    p.setFont(time_font);
    p.drawText(QPointF(right - time_w, baseline), row.time);
    double y = top + 18;
    if (!row.excerpt.text.empty()) {
        y += 2;
        const auto styled =
            fuzzy::highlighted(row.excerpt.text, row.excerpt.ranges, match_format(palette));
        QTextLayout layout(styled.text, px_font(13));
        layout.setFormats(styled.formats);
        layout.beginLayout();
        double h = 0;
        for (int n = 0; n < kExcerptLines; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1.0, right - left));
            // Lines start at the layout's origin, so each is moved down by the height of those
            // before it; without this they would be drawn on top of each other.
            line.setPosition(QPointF(0, h));
            h += line.height();
        }
        layout.endLayout();
        p.setPen(palette.text_secondary.color());
        // The inner save and restore limit the clip to the excerpt, so the chips below it are
        // drawn in full.
        p.save();
        p.setClipRect(QRectF(left, y, right - left, h), Qt::IntersectClip);
        layout.draw(&p, QPointF(left, y));
        p.restore();
        y += h;
    }
    if (!row.files.empty()) {
        y += 2;
        const QFont chip_font = px_font(11);
        const auto boxes = chip_boxes(row.files, right - left);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const QRectF chip = boxes[i].translated(left, y);
            fill_round(p, chip, 3, palette.surface_muted.color());
            paint_icon(p, QRectF(chip.left() + 6, chip.center().y() - 5, 10, 10),
                       "icons/paperclip.svg", palette.text_muted.color());
            // Takes off the 26 px that chip_boxes added, giving back the width it allowed for the
            // name. The extra pixel in the rectangle below leaves room for rounding.
            const double text_w = chip.width() - 26;
            p.setFont(chip_font);
            p.setPen(palette.text_secondary.color());
            p.drawText(QRectF(chip.left() + 20, chip.top(), text_w + 1, 20), Qt::AlignVCenter,
                       markup::elided_line(chip_font, row.files[i], text_w));
        }
    }
}

void Body::paint_file(std::size_t index, QPainter& p, const QRectF& box) const {
    const auto& palette = theme::tokens().palette();
    const FileRow& row = files_[index];
    // The same square as the thumbnail target in place_targets; moving one without the other would
    // put the click area beside the picture.
    const QRectF thumb(box.left() + 12, box.center().y() - 20, 40, 40);
    if (row.thumbnail) {
        attachments::PictureArgs args;
        args.palette = &palette;
        args.media = view_.media().cache();
        args.now = std::chrono::steady_clock::now();
        attachments::picture(p, args, row.file, true, thumb);
    } else {
        fill_round(p, thumb, 6, palette.accent_soft.color());
        paint_icon(p, QRectF(thumb.center().x() - 9, thumb.center().y() - 9, 18, 18), row.icon,
                   palette.link.color());
    }
    const double left = thumb.right() + 12;
    const double right = box.right() - 12;
    const double top = box.top() + 8;
    const QFont name_font = px_font(13, 500);
    const QFont time_font = px_font(11);
    const double time_w = advance(row.time, time_font);
    const double name_w = std::max(0.0, right - time_w - 8 - left);
    const QFontMetricsF name_m(name_font);
    const double baseline = top + (18 - name_m.height()) / 2 + name_m.ascent();
    // Cut with an ellipsis; the marks that still fit keep their place.
    const auto styled = fuzzy::highlighted(row.name.text, row.name.ranges, match_format(palette));
    const QString shown = name_m.elidedText(styled.text, Qt::ElideRight, name_w);
    QList<QTextLayout::FormatRange> formats;
    // The ellipsis takes the last position of a shortened name, so it does not count as kept text.
    // If 20 characters remain plus the ellipsis, kept is 20: a match at 16 of length 4 stays,
    // while one at 18 of length 4 ends at 22 and is dropped whole.
    const int kept =
        shown == styled.text ? static_cast<int>(shown.size()) : static_cast<int>(shown.size()) - 1;
    for (const auto& f : styled.formats)
        if (f.start + f.length <= kept) formats.push_back(f);
    QTextLayout layout(shown, name_font);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // One pixel more than the name was cut to, so that rounding does not push its last word onto a
    // second line, which is never created.
    if (line.isValid()) line.setLineWidth(name_w + 1);
    layout.endLayout();
    p.setPen(palette.text.color());
    // A layout is drawn from its top but the time from its baseline, so the ascent is taken off to
    // put both on one line.
    if (line.isValid()) layout.draw(&p, QPointF(left, baseline - line.ascent()));
    p.setFont(time_font);
    p.setPen(palette.text_muted.color());
    p.drawText(QPointF(right - time_w, baseline), row.time);
    const QFont small = px_font(12);
    p.setFont(small);
    p.drawText(QRectF(left, top + 18 + 2, right - left, line_height(small)), Qt::AlignVCenter,
               markup::elided_line(small, row.line, right - left));
}

void Body::paint_empty(const Line& line, QPainter& p, const QRectF& box) const {
    const auto& palette = theme::tokens().palette();
    // Computed afresh from the row's box, with the same width measure was given, so the parts fit
    // the height reserved for them.
    const EmptyLayout l = empty_layout(line, box.left(), box.top(), box.width());
    fill_round(p, l.tile, 10, palette.accent_soft.color());
    paint_icon(p, QRectF(l.tile.center().x() - 11, l.tile.center().y() - 11, 22, 22), line.icon,
               palette.link.color());
    p.setFont(px_font(15, 600));
    p.setPen(palette.text.color());
    p.drawText(l.title, Qt::AlignHCenter | Qt::AlignVCenter, line.text);
    p.setFont(px_font(13));
    p.setPen(palette.text_muted.color());
    p.drawText(l.text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, line.detail);
    if (!line.other.isEmpty()) {
        fill_round(p, l.link, 3, palette.accent_soft.color());
        const QFont label = px_font(12, 500);
        p.setFont(label);
        p.setPen(palette.link.color());
        const double w = advance(line.other, label);
        p.drawText(QRectF(l.link.left() + 12, l.link.top(), w + 1, 28), Qt::AlignVCenter,
                   line.other);
        paint_icon(p, QRectF(l.link.left() + 12 + w + 4, l.link.center().y() - 6, 12, 12),
                   "icons/chevron-right.svg", palette.link.color());
    }
}

void Body::place_targets() {
    // Asking for the placed rows may lay out, which signals this again.
    if (placing_) return;
    placing_ = true;
    targets_.clear();
    for (const auto& placed : list_->placed()) {
        const auto i = static_cast<std::size_t>(placed.index);
        // A placed row beyond the current lines is passed over and not used as an index.
        if (i >= lines_.size()) continue;
        const Line& line = lines_[i];
        const QRectF r(placed.rect);
        const std::size_t n = line.index;
        // The handlers below capture the view itself plus copies of the text or number they need,
        // so they stay valid when rebuild replaces lines_ and recent_.
        SearchView& view = view_;
        switch (line.kind) {
            case LineKind::Recent: {
                // The trailing space ends the last word, so further typing starts a new one.
                const std::string text = recent_[n] + " ";
                targets_.add({QStringLiteral("recent-search%1").arg(n), 0, r,
                              Qt::PointingHandCursor, QString(), [&view, text] {
                                  view.set_query(text, std::nullopt);
                                  view.focus(false);
                              }});
                break;
            }
            case LineKind::Tip: {
                const std::string adds = kTips[n].adds;
                targets_.add({QStringLiteral("search-tip%1").arg(n), 0, r, Qt::PointingHandCursor,
                              QString(), [&view, adds] { view.add_filter(adds); }});
                break;
            }
            case LineKind::Empty:
                if (!line.other.isEmpty()) {
                    const auto l = empty_layout(line, r.left(), r.top(), r.width());
                    targets_.add({QStringLiteral("other-scope"), 0, l.link, Qt::PointingHandCursor,
                                  line.other, [&view] {
                                      view.set_scope(view.scope() == Scope::Messages
                                                         ? Scope::Files
                                                         : Scope::Messages);
                                  }});
                }
                break;
            case LineKind::Message:
                targets_.add({QStringLiteral("search-msg%1").arg(n), 0, r, Qt::PointingHandCursor,
                              QString(), [&view, n] { view.open(n); }});
                break;
            case LineKind::File:
                targets_.add({QStringLiteral("search-file%1").arg(n), 0, r, Qt::PointingHandCursor,
                              QString(), [&view, n] { view.open(n); }});
                // Lies over part of the row's own target and calls view.thumb where the rest of
                // the row calls view.open.
                targets_.add({QStringLiteral("file-thumb%1").arg(n), 0,
                              QRectF(r.left() + 12, r.center().y() - 20, 40, 40),
                              Qt::PointingHandCursor, QString(), [&view, n] { view.thumb(n); }});
                break;
            default:
                break;
        }
    }
    // Lowered before the check is queued. That check matters because new or resized rows can leave
    // the end within reach without any scroll. Qt drops the queued call if this object is
    // destroyed first.
    placing_ = false;
    // After the layout that placed the rows, not inside it.
    QMetaObject::invokeMethod(
        this, [this] { page_if_near_end(); }, Qt::QueuedConnection);
}

// Watches the viewport without taking its events: returning false lets the list handle them as
// well, so scrolling goes on working. The exception is a left release, where the result of
// clicks_.release decides.
bool Body::eventFilter(QObject* watched, QEvent* event) {
    if (!list_ || watched != list_->viewport()) return QObject::eventFilter(watched, event);
    auto* viewport = list_->viewport();
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* target = targets_.at(static_cast<QMouseEvent*>(event)->position(), true);
            viewport->setCursor(target ? target->cursor : Qt::ArrowCursor);
            const QString hovered = target ? target->id : QString();
            // Repaints only when the pointer crosses into another target, not on every move within
            // one.
            if (hovered != hovered_) {
                hovered_ = hovered;
                viewport->update();
            }
            return false;
        }
        case QEvent::Leave:
            // No move event arrives once the pointer is outside, so without this the last row
            // would stay highlighted.
            hovered_.clear();
            viewport->update();
            return false;
        case QEvent::MouseButtonPress:
            // A press is only recorded; the release is what can complete a click. Other buttons
            // are ignored in both cases.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                clicks_.press(targets_, static_cast<QMouseEvent*>(event)->position());
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                return clicks_.release(targets_, static_cast<QMouseEvent*>(event)->position());
            return false;
        default:
            return false;
    }
}

}  // namespace tamsel::ui::search

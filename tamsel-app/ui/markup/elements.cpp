/*
 * Lays out and paints the elements of a message and reports where the pointer can act on them.
 * Layout comes first: it sets the sizes and offsets that painting and hit areas then read. Long
 * text is cut into pieces with a QTextLayout each; layout shapes as many as the current Keeper
 * allows and estimates the height of the others, and painting shapes the ones that come into view.
 * The Keeper also limits how much shaped text stays in memory and adds up the height changes above
 * the view, which its owner can collect.
 */
#include "ui/markup/elements.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/markup/fonts.hpp"

namespace tamsel::ui::markup {
namespace {

// Wide enough for any line a message shows; used to measure text without wrapping.
constexpr double kUnbounded = 1e7;

QColor qcolor(const theme::Rgba& c) {
    return c.color();
}

// What the painter can show, in its coordinates; everything without a device.
QRectF painted_area(const QPainter& painter) {
    // Maps the device's rectangle back through the painter's transform. With the painter moved up
    // by 1000 px on a device 600 px high, the area runs from 1000 to 1600.
    const QPaintDevice* device = painter.device();
    if (!device) return QRectF(-kUnbounded, -kUnbounded, 2 * kUnbounded, 2 * kUnbounded);
    // The device's own rectangle, narrowed by any clip.
    QRectF visible = painter.worldTransform().inverted().mapRect(
        QRectF(0, 0, device->width(), device->height()));
    // The clip's bounds are already in the painter's coordinates, so they are applied after the
    // mapping.
    if (painter.hasClipping()) visible = visible.intersected(painter.clipBoundingRect());
    return visible;
}

// Covers the embeddings and overrides with their closer (202A to 202E) and the isolates with
// theirs (2066 to 2069).
bool is_explicit_bidi(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString isolate_run(const QString& text) {
    // Such text comes back unchanged; otherwise the result is at least two units longer. Callers
    // must therefore measure the result, not their input.
    if (std::none_of(text.begin(), text.end(),
                     [](QChar c) { return is_explicit_bidi(c.unicode()); }))
        return text;
    // First-strong isolate around the run; a closing isolate of the run's own that would end
    // ours early becomes a word joiner, and enough closers at the end end every embedding,
    // override and isolate the run opened.
    constexpr char16_t kFsi = 0x2068, kPdi = 0x2069, kWordJoiner = 0x2060;
    QString out;
    out.reserve(text.size() + 2);
    out.append(QChar(kFsi));
    int depth = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x2066 && u <= 0x2068) {
            ++depth;
        } else if (u == kPdi) {
            // At depth 0 this closer has no opener in the run and would end the isolate added
            // around it.
            if (depth == 0) {
                out.append(QChar(kWordJoiner));
                continue;
            }
            --depth;
        }
        out.append(c);
    }
    // One closer for the added isolate and one for each isolate still open: a run with a single
    // unclosed U+2067 ends at depth 1 and gets two.
    for (int i = 0; i <= depth; ++i) out.append(QChar(kPdi));
    return out;
}

QFont qt_font(const Font& font, double px) {
    QFont f = theme::pixel_font(font.family, px, font.weight);
    // The main family must stay first in the list, since setFamilies replaces the one already set.
    if (!font.fallbacks.isEmpty()) f.setFamilies(QStringList{font.family} + font.fallbacks);
    f.setItalic(font.italic);
    return f;
}

void Element::paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const {
    // Children above or below what shows are left out: a message may hold thousands of them.
    const QRectF area = painted_area(painter);
    for (const auto& child : children_) {
        const QPointF at = origin + child->offset();
        // Uses the size from the last layout. A child that merely touches the edge of the area is
        // left out.
        if (at.y() >= area.bottom() || at.y() + child->size().height() <= area.top()) continue;
        child->paint(painter, at, hover);
    }
}

void Element::targets(QPointF origin, hit::Registry& out) const {
    // Adds up the same offsets as paint, so the areas lie where the children are drawn. There is
    // no painter to ask here, so children outside the view are visited too.
    for (const auto& child : children_) child->targets(origin + child->offset(), out);
}

// Places the children inside the padding and returns the full width it was given, however narrow
// they are. Laying out a child comes before placing it, as the position depends on sizes.
QSizeF Box::layout(double width) {
    const double inner = std::max(0.0, width - padding.left - padding.right);
    const QPointF start(padding.left, padding.top);
    double height = 0;
    if (direction_ == Direction::Column) {
        double y = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (i > 0) y += gap_;
            const QSizeF s = children_[i]->layout(inner);
            place(*children_[i], start + QPointF(0, y));
            y += s.height();
        }
        height = y;
    } else if (direction_ == Direction::Row) {
        std::vector<double> widths(children_.size(), 0);
        // The test for no children keeps the unsigned count from wrapping around at 0 - 1.
        double fixed = gap_ * static_cast<double>(children_.empty() ? 0 : children_.size() - 1);
        std::size_t growing = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            // `grows` may be shorter than the list of children; those beyond its end keep their
            // own width.
            if (i < grows.size() && grows[i]) {
                ++growing;
                continue;
            }
            // A fixed child is offered the whole inner width and then takes what it reports.
            widths[i] = std::max(min_child_width, children_[i]->layout(inner).width());
            fixed += widths[i];
        }
        // What the fixed children and the gaps leave is shared equally. In a list row 300 px wide,
        // a marker of 8 px counts as 16, the gap is 6, and the text gets 278.
        const double rest =
            growing ? std::max(0.0, inner - fixed) / static_cast<double>(growing) : 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (i < grows.size() && grows[i]) {
                children_[i]->layout(rest);
                widths[i] = rest;
            }
            // Read after the growing children are laid out, because the height of wrapped text
            // follows from its final width.
            height = std::max(height, children_[i]->size().height());
        }
        double x = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const double dy = centre ? (height - children_[i]->size().height()) / 2 : 0;
            place(*children_[i], start + QPointF(x, dy));
            // Moves on by the column's width, not the child's, so that the minimum width shows as
            // space.
            x += widths[i] + gap_;
        }
    } else {
        // Lines of children in order; a child that does not fit on a started line opens the
        // next one, and each line centres its children.
        std::size_t first = 0;
        double x = 0, line = 0, y = 0;
        auto close_line = [&](std::size_t end) {
            double cx = 0;
            for (std::size_t k = first; k < end; ++k) {
                const QSizeF s = children_[k]->size();
                // Children are placed once the line is complete, since centring needs its greatest
                // height: a word 21 px high next to a picture of 25 goes 2 px down.
                place(*children_[k], start + QPointF(cx, y + (line - s.height()) / 2));
                cx += s.width() + gap_;
            }
            y += line;
            first = end;
            x = 0;
            line = 0;
        };
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const QSizeF s = children_[i]->layout(inner);
            // The first child of a line stays on it even when it is wider than the box; without i
            // > first it would close an empty line.
            if (i > first && x + s.width() > inner) {
                close_line(i);
                // Added between lines only, so there is no gap below the last one.
                y += gap_;
            }
            x += s.width() + gap_;
            line = std::max(line, s.height());
        }
        // The last line has no following child to close it. Without children this places nothing
        // and leaves the height at 0.
        close_line(children_.size());
        height = y;
    }
    if (left_bar) height = std::max(height, 0.0);
    return size_ = QSizeF(width, padding.top + height + padding.bottom);
}

void Box::paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const {
    // Drawn at the box's left edge over its whole height. The left padding must leave room for it,
    // as children are placed by the padding alone.
    if (left_bar)
        painter.fillRect(QRectF(origin, QSizeF(left_bar_width, size_.height())), qcolor(*left_bar));
    Element::paint(painter, origin, hover);
}

namespace {

bool breaks_here(QChar c) {
    return c.isSpace() || c == QChar(0x200B) || c == QChar(QChar::LineSeparator) || c == '\n';
}

// Whether a zero-width break may go before `i` without splitting what shows as one character.
bool may_break_before(const QString& text, qsizetype i) {
    // Needs i > 0, since it looks at the character before. The constructor asks only inside a run
    // that has already grown long.
    const QChar c = text[i];
    // The second half of a surrogate pair, a combining mark and a zero-width joiner all belong to
    // what stands before them.
    if (c.isLowSurrogate() || c.isMark() || c == QChar(0x200D)) return false;
    if (text[i - 1] == QChar(0x200D)) return false;
    // Variation selectors and emoji modifiers (in their surrogate form) belong to what precedes.
    const char16_t u = c.unicode();
    if (u >= 0xFE00 && u <= 0xFE0F) return false;
    // A pair is read as one code point to find skin tones, tag characters and the supplementary
    // variation selectors, which change the character before them.
    if (c.isHighSurrogate() && i + 1 < text.size()) {
        const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
        if ((code >= 0x1F3FB && code <= 0x1F3FF) || (code >= 0xE0020 && code <= 0xE007F) ||
            (code >= 0xE0100 && code <= 0xE01EF))
            return false;
    }
    return true;
}

}  // namespace

Text::Text(QString id, QString text, std::vector<Format> formats, double px, double line_height,
           bool wrap)
    : Element(Kind::Text, std::move(id)),
      text_(std::move(text)),
      formats_(std::move(formats)),
      px_(px),
      line_height_(line_height),
      wrap_(wrap) {
    // A long run without a place to break makes the line breaker look far ahead for every
    // line; breaks of zero width give it one every few characters.
    shown_.reserve(text_.size());
    // `run` counts units since the last place where a line can break, `since` those since the last
    // break added here. Both must reach their limits, so ordinary words are left alone.
    qsizetype run = 0, since = 0;
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const QChar c = text_[i];
        if (breaks_here(c)) {
            run = 0;
            since = 0;
        } else if (wrap_ && run >= kLongRun && since >= kBreakEvery && may_break_before(text_, i)) {
            shown_.append(QChar(0x200B));
            // Holds positions in text_, in ascending order, which the binary search in shown_at()
            // needs.
            breaks_.push_back(static_cast<int>(i));
            since = 0;
        }
        if (!breaks_here(c)) {
            ++run;
            ++since;
        }
        // A line feed ends a line; QTextLayout breaks at the line separator.
        shown_.append(c == '\n' ? QChar(QChar::LineSeparator) : c);
    }
    // From here on the formats are in laid-out positions.
    for (auto& f : formats_) {
        // The end is worked out before f.start is overwritten, because it needs the old start.
        const int end = shown_at(f.start + f.length, true);
        f.start = shown_at(f.start, false);
        f.length = end - f.start;
    }
    // Must follow the loop above: pieces are cut by format starts, which have to be positions in
    // shown_.
    cut_pieces();
}

// Cuts the shown text into pieces that are shaped on their own. A new piece starts a new line, so
// a cut goes by preference to a line's end, then behind a space, and only failing both between two
// characters.
void Text::cut_pieces() {
    const int size = static_cast<int>(shown_.size());
    std::size_t format = 0;
    int start = 0;
    // Runs at least once, so an empty text still has a piece.
    do {
        int end = std::min(size, start + kPieceUnits);
        // No more than kPieceFormats runs begin inside one piece.
        while (format < formats_.size() && formats_[format].start < start) ++format;
        if (format + kPieceFormats < formats_.size())
            end = std::min(end, std::max(start + 1, formats_[format + kPieceFormats].start));
        // Where the next piece starts; it differs from `end` only when the cut falls on a line
        // separator.
        int next = end;
        if (end < size) {
            int cut = -1;
            // Searches the later half only, so that a cut does not leave a tiny piece: from 0 to
            // 10 it looks at 9 down to 6.
            for (int i = end - 1; i > start + (end - start) / 2 && cut < 0; --i)
                if (shown_[i] == QChar(QChar::LineSeparator)) cut = i;
            if (cut >= 0) {
                // The separator goes into neither piece, since the next piece begins on a new line
                // anyway.
                end = cut;
                next = cut + 1;
            } else {
                for (int i = end - 1; i > start + (end - start) / 2 && cut < 0; --i)
                    if (shown_[i].isSpace()) cut = i + 1;
                // Keeps a surrogate pair together by moving its first half to the next piece,
                // unless that would leave this one empty and the loop in place.
                if (cut < 0 && shown_[end].isLowSurrogate() && end - 1 > start) cut = end - 1;
                if (cut >= 0) end = next = cut;
            }
        }
        Piece piece;
        piece.start = start;
        piece.end = end;
        pieces_.push_back(std::move(piece));
        start = next;
    } while (start < size);
}

// Finds the last piece whose first line is not past `index`. The piece must have its layout, and
// place_lines() must have run since line counts last changed.
Text::Line Text::line_at(int index) const {
    const auto piece =
        std::prev(std::upper_bound(pieces_.begin(), pieces_.end(), index,
                                   [](int i, const Piece& p) { return i < p.first_line; }));
    return {piece->layout->lineAt(index - piece->first_line), piece->start,
            piece->first_line * line_height_};
}

// Turns a position in text_ into one in shown_ by adding the breaks before it. They differ at a
// break: with one at 40, a range ending there ends at 40, while a range starting there starts at
// 41, so the break belongs to neither.
int Text::shown_at(int position, bool end) const {
    const auto before = end ? std::lower_bound(breaks_.begin(), breaks_.end(), position)
                            : std::upper_bound(breaks_.begin(), breaks_.end(), position);
    return position + static_cast<int>(before - breaks_.begin());
}

// The targets stay in positions of text_, unlike the formats; range_rects() converts them when
// asked.
void Text::set_links(std::vector<Target> targets, std::vector<Link> links,
                     std::function<void(const std::string&)> open_link) {
    targets_ = std::move(targets);
    links_ = std::move(links);
    open_link_ = std::move(open_link);
}

// Makes the whole element one link; targets() then ignores the ranges given to set_links().
void Text::set_whole_link(std::string url, std::function<void(const std::string&)> open_link) {
    whole_url_ = std::move(url);
    open_link_ = std::move(open_link);
}

QSizeF Text::layout(double width) {
    const Font base =
        formats_.empty() ? Font{sans_family(), {}, 400, false} : formats_.front().run.font;
    font_ = qt_font(base, px_);
    average_ = std::max(1.0, QFontMetricsF(font_).averageCharWidth());
    // A new width makes the line counts stale but not the shaping, so the layouts are kept and
    // only the lines are broken again.
    if (width != width_) {
        width_ = width;
        for (auto& piece : pieces_) piece.exact = false;
    }
    Keeper* keeper = Keeper::current();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        Piece& piece = pieces_[i];
        // An exact piece has a true line count for this width, even if the Keeper has dropped its
        // layout since; painting it builds the layout again.
        if (piece.exact) continue;
        // A piece still laid out at another width is only broken into lines again.
        if (piece.layout || !keeper || keeper->take(piece.end - piece.start)) {
            lay_out(i);
        } else {
            estimate(piece);
        }
    }
    // Needs the line count of each piece, so it comes after the loop.
    place_lines(0);
    laid_out_ = true;
    double natural = 0;
    for (const auto& piece : pieces_) natural = std::max(natural, piece.natural);
    // A wrapping text reports no more than its widest line, so a short one is narrower than the
    // width offered.
    return size_ = QSizeF(wrap_ ? std::min(width, natural) : natural, line_count_ * line_height_);
}

// Shapes the piece if it has no layout, breaks it into lines at the current width, and returns by
// how many lines it grew or shrank. The caller must then move the pieces after it.
int Text::lay_out(std::size_t index) const {
    Piece& piece = pieces_[index];
    const int before = piece.lines;
    if (!piece.layout) {
        const QString text = shown_.mid(piece.start, piece.end - piece.start);
        piece.layout = std::make_unique<QTextLayout>(text, font_);
        piece.layout->setCacheEnabled(true);
        QTextOption option;
        option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        piece.layout->setTextOption(option);
        // Thousands of runs share a handful of styles.
        std::vector<std::pair<const TextRun*, QTextCharFormat>> styles;
        // The returned reference is good until the next new style makes the vector grow, so the
        // caller copies the format at once.
        auto style_of = [&](const TextRun& run) -> const QTextCharFormat& {
            for (const auto& [key, made] : styles)
                if (key->font == run.font && key->color == run.color) return made;
            QTextCharFormat made;
            made.setFont(qt_font(run.font, px_));
            made.setForeground(qcolor(run.color));
            styles.emplace_back(&run, std::move(made));
            return styles.back().second;
        };
        QList<QTextLayout::FormatRange> ranges;
        // Finds the first format that reaches past the piece's start, which requires format ends
        // in ascending order.
        const auto first =
            std::partition_point(formats_.begin(), formats_.end(),
                                 [&](const auto& f) { return f.start + f.length <= piece.start; });
        for (auto f = first; f != formats_.end() && f->start < piece.end; ++f) {
            QTextLayout::FormatRange range;
            // Ranges are clipped to the piece and counted from its start: a format from 90 to 120
            // in a piece from 100 to 200 becomes start 0, length 20.
            range.start = std::max(f->start, piece.start) - piece.start;
            range.length = std::min(f->start + f->length, piece.end) - piece.start - range.start;
            if (range.length <= 0) continue;
            range.format = style_of(f->run);
            ranges.push_back(range);
        }
        // Emoji take the colour family first; the later range overrides only the families.
        const QStringList emoji_first_families = emoji_first(font_).families();
        for (const auto& [start, length] : emoji_runs(text)) {
            QTextLayout::FormatRange range;
            range.start = start;
            range.length = length;
            range.format.setFontFamilies(emoji_first_families);
            ranges.push_back(range);
        }
        piece.layout->setFormats(ranges);
        if (Keeper* keeper = Keeper::current())
            keeper->laid_out(this, index, std::max(piece.end - piece.start, 1));
    }
    // Lines are placed inside their piece; the piece's first line places the piece.
    double y = 0, natural = 0;
    int lines = 0;
    piece.layout->beginLayout();
    for (QTextLine line = piece.layout->createLine(); line.isValid();
         line = piece.layout->createLine()) {
        // Text that does not wrap gets a width no line should reach. The lower limit of 1 keeps a
        // zero width from reaching the line breaker.
        line.setLineWidth(wrap_ ? std::max(1.0, width_) : kUnbounded);
        // Centres the line in its slot: one 17 px high in a slot of 21 starts 2 px down. Equal
        // slots are what let the other methods turn a line number into a height by multiplying.
        line.setPosition(QPointF(0, y + (line_height_ - line.height()) / 2));
        natural = std::max(natural, line.naturalTextWidth());
        y += line_height_;
        ++lines;
    }
    piece.layout->endLayout();
    piece.lines = lines;
    piece.natural = natural;
    piece.exact = true;
    return lines - before;
}

void Text::estimate(Piece& piece) const {
    // The advance of the piece's first characters stands for every one of them, and a line
    // that wraps leaves about half a word unused; only the sample is shaped.
    constexpr int kSample = 256;
    const int sample = std::min(piece.end - piece.start, kSample);
    double average = average_;
    // Below 64 characters the sample says too little, and the font's average width is used.
    if (sample >= kSample / 4) {
        const double advance =
            QFontMetricsF(font_).horizontalAdvance(shown_.mid(piece.start, sample));
        if (advance > 0) average = advance / sample;
    }
    // The room on a line is the width less three characters. With an average of 7 px and a width
    // of 300 that is 279, so 1000 characters take 7000 / 279, rounded up to 26 lines.
    const double room = std::max({1.0, average, width_ - 3 * average});
    int lines = 0, run = 0;
    double natural = 0;
    auto close = [&] {
        const double w = run * average;
        natural = std::max(natural, wrap_ ? std::min(w, width_) : w);
        // An empty line still takes up one line.
        lines += wrap_ ? std::max(1, static_cast<int>(std::ceil(w / room))) : 1;
        run = 0;
    };
    for (int i = piece.start; i < piece.end; ++i) {
        if (shown_[i] == QChar(QChar::LineSeparator)) {
            close();
        } else {
            ++run;
        }
    }
    // The last stretch has no separator behind it to close it.
    close();
    // `exact` stays false, so the next layout tries this piece again even at the same width.
    piece.lines = lines;
    piece.natural = natural;
}

// Numbers the lines from piece `from` on; the pieces before it must already be placed. Needed
// after a change in a line count, as line_at() searches by these numbers.
void Text::place_lines(std::size_t from) const {
    int line = from == 0 ? 0 : pieces_[from - 1].first_line + pieces_[from - 1].lines;
    for (std::size_t i = from; i < pieces_.size(); ++i) {
        pieces_[i].first_line = line;
        line += pieces_[i].lines;
    }
    line_count_ = line;
}

// Gives a layout to the pieces that reach into the span. The element's size stays as layout() set
// it; a change in height goes to the Keeper.
void Text::lay_out_span(double top, double bottom) const {
    Keeper* keeper = Keeper::current();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        // Asked again for each piece: a text that grows brings more lines into the span.
        const auto [first, last] = lines_in(top, bottom);
        Piece& piece = pieces_[i];
        // Pieces are in line order, so none after this one can reach the span.
        if (piece.first_line >= last) break;
        if (piece.first_line + piece.lines <= first) continue;
        // Marked before lay_out(), which may make the Keeper drop layouts: those marked with the
        // current pass are spared.
        if (keeper) piece.used = keeper->pass();
        if (piece.layout) continue;
        const double piece_top = piece.first_line * line_height_;
        const int change = lay_out(i);
        if (change == 0) continue;
        place_lines(i + 1);
        // Tells the Keeper whether the piece began above the span. An estimate of 40 lines that
        // turns out as 43 at 21 px a line moves what follows down by 63 px.
        if (keeper) keeper->resized(change * line_height_, piece_top < top);
    }
}

template <class F>
void Text::for_lines(int start, int end, int first_line, int last_line, F&& each) const {
    for (const auto& piece : pieces_) {
        if (piece.start >= end) break;
        // A piece without a layout has no positions to give, so its part of the range is passed
        // over.
        if (piece.end < start || !piece.layout) continue;
        const int to = std::min(last_line, piece.first_line + piece.lines);
        // Lines hold consecutive stretches of the text: find the first one that reaches `start`.
        int lo = std::max(first_line, piece.first_line), hi = to;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (line_at(mid).end() <= start) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        for (int i = lo; i < to; ++i) {
            const Line line = line_at(i);
            if (line.start() >= end) break;
            const int s = std::max(start, line.start());
            const int e = std::min(end, line.end());
            if (s >= e) continue;
            // A QTextLine counts from the start of its piece, so the piece's offset is taken off.
            double x1 = line.line.cursorToX(s - line.offset);
            double x2 = line.line.cursorToX(e - line.offset);
            // In right-to-left text the later position lies further left.
            if (x1 > x2) std::swap(x1, x2);
            each(i, line, x1, x2);
        }
    }
}

// Gives a rectangle per line for a range of text_, relative to the element. Parts in pieces
// without a layout give none. With full_line the rectangles fill the line height, so those of
// neighbouring lines meet without a gap.
std::vector<QRectF> Text::range_rects(int start, int end, bool full_line) const {
    std::vector<QRectF> out;
    if (!laid_out_) return out;
    const int s = shown_at(start, false), e = shown_at(end, true);
    for_lines(s, e, 0, line_count_, [&](int i, const Line& line, double x1, double x2) {
        if (full_line) {
            out.emplace_back(x1, line_height_ * i, x2 - x1, line_height_);
        } else {
            out.emplace_back(x1, line.y(), x2 - x1, line.line.height());
        }
    });
    return out;
}

std::pair<double, double> Text::visible_span(const QPainter& painter, QPointF origin) const {
    const QRectF visible = painted_area(painter);
    // An empty span, for which paint() stops.
    if (visible.isEmpty()) return {0, 0};
    return {visible.top() - origin.y(), visible.bottom() - origin.y()};
}

std::pair<int, int> Text::lines_in(double top, double bottom) const {
    const auto lines = static_cast<double>(line_count_);
    // Clamped before the conversion, because a painter without a device gives huge bounds. With
    // lines of 21 px, a span from 50 to 100 gives first 2 and last 6, one line more than strictly
    // needed.
    const int first = static_cast<int>(std::clamp(std::floor(top / line_height_), 0.0, lines));
    const int last = static_cast<int>(std::clamp(std::ceil(bottom / line_height_) + 1, 0.0, lines));
    return {first, std::max(first, last)};
}

void Text::paint(QPainter& painter, QPointF origin, std::optional<QPointF>) const {
    if (!laid_out_) return;
    // Only what the painter can show: a message may hold millions of characters.
    const auto [top, bottom] = visible_span(painter, origin);
    if (top >= bottom) return;
    // Has to come before the lines are read: line_at() needs the layouts, and the line count may
    // change, which is why lines_in() is asked after it.
    lay_out_span(top, bottom);
    const auto [first, last] = lines_in(top, bottom);
    if (first >= last) return;
    const int from = line_at(first).start();
    const int to = line_at(last - 1).end();
    // The formats that reach into [from, to), found by their ends, which grow with their starts.
    const auto begin =
        std::partition_point(formats_.begin(), formats_.end(),
                             [from](const Format& f) { return f.start + f.length <= from; });
    auto shown = [&](auto&& each) {
        for (auto f = begin; f != formats_.end() && f->start < to; ++f) each(*f);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Backgrounds are drawn first so that the text lies on top of them.
    shown([&](const Format& f) {
        if (!f.run.background) return;
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(*f.run.background));
        for_lines(f.start, f.start + f.length, first, last,
                  [&](int, const Line& line, double x1, double x2) {
                      const QRectF r =
                          QRectF(x1, line.y(), x2 - x1, line.line.height()).translated(origin);
                      if (f.run.chip) {
                          painter.drawRoundedRect(r.adjusted(-2, 0, 2, 0), 4, 4);
                      } else {
                          painter.drawRoundedRect(r.adjusted(-1, 1, 1, -1), 3, 3);
                      }
                  });
    });
    painter.restore();
    for (int i = first; i < last; ++i) {
        const Line line = line_at(i);
        // The line carries its place inside the piece from lay_out(), so only the piece's top is
        // added.
        line.line.draw(&painter, origin + QPointF(0, line.top));
    }
    // Keeps the metrics by font for this paint, since many runs share a font.
    std::vector<std::pair<Font, QFontMetricsF>> metrics;
    auto metrics_of = [&](const Font& font) -> const QFontMetricsF& {
        for (const auto& [key, made] : metrics)
            if (key == font) return made;
        metrics.emplace_back(font, QFontMetricsF(qt_font(font, px_)));
        return metrics.back().second;
    };
    shown([&](const Format& f) {
        if (!f.run.underline && !f.run.strike) return;
        const QFontMetricsF& m = metrics_of(f.run.font);
        for_lines(f.start, f.start + f.length, first, last,
                  [&](int, const Line& line, double x1, double x2) {
                      const double baseline = origin.y() + line.y() + line.line.ascent();
                      if (f.run.underline) {
                          // At least 1 px below the baseline, even for a font that reports less.
                          const double y = baseline + std::max(1.0, m.underlinePos());
                          painter.fillRect(
                              QRectF(origin.x() + x1, y, x2 - x1, f.run.underline->thickness),
                              qcolor(f.run.underline->color));
                      }
                      if (f.run.strike) {
                          const double y = baseline - m.strikeOutPos();
                          painter.fillRect(
                              QRectF(origin.x() + x1, y, x2 - x1, f.run.strike->thickness),
                              qcolor(f.run.strike->color));
                      }
                  });
    });
}

namespace {

Keeper* g_current = nullptr;

}  // namespace

// Makes the keeper current, sets its allowance and starts a new pass, so marks from earlier passes
// no longer protect a layout. The earlier keeper is remembered, so scopes may nest and must end in
// reverse order.
Keeper::Scope::Scope(Keeper& keeper, int eager) : previous_(g_current) {
    keeper.eager_ = eager;
    ++keeper.pass_;
    g_current = &keeper;
}

Keeper::Scope::~Scope() {
    g_current = previous_;
}

Keeper* Keeper::current() {
    return g_current;
}

// Decides whether a piece may be shaped now; a negative allowance admits all. With 1000 units and
// pieces of 600, 600 and 300, the first leaves 400, the second is refused and sets the allowance
// to 0, and the third is refused as well.
bool Keeper::take(int units) {
    if (eager_ < 0) return true;
    if (units > eager_) {
        // The pieces after one left out are left out too, so that the text is exact from its
        // start down to where the estimates begin.
        eager_ = 0;
        return false;
    }
    eager_ -= units;
    return true;
}

void Keeper::laid_out(const Text* text, std::size_t piece, int units) {
    // The list runs from oldest to newest. It holds plain pointers, so an entry must not outlive
    // its Text.
    kept_.push_back({text, piece, units});
    kept_units_ += units;
    change_.laid_out = true;
    // What this pass uses stays; the oldest of the rest go.
    for (std::size_t n = kept_.size(); kept_units_ > kKeptUnits && n > 0; --n) {
        const Kept old = kept_.front();
        kept_.pop_front();
        auto& dropped = old.text->pieces_[old.piece];
        if (dropped.used == pass_) {
            // Goes to the back and still counts. As `n` lets each entry come up once, the loop
            // ends even when this pass uses them all and the limit stays exceeded.
            kept_.push_back(old);
            continue;
        }
        kept_units_ -= old.units;
        // Frees the layout but leaves the line count, so nothing moves on the page; the piece is
        // shaped again when it is next painted.
        dropped.layout.reset();
    }
}

void Keeper::resized(double px, bool above) {
    // Growth inside or below the view does not shift what the reader sees at its top, so it is not
    // counted.
    if (above) change_.above += px;
}

Keeper::Change Keeper::take_change() {
    // Hands over the changes and starts again from none, so that one change is not applied twice.
    return std::exchange(change_, Change{});
}

void Text::targets(QPointF origin, hit::Registry& out) const {
    // The handler owns copies of the function and the address, so it does not depend on this
    // element staying alive.
    auto open = [open = open_link_](const std::string& url) {
        return [open, url] {
            if (open) open(url);
        };
    };
    if (whole_url_) {
        out.add({id(), 0, QRectF(origin, size_), Qt::PointingHandCursor,
                 QString::fromStdString(*whole_url_), open(*whole_url_)});
        return;
    }
    const QString links_id = id() + QStringLiteral("-links");
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        // A link that wraps gives an area per line, with the same id and index, so they can be
        // told to be one link.
        for (const QRectF& r : range_rects(targets_[i].start, targets_[i].end, true)) {
            out.add({links_id, static_cast<int>(i), r.translated(origin), Qt::PointingHandCursor,
                     QString::fromStdString(targets_[i].url), open(targets_[i].url)});
        }
    }
}

QSizeF Picture::layout(double) {
    // The margin is at the sides only: a picture of 20 with margin 1 takes 22 by 20.
    return size_ = QSizeF(side_ + 2 * margin_, side_);
}

void Picture::paint(QPainter& painter, QPointF origin, std::optional<QPointF>) const {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(origin + QPointF(margin_, 0), QSizeF(side_, side_)), image_);
    painter.restore();
}

namespace {

constexpr double kToolbarInset = 4;
constexpr double kButtonHeight = 22;
constexpr double kLabelPx = 11;

QFont toolbar_font(int weight) {
    return qt_font(Font{sans_family(), {}, weight, false}, kLabelPx);
}

}  // namespace

Code::Code(QString id, std::string code, std::optional<std::string> language,
           std::unique_ptr<Text> text, Look look)
    : Element(Kind::Code, std::move(id)), code_(std::move(code)), look_(look) {
    if (language) language_ = QString::fromStdString(*language);
    // The parameter has been moved from by now, so the id is read back from the element.
    copy_id_ = this->id() + QStringLiteral("-copy");
    // The text is the first child; layout() relies on that.
    add(std::move(text));
}

QSizeF Code::layout(double width) {
    // 1 px border and 8 px × 12 px padding around the code.
    const double inner = std::max(1.0, width - 2 * 13);
    // 13 is the border of 1 and the side padding of 12; the 9 used below is the border and the 8
    // above and under the code.
    const QSizeF text = children_.front()->layout(inner);
    place(*children_.front(), QPointF(13, 9));
    return size_ = QSizeF(width, 9 + text.height() + 9);
}

// Measured from the right edge, so it needs the size from layout(). A label 24 px wide makes a
// button of 42, with its left edge at 254 in a block of 300.
QRectF Code::copy_rect() const {
    const double label = QFontMetricsF(toolbar_font(500)).horizontalAdvance(QStringLiteral("Copy"));
    const double w = label + 2 * 8 + 2;
    return {size_.width() - kToolbarInset - w, kToolbarInset, w, kButtonHeight};
}

QRectF Code::language_rect() const {
    if (!language_) return {};
    const double w = QFontMetricsF(toolbar_font(400)).horizontalAdvance(*language_) + 2 * 4;
    const QRectF copy = copy_rect();
    // Sits 4 px left of the copy button; without a language the rectangle is empty.
    return {copy.left() - 4 - w, kToolbarInset, w, kButtonHeight};
}

void Code::paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const {
    const QRectF frame(origin, size_);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(look_.border), 1));
    painter.setBrush(qcolor(look_.field));
    // Moved in by half a pixel so that the 1 px outline falls on whole pixels.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.restore();
    Element::paint(painter, origin, hover);
    // The toolbar shows only while the pointer is over the block, and is drawn last because it
    // lies over the code.
    if (!hover || !frame.contains(*hover)) return;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (language_) {
        painter.setFont(toolbar_font(400));
        painter.setPen(qcolor(look_.text_muted));
        painter.drawText(language_rect().translated(origin), Qt::AlignCenter, *language_);
    }
    const QRectF copy = copy_rect().translated(origin);
    painter.setPen(QPen(qcolor(look_.border), 1));
    painter.setBrush(qcolor(copy.contains(*hover) ? look_.hover : look_.bg));
    painter.drawRoundedRect(copy.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(toolbar_font(500));
    painter.setPen(qcolor(look_.text_secondary));
    painter.drawText(copy, Qt::AlignCenter, QStringLiteral("Copy"));
    painter.restore();
}

void Code::targets(QPointF origin, hit::Registry& out) const {
    out.add({id() + QStringLiteral("-code"), 0, QRectF(origin, size_), Qt::IBeamCursor, {}, {}});
    Element::targets(origin, out);
    // Added after the areas of the code and its text, in the order in which paint() draws them. It
    // is registered whether or not the pointer is over the block, and its handler holds the code
    // itself.
    out.add(
        {copy_id_, 0, copy_rect().translated(origin), Qt::PointingHandCursor, {}, [code = text()] {
             copy_text(code);
         }});
}

}  // namespace tamsel::ui::markup

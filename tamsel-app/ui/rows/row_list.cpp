#include "ui/rows/row_list.hpp"

#include <algorithm>
#include <limits>

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

namespace tamsel::ui::rows {
namespace {

// Measuring can move the rows the viewport needs (estimates turn into real heights); a few
// passes settle it, since each pass measures only rows not measured before.
constexpr int kLayoutPasses = 8;
// Paints of one paint event at most, when the rows painted resize themselves.
constexpr int kPaintPasses = 3;
// Widths and densities remembered per key, so that resizing back measures nothing.
constexpr std::size_t kMeasuresPerKey = 4;
constexpr int kWheelStep = 40;

}  // namespace

RowList::RowList(RowModel& model, Alignment alignment, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), alignment_(alignment) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(kWheelStep);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &RowList::on_scroll_value);
    reset(alignment == Alignment::Bottom ? ScrollTarget(ToEnd{}) : ScrollTarget(ToRow{}));
}

void RowList::reset(ScrollTarget target) {
    const int n = std::max(model_.row_count(), 0);
    keys_.resize(static_cast<std::size_t>(n));
    measured_.assign(static_cast<std::size_t>(n), false);
    std::vector<int> heights(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        keys_[static_cast<std::size_t>(i)] = model_.row_key(i);
        heights[static_cast<std::size_t>(i)] = cached_or(i, estimate_);
    }
    heights_.assign(heights);
    prune_cache();
    scroll_to(target);
}

void RowList::refill() {
    const Anchor anchor = anchor_;
    const bool follow = follow_end_;
    const std::optional<RowKey> key =
        anchor.index < count() ? std::optional(keys_[static_cast<std::size_t>(anchor.index)])
                               : std::nullopt;
    reset(ToRow{anchor.index, 0});
    if (key) {
        const auto same = std::find(keys_.begin(), keys_.end(), *key);
        if (same != keys_.end()) anchor_.index = static_cast<int>(same - keys_.begin());
    }
    anchor_.px = anchor.px;
    follow_end_ = follow;
    changed();
}

void RowList::splice(int prefix, int removed, int inserted) {
    const int old_count = count();
    prefix = std::clamp(prefix, 0, old_count);
    removed = std::clamp(removed, 0, old_count - prefix);
    inserted = std::max(inserted, 0);
    if (model_.row_count() != old_count - removed + inserted) {
        const int index = anchor_.index;
        const auto px = anchor_.px;
        const bool follow = follow_end_;
        reset(ToRow{index, 0});
        anchor_.px = px;
        follow_end_ = follow;
        return;
    }

    const RowKey anchor_key =
        anchor_.index < old_count ? keys_[static_cast<std::size_t>(anchor_.index)] : 0;
    std::vector<RowKey> keys(static_cast<std::size_t>(inserted));
    std::vector<int> heights(static_cast<std::size_t>(inserted));
    const auto at = static_cast<std::ptrdiff_t>(prefix);
    for (int i = 0; i < inserted; ++i)
        keys[static_cast<std::size_t>(i)] = model_.row_key(prefix + i);
    if (removed == inserted) {
        // The rows after them stay where they are.
        std::copy(keys.begin(), keys.end(), keys_.begin() + at);
        std::fill(measured_.begin() + at, measured_.begin() + at + inserted, false);
    } else {
        keys_.erase(keys_.begin() + at, keys_.begin() + at + removed);
        measured_.erase(measured_.begin() + at, measured_.begin() + at + removed);
        keys_.insert(keys_.begin() + at, keys.begin(), keys.end());
        measured_.insert(measured_.begin() + at, static_cast<std::size_t>(inserted), false);
    }
    for (int i = 0; i < inserted; ++i) {
        heights[static_cast<std::size_t>(i)] = cached_or(prefix + i, estimate_);
    }
    heights_.splice(prefix, removed, heights);

    if (anchor_.index >= prefix + removed) {
        anchor_.index += inserted - removed;
    } else if (anchor_.index >= prefix) {
        // The anchor row itself was replaced: stay on its successor with the same key, else on
        // the first row of the replacement.
        const auto same = std::find(keys.begin(), keys.end(), anchor_key);
        if (same != keys.end()) {
            anchor_.index = prefix + static_cast<int>(same - keys.begin());
        } else {
            anchor_.index = prefix;
            anchor_.px = 0;
        }
    }
    anchor_.index = std::clamp(anchor_.index, 0, std::max(count() - 1, 0));
    prune_cache();
    changed();
}

void RowList::scroll_to(ScrollTarget target) {
    if (std::holds_alternative<ToEnd>(target)) {
        follow_end_ = true;
    } else {
        const auto row = std::get<ToRow>(target);
        follow_end_ = false;
        anchor_ = {std::clamp(row.index, 0, std::max(count() - 1, 0)), row.px};
    }
    changed();
}

void RowList::reveal(int index) {
    if (index < 0 || index >= count()) return;
    ensure_layout();
    const int viewport_height = viewport()->height();
    // The rows that will share the viewport with it when it ends up at the bottom.
    std::int64_t above = 0;
    for (int i = index; i >= 0 && above < viewport_height; --i) {
        measure_range(i, i);
        above += heights_.height(i);
    }
    const std::int64_t top = heights_.offset(index);
    const std::int64_t bottom = top + heights_.height(index);
    const std::int64_t current = wanted_top(viewport_height);
    std::int64_t wanted = current;
    if (top < current || bottom - top > viewport_height) {
        wanted = top;
    } else if (bottom > current + viewport_height) {
        wanted = bottom - viewport_height;
    }
    if (wanted == current) return;
    follow_end_ = false;
    const int row = heights_.index_at(wanted);
    anchor_ = {row, wanted - heights_.offset(row)};
    changed();
}

void RowList::invalidate_height(RowKey key) {
    cache_.erase(key);
    bool any = false;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            measured_[i] = false;
            any = true;
        }
    }
    if (any) changed();
}

void RowList::resized(RowKey key, int above) {
    const auto anchor = static_cast<std::size_t>(anchor_.index);
    if (!follow_end_ && anchor < keys_.size() && keys_[anchor] == key) anchor_.px += above;
    invalidate_height(key);
    resized_ = true;
}

void RowList::set_density(std::uint8_t density) {
    if (density == density_) return;
    density_ = density;
    forget_measures();
    changed();
}

void RowList::set_overdraw(int px) {
    overdraw_ = std::max(px, 0);
    // Only rows out of view are measured for it, so the rows in view stay where they are and
    // need no new paint; a list in sight measures them now.
    dirty_ = true;
    ensure_layout();
}

void RowList::set_estimated_height(int px) {
    estimate_ = std::max(px, 1);
}

void RowList::set_fill(std::optional<QColor> fill) {
    fill_ = fill;
    // An opaque fill covers all that is painted: the viewport's own background would be painted
    // under it for nothing. A mark the fill did not make is left as it is.
    const bool opaque = fill && fill->alpha() == 255;
    if (opaque || fill_opaque_) viewport()->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    fill_opaque_ = opaque;
    viewport()->update();
}

bool RowList::at_end() {
    ensure_layout();
    return top_ >= max_top(viewport()->height());
}

RowList::Range RowList::visible() {
    ensure_layout();
    if (placed_.empty()) return {};
    return {placed_.front().index, placed_.back().index};
}

QRect RowList::row_rect(int index) {
    ensure_layout();
    if (index < 0 || index >= count()) return {};
    const auto y = gap_ + heights_.offset(index) - top_;
    return {0, static_cast<int>(y), width_, heights_.height(index)};
}

std::optional<int> RowList::index_at(QPoint viewport_point) {
    for (const auto& row : placed()) {
        if (row.rect.contains(viewport_point)) return row.index;
    }
    return std::nullopt;
}

const std::vector<PlacedRow>& RowList::placed() {
    ensure_layout();
    return placed_;
}

std::int64_t RowList::scroll_top() {
    ensure_layout();
    return top_;
}

void RowList::paintEvent(QPaintEvent* event) {
    // A row that its paint resized (a long text laid out only as it shows) is placed and
    // painted again at once, so that no frame shows it where it no longer is.
    for (int pass = 0; pass < kPaintPasses; ++pass) {
        resized_ = false;
        ensure_layout();
        QPainter painter(viewport());
        if (fill_) painter.fillRect(event->rect(), *fill_);
        for (const auto& row : placed_) {
            if (!row.rect.intersects(event->rect())) continue;
            painter.save();
            painter.setClipRect(row.rect);
            model_.paint(row.index, painter, row.rect);
            painter.restore();
        }
        if (!resized_) break;
    }
}

void RowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    changed();
    // The scroll bar's range follows at once, not at the next paint.
    ensure_layout();
}

void RowList::scrollContentsBy(int, int) {
    // Scrolling is the anchor's; on_scroll_value takes the person's scrolls.
}

void RowList::on_scroll_value(int value) {
    if (syncing_) return;
    follow_end_ = false;
    const int row = heights_.index_at(value);
    anchor_ = {row, value - heights_.offset(row)};
    changed();
    const Range range = visible();
    Q_EMIT scrolled(range.first, range.last);
}

void RowList::changed() {
    dirty_ = true;
    viewport()->update();
}

std::int64_t RowList::max_top(int viewport_height) const {
    return std::max<std::int64_t>(heights_.total() - viewport_height, 0);
}

std::int64_t RowList::wanted_top(int viewport_height) const {
    const std::int64_t end = max_top(viewport_height);
    if (follow_end_ || count() == 0) return follow_end_ ? end : 0;
    return std::clamp<std::int64_t>(heights_.offset(anchor_.index) + anchor_.px, 0, end);
}

int RowList::cached_or(int index, int fallback) const {
    const auto found = cache_.find(keys_[static_cast<std::size_t>(index)]);
    if (found == cache_.end()) return fallback;
    for (const auto& m : found->second) {
        if (m.width == width_ && m.density == density_) return m.height;
    }
    return fallback;
}

bool RowList::measure_range(int first, int last) {
    bool moved = false;
    for (int i = std::max(first, 0); i <= last && i < count(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (measured_[at]) continue;
        int height = cached_or(i, -1);
        if (height < 0) {
            height = std::max(model_.measure(i, width_), 0);
            auto& measures = cache_[keys_[at]];
            if (measures.size() >= kMeasuresPerKey) measures.erase(measures.begin());
            measures.push_back({width_, density_, height});
        }
        measured_[at] = true;
        if (height != heights_.height(i)) {
            heights_.set(i, height);
            moved = true;
        }
    }
    return moved;
}

void RowList::forget_measures() {
    // The heights measured before stay as the estimates of their rows.
    std::fill(measured_.begin(), measured_.end(), false);
}

void RowList::prune_cache() {
    if (cache_.size() <= 2 * keys_.size() + 1024) return;
    std::unordered_map<RowKey, std::vector<Measured>> kept;
    for (const RowKey key : keys_) {
        const auto found = cache_.find(key);
        if (found != cache_.end()) kept.insert(*found);
    }
    cache_ = std::move(kept);
}

int RowList::rows_width(int viewport_height) const {
    const int width = viewport()->width();
    if (verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded) return width;
    const QScrollBar* bar = verticalScrollBar();
    if (bar->isVisibleTo(this) || heights_.total() <= viewport_height) return width;
    if (style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) return width;
    return std::max(width - bar->sizeHint().width(), 1);
}

void RowList::ensure_layout() {
    const int viewport_height = viewport()->height();
    if (const int width = rows_width(viewport_height); width != width_) {
        width_ = width;
        forget_measures();
        dirty_ = true;
    }
    // A handler of laid_out() may ask for the rows again: while the list is out of sight it
    // stays dirty, and would lay out (and signal) once more for every such question.
    if (!dirty_ || laying_out_) return;
    // A list out of sight keeps its estimates: rows are measured at the width they are seen
    // at, and it lays out again once it is seen.
    const bool seen = isVisible() && viewport()->width() > 0;
    dirty_ = !seen;

    std::int64_t top = 0;
    // The rows measured may turn out to need the scroll bar or not to need it after all: then
    // they are measured again at the width that leaves.
    for (int attempt = 0; seen && attempt < 2; ++attempt) {
        for (int pass = 0; pass < kLayoutPasses; ++pass) {
            top = wanted_top(viewport_height);
            const int first = heights_.index_at(top - overdraw_);
            const int last = heights_.index_at(top + viewport_height + overdraw_);
            if (!measure_range(first, last)) break;
        }
        const int width = rows_width(viewport_height);
        if (width == width_) break;
        width_ = width;
        forget_measures();
    }
    top = wanted_top(viewport_height);
    const std::int64_t end = max_top(viewport_height);
    if (count() > 0) {
        const int row = heights_.index_at(top);
        anchor_ = {row, top - heights_.offset(row)};
    }
    follow_end_ = alignment_ == Alignment::Bottom && top >= end;
    top_ = top;
    const std::int64_t total = heights_.total();
    gap_ = alignment_ == Alignment::Bottom && total < viewport_height
               ? static_cast<int>(viewport_height - total)
               : 0;

    placed_.clear();
    for (int i = count() > 0 ? heights_.index_at(top) : 0; i < count(); ++i) {
        const std::int64_t y = gap_ + heights_.offset(i) - top;
        if (y >= viewport_height) break;
        const int height = heights_.height(i);
        if (y + height <= 0) continue;
        placed_.push_back(
            {i, keys_[static_cast<std::size_t>(i)], QRect(0, static_cast<int>(y), width_, height)});
    }
    sync_scroll_bar(top, viewport_height);
    laying_out_ = true;
    Q_EMIT laid_out();
    laying_out_ = false;
}

void RowList::sync_scroll_bar(std::int64_t top, int viewport_height) {
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    syncing_ = true;
    auto* bar = verticalScrollBar();
    bar->setPageStep(std::max(viewport_height, 1));
    bar->setRange(0, static_cast<int>(std::min(max_top(viewport_height), kMax)));
    bar->setValue(static_cast<int>(std::min(top, kMax)));
    syncing_ = false;
}

}  // namespace tamsel::ui::rows

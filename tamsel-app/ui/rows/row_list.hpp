#pragma once

// The one list widget of every long list (sidebar, home lists, command bar, timeline, thread
// panel). Rows are painted by index through a small model; each row's height is measured once
// per (row key, width, density) and kept, rows not measured yet count with an estimate until
// they come within the overdraw of the viewport (a list out of sight measures nothing). The
// scroll position is an anchor (the row at the viewport's top and how far the top lies inside
// it), so rows spliced in above, a resize and heights that change late leave what the person
// reads where it was. A bottom-aligned list sits at the bottom while its rows are short of the
// viewport and follows its end while it is scrolled there.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QRect>

#include "ui/rows/height_tree.hpp"

class QPainter;

namespace tamsel::ui::rows {

// Identifies a row's content across splices: equal keys measure alike at equal widths.
using RowKey = std::uint64_t;

// What the list shows. Row keys and the count change only together with a reset or a splice
// that tells the list of them.
class RowModel {
  public:
    virtual ~RowModel() = default;
    virtual int row_count() const = 0;
    virtual RowKey row_key(int index) const = 0;
    // The row's height in px at the given width.
    virtual int measure(int index, int width) const = 0;
    // Paints the row into its rect (viewport coordinates); the painter is clipped to it.
    virtual void paint(int index, QPainter& painter, const QRect& rect) const = 0;
};

enum class Alignment : std::uint8_t { Top, Bottom };

// Scroll targets: the end of the list, or a row at the top with the viewport's top `px` below
// the row's top (a negative `px`: the row that far below the viewport's top, the rows before it
// above).
struct ToEnd {
    bool operator==(const ToEnd&) const = default;
};
struct ToRow {
    int index = 0;
    int px = 0;
    bool operator==(const ToRow&) const = default;
};
using ScrollTarget = std::variant<ToEnd, ToRow>;

// A row in the viewport after the last layout, in viewport coordinates: what a hit-target
// registry needs to place a row's targets.
struct PlacedRow {
    int index = 0;
    RowKey key = 0;
    QRect rect;
};

class RowList : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kOverdraw = 800;
    static constexpr int kEstimate = 32;

    // The model outlives the list. The list starts with the model's rows, a bottom-aligned
    // one at its end, a top-aligned one at its start.
    RowList(RowModel& model, Alignment alignment, QWidget* parent = nullptr);

    // Takes all rows afresh from the model and scrolls to the target.
    void reset(ScrollTarget target);
    // Takes all rows afresh from the model and keeps the place: the row at the top is found
    // again by its key and stays as far inside the viewport (a row gone leaves the place at
    // its index); a list following its end goes on following it.
    void refill();
    // The model replaced `removed` rows from `prefix` on by `inserted` rows; heights of the
    // rows around them are kept and so is the anchor. A count that does not add up reads every
    // row again and keeps the anchor's index.
    void splice(int prefix, int removed, int inserted);
    void scroll_to(ScrollTarget target);
    // Scrolls the least that shows the row whole (its top when it is taller than the viewport).
    void reveal(int index);
    // The rows with this key are measured again when next needed.
    void invalidate_height(RowKey key);
    // The rows with this key changed their height as they were painted, `above` px of the
    // change above the top of the viewport: they are measured again, and what is in view
    // stays where it is. Called from a row's paint, the rows are placed and painted again
    // before the paint ends.
    void resized(RowKey key, int above);
    // A density the rows are measured for (such as a compact layout); a change measures again.
    void set_density(std::uint8_t density);
    // How far beyond the viewport rows are measured ahead of a scroll.
    void set_overdraw(int px);
    // The height counted for rows not measured yet.
    void set_estimated_height(int px);
    // The colour behind the rows; none leaves the viewport unfilled.
    void set_fill(std::optional<QColor> fill);

    Alignment alignment() const { return alignment_; }
    int count() const { return static_cast<int>(keys_.size()); }
    // Whether the end of the list is in view (a bottom-aligned list then follows it).
    bool at_end();
    struct Range {
        int first = 0;
        int last = -1;  // inclusive; below `first` when no row is visible
        bool operator==(const Range&) const = default;
    };
    Range visible();
    // The row's rect in viewport coordinates; a row not measured yet has its estimate.
    QRect row_rect(int index);
    std::optional<int> index_at(QPoint viewport_point);
    const std::vector<PlacedRow>& placed();
    // The content offset of the viewport's top.
    std::int64_t scroll_top();

  Q_SIGNALS:
    // The person scrolled; the visible rows after it.
    void scrolled(int first, int last);
    // The rows in the viewport were placed anew (after a scroll, splice, resize or height
    // change): the moment to register hit targets of rows.
    void laid_out();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    struct Anchor {
        int index = 0;
        std::int64_t px = 0;
    };
    struct Measured {
        int width;
        std::uint8_t density;
        int height;
    };

    void ensure_layout();
    // The width rows are measured and placed at: the viewport's, less the room of the scroll
    // bar while the bar is hidden but the rows are taller than the viewport, since Qt shows it
    // a moment later. Measured at the viewport's width first, every row would be measured twice.
    int rows_width(int viewport_height) const;
    std::int64_t wanted_top(int viewport_height) const;
    std::int64_t max_top(int viewport_height) const;
    bool measure_range(int first, int last);
    int cached_or(int index, int fallback) const;
    void forget_measures();
    void prune_cache();
    void sync_scroll_bar(std::int64_t top, int viewport_height);
    void on_scroll_value(int value);
    void changed();

    RowModel& model_;
    Alignment alignment_;
    int overdraw_ = kOverdraw;
    int estimate_ = kEstimate;
    std::optional<QColor> fill_;
    bool fill_opaque_ = false;  // the viewport is marked opaque for the fill
    std::uint8_t density_ = 0;
    int width_ = -1;

    std::vector<RowKey> keys_;
    std::vector<bool> measured_;
    HeightTree heights_;
    std::unordered_map<RowKey, std::vector<Measured>> cache_;

    Anchor anchor_;
    // Pinned to the end: for a bottom-aligned list while it is at its end, for a top-aligned
    // one until the next layout has scrolled there.
    bool follow_end_ = false;
    bool dirty_ = true;
    bool laying_out_ = false;
    bool syncing_ = false;
    // A row resized itself while the rows were painted.
    bool resized_ = false;
    std::int64_t top_ = 0;
    int gap_ = 0;  // space above the first row of a bottom-aligned list shorter than the view
    std::vector<PlacedRow> placed_;
};

}  // namespace tamsel::ui::rows

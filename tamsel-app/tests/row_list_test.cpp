// The list widget on synthetic rows: offsets and indices, the scroll anchor across splices,
// height changes and resizes, the end of bottom-aligned lists, reset targets, measuring once
// per key, width and density, and at the width a scroll bar that is about to show leaves.

#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QScrollBar>
#include <QSignalSpy>

#include "ui/rows/height_tree.hpp"
#include "ui/rows/row_list.hpp"

namespace row_list_test {

namespace {

using tamsel::ui::rows::Alignment;
using tamsel::ui::rows::HeightTree;
using tamsel::ui::rows::RowKey;
using tamsel::ui::rows::RowList;
using tamsel::ui::rows::RowModel;
using tamsel::ui::rows::ToEnd;
using tamsel::ui::rows::ToRow;

constexpr int kWidth = 400;
constexpr int kHeight = 300;

class Rows final : public RowModel {
  public:
    explicit Rows(int count) { insert(0, count); }

    int row_count() const override { return static_cast<int>(keys.size()); }
    RowKey row_key(int index) const override { return keys[static_cast<std::size_t>(index)]; }
    int measure(int index, int width) const override {
        ++measures;
        measured.emplace_back(index, width);
        return heights[static_cast<std::size_t>(index)];
    }
    void paint(int index, QPainter&, const QRect& rect) const override {
        painted.push_back({index, rect});
        if (on_paint) on_paint(index);
    }

    // Fresh keys; heights between 20 and 59 px.
    void insert(int at, int count) {
        std::vector<RowKey> new_keys;
        std::vector<int> new_heights;
        for (int i = 0; i < count; ++i) {
            const RowKey key = next_key++;
            new_keys.push_back(key);
            new_heights.push_back(20 + static_cast<int>(key * 7 % 40));
        }
        keys.insert(keys.begin() + at, new_keys.begin(), new_keys.end());
        heights.insert(heights.begin() + at, new_heights.begin(), new_heights.end());
    }
    void erase(int at, int count) {
        keys.erase(keys.begin() + at, keys.begin() + at + count);
        heights.erase(heights.begin() + at, heights.begin() + at + count);
    }

    std::vector<RowKey> keys;
    std::vector<int> heights;
    mutable int measures = 0;
    mutable std::vector<std::pair<int, int>> measured;  // index, width
    mutable std::vector<std::pair<int, QRect>> painted;
    // Runs after each paint of a row.
    std::function<void(int)> on_paint;
    RowKey next_key = 1;
};

struct ListFixture {
    explicit ListFixture(int count, Alignment alignment = Alignment::Top)
        : rows(count), list(rows, alignment) {
        // A fixed width: a scroll bar that comes and goes would change it between checks.
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.resize(kWidth, kHeight);
        list.show();
    }
    Rows rows;
    RowList list;
};

TEST(HeightTree, OffsetsAndIndicesOn20kRows) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> height(0, 90);  // rows of no height too
    std::vector<int> heights(20000);
    for (int& h : heights) h = height(random);
    HeightTree tree;
    tree.assign(heights);

    auto check = [&] {
        ASSERT_EQ(tree.size(), static_cast<int>(heights.size()));
        std::int64_t offset = 0;
        for (int i = 0; i < tree.size(); ++i) {
            ASSERT_EQ(tree.offset(i), offset) << i;
            const int h = heights[static_cast<std::size_t>(i)];
            if (h > 0) {
                // Every offset inside a row finds that row.
                ASSERT_EQ(tree.index_at(offset), i);
                ASSERT_EQ(tree.index_at(offset + h - 1), i);
            }
            offset += h;
        }
        EXPECT_EQ(tree.total(), offset);
        EXPECT_EQ(tree.index_at(-5), 0);
        EXPECT_EQ(tree.index_at(offset + 100), tree.size() - 1);
    };
    check();

    for (int i = 0; i < 500; ++i) {
        const int at = static_cast<int>(random() % heights.size());
        heights[static_cast<std::size_t>(at)] = height(random);
        tree.set(at, heights[static_cast<std::size_t>(at)]);
    }
    check();

    struct Splice {
        int prefix;
        int removed;
        std::vector<int> inserted;
    };
    const std::vector<Splice> splices = {
        {100, 7, {33, 0, 12}},      // fewer in the middle
        {5000, 2, {40, 41}},        // as many as were there
        {19996, 0, {20}},           // one more at the end
        {19994, 3, {7, 8, 9, 10}},  // the end replaced
        {0, 0, {1, 2, 3}},          // before the first
        {10, 19980, {}},            // nearly all gone
        {21, 0, {4, 5}},            // then more at the end
    };
    for (const auto& sp : splices) {
        tree.splice(sp.prefix, sp.removed, sp.inserted);
        heights.erase(heights.begin() + sp.prefix, heights.begin() + sp.prefix + sp.removed);
        heights.insert(heights.begin() + sp.prefix, sp.inserted.begin(), sp.inserted.end());
        check();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(RowList, FindsRowsByOffsetOn20kRowsAndMeasuresOnlyNearTheViewport) {
    ListFixture f(20000);
    for (const int index : {0, 777, 12345, 19980}) {
        f.list.scroll_to(ToRow{index, 3});
        EXPECT_EQ(f.list.visible().first, index);
        EXPECT_EQ(f.list.row_rect(index).top(), -3);
        EXPECT_EQ(f.list.index_at({10, 0}), index);
        EXPECT_FALSE(f.list.at_end());
    }
    // The viewport and 800 px around it, four times, are a few hundred rows at most.
    EXPECT_LT(f.rows.measures, 400);

    // The last rows fill the viewport to its bottom.
    f.list.scroll_to(ToEnd{});
    EXPECT_TRUE(f.list.at_end());
    EXPECT_EQ(f.list.row_rect(19999).bottom(), kHeight - 1);

    // A scroll by the person reports the rows it shows.
    QSignalSpy scrolled(&f.list, &RowList::scrolled);
    auto* bar = f.list.verticalScrollBar();
    bar->setValue(bar->value() / 2);
    ASSERT_EQ(scrolled.count(), 1);
    const int first = scrolled.at(0).at(0).toInt();
    EXPECT_EQ(first, f.list.visible().first);
    EXPECT_LE(f.list.row_rect(first).top(), 0);
    EXPECT_GT(f.list.row_rect(first).bottom(), -1);
    EXPECT_EQ(scrolled.at(0).at(1).toInt(), f.list.visible().last);
}

TEST(RowList, KeepsTheAnchorAcrossSplicesAboveAndHeightChanges) {
    ListFixture f(200);
    f.list.scroll_to(ToRow{100, 5});
    const RowKey anchor = f.rows.keys[100];
    ASSERT_EQ(f.list.row_rect(100).top(), -5);
    const auto top_before = f.list.scroll_top();

    // Ten rows above the viewport arrive (an older page), then five older ones go.
    f.rows.insert(20, 10);
    f.list.splice(20, 0, 10);
    EXPECT_EQ(f.list.visible().first, 110);
    EXPECT_EQ(f.list.row_rect(110).top(), -5);
    EXPECT_GT(f.list.scroll_top(), top_before);
    f.rows.erase(0, 5);
    f.list.splice(0, 5, 0);
    ASSERT_EQ(f.rows.keys[105], anchor);
    EXPECT_EQ(f.list.row_rect(105).top(), -5);

    // A row just above the viewport grows late (a picture loaded): the view stays.
    const auto top_then = f.list.scroll_top();
    f.rows.heights[104] += 50;
    f.list.invalidate_height(f.rows.keys[104]);
    EXPECT_EQ(f.list.row_rect(105).top(), -5);
    EXPECT_EQ(f.list.scroll_top(), top_then + 50);

    // The anchor row replaced by one with the same key (a new fingerprint elsewhere).
    f.list.splice(105, 1, 1);
    EXPECT_EQ(f.list.row_rect(105).top(), -5);
    // Replaced by a row of another key: the replacement's top is at the viewport's top.
    f.rows.erase(105, 1);
    f.rows.insert(105, 1);
    f.list.splice(105, 1, 1);
    EXPECT_EQ(f.list.row_rect(105).top(), 0);

    // A narrower viewport measures again and keeps the row at the top.
    f.list.resize(kWidth - 100, kHeight);
    EXPECT_EQ(f.list.visible().first, 105);
    EXPECT_EQ(f.list.row_rect(105).top(), 0);

    // A count that does not add up reads all rows and keeps the anchor's index.
    f.rows.insert(0, 3);
    f.list.splice(0, 0, 1);
    EXPECT_EQ(f.list.count(), f.rows.row_count());
    EXPECT_EQ(f.list.visible().first, 105);
}

TEST(RowList, BottomAlignedListFollowsItsEnd) {
    ListFixture f(50, Alignment::Bottom);
    f.list.reset(ToEnd{});
    ASSERT_TRUE(f.list.at_end());
    EXPECT_EQ(f.list.row_rect(49).bottom(), kHeight - 1);

    // New rows at the end while at the end: still at the end.
    f.rows.insert(50, 3);
    f.list.splice(50, 0, 3);
    EXPECT_TRUE(f.list.at_end());
    EXPECT_EQ(f.list.row_rect(52).bottom(), kHeight - 1);
    // The placed rows tile the viewport.
    const auto& placed = f.list.placed();
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.back().index, 52);
    for (std::size_t i = 1; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].rect.top(), placed[i - 1].rect.bottom() + 1);
    }

    // Scrolled up, new rows leave the view where it is.
    auto* bar = f.list.verticalScrollBar();
    bar->setValue(bar->value() - 200);
    ASSERT_FALSE(f.list.at_end());
    const auto range = f.list.visible();
    const auto first_top = f.list.row_rect(range.first).top();
    f.rows.insert(53, 3);
    f.list.splice(53, 0, 3);
    EXPECT_FALSE(f.list.at_end());
    EXPECT_EQ(f.list.visible(), range);
    EXPECT_EQ(f.list.row_rect(range.first).top(), first_top);

    // Scrolling back to the end follows it again.
    f.list.scroll_to(ToEnd{});
    f.rows.insert(56, 1);
    f.list.splice(56, 0, 1);
    EXPECT_TRUE(f.list.at_end());
    EXPECT_EQ(f.list.row_rect(56).bottom(), kHeight - 1);
}

TEST(RowList, ShortContentSitsAtTheBottomWhenAsked) {
    for (const auto alignment : {Alignment::Bottom, Alignment::Top}) {
        ListFixture f(0, alignment);
        f.rows.insert(0, 3);
        f.list.reset(ToEnd{});
        const int total = std::accumulate(f.rows.heights.begin(), f.rows.heights.end(), 0);
        const int top = alignment == Alignment::Bottom ? kHeight - total : 0;
        EXPECT_EQ(f.list.row_rect(0).top(), top);
        EXPECT_EQ(f.list.visible(), (RowList::Range{0, 2}));
        EXPECT_TRUE(f.list.at_end());

        // A new row of a bottom-aligned list pushes the others up.
        f.rows.insert(3, 1);
        f.list.splice(3, 0, 1);
        const int grown = alignment == Alignment::Bottom ? top - f.rows.heights[3] : 0;
        EXPECT_EQ(f.list.row_rect(0).top(), grown);
    }
}

TEST(RowList, ResetScrollsToItsTarget) {
    struct Case {
        Alignment alignment;
        tamsel::ui::rows::ScrollTarget target;
        int first;  // the row at the top; -1: not checked
        int top;    // that row's top
        bool at_end;
    };
    const std::vector<Case> cases = {
        {Alignment::Top, ToRow{0, 0}, 0, 0, false},
        {Alignment::Top, ToRow{120, 7}, 120, -7, false},
        {Alignment::Bottom, ToRow{60, 0}, 60, 0, false},
        {Alignment::Top, ToEnd{}, -1, 0, true},
        {Alignment::Bottom, ToEnd{}, -1, 0, true},
        // Past the end: the last row, which cannot be at the top, so the end.
        {Alignment::Bottom, ToRow{5000, 0}, -1, 0, true},
        {Alignment::Top, ToRow{-3, 0}, 0, 0, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ListFixture f(200, c.alignment);
        f.list.scroll_to(ToRow{150, 0});
        f.list.reset(c.target);
        EXPECT_EQ(f.list.at_end(), c.at_end) << i;
        if (c.first >= 0) {
            EXPECT_EQ(f.list.visible().first, c.first) << i;
            EXPECT_EQ(f.list.row_rect(c.first).top(), c.top) << i;
        } else {
            EXPECT_EQ(f.list.row_rect(199).bottom(), kHeight - 1) << i;
        }
    }
    // A row that far below the viewport's top, the rows before it above: a reading place
    // whose first message has a heading over it opens where it was.
    ListFixture f(200, Alignment::Top);
    f.list.reset(ToRow{120, -33});
    EXPECT_EQ(f.list.row_rect(120).top(), 33);
    EXPECT_LT(f.list.visible().first, 120);
}

TEST(RowList, MeasuresOncePerKeyWidthAndDensity) {
    ListFixture f(300);
    f.list.reset(ToRow{0, 0});
    f.list.visible();
    const int first = f.rows.measures;
    ASSERT_GT(first, 0);

    // Scrolling away and back, and a reset over the same keys, measure nothing again.
    f.list.scroll_to(ToRow{150, 0});
    f.list.visible();
    const int after_scroll = f.rows.measures;
    f.list.scroll_to(ToRow{0, 0});
    f.list.reset(ToRow{0, 0});
    f.list.visible();
    EXPECT_EQ(f.rows.measures, after_scroll);

    // Another width measures; the width before is still known.
    f.list.resize(kWidth - 50, kHeight);
    f.list.visible();
    const int narrow = f.rows.measures;
    EXPECT_GT(narrow, after_scroll);
    f.list.resize(kWidth, kHeight);
    f.list.visible();
    EXPECT_EQ(f.rows.measures, narrow);

    // So does another density, and the invalidated key.
    f.list.set_density(1);
    f.list.visible();
    const int compact = f.rows.measures;
    EXPECT_GT(compact, narrow);
    f.list.set_density(0);
    f.list.visible();
    EXPECT_EQ(f.rows.measures, compact);
    f.list.invalidate_height(f.rows.keys[2]);
    f.list.visible();
    EXPECT_EQ(f.rows.measures, compact + 1);
}

TEST(RowList, MeasuresRowsOnceAtTheWidthTheScrollBarLeaves) {
    struct Case {
        int rows;
        bool bar;
    };
    for (const Case c : {Case{200, true}, Case{4, false}}) {
        Rows rows(c.rows);
        RowList list(rows, Alignment::Bottom);
        list.resize(kWidth, kHeight);
        list.show();
        // Qt shows the bar a moment after the rows turned out taller than the viewport.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const auto& placed = list.placed();
        const int width = list.viewport()->width();
        EXPECT_EQ(list.verticalScrollBar()->isVisibleTo(&list), c.bar) << c.rows;
        EXPECT_EQ(width < kWidth, c.bar) << c.rows;
        std::set<int> indices;
        for (const auto& [index, at] : rows.measured) {
            EXPECT_EQ(at, width) << c.rows;
            EXPECT_TRUE(indices.insert(index).second) << "row " << index << " measured twice";
        }
        ASSERT_FALSE(placed.empty());
        for (const auto& row : placed) EXPECT_EQ(row.rect.width(), width) << c.rows;
    }
}

TEST(RowList, MeasuresNothingOutOfSight) {
    Rows rows(100);
    RowList list(rows, Alignment::Bottom);
    list.resize(kWidth, kHeight);
    EXPECT_TRUE(list.at_end());
    EXPECT_EQ(rows.measures, 0);
    list.show();
    EXPECT_TRUE(list.at_end());
    EXPECT_GT(rows.measures, 0);
    EXPECT_EQ(list.row_rect(99).bottom(), list.viewport()->height() - 1);
}

TEST(RowList, AListOutOfSightAnswersItsOwnSignal) {
    // A handler that asks for the placed rows, as views registering hit targets do.
    Rows rows(100);
    RowList list(rows, Alignment::Top);
    list.resize(kWidth, kHeight);
    int signals = 0;
    QObject::connect(&list, &RowList::laid_out, [&] {
        ++signals;
        (void)list.placed();
        (void)list.visible();
    });
    EXPECT_FALSE(list.placed().empty());
    EXPECT_EQ(signals, 1);
}

TEST(RowList, PaintsOnlyTheRowsInView) {
    ListFixture f(20000, Alignment::Bottom);
    f.list.scroll_to(ToRow{5000, 10});
    f.list.viewport()->grab();
    const auto& placed = f.list.placed();
    ASSERT_EQ(f.rows.painted.size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(f.rows.painted[i].first, placed[i].index);
        EXPECT_EQ(f.rows.painted[i].second, placed[i].rect);
        EXPECT_EQ(placed[i].key, f.rows.keys[static_cast<std::size_t>(placed[i].index)]);
    }
    EXPECT_EQ(placed.front().index, 5000);
    EXPECT_EQ(placed.front().rect.top(), -10);
    EXPECT_GE(placed.back().rect.bottom(), kHeight - 1);
}

// A row that grows as it is painted (a long text laid out where it shows) is placed and painted
// again before the paint ends, and growth above the viewport's top leaves the view as it was.
TEST(RowList, ARowThatGrowsAsItPaintsIsPaintedAgainInPlace) {
    ListFixture f(200);
    f.list.scroll_to(ToRow{100, 40});
    const RowKey key = f.rows.keys[100];
    const int height = f.rows.heights[100];
    const auto top = f.list.scroll_top();
    int grown = 0;
    f.rows.on_paint = [&](int index) {
        if (index != 100 || grown++ > 0) return;
        f.rows.heights[100] += 30;
        f.list.resized(key, 30);
    };
    f.rows.painted.clear();
    f.list.viewport()->grab();
    ASSERT_EQ(grown, 2);
    std::vector<QRect> rects;
    for (const auto& [index, rect] : f.rows.painted)
        if (index == 100) rects.push_back(rect);
    EXPECT_EQ(rects, (std::vector<QRect>{QRect(0, -40, kWidth, height),
                                         QRect(0, -70, kWidth, height + 30)}));
    EXPECT_EQ(f.list.scroll_top(), top + 30);
    // Growth below the top of the viewport moves nothing in view.
    f.rows.on_paint = {};
    f.rows.heights[100] += 20;
    f.list.resized(key, 0);
    EXPECT_EQ(f.list.row_rect(100).top(), -70);
    EXPECT_EQ(f.list.row_rect(101).top(), -70 + height + 50);
}

TEST(RowList, RevealScrollsTheLeast) {
    ListFixture f(200);
    f.list.scroll_to(ToRow{50, 0});
    f.list.reveal(52);  // in view already
    EXPECT_EQ(f.list.visible().first, 50);
    f.list.reveal(40);
    EXPECT_EQ(f.list.row_rect(40).top(), 0);
    f.list.reveal(90);
    EXPECT_EQ(f.list.row_rect(90).bottom(), kHeight - 1);
}

}  // namespace

}  // namespace row_list_test

// The hit-target registry: topmost lookup, several rectangles of one target, and clicks.

#include <gtest/gtest.h>

#include "ui/hit/hit.hpp"

namespace hit_test {

namespace {

using tamsel::ui::hit::Clicks;
using tamsel::ui::hit::Registry;

TEST(HitRegistry, TopmostTargetAndClicks) {
    int a = 0, b = 0;
    Registry registry;
    registry.add({"frame", 0, QRectF(0, 0, 100, 100), Qt::IBeamCursor, {}, {}});
    // One link wrapped over two lines: two rectangles, one target.
    registry.add({"links", 0, QRectF(80, 0, 20, 10), Qt::PointingHandCursor, "a", [&] { ++a; }});
    registry.add({"links", 0, QRectF(0, 10, 30, 10), Qt::PointingHandCursor, "a", [&] { ++a; }});
    registry.add({"links", 1, QRectF(40, 10, 20, 10), Qt::PointingHandCursor, "b", [&] { ++b; }});
    EXPECT_EQ(registry.at({50, 50})->id, "frame");
    EXPECT_EQ(registry.at({50, 15})->part, 1);
    EXPECT_EQ(registry.at({50, 50}, true), nullptr);
    EXPECT_EQ(registry.rects("links").size(), 3u);

    Clicks clicks;
    clicks.press(registry, {85, 5});
    EXPECT_TRUE(clicks.release(registry, {5, 15}));  // the same link on its second line
    clicks.press(registry, {85, 5});
    EXPECT_FALSE(clicks.release(registry, {45, 15}));
    clicks.press(registry, {50, 50});
    EXPECT_FALSE(clicks.release(registry, {45, 15}));
    EXPECT_EQ(std::pair(a, b), std::pair(1, 0));

    Registry moved;
    moved.add_all(registry, {10, 20});
    EXPECT_EQ(moved.find("links")->rect, QRectF(90, 20, 20, 10));
}

}  // namespace

}  // namespace hit_test

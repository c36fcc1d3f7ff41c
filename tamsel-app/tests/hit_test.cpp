// The hit-target registry: topmost lookup, several rectangles of one target, and clicks.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>

#include "ui/hit/hit.hpp"

namespace hit_test {

namespace {

using tamsel::ui::hit::Clicks;
using tamsel::ui::hit::Registry;

QLabel* tooltip_label() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return qobject_cast<QLabel*>(w);
    return nullptr;
}

// Statuses, bookmarks and link addresses are other people's text: a tooltip shows their
// letters. As markup they would load a local picture, read /dev/zero without end or block on a
// pipe that nobody writes.
TEST(Tooltips, ShowOtherPeoplesTextAsItsLetters) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("local.png"));
    QImage(8, 8, QImage::Format_RGB32).save(picture);
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString cases[] = {
        QStringLiteral("<b>Away</b> <img src=\"") + picture + QStringLiteral("\">"),
        QStringLiteral("https://x.test/?q=<b>&amp;</b>"),
        QStringLiteral("Away <img src=\"/dev/zero\">"),
        QStringLiteral("<img src=\"") + pipe + QStringLiteral("\">"),
        QStringLiteral("<table><tr><td>cell</td></tr></table>"),
    };
    QWidget widget;
    widget.resize(100, 100);
    widget.show();
    for (const QString& text : cases) {
        Registry registry;
        registry.add({"status", 0, QRectF(0, 0, 50, 50), Qt::ArrowCursor, text, {}});
        QHelpEvent event(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
        tamsel::ui::hit::show_tooltip(registry, event, &widget);
        QLabel* label = tooltip_label();
        ASSERT_NE(label, nullptr) << text.toStdString();
        QTextDocument shown;
        shown.setHtml(label->text());
        // Stops at the first case shown as markup, before a later one could hang the test.
        ASSERT_EQ(shown.toPlainText().toStdString(), text.toStdString());
    }
    QToolTip::hideText();
}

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

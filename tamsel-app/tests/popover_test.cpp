/*
 * Checks the popover overlay in two parts: the pure placement arithmetic, and the life of a shown
 * popover inside a real window. The fixture builds one window with a button and a text field, and
 * open() shows a popover whose close handler counts into the test's own variable. The tests then
 * close it by a press, Esc, a second popover, explicit calls or hiding the window, and compare the
 * counter.
 */
#include "ui/overlay/popover.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "qt_wait.hpp"

namespace popover_test {

namespace {

namespace ov = tamsel::ui::overlay;

// A closed popover's content is deleted once control is back in the event loop.
bool deleted(const QPointer<QWidget>& widget) {
    // processEvents() alone can leave deleteLater() requests pending when no outer event loop
    // runs, so they are sent by hand at each poll. The QPointer turns null once the widget is
    // gone.
    return wait_with_events([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return widget.isNull();
    });
}

// Worked for the flips: below would end at 250 + 20 + 4 + 80 = 354, past 300, so the top becomes
// 250 - 4 - 80 = 166. The slide gives 400 - 8 - 120 = 272, and left of the anchor is 300 - 4 - 120
// = 176.
TEST(PopoverPlace, StaysBesideItsAnchorInsideTheWindow) {
    const QRect bounds(0, 0, 400, 300);
    struct Case {
        QRect anchor;
        QSize size;
        ov::Side side;
        QRect expected;
    };
    const Case cases[] = {
        // Room below: under the anchor, 4 px apart.
        {{20, 20, 100, 20}, {120, 80}, ov::Side::Below, {20, 44, 120, 80}},
        // No room below: above instead.
        {{20, 250, 100, 20}, {120, 80}, ov::Side::Below, {20, 166, 120, 80}},
        // Too far right: slid left to the 8 px margin.
        {{350, 20, 40, 20}, {120, 80}, ov::Side::Below, {272, 44, 120, 80}},
        // Right of the anchor, flipped to the left when it does not fit.
        {{300, 100, 40, 20}, {120, 80}, ov::Side::Right, {176, 100, 120, 80}},
        // Larger than the window: the top left corner stays inside.
        {{20, 20, 40, 20}, {600, 500}, ov::Side::Below, {8, 8, 600, 500}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ov::place_popover(c.anchor, c.size, c.side, bounds), c.expected) << c.anchor.y();
}

class Popover : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.resize(400, 300);
        button_ = new QPushButton(QStringLiteral("Under"), &window_);
        button_->setGeometry(300, 250, 80, 30);
        QObject::connect(button_, &QPushButton::clicked, [this] { ++clicks_; });
        field_ = new QLineEdit(&window_);
        field_->setGeometry(10, 250, 100, 30);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    // The handler keeps the pointer, so the counter must outlive the popover.
    QWidget* open(int* closed) {
        auto* content = new QWidget;
        content->setMinimumSize(120, 80);
        return ov::show_popover(&window_, QRect(20, 20, 100, 20), ov::Side::Below, content,
                                [closed] { ++*closed; });
    }

    // Owns the button and the field as their parent, so the raw pointers below are never deleted
    // by hand.
    QWidget window_;
    QPushButton* button_ = nullptr;
    QLineEdit* field_ = nullptr;
    int clicks_ = 0;
};

TEST_F(Popover, APressOutsideClosesItAndStillReachesItsTarget) {
    int closed = 0;
    QPointer<QWidget> content = open(&closed);
    EXPECT_EQ(ov::open_popover(&window_), content);
    EXPECT_EQ(content->geometry(), QRect(20, 44, 120, 80));

    // A press inside the content must not count as one outside.
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(ov::open_popover(&window_), content);

    QTest::mouseClick(button_, Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(clicks_, 1);
    EXPECT_EQ(ov::open_popover(&window_), nullptr);
    EXPECT_TRUE(deleted(content));
    // The deferred deletion must not run the handler a second time.
    EXPECT_EQ(closed, 1);
}

TEST_F(Popover, EscClosesItWithoutReachingTheFocusedField) {
    int closed = 0;
    QPointer<QWidget> content = open(&closed);
    field_->setFocus();
    QTest::keyClick(field_, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(deleted(content));
}

TEST_F(Popover, OneAtATimeAndClosingTwiceRunsTheHandlerOnce) {
    int first = 0;
    int second = 0;
    QPointer<QWidget> a = open(&first);
    // Showing the second popover closes the first before open() returns.
    QPointer<QWidget> b = open(&second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(ov::open_popover(&window_), b);
    ov::close_popover(&window_);
    ov::close_popover(&window_);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(deleted(a));
    EXPECT_TRUE(deleted(b));
}

TEST_F(Popover, HidingTheWindowClosesIt) {
    int closed = 0;
    open(&closed);
    window_.hide();
    EXPECT_EQ(closed, 1);
}

}  // namespace

}  // namespace popover_test

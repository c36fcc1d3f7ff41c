// The small button: one geometry for every kind, colours by kind, clicks.

#include <cmath>

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>

#include "ui/markup/fonts.hpp"
#include "ui/small_button.hpp"

namespace small_button_test {

namespace {

using tamsel::theme::Variant;
using tamsel::ui::SmallButton;
using tamsel::ui::SmallButtonKind;

const tamsel::theme::Palette& light() {
    return tamsel::theme::palette_for(Variant::Light);
}

// Measures with the font the button is expected to use, 12.5 pixels at weight 500. Rounding up
// keeps a fractional width from cutting off the last letter, so 30.2 becomes 31.
int label_width(const QString& label) {
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 12.5, 500);
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(label)));
}

TEST(SmallButton, KindsShareTheGeometry) {
    for (const auto kind :
         {SmallButtonKind::Plain, SmallButtonKind::Strong, SmallButtonKind::Danger}) {
        SmallButton button(light(), "leave-confirm", "Leave", kind);
        EXPECT_EQ(button.objectName(), "leave-confirm");
        // The size is the label's width plus 24 pixels, by a fixed 28. The kind must not enter
        // into it, so buttons of different kinds line up in a row.
        EXPECT_EQ(button.sizeHint(), QSize(label_width("Leave") + 24, 28)) << int(kind);
        EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST(SmallButton, GrowsWithItsLabel) {
    SmallButton button(light(), "leave-confirm", "Leave", SmallButtonKind::Danger);
    const int short_width = button.sizeHint().width();
    // The hint has to follow the new label at once, with no show or layout pass in between.
    button.set_label(QStringLiteral("Leaving…"));
    EXPECT_GT(button.sizeHint().width(), short_width);
    const QString long_label = QStringLiteral("Sign out of every workspace on this computer");
    button.set_label(long_label);
    EXPECT_EQ(button.sizeHint(), QSize(label_width(long_label) + 24, 28));
    // The minimum equals the hint, so a layout can't squeeze the button below its label.
    EXPECT_EQ(button.minimumSizeHint(), button.sizeHint());
}

TEST(SmallButton, ColoursByKind) {
    struct Case {
        SmallButtonKind kind;
        const char* background;
        const char* border;  // none: empty
        const char* label;
    };
    // Strong is Plain with background and label swapped, and only Plain has a border.
    const std::vector<Case> cases = {
        {SmallButtonKind::Plain, "#fbfaf8", "#cdc6bc", "#171514"},
        {SmallButtonKind::Strong, "#171514", "", "#fbfaf8"},
        {SmallButtonKind::Danger, "#c0402a", "", "#ffffff"},
    };
    for (const auto& c : cases) {
        const auto colours = SmallButton::colours(light(), c.kind);
        EXPECT_EQ(colours.background.name(), c.background);
        // A missing border becomes an empty string here, to match the empty entry in the table.
        EXPECT_EQ(colours.border ? colours.border->name() : "", c.border);
        EXPECT_EQ(colours.label.name(), c.label);

        // The painted button shows its background inside the padding.
        SmallButton button(light(), "b", "Cancel", c.kind);
        // The button is never shown, so nothing else gives it its size before it is painted into
        // the image.
        button.resize(button.sizeHint());
        const QImage image = button.grab().toImage();
        // Halfway down the 28 pixels and six in from the left, past the border and before the
        // label, so the pixel is pure background.
        EXPECT_EQ(image.pixelColor(6, 14).name(), c.background) << int(c.kind);
    }
    // In the dark palette the strong button turns round too: a light fill with a dark label.
    const auto dark =
        SmallButton::colours(tamsel::theme::palette_for(Variant::Dark), SmallButtonKind::Strong);
    EXPECT_EQ(dark.background.name(), "#f2f0ed");
    EXPECT_EQ(dark.label.name(), "#0e0d0c");
}

TEST(SmallButton, ClickNeedsPressAndReleaseInside) {
    SmallButton button(light(), "settings-sign-out", "Sign out", SmallButtonKind::Plain);
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy clicked(&button, &SmallButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
    // Pressed inside but released five pixels left of the edge, the button must not fire, so the
    // count stays at one. This lets a user slide off to change their mind.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-5, 10));
    EXPECT_EQ(clicked.count(), 1);
    // Only the left button counts as a click.
    QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
}

}  // namespace

}  // namespace small_button_test

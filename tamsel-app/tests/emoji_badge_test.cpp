// The status emoji badge: nothing, a custom emoji's picture or a glyph line, drawn offscreen.

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/status/emoji_badge.hpp"

namespace emoji_badge_test {

namespace {

namespace emoji = tamsel::ui::emoji;
using tamsel::ui::status::emoji_badge;
using tamsel::ui::status::EmojiBadge;

QImage canvas() {
    // White has no saturation, so untouched pixels never count as coloured. The height of 40
    // leaves 18 rows below a 22 px line to check for spill.
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Pixels that are clearly coloured, neither grey nor white.
int coloured(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Both values run from 0 to 255. The saturation bound drops white and grey edge
            // pixels, the value bound those that are almost black.
            if (c.hsvSaturation() > 80 && c.value() > 60) ++count;
        }
    return count;
}

class EmojiBadgeTest : public ::testing::Test {
  protected:
    // The registry is shared by the whole process, so what one test puts in would be seen by the
    // next.
    void TearDown() override { emoji::customs::CUSTOM.replace({}); }
};

TEST_F(EmojiBadgeTest, NothingToShow) {
    EXPECT_FALSE(emoji_badge("", 15));
    emoji::customs::CUSTOM.replace({{"parrot", {}}});
    EXPECT_FALSE(emoji_badge(":parrot:", 15));  // its picture has not loaded yet
}

TEST_F(EmojiBadgeTest, CustomEmojiDrawItsPicture) {
    // Smaller than the badge, so the picture has to be scaled up from 8 to 16 pixels.
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    emoji::Registry::Map entries;
    entries["parrot"].picture = emoji::make_picture(red);
    emoji::customs::CUSTOM.replace(std::move(entries));
    const auto badge = emoji_badge(":parrot:", 16);
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->is_picture());
    EXPECT_EQ(badge->box(), QSizeF(16, 16));

    QImage image = canvas();
    {
        // The block ends the painter before the image is read.
        QPainter painter(&image);
        badge->paint(painter, {4, 4});
    }
    // Drawn at 4 with a side of 16, the picture covers pixels 4 to 19; 3 and 20 lie just outside.
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(19, 19), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));
}

TEST_F(EmojiBadgeTest, TextsBecomeGlyphs) {
    const auto thumbs = emoji_badge(":thumbsup:", 22);
    ASSERT_TRUE(thumbs);
    EXPECT_FALSE(thumbs->is_picture());
    EXPECT_EQ(thumbs->text, QStringLiteral("\U0001F44D"));
    // The font is nine tenths of the line: 22 * 0.9 = 19.8. The font actually found may round
    // that, hence the tolerance below.
    EXPECT_DOUBLE_EQ(thumbs->font_px, 19.8);
    EXPECT_NEAR(QFontInfo(thumbs->font).pixelSize(), 20, 1);
    EXPECT_DOUBLE_EQ(thumbs->line_height(), 22);
    EXPECT_EQ(thumbs->box().height(), 22);
    EXPECT_GT(thumbs->box().width(), 10);

    QImage image = canvas();
    {
        QPainter painter(&image);
        thumbs->paint(painter, {0, 0});
    }
    // The colour emoji font draws the glyph in colour, inside the 22 px line.
    EXPECT_GT(coloured(image), 20);
    EXPECT_EQ(coloured(image.copy(0, 22, 40, 18)), 0);

    // An unknown name is shown as typed, colons included, rather than giving no badge.
    const auto unknown = emoji_badge(":nosuchname:", 15);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text, QStringLiteral(":nosuchname:"));
    EXPECT_EQ(emoji_badge("\U0001F4C5", 14)->text, QStringLiteral("\U0001F4C5"));
}

}  // namespace

}  // namespace emoji_badge_test

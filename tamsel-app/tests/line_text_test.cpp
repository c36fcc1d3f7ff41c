// One-line texts laid out once: measured and drawn exactly as Qt measures and draws them each
// time, for emoji and plain text, in fonts that differ only in their fallback families, at
// fractional positions, in rects taller and shorter than the line, and at several pixel ratios.

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"

namespace line_text_test {

namespace {

namespace markup = tamsel::ui::markup;

QImage drawn(double dpr, const QFont& font, const QRectF& rect, const QString& text, bool kept) {
    QImage image(static_cast<int>(70 * dpr), static_cast<int>(40 * dpr),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(QColor(20, 40, 160));
    if (kept) {
        markup::draw_line(painter, rect, text);
    } else {
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    return image;
}

TEST(LineText, MeasuresAndDrawsAsQtDoes) {
    const QFont sans = tamsel::theme::pixel_font(markup::sans_family(), 13.5);
    QFont emoji_after = sans;
    emoji_after.setFamilies({markup::sans_family(), markup::emoji_family()});
    const QFont emoji_before =
        markup::emoji_first(tamsel::theme::pixel_font(markup::sans_family(), 14));
    const QFont fonts[] = {sans, emoji_after, emoji_before};
    const QString texts[] = {
        QStringLiteral("\U0001F389"),            // one emoji
        QStringLiteral("\U0001F44D\U0001F3FD"),  // with a skin tone
        QStringLiteral("\u2764\uFE0F"),          // a text character shown as emoji
        QStringLiteral("ok \U0001F334 then"),    // emoji inside text
        QStringLiteral(":not_a_shortcode: "),    // plain, with a trailing space
        QStringLiteral("two\nlines"),            // drawn as Qt draws it
    };
    struct Place {
        double top, height, room;  // room: the rect's width beyond the advance
    };
    const Place places[] = {{0, 21, 1}, {0.25, 15, 0}, {0.5, 16.5, -3}, {3.7, 24, 1}};
    for (const double dpr : {1.0, 1.5, 2.0})
        for (std::size_t f = 0; f < std::size(fonts); ++f)
            for (const QString& text : texts) {
                const double advance = markup::line_advance(fonts[f], text);
                EXPECT_EQ(advance, QFontMetricsF(fonts[f]).horizontalAdvance(text));
                for (const Place& at : places) {
                    const QRectF rect(4.3, 5 + at.top, advance + at.room, at.height);
                    EXPECT_EQ(drawn(dpr, fonts[f], rect, text, true),
                              drawn(dpr, fonts[f], rect, text, false))
                        << "font " << f << " text " << text.toStdString() << " dpr " << dpr
                        << " top " << at.top << " height " << at.height;
                }
            }
}

}  // namespace

}  // namespace line_text_test

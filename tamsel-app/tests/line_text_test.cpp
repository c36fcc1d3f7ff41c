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

TEST(OneLine, ControlsAndBreaksBecomeSpacesAndDirectionControlsGo) {
    const std::pair<std::string, QString> cases[] = {
        {"Ben Okafor", QStringLiteral("Ben Okafor")},
        {"Ben\u202E nimda", QStringLiteral("Ben nimda")},            // right-to-left override
        {"invoice\u202Efdp.exe", QStringLiteral("invoicefdp.exe")},  // a reversed extension
        {"a\u2066b\u2067c\u2068d\u2069e", QStringLiteral("abcde")},  // isolates of its own
        {"a\u202Ab\u202Bc\u202Cd\u202De", QStringLiteral("abcde")},  // embeddings
        {"l\u200Er\u200Fa\u061Cz", QStringLiteral("lraz")},          // marks
        {"two\nlines\r\tand\u2028more\u2029end", QStringLiteral("two lines  and more end")},
        {"bell\a esc\x1b[31m nel\u0085", QStringLiteral("bell  esc [31m nel ")},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", QStringLiteral("\u05E9\u05DC\u05D5\u05DD")},
        // Two-byte characters before any longer one.
        {"\xC3\xA9t\xC3\xA9\u0085a\u061Cb\u009F\u00A0c",
         QStringLiteral("\u00E9t\u00E9 ab \u00A0c")},
        {"\u00E9\u202Ex\u2028y", QStringLiteral("\u00E9x y")},
    };
    for (const auto& [raw, clean] : cases) {
        EXPECT_EQ(markup::clean_line(raw), clean) << raw;
        EXPECT_EQ(markup::one_line(raw), QChar(0x2068) + clean + QChar(0x2069)) << raw;
    }
}

// Bytes that are not UTF-8 read as Qt decodes them, wherever they come.
TEST(OneLine, IllFormedBytesReadAsQtDecodesThem) {
    for (const std::string raw : {"ab\xC3", "\xC3\xA9\xC0\xAFz", "\xC3\xA9\x80\xBFz",
                                  "x\xED\xA0\x80y", "\xC3\xA9\xF0\x9F\x8Ez", "\xC3(\xC3\xA9"})
        EXPECT_EQ(markup::clean_line(raw), QString::fromUtf8(raw.data(), qsizetype(raw.size())))
            << raw;
}

TEST(OneLine, AnElidedLineStaysIsolated) {
    const QFont font = tamsel::theme::pixel_font(markup::sans_family(), 13);
    const QFontMetricsF metrics(font);
    const QString name = QStringLiteral("\u05E9\u05DC\u05D5\u05DD ") + QString(40, u'x');
    const QString shown = markup::elided_line(font, name, 60);
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown.front(), QChar(0x2068));
    EXPECT_EQ(shown.back(), QChar(0x2069));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(shown), 60);
    EXPECT_EQ(markup::elided_line(font, QStringLiteral("ok"), 60), markup::one_line("ok"));
}

TEST(OneLine, ALongTextIsCutToTheBoundBeforeAnythingMeasuresIt) {
    struct Case {
        const char* what;
        std::string text;
        qsizetype size;
    };
    const std::string emoji = "\xF0\x9F\x8E\x89";  // two UTF-16 units
    const Case cases[] = {
        {"short", "Ben Okafor", 10},
        {"100 KB of ASCII", std::string(100'000, 'x'), markup::kLineBound},
        {"100 KB of three-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < 40'000; ++i) s += "\xE2\x82\xAC";  // the euro sign
             return s;
         }(),
         markup::kLineBound},
        {"100 KB of two-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < 50'000; ++i) s += "\xC3\xA9";
             return s;
         }(),
         markup::kLineBound},
        {"two-byte, then three-byte characters across the bound",
         [] {
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "\xC3\xA9";
             for (int i = 0; i < 1000; ++i) s += "\xE2\x82\xAC";
             return s;
         }(),
         markup::kLineBound},
        // A pair of surrogates is never split: the cut falls before it.
        {"emoji across the bound", std::string(markup::kLineBound - 1, 'x') + emoji + "tail",
         markup::kLineBound - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString clean = markup::clean_line(c.text);
        EXPECT_EQ(clean.size(), c.size) << c.what;
        EXPECT_EQ(clean.toStdString(), c.text.substr(0, clean.toStdString().size())) << c.what;
    }
    const QFont font = tamsel::theme::pixel_font(markup::sans_family(), 13);
    const QString shown =
        markup::elided_line(font, markup::clean_line(std::string(100'000, 'w')), 200);
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shown), 200);
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Asked again, the same line comes back.
    EXPECT_EQ(markup::elided_line(font, markup::clean_line(std::string(100'000, 'w')), 200), shown);
}

}  // namespace

}  // namespace line_text_test

// The small painted pieces every view uses: avatar, progress ring, keycap, icon, shadows, the
// overlay's rise and the huddle wave.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "ui/avatar/avatar.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/motion/rise.hpp"
#include "ui/progress_ring/ring.hpp"
#include "ui/shadow.hpp"

namespace shared_widgets_test {

namespace {

using tamsel::theme::Variant;
using tamsel_proto::ids::UserId;
namespace avatar = tamsel::ui::avatar;
namespace ring = tamsel::ui::progress_ring;

// Colours are compared with the palette's own entries, so the tests check which entry is picked
// and not its exact shade.
const tamsel::theme::Palette& light() {
    return tamsel::theme::palette_for(Variant::Light);
}

// All bytes but the last are zero, which keeps the expected colour index easy to work out by hand.
UserId id_ending(std::uint8_t last) {
    tamsel_proto::ids::UuidBytes bytes{};
    bytes[15] = last;
    return UserId(bytes);
}

// Only the name is set; the other fields keep their defaults.
tamsel_proto::model::User named(std::string name) {
    tamsel_proto::model::User user;
    user.name = std::move(name);
    return user;
}

TEST(Avatar, ColourIndexFromTheIdBytes) {
    EXPECT_EQ(avatar::colour_index(UserId()), 0);
    EXPECT_EQ(avatar::colour_index(id_ending(1)), 1);
    EXPECT_EQ(avatar::colour_index(id_ending(11)), 5);
    // Wraps at 32 bits: h = 702729249 for these bytes.
    const auto id = UserId::parse("0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b").value();
    // The expected indexes agree with a remainder by six: 11 leaves 5, and 702729249 leaves 3.
    EXPECT_EQ(avatar::colour_index(id), 3);

    // No user is passed, so the colour comes from the id alone and an unknown person still has a
    // steady one.
    const auto zero = avatar::look(light(), nullptr, UserId(), 32, false);
    EXPECT_EQ(zero.fill, light().avatar_cyan.color());
    EXPECT_EQ(zero.text, light().on_avatar_cyan.color());
    EXPECT_FALSE(zero.border);
    // Only the yellow one is outlined.
    const auto yellow = avatar::look(light(), nullptr, id_ending(1), 32, false);
    EXPECT_EQ(yellow.fill, light().avatar_yellow.color());
    ASSERT_TRUE(yellow.border);
    EXPECT_EQ(*yellow.border, light().border_strong.color());
    EXPECT_EQ(avatar::look(light(), nullptr, id_ending(2), 32, false).fill,
              light().avatar_magenta.color());
}

TEST(Avatar, InitialsAndBadgeTable) {
    struct Case {
        std::optional<std::string> name;  // none: an unknown person
        double size;
        bool dnd;
        const char* initials;
        double badge;  // 0: none
    };
    // Initials come from the first and last words, so "ada byron lovelace" gives AL. At 16 px only
    // one letter fits: the sharp s becomes SS in capitals and is then cut to S. Bytes that aren't
    // valid UTF-8 show the replacement character. The badge needs a known person and a size of at
    // least 20, as the rows for 19 and 20 show.
    const std::vector<Case> cases = {
        {"Ada Lovelace", 32, false, "AL", 0},
        {"Ada Lovelace", 16, false, "A", 0},
        {"  ada  ", 32, false, "A", 0},
        {"ada byron lovelace", 32, false, "AL", 0},
        {"ada\u3000byron", 32, false, "AB", 0},  // ideographic space
        {"\u0430\u0434\u0430 \u0431\u0430\u0439\u0440\u043e\u043d", 32, false, "\u0410\u0411", 0},
        {"\u00df", 20, false, "SS", 0},
        {"\u00df", 16, false, "S", 0},
        {"", 32, false, "?", 0},
        {"   ", 32, false, "?", 0},
        {"\xff", 32, false, "\ufffd", 0},
        {std::nullopt, 32, true, "?", 0},
        {std::nullopt, 16, false, "?", 0},
        {"Ada", 20, true, "A", 10},
        {"Ada", 19, true, "A", 0},
        {"Ada", 32, true, "A", 15},
        {"Ada", 64, true, "A", 26},
        {"Ada", 32, false, "A", 0},
    };
    for (const Case& c : cases) {
        // Kept in a local because the look is given a pointer to it. A null pointer stands for the
        // unknown person, which is not the same as a user with an empty name.
        const auto user = c.name ? std::optional(named(*c.name)) : std::nullopt;
        const auto look = avatar::look(light(), user ? &*user : nullptr, UserId(), c.size, c.dnd);
        const std::string label = c.name.value_or("(unknown)") + " at " + std::to_string(c.size);
        EXPECT_EQ(look.initials.toStdString(), c.initials) << label;
        if (c.badge == 0) {
            EXPECT_FALSE(look.badge) << label;
            continue;
        }
        ASSERT_TRUE(look.badge) << label;
        EXPECT_EQ(look.badge->size, c.badge) << label;
        // Right and bottom edges 0.2 × b past the box's.
        EXPECT_DOUBLE_EQ(look.badge->rect.right(), c.size + 0.2 * c.badge) << label;
        // For a 32 px avatar the badge is 15 px, so its edge lies at 32 + 3 = 35, outside the
        // avatar's own box.
        EXPECT_DOUBLE_EQ(look.badge->rect.bottom(), c.size + 0.2 * c.badge) << label;
        EXPECT_EQ(look.badge->fill, light().bg.color());
        EXPECT_EQ(look.badge->moon, light().text_secondary.color());
    }
}

TEST(Avatar, CornersAndTypeFollowTheSize) {
    struct Case {
        double size;
        double radius;
        double font_px;
    };
    // The type is 3/8 of the size at 32 and 64, giving 12 and 24, but doesn't go below 9 for the
    // small ones. The radius likewise stops at 3, and it grows more slowly than the size: 6 at 32
    // and 10 at 64.
    for (const Case& c :
         std::vector<Case>{{10, 3, 9}, {16, 3, 9}, {20, 4, 9}, {32, 6, 12}, {64, 10, 24}}) {
        const auto look = avatar::look(light(), nullptr, UserId(), c.size, false);
        EXPECT_EQ(look.radius, c.radius) << c.size;
        EXPECT_EQ(look.font_px, c.font_px) << c.size;
    }
}

TEST(ProgressRing, TrackAndArcByProgress) {
    const QRectF bounds(0, 0, 24, 24);
    // The path runs along the middle of the stroke, (24 - 2.5) / 2 = 10.75 from the centre, so the
    // stroke's outer edge just touches the bounds.
    const double r = (24 - 2.5) / 2;
    struct Case {
        double progress;
        int arc_points;  // 0: no arc
    };
    // A full circle is 64 segments and so 65 points, and a quarter is 16 segments and 17 points.
    // Progress of 0.01 would be less than one segment but still gets 3 points. Values above 1
    // count as 1, while zero, negative and NaN draw no arc.
    for (const Case& c : std::vector<Case>{
             {0, 0}, {-1, 0}, {std::nan(""), 0}, {0.01, 3}, {0.25, 17}, {1, 65}, {1.3, 65}}) {
        const auto paths = ring::paths(bounds, 24, 2.5, c.progress);
        ASSERT_EQ(paths.track.size(), 65) << c.progress;
        if (c.arc_points == 0) {
            EXPECT_FALSE(paths.arc) << c.progress;
            continue;
        }
        ASSERT_TRUE(paths.arc) << c.progress;
        EXPECT_EQ(paths.arc->size(), c.arc_points) << c.progress;
        // From twelve o'clock, clockwise on screen.
        EXPECT_NEAR(paths.arc->front().x(), 12, 1e-9);
        EXPECT_NEAR(paths.arc->front().y(), 12 - r, 1e-9);
        // The second point lies to the right of the top one, which tells clockwise from
        // anticlockwise.
        EXPECT_GT(paths.arc->at(1).x(), 12);
    }
    const auto quarter = ring::paths(bounds, 24, 2.5, 0.25);
    // A quarter ends at three o'clock, at x = 12 + 10.75 and y = 12.
    EXPECT_NEAR(quarter.arc->back().x(), 12 + r, 1e-9);
    EXPECT_NEAR(quarter.arc->back().y(), 12, 1e-9);
}

TEST(Keycap, SizeIsTheTextPaddingAndBorder) {
    const QString text = QStringLiteral("Ctrl+K");
    // Measured with the keycap's own font, so the test holds whichever font the machine provides.
    // Rounding up keeps the keycap on whole pixels without cutting the text.
    const double advance =
        std::ceil(QFontMetricsF(tamsel::ui::command_bar::keycap_font()).horizontalAdvance(text));
    EXPECT_EQ(tamsel::ui::command_bar::keycap_size(text), QSizeF(advance + 14, 20));
    EXPECT_EQ(tamsel::ui::command_bar::keycap_font().pixelSize(), 11);
}

TEST(Icon, TintsTheStrokesAtThePixelRatio) {
    const QColor red(200, 10, 20);
    const QImage image = tamsel::ui::icon_image("icons/inbox.svg", red, 16, 2);
    ASSERT_EQ(image.size(), QSize(32, 32));
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels at the edge of a stroke are partly transparent, and their colour can shift
            // through rounding. Only fully covered ones must match exactly.
            if (c.alpha() != 255) continue;
            ++covered;
            EXPECT_EQ(c.rgb(), red.rgb());
        }
    }
    // Without this an empty picture would pass, since the loop would have found nothing to
    // compare.
    EXPECT_GT(covered, 20);
    // A missing icon gives a null image and not a blank one of the right size.
    EXPECT_TRUE(tamsel::ui::icon_image("icons/no-such-icon.svg", red, 16, 1).isNull());
}

TEST(Shadow, FallsOutsideTheBoxAndBelowIt) {
    QImage canvas(240, 260, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    // Covers x from 60 to 180 and y from 40 to 120; the points checked below are chosen around
    // these edges.
    const QRectF box(60, 40, 120, 80);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&canvas);
        tamsel::ui::paint_shadow(painter, box, 10);
    }
    // The box itself is left as it was.
    EXPECT_EQ(canvas.pixelColor(120, 80), QColor(Qt::white));
    // Just inside the rounded bottom left corner, 5 px from both edges, where a shadow shifted
    // downwards would show first if it weren't cut out.
    EXPECT_EQ(canvas.pixelColor(65, 115), QColor(Qt::white));
    // The long shadow lies 24 px lower: darker under the box than above it.
    const int below = canvas.pixelColor(120, 140).lightness();
    // This point is 10 px above the box and the other is 20 px under it. The lower one must be
    // darker although it is farther away.
    const int above = canvas.pixelColor(120, 30).lightness();
    EXPECT_LT(below, 250);
    EXPECT_LT(below, above);
    // Far away there is none.
    EXPECT_EQ(canvas.pixelColor(2, 255), QColor(Qt::white));
}

// A large box's shadow is a small picture with its middle stretched: outside the box it must
// look as the shadow blurred at the box's own size does, at each pixel ratio.
TEST(Shadow, StretchedMatchesBlurredAtFullSize) {
    for (const double ratio : {1.0, 2.0}) {
        const QRectF box(90, 40, 420, 300);
        // Paints the shadows either in the usual way or, when whole is true, one by one from
        // pictures blurred at the box's full size. Both use the same canvas and painter settings,
        // so only the way of making the shadow differs.
        const auto paint = [&](bool whole) {
            QImage canvas(QSize(600, 460) * ratio, QImage::Format_ARGB32_Premultiplied);
            // Lets the painting use the same logical coordinates at both ratios, while the image
            // has twice the pixels each way at ratio 2.
            canvas.setDevicePixelRatio(ratio);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            if (!whole) {
                tamsel::ui::paint_shadow(painter, box, 10);
                return canvas;
            }
            for (const auto& s : tamsel::ui::panel_shadows()) {
                const auto made = tamsel::ui::shadow_image(box.size(), 10, s, ratio);
                painter.drawImage(made.rect.translated(box.topLeft()), made.image);
            }
            return canvas;
        };
        const QImage stretched = paint(false);
        const QImage whole = paint(true);
        int compared = 0;
        for (int y = 0; y < stretched.height(); y += 3) {
            for (int x = 0; x < stretched.width(); x += 3) {
                // The loop counts image pixels but the box is in logical units, so the point is
                // scaled back before the two are compared.
                const QPointF at = QPointF(x, y) / ratio;
                // Only the outside has to agree. The margin of 1 also leaves out the pixels right
                // on the box's edge.
                if (box.adjusted(-1, -1, 1, 1).contains(at)) continue;
                const QColor a = stretched.pixelColor(x, y);
                const QColor b = whole.pixelColor(x, y);
                ASSERT_NEAR(a.alpha(), b.alpha(), 3) << ratio << " at " << x << "," << y;
                ++compared;
            }
        }
        // Guards against skipping nearly everything. At ratio 1 there are 200 × 154 samples, and
        // about 16,500 of them lie outside the box.
        EXPECT_GT(compared, 10000);
    }
}

TEST(Rise, SpringValuesAndFrames) {
    namespace motion = tamsel::ui::motion;
    struct Case {
        double seconds;
        double v;
        double opacity;
        double margin;
    };
    // The margin is 10 × (1 - v) and the opacity is v, held at 1. At 0.3 s the spring has overshot
    // to 1.006027, so the margin turns slightly negative while the opacity stays at 1.
    for (const Case& c : std::vector<Case>{{0, 0, 0, 10},
                                           {0.1, 0.681162, 0.681162, 3.188378},
                                           {0.3, 1.006027, 1, -0.060271},
                                           {1, 1, 1, 0}}) {
        const double v = motion::spring(c.seconds);
        EXPECT_NEAR(v, c.v, 1e-6) << c.seconds;
        const auto frame = motion::rise_frame(v);
        EXPECT_NEAR(frame.opacity, c.opacity, 1e-6) << c.seconds;
        EXPECT_NEAR(frame.top_margin, c.margin, 1e-6) << c.seconds;
    }
    EXPECT_NEAR(motion::rest_seconds(), 0.424, 1e-3);
}

TEST(Rise, TimerRunsOnlyWhileItMoves) {
    namespace motion = tamsel::ui::motion;
    // A clock the test moves by hand; the rise reads it through the reference, so no real time
    // needs to pass.
    double now = 5;
    motion::Rise rise([&] { return now; }, nullptr);
    EXPECT_FALSE(rise.moving());
    // Before it is started, the rise already gives its final frame, so an overlay that isn't
    // animated is drawn in place.
    EXPECT_EQ(rise.frame(), (motion::RiseFrame{1, 0}));
    rise.start();
    EXPECT_TRUE(rise.moving());
    EXPECT_EQ(rise.frame(), (motion::RiseFrame{0, 10}));
    now += 0.1;
    rise.step();
    EXPECT_TRUE(rise.moving());
    EXPECT_NEAR(rise.frame().top_margin, 3.188378, 1e-6);
    // That makes 0.5 s since the start, past the rest time of about 0.424 s. This step therefore
    // ends the movement and lands exactly on the final frame, with no remainder of the spring.
    now += 0.4;
    rise.step();
    EXPECT_FALSE(rise.moving());
    EXPECT_EQ(rise.frame(), (motion::RiseFrame{1, 0}));
}

TEST(Wave, BarsAtRestAndMoving) {
    namespace huddle = tamsel::ui::huddle;
    // No progress means the bars stand still at their rest heights.
    EXPECT_EQ(huddle::wave_heights(std::nullopt), (huddle::WaveHeights{4, 10, 7, 5}));
    const auto start = huddle::wave_heights(0.0);
    const huddle::WaveHeights expected = {2.0, 9.633783, 7.225140, 3.433109};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(start[i], expected[i], 1e-5) << i;
    // Every bar stays within 0.5 and 1.15 times its rest height, and within 2..12 px.
    for (int ms = 0; ms < huddle::kWavePeriodMs; ms += 10) {
        const auto h = huddle::wave_heights(huddle::wave_progress(ms));
        for (std::size_t i = 0; i < 4; ++i) {
            const double rest = huddle::kWaveBars[i].rest;
            // The lowest bar rests at 4, and half of that is just the 2 px floor. At the other
            // end, 1.15 × 10 = 11.5 keeps the tallest one under 12.
            EXPECT_GE(h[i], std::max(0.5 * rest, 2.0) - 1e-9);
            EXPECT_LE(h[i], 1.15 * rest + 1e-9);
        }
    }
    // The period is 1100 ms: 1375 is one period and 275 more, a quarter. Negative times wrap too,
    // so -275 counts as 825, three quarters.
    EXPECT_EQ(huddle::wave_progress(1100 + 275), 0.25);
    EXPECT_EQ(huddle::wave_progress(-275), 0.75);
    EXPECT_EQ(huddle::kWaveWidth, 14);
}

}  // namespace

}  // namespace shared_widgets_test

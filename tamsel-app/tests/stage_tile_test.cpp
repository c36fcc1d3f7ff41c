// The huddle's tiles: floating reactions in their lanes, rising or held still under reduced
// motion; what a tile shows of a person; pictures converted once per frame and let go with
// their element; tiles drawn at any size.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/fake/motion.hpp"
#include "tamsel_media/frame.hpp"
#include "ui/stage/tile.hpp"

namespace app_testing {
namespace stage_tile_test {

using namespace std::chrono_literals;
namespace call = tamsel::call;
namespace stage = tamsel::ui::stage;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

const call::Clock::time_point kT0 = call::Clock::time_point{} + 1000h;

ids::UserId uid(std::uint8_t n) {
    return ids::UserId(ids::UuidBytes{0, n});
}

call::Reaction reaction(std::string who, std::uint64_t seq, std::chrono::milliseconds age,
                        std::size_t emoji = 0) {
    return call::Reaction{std::move(who), kT0 - age, call::REACTION_EMOJI[emoji], seq};
}

tamsel_media::Frame grey_frame(std::uint32_t w, std::uint32_t h) {
    auto frame = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::nv12, w, h);
    EXPECT_TRUE(frame);
    for (int plane = 0; plane < 2; ++plane)
        std::fill_n(frame->writable(plane), frame->size(plane), std::uint8_t{128});
    return std::move(*frame);
}

// A 64 × 36 frame of one grey, so that a picture showing another frame shows.
tamsel_media::Frame frame_of(std::uint8_t luma) {
    auto frame = grey_frame(64, 36);
    std::fill_n(frame.writable(0), frame.size(0), luma);
    return frame;
}

TEST(StageFloating, LanesWrapAndOthersReactionsStayOnTheirTiles) {
    const std::vector<call::Reaction> reactions = {
        reaction("ben", 1, 2000ms), reaction("me", 2, 1500ms), reaction("ben", 3, 1000ms),
        reaction("be", 4, 900ms),   reaction("ben", 5, 500ms), reaction("ben", 6, 0ms, 4)};
    const double s = stage::emoji_size(true);
    const auto ben = stage::floating("ben", reactions, s, false, kT0);
    ASSERT_EQ(ben.size(), 4u);
    const std::vector<double> rights = {12, 12 + 0.7 * s, 12 + 1.4 * s, 12};
    for (std::size_t i = 0; i < ben.size(); ++i) {
        EXPECT_DOUBLE_EQ(ben[i].right, rights[i]) << i;
        EXPECT_EQ(ben[i].lane, static_cast<int>(i % 3)) << i;
        EXPECT_EQ(ben[i].size, s);
    }
    EXPECT_EQ(ben[0].id, "react-ben-1");
    EXPECT_EQ(ben[3].id, "react-ben-6");
    EXPECT_EQ(ben[3].emoji, QString::fromUtf8("\xF0\x9F\x8E\x89"));
    const auto mine = stage::floating("me", reactions, 24, false, kT0);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].id, "react-me-2");
    EXPECT_EQ(mine[0].lane, 0);
    EXPECT_TRUE(stage::floating("Ben", reactions, 24, false, kT0).empty());

    // When the oldest expires the younger ones move a lane over.
    const std::vector<call::Reaction> later(reactions.begin() + 1, reactions.end());
    EXPECT_EQ(stage::floating("ben", later, s, false, kT0)[0].lane, 0);
}

TEST(StageFloating, RisesAndFadesOrOnlyFadesUnderReducedMotion) {
    struct Case {
        std::chrono::milliseconds age;
        double progress, bottom, opacity;
    };
    const double s = 36;
    const std::vector<Case> cases = {
        {0ms, 0, 12, 1},
        {-300ms, 0, 12, 1},  // stamped after now: just begun
        {1300ms, 0.5, 12 + 3 * s * 0.5, 1},
        {1716ms, 0.66, 12 + 3 * s * 0.66, 1},
        {2158ms, 0.83, 12 + 3 * s * 0.83, 0.5},
        {2574ms, 0.99, 12 + 3 * s * 0.99, 1 - 0.33 / 0.34},
    };
    for (const auto& c : cases) {
        const std::vector<call::Reaction> one = {reaction("me", 1, c.age)};
        const auto moving = stage::floating("me", one, s, false, kT0);
        ASSERT_EQ(moving.size(), 1u);
        EXPECT_NEAR(moving[0].progress, c.progress, 1e-3) << c.age.count();
        EXPECT_NEAR(moving[0].bottom, c.bottom, 0.05) << c.age.count();
        EXPECT_NEAR(moving[0].opacity, c.opacity, 1e-3) << c.age.count();
        const auto still = stage::floating("me", one, s, true, kT0);
        EXPECT_EQ(still[0].bottom, 12) << c.age.count();
        EXPECT_NEAR(still[0].opacity, c.opacity, 1e-3) << c.age.count();
    }
    // Its life over, it is gone.
    EXPECT_TRUE(
        stage::floating("me", std::vector{reaction("me", 1, 2600ms)}, s, false, kT0).empty());
    EXPECT_TRUE(stage::any_floating(std::vector{reaction("me", 1, 2599ms)}, kT0));
    EXPECT_FALSE(stage::any_floating(std::vector{reaction("me", 1, 2600ms)}, kT0));
}

TEST(StageTile, WhatATileShowsOfAPerson) {
    stage::Users users;
    model::User ben;
    ben.id = uid(2);
    ben.name = "Ben Ortiz";
    users[ben.id] = ben;
    const std::vector<call::Reaction> reactions = {reaction("me", 1, 100ms),
                                                   reaction("x", 2, 100ms)};

    call::Person me{"me", "You", uid(1), std::nullopt, true, true, true};
    auto t = stage::tile(users, me, reactions, true, kT0);
    EXPECT_EQ(t.id, "tile-me");
    EXPECT_EQ(t.name, "You");
    EXPECT_TRUE(t.muted && t.speaking && t.hand && t.large);
    EXPECT_FALSE(t.user);  // not among the users: the avatar shows "?"
    EXPECT_EQ(t.colour, uid(1));
    ASSERT_EQ(t.reactions.size(), 1u);
    EXPECT_EQ(t.reactions[0].size, 36);

    call::Person remote{"x", "Ben Ortiz", uid(2), grey_frame(64, 36), false, false, false};
    t = stage::tile(users, remote, reactions, false, kT0);
    ASSERT_TRUE(t.user);
    EXPECT_EQ(t.user->name, "Ben Ortiz");
    EXPECT_TRUE(t.frame);
    EXPECT_EQ(t.reactions.at(0).size, 24);
    EXPECT_EQ(t.reactions[0].id, "react-x-2");

    // Someone the room knows only by a name: a colour of their own, the same every time.
    call::Person guest{"guest-7", "Guest", std::nullopt, std::nullopt, false, false, false};
    const auto g = stage::tile(users, guest, reactions, true, kT0);
    EXPECT_EQ(g.colour, stage::colour_of("guest-7"));
    EXPECT_NE(stage::colour_of("guest-7"), stage::colour_of("guest-8"));
    EXPECT_FALSE(g.frame);

    // A frame without pixels is no picture.
    auto empty = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::nv12, 0, 0);
    if (empty) {
        guest.frame = *empty;
        EXPECT_FALSE(stage::tile(users, guest, reactions, true, kT0).frame);
    }
}

TEST(StageTile, PicturesAreConvertedOncePerFrameAndLetGoWithTheirElement) {
    stage::Pictures pictures;
    const auto frame = grey_frame(64, 36);
    const QSize whole(64, 36);
    pictures.begin();
    const QImage first = pictures.image("tile-x", frame, whole);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(64, 36));
    EXPECT_EQ(first.pixel(10, 10), qRgb(128, 128, 128));
    pictures.sweep();
    EXPECT_EQ(frame.use_count(), 2);  // the frame is held while its picture is shown
    pictures.begin();
    EXPECT_EQ(pictures.image("tile-x", frame, whole).constBits(), first.constBits());  // not again
    pictures.sweep();

    const auto next = grey_frame(64, 36);
    pictures.begin();
    EXPECT_NE(pictures.image("tile-x", next, whole).constBits(), first.constBits());
    pictures.sweep();
    EXPECT_EQ(frame.use_count(), 1);
    // A small box asks for fewer pixels, never for more than the frame has.
    pictures.begin();
    EXPECT_EQ(pictures.image("tile-x", next, QSize(32, 18)).size(), QSize(32, 18));
    EXPECT_EQ(pictures.image("tile-y", next, QSize(640, 360)).size(), QSize(64, 36));
    EXPECT_EQ(stage::shown_pixels(next, QSizeF(16, 16), stage::Fit::Cover, 2), QSize(57, 32));
    EXPECT_EQ(stage::shown_pixels(next, QSizeF(16, 16), stage::Fit::Contain, 2), QSize(32, 18));
    EXPECT_EQ(stage::shown_pixels(next, QSizeF(400, 300), stage::Fit::Cover, 1), QSize(64, 36));
    pictures.sweep();
    pictures.begin();
    pictures.sweep();  // the tile is no longer drawn
    EXPECT_EQ(pictures.size(), 0u);
    EXPECT_EQ(next.use_count(), 1);
}

TEST(StageTile, PicturesPreparedTogetherAreTheOnesDrawn) {
    // Frames of different greys, so that a picture put under another element's id shows.
    const std::vector<std::uint8_t> greys = {40, 90, 140, 200};
    std::vector<stage::Pictures::Wanted> wanted;
    for (std::size_t i = 0; i < greys.size(); ++i) {
        wanted.push_back({QStringLiteral("tile-%1").arg(i), frame_of(greys[i]),
                          QSize(32 + static_cast<int>(i), 18)});
    }
    // One element is asked for beyond the frame's size; one is already held.
    wanted[3].pixels = QSize(640, 360);
    stage::Pictures pictures;
    pictures.begin();
    const QImage held = pictures.image("tile-0", wanted[0].frame, wanted[0].pixels);
    pictures.prepare(wanted);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const QImage image = pictures.image(wanted[i].id, wanted[i].frame, wanted[i].pixels);
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.size(), i == 3 ? QSize(64, 36) : wanted[i].pixels) << i;
        EXPECT_NEAR(qRed(image.pixel(5, 5)), greys[i], 2) << i;
        if (i == 0) {
            EXPECT_EQ(image.constBits(), held.constBits()) << "not converted again";
        }
    }
    EXPECT_EQ(pictures.size(), 4u);
    pictures.sweep();
    EXPECT_EQ(pictures.size(), 4u);

    // Prepared but not drawn: let go at the sweep, as a picture no longer asked for.
    pictures.begin();
    auto next = wanted;
    for (auto& w : next) w.frame = frame_of(10);
    pictures.prepare(next);
    EXPECT_FALSE(pictures.image("tile-1", next[1].frame, next[1].pixels).isNull());
    pictures.sweep();
    EXPECT_EQ(pictures.size(), 1u);
    EXPECT_EQ(next[2].frame.use_count(), 1);
}

TEST(StageTile, ANewFrameTakesThePixelsOfThePictureItReplacesUnlessTheyAreStillHeld) {
    const QSize pixels(32, 18);
    stage::Pictures pictures;
    pictures.begin();
    const uchar* first = pictures.image("tile-x", frame_of(40), pixels).constBits();
    pictures.sweep();

    // Nobody holds the picture any more: the next frame is converted into its pixels.
    pictures.begin();
    QImage shown = pictures.image("tile-x", frame_of(90), pixels);
    pictures.sweep();
    EXPECT_EQ(shown.constBits(), first);
    EXPECT_NEAR(qRed(shown.pixel(5, 5)), 90, 2);

    // A picture still held is never written over.
    pictures.begin();
    const QImage next = pictures.image("tile-x", frame_of(140), pixels);
    pictures.sweep();
    EXPECT_NE(next.constBits(), shown.constBits());
    EXPECT_NEAR(qRed(shown.pixel(5, 5)), 90, 2);
    EXPECT_NEAR(qRed(next.pixel(5, 5)), 140, 2);
    shown = QImage();

    // Another size is a picture of its own.
    pictures.begin();
    const QImage smaller = pictures.image("tile-x", frame_of(200), QSize(16, 9));
    pictures.sweep();
    EXPECT_EQ(smaller.size(), QSize(16, 9));
    EXPECT_NEAR(qRed(smaller.pixel(5, 5)), 200, 2);
}

TEST(StageTile, PicturesPreparedTogetherTakeThePixelsOfThoseTheyReplace) {
    const QSize pixels(32, 18);
    stage::Pictures pictures;
    std::vector<stage::Pictures::Wanted> wanted = {{"tile-a", frame_of(40), pixels},
                                                   {"tile-b", frame_of(90), pixels}};
    const auto bits = [&](const QString& id, const tamsel_media::Frame& frame) {
        return pictures.image(id, frame, pixels).constBits();
    };
    pictures.begin();
    pictures.prepare(wanted);
    const uchar* a = bits("tile-a", wanted[0].frame);
    const uchar* b = bits("tile-b", wanted[1].frame);
    pictures.sweep();

    // Both new together: converted beside each other into the pixels they had.
    wanted = {{"tile-a", frame_of(140), pixels}, {"tile-b", frame_of(200), pixels}};
    pictures.begin();
    pictures.prepare(wanted);
    EXPECT_EQ(bits("tile-a", wanted[0].frame), a);
    EXPECT_EQ(bits("tile-b", wanted[1].frame), b);
    EXPECT_NEAR(qRed(pictures.image("tile-a", wanted[0].frame, pixels).pixel(5, 5)), 140, 2);
    EXPECT_NEAR(qRed(pictures.image("tile-b", wanted[1].frame, pixels).pixel(5, 5)), 200, 2);
    pictures.sweep();

    // Only one new: left to be converted when drawn, still into its own pixels, and the one
    // that did not change keeps its picture.
    wanted[0].frame = frame_of(10);
    pictures.begin();
    pictures.prepare(wanted);
    const QImage still = pictures.image("tile-b", wanted[1].frame, pixels);
    EXPECT_EQ(still.constBits(), b);
    EXPECT_NEAR(qRed(still.pixel(5, 5)), 200, 2);
    const QImage changed = pictures.image("tile-a", wanted[0].frame, pixels);
    EXPECT_EQ(changed.constBits(), a);
    EXPECT_NEAR(qRed(changed.pixel(5, 5)), 10, 2);
    pictures.sweep();
}

TEST(StageTile, ANamesLayoutIsKeptUntilTheNameOrItsRoomChanges) {
    stage::Pictures pictures;
    const QFont font = tamsel::theme::ui_font();
    pictures.begin();
    const auto* first = &pictures.name("tile-x", "Ana Lima", 400, font);
    EXPECT_EQ(first->shown, "Ana Lima");
    EXPECT_EQ(&pictures.name("tile-x", "Ana Lima", 400, font), first);
    EXPECT_EQ(pictures.name("tile-x", "Ana Lima", 400, font).width, first->width);
    // Renamed, or given less room, the label is laid out again.
    EXPECT_EQ(pictures.name("tile-x", "Ben Ortiz", 400, font).shown, "Ben Ortiz");
    const auto& cut = pictures.name("tile-x", "Ben Ortiz", 30, font);
    EXPECT_TRUE(cut.shown.endsWith(QChar(0x2026))) << cut.shown.toStdString();
    EXPECT_LE(cut.width, 30);
    EXPECT_EQ(pictures.name("tile-y", "Chloe", 400, font).shown, "Chloe");
    pictures.sweep();
    // Not drawn in the next drawing, the names go; drawn again, they are laid out afresh.
    pictures.begin();
    EXPECT_EQ(pictures.name("tile-y", "Chloe", 400, font).shown, "Chloe");
    pictures.sweep();
    pictures.begin();
    EXPECT_EQ(pictures.name("tile-x", "Ben Ortiz", 400, font).shown, "Ben Ortiz");
    pictures.sweep();
}

TEST(StageTile, DrawnAtAnySizeNothingReachesPastIt) {
    stage::Users users;
    call::Person long_name{"x",  std::string(1000, 'w'), uid(3), grey_frame(1280, 720), true, true,
                           false};
    call::Person nameless{"me", "", std::nullopt, std::nullopt, false, false, true};
    const auto& pal = tamsel::theme::palette_for(tamsel::theme::Variant::Dark);
    stage::Pictures pictures;
    QImage image(500, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const QRectF rect : {QRectF(0, 0, 400, 300), QRectF(420, 10, 30, 8), QRectF(0, 0, 0, 0)}) {
        for (const auto& person : {nameless, long_name}) {
            const auto t = stage::tile(users, person, {}, true, kT0);
            stage::paint_tile(painter, rect, t, pal, pictures);
            for (const auto& target : stage::tile_targets(t, rect))
                EXPECT_TRUE(rect.contains(target.rect) || rect.isEmpty());
        }
    }
    painter.end();
    // The video fills the large tile up to its rounded corners.
    EXPECT_NEAR(qGray(image.pixel(200, 40)), 128, 2);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // The avatar and the label of the tiny tile are cut at its edges.
    for (int x = 401; x < 500; ++x) {
        for (int y : {0, 5, 9, 19, 40, 299}) {
            const bool inside = x >= 420 && x < 450 && y >= 10 && y < 18;
            if (!inside) {
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
            }
        }
    }
}

}  // namespace stage_tile_test
}  // namespace app_testing

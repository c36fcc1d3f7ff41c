// The huddle stage with nine people whose cameras send 1280 × 720 pictures: a frame in which
// every tile has a new picture (each tile takes its frame, each picture is converted once and
// the tiles are painted again, as the stage does when new pictures come), a frame that repaints the
// same pictures (a reaction floating, the wave), and the sidebar's huddle card painted once.
// Against bare Qt drawing nine ready 32-bit images scaled into the same boxes. Offscreen, into an
// image.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include "app/theme.hpp"
#include "medians.hpp"
#include "tamsel_media/frames.hpp"
#include "tamsel_media/synthetic.hpp"
#include "ui/huddle/card.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/stage/stage.hpp"

namespace {

using namespace std::chrono_literals;
namespace call = tamsel::call;
namespace stage = tamsel::ui::stage;
namespace huddle = tamsel::ui::huddle;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

constexpr int kPeople = 9;
constexpr QSize kStage(1040, 760);
constexpr std::int64_t kNow = 1'800'000'000'000;
// A fixed time well after the clock's zero, so that the reactions, set up to 800 ms before it,
// still have times above zero.
const call::Clock::time_point kT0 = call::Clock::time_point{} + 1000h;

// Handed to the painting calls directly, so these benchmarks need no variant applied beforehand.
const tamsel::theme::Palette& palette() {
    return tamsel::theme::palette_for(tamsel::theme::Variant::Dark);
}

// The number sits in the second byte, so ids stay different up to 256 people; the bytes not given
// are zero.
ids::UserId uid(int n) {
    return ids::UserId(
        ids::UuidBytes{0x17, static_cast<std::uint8_t>(n), 0, 0, 0, 0, 0x70, 0, 0x80});
}

// Draws one I420 frame and returns it in the form the call's people carry, so that a benchmark
// starts from a finished camera picture.
tamsel_media::Frame camera_picture(std::uint32_t counter) {
    auto frame = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, 1280, 720);
    tamsel_media::synthetic::draw(*frame, counter);
    return *tamsel_media::frames::to_picture(*frame);
}

// Two pictures for each person, so that every frame brings new ones.
const std::vector<std::vector<tamsel_media::Frame>>& pictures() {
    static const auto made = [] {
        std::vector<std::vector<tamsel_media::Frame>> out(2);
        for (int i = 0; i < kPeople; ++i) {
            // The counters are multiples of 7 in the first set and 3 more in the second: person 2
            // has 14 and 17. None of the 18 numbers occurs twice.
            out[0].push_back(camera_picture(static_cast<std::uint32_t>(i * 7)));
            out[1].push_back(camera_picture(static_cast<std::uint32_t>(i * 7 + 3)));
        }
        return out;
    }();
    return made;
}

const stage::Users& users() {
    static const stage::Users made = [] {
        stage::Users out;
        for (int i = 0; i < kPeople; ++i) {
            model::User u;
            u.id = uid(i);
            u.name = "Person number " + std::to_string(i);
            out[u.id] = u;
        }
        return out;
    }();
    return made;
}

// Makes the whole input of the stage from fixed values; the set, 0 or 1, picks which of each
// person's two pictures is used and must not go beyond that.
stage::StageInput input(int set) {
    stage::StageInput in;
    in.status = call::Status::live();
    in.title = "Huddle in #design-reviews";
    in.started_at = kNow - 247'000;
    for (int i = 0; i < kPeople; ++i) {
        call::Person p;
        // The first person stands for the user's own side, with a fixed identity and name, but has
        // an ordinary user id like the others.
        p.identity = i == 0 ? "me" : uid(i).to_string();
        p.name = i == 0 ? "You" : "Person number " + std::to_string(i);
        p.user = uid(i);
        p.frame = pictures()[static_cast<std::size_t>(set)][static_cast<std::size_t>(i)];
        // One person speaks and another has a hand up, so the painted tiles are not all in the
        // same state.
        p.speaking = i == 2;
        p.hand = i == 4;
        in.people.push_back(std::move(p));
    }
    // Has to follow the loop, as the second reaction takes its identity from the fourth person. At
    // kT0 the two are 800 ms and 400 ms old.
    in.reactions = {{"me", kT0 - 800ms, call::REACTION_EMOJI[4], 1},
                    {in.people[3].identity, kT0 - 400ms, call::REACTION_EMOJI[2], 2}};
    return in;
}

QImage canvas() {
    QImage image(kStage, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

void BM_Reference_DrawNineImages(benchmark::State& state) {
    // Built and laid out by the stage's own code, so the reference draws into the very boxes the
    // tiles get.
    const auto s = stage::build(input(0), users(), {kNow, kT0});
    const auto at = stage::layout(s, kStage);
    std::vector<QImage> images;
    for (const auto& frame : pictures()[0]) {
        QImage image(1280, 720, QImage::Format_RGB32);
        // Converted here, before the timing, so the reference pays for scaling and drawing alone.
        // A line of 1280 pixels at four bytes is 5,120 bytes, and the buffer for 720 lines is
        // 3,686,400.
        tamsel_media::frames::to_argb(
            frame, std::span(image.bits(), static_cast<std::size_t>(image.sizeInBytes())),
            static_cast<std::uint32_t>(image.bytesPerLine()));
        images.push_back(image);
    }
    QImage image = canvas();
    for (auto _ : state) {
        QPainter painter(&image);
        // Smooth scaling costs more than picking the nearest pixel; without it the reference would
        // be cheaper and the ratios higher.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int i = 0; i < kPeople; ++i)
            painter.drawImage(at.tiles[static_cast<std::size_t>(i)],
                              images[static_cast<std::size_t>(i)]);
    }
}
BENCHMARK(BM_Reference_DrawNineImages)->Unit(benchmark::kMillisecond);

// As the stage takes new pictures: each tile takes its frame and the tiles alone are painted
// again (the model, the header and the dock stay as they are).
void BM_StageFrameNewPictures(benchmark::State& state) {
    // Lives across the frames and is passed to each paint, so what the stage keeps there from one
    // frame is at hand in the next.
    stage::Pictures held;
    QImage image = canvas();
    auto s = stage::build(input(0), users(), {kNow, kT0});
    const auto at = stage::layout(s, kStage);
    // The smallest whole-pixel rectangles around the tiles, joined; rounding outwards keeps the
    // edge pixels of a tile inside the clip.
    QRegion tiles;
    for (const auto& r : at.tiles) tiles += r.toAlignedRect();
    {
        // One full paint before the timing, with the first set of pictures. The block ends this
        // painter before the loop makes its own, since an image takes one painter at a time.
        QPainter painter(&image);
        stage::paint_stage(painter, kStage, s, at, palette(), {}, 0, held);
    }
    std::size_t set = 0;
    for (auto _ : state) {
        // Goes 1, 0, 1, 0, so the first timed frame already differs from the one painted above,
        // and each later one from its predecessor.
        set ^= 1;
        // Tile i takes the picture of person i, which needs the tiles to be no more than the nine
        // pictures of a set.
        for (std::size_t i = 0; i < s.tiles.size(); ++i)
            stage::take_frame(s.tiles[i], pictures()[set][i]);
        QPainter painter(&image);
        painter.setClipRegion(tiles);
        stage::paint_stage(painter, kStage, s, at, palette(), {}, 0, held);
    }
}
BENCHMARK(BM_StageFrameNewPictures)->Unit(benchmark::kMillisecond);

// Unlike the benchmark above, this one makes the input, the model and the layout anew in each
// frame and paints without a clip, so those costs are in its time.
void BM_StageFrameSamePictures(benchmark::State& state) {
    stage::Pictures held;
    QImage image = canvas();
    std::int64_t ms = 0;
    for (auto _ : state) {
        // About 30 frames a second. The time given to the model wraps each second (990 is followed
        // by 1,023, which counts as 23), so the reactions stay between 400 ms and 1.8 s old; the
        // painting gets the time without the wrap.
        ms += 33;
        const auto s =
            stage::build(input(0), users(), {kNow, kT0 + std::chrono::milliseconds(ms % 1000)});
        const auto at = stage::layout(s, kStage);
        QPainter painter(&image);
        stage::paint_stage(painter, kStage, s, at, palette(), {}, ms, held);
    }
}
BENCHMARK(BM_StageFrameSamePictures)->Unit(benchmark::kMillisecond);

void BM_SidebarCard(benchmark::State& state) {
    tamsel_core::store::Store store;
    for (const auto& [id, user] : users()) store.users[id] = user;
    store.me = users().at(uid(0));
    model::ChannelState general;
    general.channel.id = ids::ChannelId(ids::UuidBytes{1});
    general.channel.kind = model::ChannelKind::Public;
    general.channel.name = "design-reviews";
    store.channels.upsert(general);
    huddle::CallView view;
    view.channel = general.channel.id;
    // The range holds a member of the temporary input, which keeps that input alive until the loop
    // ends. Each person is a copy, so dropping the picture changes nothing else.
    for (auto p : input(0).people) {
        p.frame.reset();
        view.people.push_back(std::move(p));
    }
    view.screens = {call::Screen{"Person number 3", std::nullopt}};
    view.started_at = kNow - 247'000;
    // Made once, outside the loop, so that the time is that of painting and not of building the
    // card.
    const auto card = huddle::card(view, store, false, {kNow, {}});
    // 232 pixels with 8 on either side fill the image's width of 248; the height comes from the
    // card's content.
    const QRectF rect(8, 8, 232, huddle::card_height(card));
    QImage image(248, 260, QImage::Format_ARGB32_Premultiplied);
    std::int64_t ms = 0;
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        // The time moves on by 33 ms before each paint, so what moves in the card is painted at a
        // new moment.
        huddle::paint_card(painter, rect, card, palette(), {}, ms += 33);
    }
}
BENCHMARK(BM_SidebarCard)->Unit(benchmark::kMicrosecond);

class Report : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Needed for the two ratios alone, so the times in milliseconds are printed even without
        // it. The times are in seconds, hence the factor: 0.008 prints as 8.00 ms.
        const double reference = real("BM_Reference_DrawNineImages");
        std::printf("\nstage of nine 1280 x 720 cameras, per frame (budget 8 ms)\n");
        std::printf("  every picture new:          %.2f ms\n",
                    real("BM_StageFrameNewPictures") * 1e3);
        std::printf("  the same pictures:          %.2f ms\n",
                    real("BM_StageFrameSamePictures") * 1e3);
        if (reference > 0) {
            std::printf("  ratio to drawing nine ready images, new:  %.2f\n",
                        real("BM_StageFrameNewPictures") / reference);
            std::printf("  ratio to drawing nine ready images, same: %.2f\n",
                        real("BM_StageFrameSamePictures") / reference);
        }
        std::printf("sidebar huddle card, per paint (budget 0.5 ms): %.3f ms\n",
                    real("BM_SidebarCard") * 1e3);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "stage_bench";
    // Separate from argv, so the benchmark's flags don't reach Qt, and static, because Qt goes on
    // using the list while the application lives.
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    // A failure is printed and the run goes on.
    if (auto failed = tamsel::ui::markup::register_fonts())
        std::fprintf(stderr, "%s\n", failed->c_str());
    tamsel::ui::markup::init_fonts();
    benchmark::Initialize(&argc, argv);
    // Made before any timing starts.
    pictures();
    // Fills the second fixture too, so that its making doesn't fall into a measured loop.
    users();
    Report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

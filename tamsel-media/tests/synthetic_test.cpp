#include "tamsel_media/synthetic.hpp"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamsel_testing/wait.hpp"

namespace synthetic_test {
namespace {

using namespace std::chrono_literals;
using tamsel_media::Frame;
using tamsel_media::PixelFormat;
using tamsel_media::VideoFrame;
using tamsel_media::VideoSource;
namespace synthetic = tamsel_media::synthetic;

// Columns of row `row` that hold the bar's 220.
std::vector<std::uint32_t> bar_columns(const Frame& f, std::uint32_t row) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t x = 0; x < f.width(); ++x) {
        if (f.data(0)[row * f.stride(0) + x] == 220) out.push_back(x);
    }
    return out;
}

TEST(SyntheticPicture, BarMovesSixPixelsAFrameAndWraps) {
    const struct {
        std::uint32_t counter;
        std::uint32_t first;
        std::uint32_t last;
    } cases[] = {{0, 0, 105}, {10, 60, 165}, {213, 1278, 1279}, {214, 4, 109}};
    Frame f = Frame::allocate(PixelFormat::i420, 1280, 720).value();
    for (auto c : cases) {
        ASSERT_TRUE(synthetic::draw(f, c.counter));
        // Row 360, where the gradient is far from 220 everywhere.
        auto bar = bar_columns(f, 360);
        ASSERT_FALSE(bar.empty()) << c.counter;
        EXPECT_EQ(bar.front(), c.first) << c.counter;
        EXPECT_EQ(bar.back(), c.last) << c.counter;
        EXPECT_EQ(bar.size(), c.last - c.first + 1) << c.counter;
    }
}

TEST(SyntheticPicture, GradientAndTint) {
    Frame f = Frame::allocate(PixelFormat::i420, 1280, 720).value();
    // Frame 100 puts the bar at 600..705, away from both corners.
    ASSERT_TRUE(synthetic::draw(f, 100));
    EXPECT_EQ(f.data(0)[0], 40);
    EXPECT_EQ(f.data(0)[719 * f.stride(0) + 1279], 159);
    EXPECT_EQ(f.data(0)[0 * f.stride(0) + 1000], 100);  // 1000 × 120 ÷ 2000 + 40
    EXPECT_EQ(f.data(1)[0], 140);
    EXPECT_EQ(f.data(2)[359 * f.stride(2) + 639], 105);
}

TEST(SyntheticPicture, OddSizesTintTheWholeChromaPlanes) {
    Frame f = Frame::allocate(PixelFormat::i420, 641, 361).value();
    std::memset(f.writable(1), 0, f.size(1));
    std::memset(f.writable(2), 0, f.size(2));
    ASSERT_TRUE(synthetic::draw(f, 0));
    ASSERT_EQ(f.size(1), 321u * 181u);
    int wrong = 0;
    for (std::size_t i = 0; i < f.size(1); ++i) wrong += f.data(1)[i] != 140;
    for (std::size_t i = 0; i < f.size(2); ++i) wrong += f.data(2)[i] != 105;
    EXPECT_EQ(wrong, 0);
}

TEST(SyntheticPicture, DrawsOnlyIntoItsOwnI420) {
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 4, 4).value();
    EXPECT_FALSE(synthetic::draw(nv12, 0));
    Frame held = Frame::allocate(PixelFormat::i420, 4, 4).value();
    Frame copy = held;
    EXPECT_FALSE(synthetic::draw(held, 0));
}

// What reaches a source from the camera's thread.
struct Received {
    std::mutex mutex;
    std::vector<std::int64_t> stamps;
    std::string thread;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return stamps.size();
    }
};

std::shared_ptr<VideoSource> counting_source(const std::shared_ptr<Received>& got) {
    auto source = std::make_shared<VideoSource>(64, 36, false);
    source->attach([got](const VideoFrame& frame) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(got->mutex);
        got->thread = name;
        got->stamps.push_back(frame.timestamp_us);
    });
    return source;
}

TEST(SyntheticCamera, FeedsTheSourceFromItsOwnThread) {
    auto got = std::make_shared<Received>();
    auto camera = synthetic::start(counting_source(got), 64, 36, 1ms);
    ASSERT_TRUE(camera.ok()) << camera.error();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return got->count() >= 4; }));
    camera = tamsel_media::failure("stopped");
    std::lock_guard lock(got->mutex);
    // Linux keeps the first 15 bytes of a thread's name.
    EXPECT_EQ(got->thread, std::string("tamsel-synthetic-camera").substr(0, 15));
    // From the second frame on: a first frame drawn within a microsecond has the stamp 0,
    // which the source replaces by the wall-clock time.
    for (std::size_t i = 2; i < got->stamps.size(); ++i) {
        EXPECT_GT(got->stamps[i], got->stamps[i - 1]);
    }
}

TEST(SyntheticCamera, StoppingInterruptsThePauseAndEndsTheFrames) {
    auto got = std::make_shared<Received>();
    // A pause far longer than the test may run: the stop must not wait for it.
    auto camera = synthetic::start(counting_source(got), 64, 36, 24h);
    ASSERT_TRUE(camera.ok());
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return got->count() == 1; }));
    camera = tamsel_media::failure("stopped");
    // The thread has been joined: nothing can arrive any more.
    EXPECT_EQ(got->count(), 1u);
}

TEST(SyntheticCamera, RedrawsOneBufferUnlessSomeoneHoldsIt) {
    std::mutex mutex;
    std::vector<const std::uint8_t*> planes;
    std::vector<Frame> held;
    auto source = std::make_shared<VideoSource>(64, 36, false);
    source->attach([&](const VideoFrame& frame) {
        std::lock_guard lock(mutex);
        // Frames 0 and 2 are kept, as a room or a view might keep them; 1 and 3 are let go.
        if (planes.size() % 2 == 0) held.push_back(frame.buffer);
        planes.push_back(frame.buffer.data(0));
    });
    auto camera = synthetic::start(source, 64, 36, 1ms);
    ASSERT_TRUE(camera.ok());
    ASSERT_TRUE(tamsel_testing::wait_until([&] {
        std::lock_guard lock(mutex);
        return planes.size() >= 4;
    }));
    camera = tamsel_media::failure("stopped");
    std::lock_guard lock(mutex);
    EXPECT_NE(planes[1], planes[0]) << "a held frame is never redrawn";
    EXPECT_EQ(planes[2], planes[1]) << "a released frame is redrawn in place";
    // Each held frame kept its own picture: the bar at 0..4 in frame 0, at 12..16 in frame 2.
    EXPECT_EQ(held[0].data(0)[0], 220);
    EXPECT_NE(held[0].data(0)[12], 220);
    EXPECT_EQ(held[1].data(0)[12], 220);
}

TEST(SyntheticCamera, RefusesAnEmptySize) {
    auto camera = synthetic::start(std::make_shared<VideoSource>(0, 0, false), 0, 0);
    ASSERT_FALSE(camera.ok());
    EXPECT_EQ(camera.error(), "empty frame 0 × 0");
}

}  // namespace
}  // namespace synthetic_test

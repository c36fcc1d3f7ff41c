/*
 * Checks how frames in memory are made, converted and shared. Video-range I420 goes to full-range
 * NV12 pictures, and these go on to four-byte pixels, plain or scaled; the expected samples come
 * from tables or from the same formulas written out again. Other tests cover the sizes and planes
 * a frame refuses, who keeps its memory alive and when it may be written. The last one follows a
 * pool that writes new pictures into frames nobody holds any more.
 */
#include "tamsel_media/frames.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace frames_test {
namespace {

using tamsel_media::Frame;
using tamsel_media::PixelFormat;
namespace frames = tamsel_media::frames;

// An I420 frame whose every sample is `value`.
Frame solid_i420(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    // A frame just allocated has a single holder, which is what makes its planes writable.
    Frame f = Frame::allocate(PixelFormat::i420, w, h).value();
    std::memset(f.writable(0), y, f.size(0));
    std::memset(f.writable(1), u, f.size(1));
    std::memset(f.writable(2), v, f.size(2));
    return f;
}

// Luma is stretched from 16..235 to 0..255 and rounded to the nearest: 126 gives 110 × 255 / 219 =
// 128.08, so 128. Values outside the range are clamped, so 0 ends like 16 and 255 like 235.
TEST(FrameConversion, LumaExpandsToFullRange) {
    const struct {
        std::uint8_t in;
        std::uint8_t out;
    } cases[] = {{0, 0}, {16, 0}, {17, 1}, {126, 128}, {235, 255}, {255, 255}};
    for (auto c : cases) {
        auto picture = frames::from_i420(solid_i420(2, 2, c.in, 128, 128));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->data(0)[0], c.out) << "Y " << int(c.in);
        EXPECT_EQ(picture->data(0)[3], c.out) << "Y " << int(c.in);
    }
}

// Chroma is stretched around 128 by 255 / 224, and the fraction is cut off towards 128: 100 gives
// 128 - 31.875, so 97. Clamped to 16, the value 0 gives 128 - 127.5 and ends at 1, not at 0.
TEST(FrameConversion, ChromaExpandsAroundTheMiddle) {
    const struct {
        std::uint8_t in;
        std::uint8_t out;
    } cases[] = {{0, 1}, {16, 1}, {100, 97}, {128, 128}, {240, 255}, {250, 255}};
    for (auto c : cases) {
        // U carries the case, V the middle: Cb comes first in each pair.
        auto picture = frames::from_i420(solid_i420(2, 2, 16, c.in, 128));
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->format(), PixelFormat::nv12);
        EXPECT_EQ(picture->data(1)[0], c.out) << "U " << int(c.in);
        EXPECT_EQ(picture->data(1)[1], 128) << "U " << int(c.in);
    }
}

TEST(FrameConversion, OddSizesConvertEveryChromaPair) {
    // Samples that differ by position, so that a pair left unwritten cannot match by chance.
    Frame in = Frame::allocate(PixelFormat::i420, 641, 361).value();
    // Rows are written 641 bytes apart, which relies on allocate() leaving no padding after a row.
    for (std::uint32_t row = 0; row < 361; ++row) {
        for (std::uint32_t x = 0; x < 641; ++x) in.writable(0)[row * 641 + x] = (x + row) % 256;
    }
    // Odd sizes round up: (641 + 1) / 2 = 321 chroma samples by (361 + 1) / 2 = 181 rows. In NV12
    // the two planes become pairs, hence 642 bytes to a row.
    ASSERT_EQ(in.row_bytes(1), 321u);
    ASSERT_EQ(in.rows(1), 181u);
    for (std::uint32_t row = 0; row < 181; ++row) {
        for (std::uint32_t x = 0; x < 321; ++x) {
            // The remainder of 225 keeps every sample within 16..240, so the expected value below
            // needs no clamping. U and V use different factors, so that swapped planes would show.
            in.writable(1)[row * 321 + x] = 16 + (x * 7 + row) % 225;
            in.writable(2)[row * 321 + x] = 16 + (x + row * 3) % 225;
        }
    }
    auto picture = frames::from_i420(in);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 641u);
    EXPECT_EQ(picture->height(), 361u);
    ASSERT_EQ(picture->row_bytes(1), 642u);
    ASSERT_EQ(picture->rows(1), 181u);
    // Integer division cuts towards zero on both sides of 128, as the conversion is expected to
    // do.
    auto chroma = [](int c) { return 128 + (c - 128) * 255 / 224; };
    // Mismatches are counted and compared once at the end; an expectation per sample could print
    // more than a hundred thousand failures.
    int wrong = 0;
    for (std::uint32_t row = 0; row < 181; ++row) {
        const std::uint8_t* pairs = picture->data(1) + row * picture->stride(1);
        for (std::uint32_t x = 0; x < 321; ++x) {
            wrong += pairs[2 * x] != chroma(16 + (x * 7 + row) % 225);
            wrong += pairs[2 * x + 1] != chroma(16 + (x + row * 3) % 225);
        }
    }
    EXPECT_EQ(wrong, 0);
    // The last luma sample of the last row: (640 + 360) % 256 = 232 → 252.
    EXPECT_EQ(picture->data(0)[360 * picture->stride(0) + 640], 252);
}

TEST(FrameConversion, EverySampleValueMapsTheSameInEveryColumn) {
    // Rows are converted sixteen samples at a time with a remainder one by one: a width of 515
    // (chroma 258) leaves a remainder in both planes, and a value that moves one place per row
    // puts each of the 256 values into every column, the remainder's included.
    constexpr std::uint32_t kWidth = 515, kHeight = 512;
    Frame in = Frame::allocate(PixelFormat::i420, kWidth, kHeight).value();
    // The value grows by one from row to row and wraps after 255. With 512 rows of luma each
    // column sees all values twice, with 256 rows of chroma once.
    const auto sample = [](std::uint32_t x, std::uint32_t row) {
        return static_cast<std::uint8_t>((x + row) % 256);
    };
    for (std::uint32_t row = 0; row < in.rows(0); ++row) {
        for (std::uint32_t x = 0; x < in.row_bytes(0); ++x)
            in.writable(0)[row * in.stride(0) + x] = sample(x, row);
    }
    for (std::uint32_t row = 0; row < in.rows(1); ++row) {
        for (std::uint32_t x = 0; x < in.row_bytes(1); ++x) {
            in.writable(1)[row * in.stride(1) + x] = sample(x, row);
            // V runs 128 rows ahead of U, so the two samples of a pair always differ and a swapped
            // pair cannot pass.
            in.writable(2)[row * in.stride(2) + x] = sample(x, row + 128);
        }
    }
    auto picture = frames::from_i420(in);
    ASSERT_TRUE(picture);
    const auto luma = [](int y) {
        // Adding 109, half of 219, before the integer division rounds to the nearest. Samples
        // below 16 are lifted first, and those above 235 are caught by the cap: 255 would give 278
        // and ends at 255.
        return std::min(255, ((std::max(y, 16) - 16) * 255 + 109) / 219);
    };
    // Here the samples cover all 256 values, so the clamp to 16..240 has to come before the
    // stretch.
    const auto chroma = [](int c) { return 128 + (std::clamp(c, 16, 240) - 128) * 255 / 224; };
    int wrong = 0;
    for (std::uint32_t row = 0; row < kHeight; ++row) {
        const std::uint8_t* out = picture->data(0) + row * picture->stride(0);
        for (std::uint32_t x = 0; x < kWidth; ++x) wrong += out[x] != luma(sample(x, row));
    }
    for (std::uint32_t row = 0; row < picture->rows(1); ++row) {
        const std::uint8_t* pairs = picture->data(1) + row * picture->stride(1);
        for (std::uint32_t x = 0; x < in.row_bytes(1); ++x) {
            wrong += pairs[2 * x] != chroma(sample(x, row));
            wrong += pairs[2 * x + 1] != chroma(sample(x, row + 128));
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(FrameConversion, PicturesOfEachFormat) {
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 4, 4).value();
    // A frame that is NV12 already is handed through without a copy, so the result is the same
    // frame and not merely an equal one.
    auto same = frames::to_picture(nv12);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->same_as(nv12));

    // Video-range white, which must come out as a new frame with full-range white.
    Frame i420 = solid_i420(4, 4, 235, 128, 128);
    auto converted = frames::to_picture(i420);
    ASSERT_TRUE(converted);
    EXPECT_FALSE(converted->same_as(i420));
    EXPECT_EQ(converted->format(), PixelFormat::nv12);
    EXPECT_EQ(converted->data(0)[0], 255);

    // The direct conversion is strict about its input, where to_picture accepts either format.
    EXPECT_FALSE(frames::from_i420(nv12));
}

// One frame that wrap() must refuse, with the exact text of its error.
struct BadFrame {
    const char* name;
    PixelFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Frame::Plane> planes;
    const char* error;
};

TEST(FrameConversion, RefusesFramesThatDoNotHoldTheirPlanes) {
    // The planes of all cases point into this one buffer, as only their sizes and strides matter.
    // The largest plane given needs 7682 × 2 = 15364 bytes.
    static std::uint8_t memory[64 * 1024];
    auto plane = [](std::size_t size, std::uint32_t stride) {
        return Frame::Plane{memory, size, stride};
    };
    // Each case breaks one rule by as little as possible. Chroma rounds up, so a width of 9 needs
    // 5 bytes a row in I420 and 10 in NV12, and 5 rows need 3 chroma rows, 24 bytes where 16 are
    // given. The cases without any planes still expect an error about size or format, so those
    // checks come before the one that counts planes.
    const BadFrame cases[] = {
        {"empty",
         PixelFormat::i420,
         0,
         0,
         {plane(16, 4), plane(16, 2), plane(16, 2)},
         "empty frame 0 × 0"},
        {"no height", PixelFormat::nv12, 4, 0, {plane(16, 4), plane(16, 4)}, "empty frame 4 × 0"},
        {"luma stride below the width",
         PixelFormat::i420,
         8,
         2,
         {plane(64, 7), plane(64, 4), plane(64, 4)},
         "plane 0 stride 7 below its row of 8 bytes"},
        {"chroma stride below half the odd width",
         PixelFormat::i420,
         9,
         2,
         {plane(64, 9), plane(64, 4), plane(64, 5)},
         "plane 1 stride 4 below its row of 5 bytes"},
        {"pairs stride below the width",
         PixelFormat::nv12,
         9,
         2,
         {plane(64, 9), plane(64, 9)},
         "plane 1 stride 9 below its row of 10 bytes"},
        {"luma shorter than stride × rows",
         PixelFormat::i420,
         8,
         4,
         {plane(8 * 4 - 1, 8), plane(8, 4), plane(8, 4)},
         "plane 0 holds 31 bytes, less than 4 rows of 8"},
        {"chroma one row short",
         PixelFormat::nv12,
         8,
         5,
         {plane(40, 8), plane(16, 8)},
         "plane 1 holds 16 bytes, less than 3 rows of 8"},
        {"missing plane",
         PixelFormat::i420,
         2,
         2,
         {plane(4, 2), plane(1, 1)},
         "2 planes where the format has 3"},
        {"no data",
         PixelFormat::nv12,
         2,
         2,
         {plane(4, 2), Frame::Plane{nullptr, 4, 2}},
         "plane 1 missing"},
        {"wider than 8K",
         PixelFormat::nv12,
         7682,
         2,
         {plane(7682 * 2, 7682), plane(7682, 7682)},
         "frame 7682 × 2 larger than 7680 × 4320"},
        {"more pixels than 8K",
         PixelFormat::i420,
         7680,
         4322,
         {},
         "frame 7680 × 4322 larger than 7680 × 4320"},
        {"unknown format", static_cast<PixelFormat>(9), 2, 2, {}, "unknown pixel format"},
    };
    for (const auto& c : cases) {
        auto frame = Frame::wrap(c.format, c.width, c.height, c.planes, nullptr);
        ASSERT_FALSE(frame.ok()) << c.name;
        EXPECT_EQ(frame.error(), c.error) << c.name;
    }
    // allocate() takes no planes, yet must refuse an unknown format with the same text.
    auto unknown = Frame::allocate(static_cast<PixelFormat>(9), 2, 2);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown pixel format");
}

TEST(FrameConversion, WrapsPlanesExactlyLargeEnoughAndKeepsTheirOwner) {
    // 641 × 361 with padded strides: stride × rows bytes each, not one more.
    auto memory = std::make_shared<std::vector<std::uint8_t>>(704 * 361 + 2 * 336 * 181, 16);
    const std::uint8_t* base = memory->data();
    const Frame::Plane planes[] = {{base, 704 * 361, 704},
                                   {base + 704 * 361, 336 * 181, 336},
                                   {base + 704 * 361 + 336 * 181, 336 * 181, 336}};
    // Watches the memory without owning it. After the move into wrap() the frame holds the only
    // strong reference, so the pointer expires exactly when the frame lets go.
    std::weak_ptr<std::vector<std::uint8_t>> watch = memory;
    auto frame = Frame::wrap(PixelFormat::i420, 641, 361, planes, std::move(memory));
    ASSERT_TRUE(frame.ok()) << frame.error();
    EXPECT_EQ(frame->writable(0), nullptr) << "planes of someone else are never written";
    auto picture = frames::from_i420(*frame);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->data(0)[0], 0);
    EXPECT_FALSE(watch.expired());
    // Assigning a failure destroys the frame inside the result, and its owner with it. The picture
    // is still alive at this point, so the expiry also proves that it holds memory of its own.
    frame = tamsel_media::failure("gone");
    EXPECT_TRUE(watch.expired());
}

TEST(FrameConversion, TakesTheLargestFrame) {
    auto big = Frame::allocate(PixelFormat::i420, 7680, 4320);
    ASSERT_TRUE(big.ok()) << big.error();
    std::memset(big->writable(0), 235, big->size(0));
    std::memset(big->writable(1), 128, big->size(1));
    std::memset(big->writable(2), 128, big->size(2));
    auto picture = frames::from_i420(*big);
    ASSERT_TRUE(picture);
    // The last luma sample of the picture, number 33'177'599, shows that the conversion went
    // through to the end.
    EXPECT_EQ(picture->data(0)[7680 * 4320 - 1], 255);
    // The limit holds either way round: a portrait frame of 4320 × 7680 is accepted, though its
    // height is above 4320.
    EXPECT_TRUE(Frame::allocate(PixelFormat::nv12, 4320, 7680).ok());
}

TEST(FrameConversion, SharedFramesAreNotWritable) {
    Frame f = Frame::allocate(PixelFormat::i420, 2, 2).value();
    ASSERT_NE(f.writable(0), nullptr);
    {
        Frame copy = f;
        EXPECT_EQ(f.use_count(), 2);
        // With two holders a write would change the picture under the other one, so both lose the
        // right to write. It comes back below, once the copy is gone.
        EXPECT_EQ(f.writable(0), nullptr);
    }
    EXPECT_NE(f.writable(0), nullptr);
}

TEST(FrameConversion, ArgbOfAFullRangePicture) {
    // Full-range white, black and the middle grey stay exact under the full-range matrix.
    const struct {
        std::uint8_t y;
        std::uint8_t grey;
    } cases[] = {{0, 0}, {128, 128}, {255, 255}};
    for (auto c : cases) {
        Frame nv12 = Frame::allocate(PixelFormat::nv12, 3, 3).value();
        std::memset(nv12.writable(0), c.y, nv12.size(0));
        std::memset(nv12.writable(1), 128, nv12.size(1));
        // Three pixels fill 12 of the 16 bytes of a row. The 7 marks the other four, so a write
        // into the padding would be seen.
        std::vector<std::uint8_t> out(16 * 3, 7);
        ASSERT_TRUE(frames::to_argb(nv12, out, 16));
        for (int row = 0; row < 3; ++row) {
            for (int x = 0; x < 3; ++x) {
                const std::uint8_t* px = &out[row * 16 + x * 4];
                // The first three bytes are the colours and the fourth is the opacity. With chroma
                // at 128 the colours are equal up to a rounding step of 1.
                EXPECT_NEAR(px[0], c.grey, 1);
                EXPECT_NEAR(px[1], c.grey, 1);
                EXPECT_NEAR(px[2], c.grey, 1);
                EXPECT_EQ(px[3], 255);
            }
            // The padding of each row is left alone.
            EXPECT_EQ(out[row * 16 + 12], 7);
        }
    }
}

// Four pixels need 16 bytes a row and two rows 32 in all. A stride of 15 and a buffer of 31 bytes
// each miss by one, and the exact size is accepted.
TEST(FrameConversion, ArgbRefusesTooSmallAnOutput) {
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 4, 2).value();
    std::vector<std::uint8_t> out(4 * 4 * 2);
    EXPECT_FALSE(frames::to_argb(nv12, out, 15));
    EXPECT_FALSE(frames::to_argb(nv12, std::span(out).first(4 * 4 * 2 - 1), 16));
    EXPECT_TRUE(frames::to_argb(nv12, out, 16));
}

// The edge between the halves, at column 8 of 16, falls on column 4 of 8. No output pixel
// straddles it, so each one is expected fully black or white.
TEST(FrameConversion, ArgbScaledDownKeepsThePicture) {
    // Black on the left half, white on the right, shrunk to half its size each way.
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 16, 8).value();
    for (int row = 0; row < 8; ++row) {
        std::memset(nv12.writable(0) + row * nv12.stride(0), 0, 8);
        std::memset(nv12.writable(0) + row * nv12.stride(0) + 8, 255, 8);
    }
    std::memset(nv12.writable(1), 128, nv12.size(1));
    std::vector<std::uint8_t> out(8 * 4 * 4);
    ASSERT_TRUE(frames::to_argb_scaled(nv12, 8, 4, out, 32));
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t* px = &out[row * 32 + x * 4];
            EXPECT_NEAR(px[1], x < 4 ? 0 : 255, 1) << row << "," << x;
            EXPECT_EQ(px[3], 255);
        }
    }
    // Refused in turn: a width of zero, a buffer of 127 bytes where 32 × 4 = 128 are needed, and a
    // stride below 8 pixels of 4 bytes.
    EXPECT_FALSE(frames::to_argb_scaled(nv12, 0, 4, out, 32));
    EXPECT_FALSE(frames::to_argb_scaled(nv12, 8, 4, std::span(out).first(8 * 4 * 4 - 1), 32));
    EXPECT_FALSE(frames::to_argb_scaled(nv12, 8, 4, out, 31));
    // At its own size it is the plain conversion.
    std::vector<std::uint8_t> whole(16 * 4 * 8);
    ASSERT_TRUE(frames::to_argb_scaled(nv12, 16, 8, whole, 64));
    // Byte 61 is the green of pixel 15, the last one of the first row and so in the white half.
    EXPECT_NEAR(whole[4 * 15 + 1], 255, 1);
}

TEST(FrameConversion, ArgbScaledOneAfterAnotherEachShowsItsOwnPicture) {
    // A grey of `luma` over the whole frame, neutral colour.
    const auto flat = [](PixelFormat format, std::uint32_t w, std::uint32_t h, std::uint8_t luma) {
        Frame frame = Frame::allocate(format, w, h).value();
        std::memset(frame.writable(0), luma, frame.size(0));
        // Covers the single plane of pairs in NV12 as well as the two chroma planes of I420.
        for (int plane = 1; plane < frame.plane_count(); ++plane)
            std::memset(frame.writable(plane), 128, frame.size(plane));
        return frame;
    };
    struct Case {
        PixelFormat format;
        std::uint32_t w, h;  // the frame's size
        std::uint8_t luma;
        std::uint32_t to_w, to_h;
        int green;  // what the full-range NV12 and the video-range I420 matrices make of it
    };
    // The same size twice in a row, then other sizes and another format, more of them than are
    // kept, and back.
    const Case cases[] = {
        {PixelFormat::nv12, 64, 36, 0, 32, 18, 0},
        {PixelFormat::nv12, 64, 36, 255, 32, 18, 255},
        {PixelFormat::nv12, 64, 36, 128, 16, 10, 128},
        {PixelFormat::i420, 64, 36, 235, 32, 18, 255},
        {PixelFormat::i420, 48, 24, 16, 32, 18, 0},
        {PixelFormat::nv12, 64, 36, 60, 32, 18, 60},
        {PixelFormat::nv12, 64, 36, 90, 8, 6, 90},
        {PixelFormat::nv12, 64, 36, 30, 24, 12, 30},
        {PixelFormat::i420, 64, 36, 16, 16, 10, 0},
        {PixelFormat::nv12, 64, 36, 200, 32, 18, 200},
    };
    for (const Case& c : cases) {
        const Frame frame = flat(c.format, c.w, c.h, c.luma);
        // No case expects a grey near 7 or an opacity of 7, so pixels left unwritten would fail
        // the checks below.
        std::vector<std::uint8_t> out(std::size_t{c.to_w} * c.to_h * 4, 7);
        ASSERT_TRUE(frames::to_argb_scaled(frame, c.to_w, c.to_h, out, c.to_w * 4));
        for (std::size_t px = 0; px < out.size(); px += 4) {
            // Neighbouring cases expect clearly different greys, so a picture left over from the
            // previous call falls far outside the tolerance of 2.
            ASSERT_NEAR(out[px + 1], c.green, 2) << c.w << "x" << c.h << " -> " << c.to_w;
            ASSERT_EQ(out[px + 3], 255);
        }
    }
}

TEST(PicturePool, AFrameNobodyHoldsTakesTheNextPictureOneStillHeldIsNeverWrittenOver) {
    // An I420 frame of one video-range grey.
    const auto grey = [](std::uint32_t w, std::uint32_t h, std::uint8_t luma) {
        Frame frame = Frame::allocate(PixelFormat::i420, w, h).value();
        std::memset(frame.writable(0), luma, frame.size(0));
        std::memset(frame.writable(1), 128, frame.size(1));
        std::memset(frame.writable(2), 128, frame.size(2));
        return frame;
    };
    // Reads the second sample of the second row, found through the stride, so the frame has to be
    // filled beyond its first byte.
    const auto luma_of = [](const Frame& f) { return f.data(0)[f.stride(0) + 1]; };
    // Keeps at most two frames for reuse.
    frames::PicturePool pool(2);
    auto first = pool.picture(grey(16, 8, 16));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format(), PixelFormat::nv12);
    EXPECT_EQ(luma_of(*first), 0);
    // Serves as the frame's identity: a later picture at the same address was written into the
    // same memory.
    const std::uint8_t* first_at = first->data(0);

    // Held: the next picture goes elsewhere and the first keeps what it shows.
    auto second = pool.picture(grey(16, 8, 235));
    ASSERT_TRUE(second);
    EXPECT_NE(second->data(0), first_at);
    EXPECT_EQ(luma_of(*first), 0);
    EXPECT_EQ(luma_of(*second), 255);

    // Let go: the next picture is written into it.
    first.reset();
    auto third = pool.picture(grey(16, 8, 126));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->data(0), first_at);
    // Proves that the reused frame was converted anew: luma 126 becomes 128, where the old content
    // was 0.
    EXPECT_NEAR(luma_of(*third), 128, 1);
    EXPECT_EQ(luma_of(*second), 255);

    // Both kept frames held: a frame of its own, and no more are kept.
    auto fourth = pool.picture(grey(16, 8, 235));
    ASSERT_TRUE(fourth);
    EXPECT_NE(fourth->data(0), third->data(0));
    EXPECT_NE(fourth->data(0), second->data(0));
    // The fourth picture was allocated outside the pool, so the limit of two still holds and
    // neither held frame was touched.
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_NEAR(luma_of(*third), 128, 1);

    // Another size: the free kept frames of the old one go.
    second.reset();
    // Both kept frames are free now. The fourth is still held but does not belong to the pool, so
    // after the change of size only the new, larger frame is counted.
    third.reset();
    auto larger = pool.picture(grey(32, 16, 235));
    ASSERT_TRUE(larger);
    EXPECT_EQ(larger->width(), 32u);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(luma_of(*larger), 255);

    // An NV12 frame is its own picture.
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 16, 8).value();
    auto same = pool.picture(nv12);
    ASSERT_TRUE(same);
    // Nothing is converted here, so the frame itself comes back and no pooled memory is needed for
    // it.
    EXPECT_TRUE(same->same_as(nv12));
}

}  // namespace
}  // namespace frames_test

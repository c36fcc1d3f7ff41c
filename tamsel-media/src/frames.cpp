#include "tamsel_media/frames.hpp"

#include <algorithm>
#include <array>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

namespace tamsel_media::frames {
namespace {

// Video range to full range, rounded to the nearest: 16 → 0, 235 and above → 255.
constexpr std::array<std::uint8_t, 256> kLuma = [] {
    std::array<std::uint8_t, 256> t{};
    for (int y = 0; y < 256; ++y) {
        t[y] = static_cast<std::uint8_t>(std::min(255, ((std::max(y, 16) - 16) * 255 + 109) / 219));
    }
    return t;
}();

// Video range to full range around 128, truncated toward zero: 16 → 1, 128 → 128, 240 → 255.
constexpr std::array<std::uint8_t, 256> kChroma = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = static_cast<std::uint8_t>(128 + (std::clamp(c, 16, 240) - 128) * 255 / 224);
    }
    return t;
}();

}  // namespace

std::optional<Frame> from_i420(const Frame& frame) {
    if (frame.format() != PixelFormat::i420) return std::nullopt;
    auto made = Frame::allocate(PixelFormat::nv12, frame.width(), frame.height());
    if (!made) return std::nullopt;
    Frame out = std::move(made.value());

    std::uint8_t* y_out = out.writable(0);
    const std::uint8_t* y_in = frame.data(0);
    for (std::uint32_t row = 0; row < frame.rows(0); ++row) {
        const std::uint8_t* in = y_in + std::size_t{row} * frame.stride(0);
        std::uint8_t* o = y_out + std::size_t{row} * out.stride(0);
        for (std::uint32_t x = 0; x < frame.width(); ++x) o[x] = kLuma[in[x]];
    }
    // Every chroma pair, the last column and row of an odd size included.
    std::uint8_t* uv_out = out.writable(1);
    const std::uint32_t cw = frame.row_bytes(1);
    for (std::uint32_t row = 0; row < frame.rows(1); ++row) {
        const std::uint8_t* u = frame.data(1) + std::size_t{row} * frame.stride(1);
        const std::uint8_t* v = frame.data(2) + std::size_t{row} * frame.stride(2);
        std::uint8_t* o = uv_out + std::size_t{row} * out.stride(1);
        for (std::uint32_t x = 0; x < cw; ++x) {
            o[2 * x] = kChroma[u[x]];
            o[2 * x + 1] = kChroma[v[x]];
        }
    }
    return out;
}

std::optional<Frame> to_picture(const Frame& frame) {
    switch (frame.format()) {
        case PixelFormat::nv12:
            return frame;
        case PixelFormat::i420:
            return from_i420(frame);
    }
    return std::nullopt;
}

bool to_argb(const Frame& frame, std::span<std::uint8_t> out, std::uint32_t stride) {
    const std::uint32_t w = frame.width();
    const std::uint32_t h = frame.height();
    if (stride < std::uint64_t{w} * 4 ||
        out.size() < std::size_t{stride} * (h - 1) + std::size_t{w} * 4) {
        return false;
    }
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    int failed = -1;
    switch (frame.format()) {
        case PixelFormat::nv12:
            failed = libyuv::NV12ToARGBMatrix(frame.data(0), static_cast<int>(frame.stride(0)),
                                              frame.data(1), static_cast<int>(frame.stride(1)),
                                              out.data(), static_cast<int>(stride),
                                              &libyuv::kYuvJPEGConstants, width, height);
            break;
        case PixelFormat::i420:
            failed = libyuv::I420ToARGBMatrix(
                frame.data(0), static_cast<int>(frame.stride(0)), frame.data(1),
                static_cast<int>(frame.stride(1)), frame.data(2), static_cast<int>(frame.stride(2)),
                out.data(), static_cast<int>(stride), &libyuv::kYuvI601Constants, width, height);
            break;
    }
    return failed == 0;
}

bool to_argb_scaled(const Frame& frame, std::uint32_t width, std::uint32_t height,
                    std::span<std::uint8_t> out, std::uint32_t stride) {
    if (width == 0 || height == 0) return false;
    if (width == frame.width() && height == frame.height()) return to_argb(frame, out, stride);
    if (stride < std::uint64_t{width} * 4 ||
        out.size() < std::size_t{stride} * (height - 1) + std::size_t{width} * 4) {
        return false;
    }
    auto made = Frame::allocate(frame.format(), width, height);
    if (!made) return false;
    Frame small = std::move(made.value());
    const auto in_stride = [&](int plane) { return static_cast<int>(frame.stride(plane)); };
    const auto out_stride = [&](int plane) { return static_cast<int>(small.stride(plane)); };
    const int sw = static_cast<int>(frame.width());
    const int sh = static_cast<int>(frame.height());
    const int dw = static_cast<int>(width);
    const int dh = static_cast<int>(height);
    int failed = -1;
    switch (frame.format()) {
        case PixelFormat::nv12:
            failed = libyuv::NV12Scale(frame.data(0), in_stride(0), frame.data(1), in_stride(1), sw,
                                       sh, small.writable(0), out_stride(0), small.writable(1),
                                       out_stride(1), dw, dh, libyuv::kFilterBilinear);
            break;
        case PixelFormat::i420:
            failed = libyuv::I420Scale(
                frame.data(0), in_stride(0), frame.data(1), in_stride(1), frame.data(2),
                in_stride(2), sw, sh, small.writable(0), out_stride(0), small.writable(1),
                out_stride(1), small.writable(2), out_stride(2), dw, dh, libyuv::kFilterBilinear);
            break;
    }
    return failed == 0 && to_argb(small, out, stride);
}

}  // namespace tamsel_media::frames

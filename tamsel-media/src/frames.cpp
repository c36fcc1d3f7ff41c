#include "tamsel_media/frames.hpp"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

namespace tamsel_media::frames {
namespace {

// Video range to full range, rounded to the nearest: 16 → 0, 235 and above → 255. That is
// x + round(36x / 219) for x = y - 16, the fraction taken as a 16-bit high multiply, so that
// SIMD lanes do it (a table lookup per sample cannot).
constexpr std::uint8_t full_luma(std::uint8_t y) {
    const std::uint16_t x = y <= 16 ? 0 : std::min<std::uint16_t>(std::uint16_t(y - 16), 219);
    return static_cast<std::uint8_t>(x + ((std::uint32_t{x} + 3) * 10774u >> 16));
}

// Video range to full range around 128, truncated toward zero: 16 → 1, 128 → 128, 240 → 255.
// Each side of 128 is e + floor(31e / 224) for its distance e, one of the two being 0.
constexpr std::uint16_t chroma_step(std::uint16_t e) {
    return static_cast<std::uint16_t>(e + (std::uint32_t{e} * 9070u >> 16));
}
constexpr std::uint8_t full_chroma(std::uint8_t c) {
    const std::uint16_t up = c <= 128 ? 0 : std::min<std::uint16_t>(std::uint16_t(c - 128), 112);
    const std::uint16_t down = c >= 128 ? 0 : std::min<std::uint16_t>(std::uint16_t(128 - c), 112);
    return static_cast<std::uint8_t>(128 + chroma_step(up) - chroma_step(down));
}

// The exact mappings, every sample checked here at compile time.
constexpr bool mappings_exact() {
    for (int v = 0; v < 256; ++v) {
        const int luma = std::min(255, ((std::max(v, 16) - 16) * 255 + 109) / 219);
        const int chroma = 128 + (std::clamp(v, 16, 240) - 128) * 255 / 224;
        if (full_luma(static_cast<std::uint8_t>(v)) != luma) return false;
        if (full_chroma(static_cast<std::uint8_t>(v)) != chroma) return false;
    }
    return true;
}
static_assert(mappings_exact());

#if defined(__SSE2__)
// Sixteen samples at a time, the same arithmetic as above in 16-bit lanes.
__m128i luma_lanes(__m128i y) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x =
        _mm_min_epu8(_mm_subs_epu8(y, _mm_set1_epi8(16)), _mm_set1_epi8(static_cast<char>(219)));
    const __m128i three = _mm_set1_epi16(3);
    const __m128i factor = _mm_set1_epi16(10774);
    __m128i lo = _mm_unpacklo_epi8(x, zero);
    __m128i hi = _mm_unpackhi_epi8(x, zero);
    lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_add_epi16(lo, three), factor));
    hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_add_epi16(hi, three), factor));
    return _mm_packus_epi16(lo, hi);
}

// chroma_step of the low or the high eight of sixteen distances.
__m128i step_lanes(__m128i e8, bool high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i e = high ? _mm_unpackhi_epi8(e8, zero) : _mm_unpacklo_epi8(e8, zero);
    return _mm_add_epi16(e, _mm_mulhi_epu16(e, _mm_set1_epi16(9070)));
}

__m128i chroma_lanes(__m128i c) {
    const __m128i mid = _mm_set1_epi8(static_cast<char>(128));
    const __m128i cap = _mm_set1_epi8(112);
    const __m128i up = _mm_min_epu8(_mm_subs_epu8(c, mid), cap);
    const __m128i down = _mm_min_epu8(_mm_subs_epu8(mid, c), cap);
    const __m128i mid16 = _mm_set1_epi16(128);
    const __m128i lo =
        _mm_sub_epi16(_mm_add_epi16(mid16, step_lanes(up, false)), step_lanes(down, false));
    const __m128i hi =
        _mm_sub_epi16(_mm_add_epi16(mid16, step_lanes(up, true)), step_lanes(down, true));
    return _mm_packus_epi16(lo, hi);
}

__m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void store(std::uint8_t* at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}
#endif

void map_luma(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= count; x += 16) store(out + x, luma_lanes(load(in + x)));
#endif
    for (; x < count; ++x) out[x] = full_luma(in[x]);
}

// One row of U and one of V into a row of interleaved pairs.
void map_chroma(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
                std::uint32_t count) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= count; x += 16) {
        const __m128i mu = chroma_lanes(load(u + x));
        const __m128i mv = chroma_lanes(load(v + x));
        store(out + 2 * x, _mm_unpacklo_epi8(mu, mv));
        store(out + 2 * x + 16, _mm_unpackhi_epi8(mu, mv));
    }
#endif
    for (; x < count; ++x) {
        out[2 * x] = full_chroma(u[x]);
        out[2 * x + 1] = full_chroma(v[x]);
    }
}

}  // namespace

namespace {

// An I420 frame mapped into `out`, a writable NV12 frame of its size.
void map_i420(const Frame& frame, Frame& out) {
    std::uint8_t* y_out = out.writable(0);
    for (std::uint32_t row = 0; row < frame.rows(0); ++row) {
        map_luma(frame.data(0) + std::size_t{row} * frame.stride(0),
                 y_out + std::size_t{row} * out.stride(0), frame.width());
    }
    // Every chroma pair, the last column and row of an odd size included.
    std::uint8_t* uv_out = out.writable(1);
    for (std::uint32_t row = 0; row < frame.rows(1); ++row) {
        map_chroma(frame.data(1) + std::size_t{row} * frame.stride(1),
                   frame.data(2) + std::size_t{row} * frame.stride(2),
                   uv_out + std::size_t{row} * out.stride(1), frame.row_bytes(1));
    }
}

}  // namespace

std::optional<Frame> from_i420(const Frame& frame) {
    if (frame.format() != PixelFormat::i420) return std::nullopt;
    auto made = Frame::allocate(PixelFormat::nv12, frame.width(), frame.height());
    if (!made) return std::nullopt;
    Frame out = std::move(made.value());
    map_i420(frame, out);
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

std::optional<Frame> PicturePool::picture(const Frame& frame) {
    if (frame.format() != PixelFormat::i420) return to_picture(frame);
    const auto fits = [&](const Frame& f) {
        return f.width() == frame.width() && f.height() == frame.height();
    };
    // A kept frame nobody else holds is free: of another size it goes, else it takes the picture.
    std::erase_if(frames_, [&](Frame& f) { return !fits(f) && f.writable(0); });
    // Of this size only: a frame of the old size that was still held above may have been let go
    // since, on the thread that showed it.
    auto free = std::find_if(frames_.begin(), frames_.end(),
                             [&](Frame& f) { return fits(f) && f.writable(0) != nullptr; });
    if (free == frames_.end()) {
        if (frames_.size() >= kept_) return from_i420(frame);
        auto made = Frame::allocate(PixelFormat::nv12, frame.width(), frame.height());
        if (!made) return std::nullopt;
        frames_.push_back(std::move(made.value()));
        free = frames_.end() - 1;
    }
    map_i420(frame, *free);
    return *free;
}

namespace {

std::vector<Frame>& scaled_copies() {
    thread_local std::vector<Frame> kept;
    return kept;
}

}  // namespace

void drop_scaled_copies() {
    scaled_copies().clear();
}

bool to_argb_scaled(const Frame& frame, std::uint32_t width, std::uint32_t height,
                    std::span<std::uint8_t> out, std::uint32_t stride) {
    if (width == 0 || height == 0) return false;
    if (width == frame.width() && height == frame.height()) return to_argb(frame, out, stride);
    if (stride < std::uint64_t{width} * 4 ||
        out.size() < std::size_t{stride} * (height - 1) + std::size_t{width} * 4) {
        return false;
    }
    // The scaled copies of the last few sizes and formats are kept for the next pictures on
    // this thread (a huddle's views show each camera at a size or two): large blocks go back to
    // the system when freed, and each new one costs its page faults.
    constexpr std::size_t kKept = 4;
    std::vector<Frame>& scratch = scaled_copies();
    auto kept = std::find_if(scratch.begin(), scratch.end(), [&](const Frame& f) {
        return f.format() == frame.format() && f.width() == width && f.height() == height;
    });
    if (kept == scratch.end()) {
        auto made = Frame::allocate(frame.format(), width, height);
        if (!made) return false;
        if (scratch.size() >= kKept) scratch.erase(scratch.begin());
        scratch.push_back(std::move(made.value()));
        kept = scratch.end() - 1;
    } else if (kept != scratch.end() - 1) {
        // The most recent last: the one used longest ago goes first.
        std::rotate(kept, kept + 1, scratch.end());
        kept = scratch.end() - 1;
    }
    Frame& small = *kept;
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

#pragma once

// Turning received pictures into the one form the views draw (NV12, full range), and that into
// 32-bit pixels for painting.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tamsel_media/frame.hpp"

namespace tamsel_media::frames {

// A new NV12 full-range copy of an I420 video-range frame; none for another format or when
// the copy cannot be made.
std::optional<Frame> from_i420(const Frame& frame);

// The picture of a received frame: an NV12 frame itself (no copy), an I420 frame through
// from_i420; none for anything else.
std::optional<Frame> to_picture(const Frame& frame);

// The pictures of one stream, converted into frames kept for it: a frame that nobody else holds
// any more takes the next picture, so that a picture costs no new memory (a large block is given
// back to the system when freed, and each new one costs its page faults). At most `kept` frames
// are kept; beyond that, or for a frame of another size, a picture is a frame of its own.
class PicturePool {
  public:
    explicit PicturePool(std::size_t kept = 3) : kept_(kept) {}
    // As to_picture.
    std::optional<Frame> picture(const Frame& frame);
    std::size_t size() const { return frames_.size(); }

  private:
    std::size_t kept_;
    std::vector<Frame> frames_;
};

// Writes the frame as 32-bit pixels 0xAARRGGBB in the machine's byte order (B, G, R, A in
// memory here), opaque, `stride` bytes per row; NV12 with the full-range matrix, I420 with
// the video-range one. False when `out` is too small for the frame or the format is another.
bool to_argb(const Frame& frame, std::span<std::uint8_t> out, std::uint32_t stride);

// The same at `width` × `height` (each at least 1): the frame is scaled first (bilinear, as a
// painter draws a scaled picture smoothly: a box filter reads every source pixel, which costs
// a shrunken camera picture more than drawing it), so a picture drawn small costs about what its
// drawn pixels cost. At the frame's own size this is to_argb.
bool to_argb_scaled(const Frame& frame, std::uint32_t width, std::uint32_t height,
                    std::span<std::uint8_t> out, std::uint32_t stride);
// Lets go of the scaled copies that to_argb_scaled keeps on the calling thread for the next
// pictures of the sizes it was last asked for.
void drop_scaled_copies();

}  // namespace tamsel_media::frames

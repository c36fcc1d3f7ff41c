#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "model.hpp"

namespace tamsel_devserver {

// A PNG picture made in code: a disc in `rgb` on a transparent square of `size` pixels, or a
// `width` × `height` stripe pattern.
Bytes disc_png(std::uint32_t size, std::uint32_t rgb);
Bytes stripes_png(std::uint32_t width, std::uint32_t height, std::uint32_t rgb_a,
                  std::uint32_t rgb_b);

// The dimensions in a PNG's header; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(
    std::span<const std::uint8_t> bytes);

}  // namespace tamsel_devserver

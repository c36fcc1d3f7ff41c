#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace tamsel_devserver {

// The width and height a PNG, JPEG, GIF or WebP picture declares in its header; none for
// anything else or for a header cut short.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(
    std::span<const std::uint8_t> bytes);

}  // namespace tamsel_devserver

#pragma once

// BlurHash: a short text of a picture's blurred colours, decoded into a tiny image that stands in
// for the picture while it loads.

#include <cstdint>
#include <optional>
#include <string_view>

#include <QImage>
#include <QSize>

namespace tamsel::ui::media {

// The picture of `hash` at width × height, its contrast scaled by `punch`; a null image when
// the text is malformed or the size is not positive.
QImage decode_blurhash(std::string_view hash, int width, int height, double punch = 1.0);

// The placeholder's size for a picture of width × height: 32 wide and as high as keeps the
// aspect, held within 8 to 64 pixels. A missing side counts as 1.
QSize placeholder_size(std::uint32_t width, std::uint32_t height);

}  // namespace tamsel::ui::media

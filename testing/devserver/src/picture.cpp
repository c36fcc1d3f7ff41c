/*
 * Reads a picture's width and height from its first bytes without decoding any pixels.
 * `picture_size` tells the format by its signature, not by a name or MIME type, and hands the
 * bytes to that format's reader. The readers check the length before they index, because the byte
 * helpers do not, and a zero width or height counts as no size.
 */
#include "picture.hpp"

#include <string_view>

#include "png.hpp"

namespace tamsel_devserver {

namespace {

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

bool starts(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    if (bytes.size() < at + text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (bytes[at + i] != static_cast<std::uint8_t>(text[i])) return false;
    return true;
}

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at + 1]} << 8 | b[at];
}

std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 1]} << 8 | b[at];
}

Size nonzero(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return std::pair{w, h};
}

// The frame header (SOF0 to SOF15, less DHT, JPG and DAC) holds the size; the markers before
// it are walked by their lengths.
Size jpeg(std::span<const std::uint8_t> b) {
    // Starts behind the two-byte start-of-image marker, which `picture_size` has already matched.
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        // Extra 0xff bytes may pad the space before a marker, so this steps one byte and looks
        // again.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // These markers stand alone, with no length field to skip by.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        // The image's end or its scan data came before a frame header, so there is no size left to
        // find.
        if (marker == 0xd9 || marker == 0xda) return std::nullopt;
        const std::uint32_t length = be16(b, at + 2);
        if (length < 2) return std::nullopt;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // Behind the marker and length come one byte of precision, then the height at +5 and
            // the width at +7, hence the swapped order below.
            if (at + 9 > b.size() || length < 7) return std::nullopt;
            return nonzero(be16(b, at + 7), be16(b, at + 5));
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

Size gif(std::span<const std::uint8_t> b) {
    if (b.size() < 10) return std::nullopt;
    return nonzero(le16(b, 6), le16(b, 8));
}

Size webp(std::span<const std::uint8_t> b) {
    if (starts(b, 12, "VP8 ")) {
        // A key frame: three bytes of frame tag, the start code 9d 01 2a, then 14-bit sizes.
        if (b.size() < 30 || b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return std::nullopt;
        // The top two bits of each field hold a scaling hint and are masked off.
        return nonzero(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    }
    if (starts(b, 12, "VP8L")) {
        if (b.size() < 25 || b[20] != 0x2f) return std::nullopt;
        const std::uint32_t bits = std::uint32_t{b[21]} | std::uint32_t{b[22]} << 8 |
                                   std::uint32_t{b[23]} << 16 | std::uint32_t{b[24]} << 24;
        // Both sizes are stored less one, 14 bits each: 100 by 50 is stored as 99 in the low bits
        // and 49 above them.
        return nonzero((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (starts(b, 12, "VP8X")) {
        if (b.size() < 30) return std::nullopt;
        return nonzero(le24(b, 24) + 1, le24(b, 27) + 1);
    }
    return std::nullopt;
}

}  // namespace

Size picture_size(std::span<const std::uint8_t> bytes) {
    if (const auto size = png_size(bytes)) return nonzero(size->first, size->second);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return jpeg(bytes);
    if (starts(bytes, 0, "GIF87a") || starts(bytes, 0, "GIF89a")) return gif(bytes);
    if (starts(bytes, 0, "RIFF") && starts(bytes, 8, "WEBP")) return webp(bytes);
    return std::nullopt;
}

}  // namespace tamsel_devserver

/*
 * Writes small RGBA pictures as PNG files without a compression library, and reads the size back
 * out of a PNG header. The two picture makers supply a function from a pixel's position to its
 * colour; `png` calls it row by row, wraps the rows in a stored zlib stream and frames that in
 * checksummed chunks.
 */
#include "png.hpp"

#include <array>
#include <string_view>

namespace tamsel_devserver {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, which applies
        // the polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void chunk(Bytes& out, std::string_view type, const Bytes& data) {
    // The length covers the data alone, while the checksum below covers the type and the data.
    put32(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, crc32(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes zlib_stored(const Bytes& raw) {
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    // The body runs at least once, so empty input still yields the final block a deflate stream
    // must have.
    do {
        // A stored block's length has 16 bits: 70000 bytes become blocks of 65535 and 4465, and
        // the second carries the last flag.
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // The Adler-32 checksum of the uncompressed bytes, which ends a zlib stream.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(out, b << 16 | a);
    return out;
}

// `pixel` returns a colour as 0xRRGGBBAA, written out from the high byte down.
template <class Pixel>
Bytes png(std::uint32_t width, std::uint32_t height, Pixel pixel) {
    Bytes raw;
    raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means the bytes are stored as they are.
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t rgba = pixel(x, y);
            for (int i = 3; i >= 0; --i) raw.push_back(static_cast<std::uint8_t>(rgba >> (8 * i)));
        }
    }
    Bytes out(kSignature.begin(), kSignature.end());
    Bytes header;
    put32(header, width);
    put32(header, height);
    // Eight bits per channel, colour type 6 (RGBA), then standard compression and filtering and no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", zlib_stored(raw));
    chunk(out, "IEND", {});
    return out;
}

}  // namespace

Bytes disc_png(std::uint32_t size, std::uint32_t rgb) {
    const double r = size / 2.0;
    return png(size, size, [&](std::uint32_t x, std::uint32_t y) {
        // Measures from the pixel's centre, so the disc comes out symmetric for odd and even
        // sizes.
        const double dx = x + 0.5 - r;
        const double dy = y + 0.5 - r;
        return dx * dx + dy * dy <= r * r ? (rgb << 8 | 0xff) : 0u;
    });
}

Bytes stripes_png(std::uint32_t width, std::uint32_t height, std::uint32_t rgb_a,
                  std::uint32_t rgb_b) {
    return png(width, height, [&](std::uint32_t x, std::uint32_t y) {
        // Diagonal bands, 16 pixels wide along a row: x + y from 0 to 15 takes `rgb_b`, 16 to 31
        // takes `rgb_a`, and so on.
        return (((x + y) / 16) % 2 ? rgb_a : rgb_b) << 8 | 0xff;
    });
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(
    std::span<const std::uint8_t> bytes) {
    // 24 bytes reach to the end of the height: signature 8, chunk length 4, type 4, width 4,
    // height 4.
    if (bytes.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()))
        return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(bytes.data() + 12), 4) != "IHDR")
        return std::nullopt;
    const auto read32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    return std::pair{read32(16), read32(20)};
}

}  // namespace tamsel_devserver

/*
 * Decodes a BlurHash string into a small blurred image and picks placeholder dimensions from a
 * picture's size. The string yields a grid of colour coefficients in linear light; each pixel is
 * their sum weighted by horizontal and vertical cosines, converted to sRGB at the end. Malformed
 * strings and sizes that are not positive give a null image.
 */
#include "ui/media/blurhash.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace tamsel::ui::media {
namespace {

// A digit's position is its value, so the order is part of the format.
constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";

// The base-83 value of the digits; none when one of them is not a digit.
std::optional<std::uint32_t> base83(std::string_view digits) {
    // Callers pass at most four digits, whose largest value, 47,458,320, fits in 32 bits. "10"
    // gives 1 * 83 + 0 = 83.
    std::uint32_t value = 0;
    for (char c : digits) {
        const auto at = kDigits.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        value = value * 83 + static_cast<std::uint32_t>(at);
    }
    return value;
}

double to_linear(std::uint32_t srgb) {
    const double v = srgb / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int to_srgb(double linear) {
    // Sums of cosine terms can leave the range 0 to 1, so they are clamped before conversion.
    const double v = std::clamp(linear, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(s * 255));
}

// Squares the size but keeps the sign: -0.5 becomes -0.25.
double signed_square(double v) {
    return std::copysign(v * v, v);
}

struct Colour {
    double r = 0, g = 0, b = 0;
};

}  // namespace

QImage decode_blurhash(std::string_view hash, int width, int height, double punch) {
    if (width <= 0 || height <= 0 || hash.size() < 6) return {};
    const auto flag = base83(hash.substr(0, 1));
    if (!flag) return {};
    // One digit holds both grid sizes: 21 gives 21 % 9 + 1 = 4 columns and 21 / 9 + 1 = 3 rows,
    // for which the length must be 4 + 2 * 12 = 28. This check keeps the later substr calls in
    // range.
    const int nx = static_cast<int>(*flag % 9) + 1;
    const int ny = static_cast<int>(*flag / 9) + 1;
    if (hash.size() != static_cast<std::size_t>(4 + 2 * nx * ny)) return {};
    const auto quantised_max = base83(hash.substr(1, 1));
    const auto dc = base83(hash.substr(2, 4));
    // Four digits can exceed the 24 bits of a packed RGB colour, so larger values are refused.
    if (!quantised_max || !dc || *dc > 0xffffff) return {};
    // The digit scales the other coefficients, from 1/166 for 0 to 0.5 for 82, before punch
    // strengthens or weakens them.
    const double max_value = (*quantised_max + 1) / 166.0 * punch;

    std::vector<Colour> colours(static_cast<std::size_t>(nx * ny));
    colours[0] = {to_linear(*dc >> 16), to_linear((*dc >> 8) & 0xff), to_linear(*dc & 0xff)};
    for (std::size_t i = 1; i < colours.size(); ++i) {
        const auto ac = base83(hash.substr(4 + i * 2, 2));
        // Two digits reach 6,888, but three channels of 19 steps allow only values below 6,859.
        if (!ac || *ac >= 19 * 19 * 19) return {};
        const auto part = [&](std::uint32_t q) {
            // Steps 0 to 18 map to -1 to 1 with 9 as zero; subtracting a double keeps the unsigned
            // step from wrapping.
            return signed_square((q - 9.0) / 9.0) * max_value;
        };
        colours[i] = {part(*ac / (19 * 19)), part((*ac / 19) % 19), part(*ac % 19)};
    }

    // The cosines of each axis, once per pixel column and row.
    std::vector<double> cos_x(static_cast<std::size_t>(width * nx));
    for (int x = 0; x < width; ++x)
        for (int i = 0; i < nx; ++i)
            cos_x[static_cast<std::size_t>(x * nx + i)] =
                std::cos(std::numbers::pi * x * i / width);
    std::vector<double> cos_y(static_cast<std::size_t>(height * ny));
    for (int y = 0; y < height; ++y)
        for (int j = 0; j < ny; ++j)
            cos_y[static_cast<std::size_t>(y * ny + j)] =
                std::cos(std::numbers::pi * y * j / height);

    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        auto* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            Colour sum;
            for (int j = 0; j < ny; ++j) {
                const double cy = cos_y[static_cast<std::size_t>(y * ny + j)];
                for (int i = 0; i < nx; ++i) {
                    const double basis = cos_x[static_cast<std::size_t>(x * nx + i)] * cy;
                    const auto& c = colours[static_cast<std::size_t>(j * nx + i)];
                    sum.r += c.r * basis;
                    sum.g += c.g * basis;
                    sum.b += c.b * basis;
                }
            }
            auto* px = line + x * 4;
            px[0] = static_cast<uchar>(to_srgb(sum.r));
            px[1] = static_cast<uchar>(to_srgb(sum.g));
            px[2] = static_cast<uchar>(to_srgb(sum.b));
            px[3] = 255;
        }
    }
    return image;
}

QSize placeholder_size(std::uint32_t width, std::uint32_t height) {
    // In 64 bits: a tall picture's height times 32 does not fit in 32.
    const std::uint64_t w = std::max<std::uint32_t>(width, 1);
    const std::uint64_t h = std::max<std::uint32_t>(height, 1);
    // A 1600 by 900 picture gives 900 * 32 / 1600 = 18, while very wide or tall ones are held
    // between 8 and 64.
    std::uint64_t high = h * 32 / w;
    high = std::clamp<std::uint64_t>(high, 8, 64);
    return {32, static_cast<int>(high)};
}

}  // namespace tamsel::ui::media

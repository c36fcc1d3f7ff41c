#include "ui/shadow.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

namespace tamsel::ui {
namespace {

// A wide blur is smooth enough to be blurred at half scale and drawn enlarged.
constexpr double kCoarseFromBlur = 16;
constexpr std::size_t kKeptImages = 24;

// Widths of three box blurs whose sum approximates a Gaussian of `sigma`.
std::array<int, 3> box_sizes(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int smaller = static_cast<int>(std::round(m));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i) sizes[static_cast<std::size_t>(i)] = i < smaller ? lower : upper;
    return sizes;
}

// One box blur of `size` along a line of `count` values `stride` apart; outside is zero.
void blur_line(float* line, int count, int stride, int size, std::vector<float>& scratch) {
    const int r = size / 2;
    if (r <= 0) return;
    scratch.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = line[i * stride];
    double sum = 0;
    for (int i = 0; i <= std::min(r, count - 1); ++i) sum += scratch[static_cast<std::size_t>(i)];
    const double scale = 1.0 / size;
    for (int i = 0; i < count; ++i) {
        line[i * stride] = static_cast<float>(sum * scale);
        const int enter = i + r + 1;
        const int leave = i - r;
        if (enter < count) sum += scratch[static_cast<std::size_t>(enter)];
        if (leave >= 0) sum -= scratch[static_cast<std::size_t>(leave)];
    }
}

QImage render(const QSizeF& box, double radius, const Shadow& shadow, double scale, QRectF& rect) {
    const QRectF shape =
        QRectF(QPointF(0, 0), box)
            .adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread);
    const double corner = std::max(radius + shadow.spread, 0.0);
    const double sigma = shadow.blur / 2 * scale;
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 1;
    const int width = static_cast<int>(std::ceil(shape.width() * scale)) + 2 * margin;
    const int height = static_cast<int>(std::ceil(shape.height() * scale)) + 2 * margin;
    rect = QRectF(shape.topLeft() + shadow.offset - QPointF(margin, margin) / scale,
                  QSizeF(width, height) / scale);
    if (shape.width() <= 0 || shape.height() <= 0 || width <= 0 || height <= 0) return {};

    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(
            QRectF(margin, margin, shape.width() * scale, shape.height() * scale), corner * scale,
            corner * scale);
    }
    std::vector<float> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            plane[static_cast<std::size_t>(y) * width + x] = row[x] / 255.0f;
        }
    }
    if (sigma > 0) {
        std::vector<float> scratch;
        for (const int size : box_sizes(sigma)) {
            for (int y = 0; y < height; ++y) {
                blur_line(&plane[static_cast<std::size_t>(y) * width], width, 1, size, scratch);
            }
            for (int x = 0; x < width; ++x) blur_line(&plane[x], height, width, size, scratch);
        }
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const QColor c = shadow.colour;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double a =
                std::clamp(plane[static_cast<std::size_t>(y) * width + x], 0.0f, 1.0f) * c.alphaF();
            row[x] = qRgba(static_cast<int>(std::lround(c.red() * a)),
                           static_cast<int>(std::lround(c.green() * a)),
                           static_cast<int>(std::lround(c.blue() * a)),
                           static_cast<int>(std::lround(255 * a)));
        }
    }
    return image;
}

struct KeptShadow {
    QSizeF box;
    double radius;
    QRgb colour;
    QPointF offset;
    double blur;
    double spread;
    double scale;
    ShadowImage shadow;
};

std::deque<KeptShadow>& kept_shadows() {
    static std::deque<KeptShadow> images;
    return images;
}

}  // namespace

const std::array<Shadow, 2>& panel_shadows() {
    static const std::array<Shadow, 2> shadows = {{
        {QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.08f), QPointF(0, 2), 6, 0},
        {QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.18f), QPointF(0, 24), 64, 0},
    }};
    return shadows;
}

ShadowImage shadow_image(const QSizeF& box, double radius, const Shadow& shadow, double ratio) {
    const double scale = shadow.blur >= kCoarseFromBlur ? 0.5 : std::clamp(ratio, 1.0, 2.0);
    auto& images = kept_shadows();
    for (const auto& k : images) {
        if (k.box == box && k.radius == radius && k.colour == shadow.colour.rgba() &&
            k.offset == shadow.offset && k.blur == shadow.blur && k.spread == shadow.spread &&
            k.scale == scale) {
            return k.shadow;
        }
    }
    ShadowImage made;
    made.image = render(box, radius, shadow, scale, made.rect);
    if (images.size() >= kKeptImages) images.pop_front();
    images.push_back({box, radius, shadow.colour.rgba(), shadow.offset, shadow.blur, shadow.spread,
                      scale, made});
    return made;
}

void paint_shadow(QPainter& painter, const QRectF& box, double radius,
                  std::span<const Shadow> shadows) {
    if (shadows.empty() || box.isEmpty()) return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A shadow shows only outside its box, as under a box that is not opaque.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    double reach = 0;
    for (const auto& s : shadows) {
        reach = std::max(reach, 1.5 * s.blur + std::abs(s.spread) +
                                    std::max(std::abs(s.offset.x()), std::abs(s.offset.y())) + 2);
    }
    outside.addRect(box.adjusted(-reach, -reach, reach, reach));
    outside.addRoundedRect(box, radius, radius);
    painter.setClipPath(outside, Qt::IntersectClip);
    for (const auto& s : shadows) {
        const ShadowImage made = shadow_image(box.size(), radius, s, ratio);
        // Drawn into a rect: Qt mislays pictures whose pixel ratio is below 1.
        if (!made.image.isNull())
            painter.drawImage(made.rect.translated(box.topLeft()), made.image);
    }
    painter.restore();
}

}  // namespace tamsel::ui

/*
 * Draws soft shadows around rounded boxes by blurring a filled shape in memory and keeping the
 * results. paint_shadow() is the direct way: it clips the box out, gets a picture of limited size
 * from shadow_image() and stretches its middle over a larger box. paint_kept_shadow() keeps the
 * finished picture of all shadows around one box and uses paint_shadow() to make it. Both stores
 * are static and have no lock, so calls belong on one thread.
 */
#include "ui/shadow.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

namespace tamsel::ui {
namespace {

// A wide blur is smooth enough to be blurred at half scale and drawn enlarged.
constexpr double kCoarseFromBlur = 16;
// Counted per single shadow: panel_shadows() takes two entries for each combination of radius and
// drawn size.
constexpr std::size_t kKeptImages = 24;

// Widths of three box blurs whose sum approximates a Gaussian of `sigma`.
std::array<int, 3> box_sizes(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Widths are kept odd so that a box has a middle pixel and the blur does not shift the
    // picture. For a sigma of 16, ideal is about 32.02, lower becomes 31 and upper 33; m is 1.5,
    // rounds to 2, and the result is 31, 31, 33.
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
    // For an odd size the window is the pixel and r neighbours on each side, so 31 gives r = 15. A
    // size of 1 changes nothing.
    const int r = size / 2;
    if (r <= 0) return;
    scratch.resize(static_cast<std::size_t>(count));
    // The line is overwritten as the window moves, while values behind it still have to be
    // subtracted, so they are read from a copy.
    for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = line[i * stride];
    double sum = 0;
    for (int i = 0; i <= std::min(r, count - 1); ++i) sum += scratch[static_cast<std::size_t>(i)];
    const double scale = 1.0 / size;
    // The sum slides along, adding the value that enters and taking off the one that leaves, so
    // the cost does not grow with the size. With size 3, the values 0 0 9 0 0 become 0 3 3 3 0.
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
    // A negative spread larger than the radius would make the corner negative; it becomes square
    // instead.
    const double corner = std::max(radius + shadow.spread, 0.0);
    const double sigma = shadow.blur / 2 * scale;
    // Three sigma leave room for all three blurs. A blur of 64 at half scale has a sigma of 16 and
    // a margin of 49 pixels, while boxes of 31, 31 and 33 reach 15 + 15 + 16 = 46.
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 1;
    const int width = static_cast<int>(std::ceil(shape.width() * scale)) + 2 * margin;
    const int height = static_cast<int>(std::ceil(shape.height() * scale)) + 2 * margin;
    // Where the picture belongs when the box's top left is at 0, 0, in the box's units. With that
    // margin of 49 at half scale and an offset of 0, 24 it starts at -98, -74. It is set even when
    // no picture comes back.
    rect = QRectF(shape.topLeft() + shadow.offset - QPointF(margin, margin) / scale,
                  QSizeF(width, height) / scale);
    // A negative spread can shrink the shape to nothing; callers get a null image and have to test
    // for it.
    if (shape.width() <= 0 || shape.height() <= 0 || width <= 0 || height <= 0) return {};

    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The block ends the painter before the mask's pixels are read.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(
            QRectF(margin, margin, shape.width() * scale, shape.height() * scale), corner * scale,
            corner * scale);
    }
    // Blurred as floats so that six passes, three in each direction, do not pile up the rounding
    // of 8-bit values.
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
            // The same routine runs down a column by stepping a whole row of values at a time.
            for (int x = 0; x < width; ++x) blur_line(&plane[x], height, width, size, scratch);
        }
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // The colour's parts read once: converting a colour made from HSL per pixel costs more than
    // the blur.
    const QColor c = shadow.colour.toRgb();
    const double red = c.red(), green = c.green(), blue = c.blue(), alpha = c.alphaF();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float* values = &plane[static_cast<std::size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            // The format holds colours already multiplied by their alpha, hence the products
            // below. At full coverage an alpha of 0.18 is stored as 46.
            const double a = std::clamp(values[x], 0.0f, 1.0f) * alpha;
            row[x] = qRgba(
                static_cast<int>(std::lround(red * a)), static_cast<int>(std::lround(green * a)),
                static_cast<int>(std::lround(blue * a)), static_cast<int>(std::lround(255 * a)));
        }
    }
    return image;
}

// The side of the smallest box whose shadow's middle row and column are alike along their
// length: a corner and the blur's reach at each end, with a little to spare so that smoothing
// the stretched middle reads only alike pixels. A larger box's shadow is that picture with its
// middle stretched, so a panel that changes size does not blur again.
double slice_side(double radius, const Shadow& shadow) {
    const double corner = std::max(radius + shadow.spread, 0.0);
    // The blur reaches 1.5 * blur, which is three sigma. For radius 12, blur 64 and no spread the
    // side is 2 * (12 + 96 + 3) = 222. The spread is taken off because the result measures the
    // box, not the grown shape.
    return std::max(2 * (corner + 1.5 * shadow.blur + 3) - 2 * shadow.spread, 1.0);
}

// Draws `image`, made for a rect of `made` size, into `target`, which is as large or larger:
// the corners as they are, the middle row and column stretched.
void draw_stretched(QPainter& painter, const QRectF& target, const QImage& image,
                    const QSizeF& made) {
    const double scale = image.width() / made.width();
    // Cuts one axis into a start, a single middle pixel and an end; only the middle takes up the
    // extra length. With 101 pixels at scale 1 and a length of 150, pixels 0 to 49 go to 0 to 50,
    // pixel 50 fills 50 to 100, and the last 50 fill 100 to 150.
    const auto slices = [scale](int pixels, double length) {
        const int middle = pixels / 2;
        const double ends = (pixels - 1) / scale;
        return std::array<std::pair<QPointF, QPointF>, 3>{{
            {{0, double(middle)}, {0, middle / scale}},
            {{double(middle), 1}, {middle / scale, length - ends}},
            {{double(middle + 1), double(pixels - middle - 1)},
             {middle / scale + length - ends, (pixels - middle - 1) / scale}},
        }};
    };
    // Each slice: (source start, source length) and (target start, target length).
    const auto columns = slices(image.width(), target.width());
    const auto rows = slices(image.height(), target.height());
    for (const auto& [row_source, row_target] : rows) {
        for (const auto& [column_source, column_target] : columns) {
            // A picture one pixel wide or high has no ends, only the middle.
            if (column_source.y() <= 0 || row_source.y() <= 0) continue;
            const QRectF to(target.left() + column_target.x(), target.top() + row_target.x(),
                            column_target.y(), row_target.y());
            const QRectF from(column_source.x(), row_source.x(), column_source.y(), row_source.y());
            painter.drawImage(to, image, from);
        }
    }
}

// One blurred picture with everything it depends on. The scale is stored in place of the device's
// ratio, so screens of different ratios share the coarse pictures.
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

// These pictures cover a whole box with its shadows at the device's resolution, so each may take
// far more memory than a slice.
constexpr std::size_t kKeptWholes = 8;

struct KeptWhole {
    QSizeF box;
    QPointF phase;
    double radius;
    double ratio;
    // Colour, offset, blur and spread of each shadow in painting order; the same shadows in
    // another order make another entry.
    std::vector<std::tuple<QRgb, QPointF, double, double>> shadows;
    QPointF origin;  // the picture's top left against the box's whole-pixel corner
    QImage image;
};

std::deque<KeptWhole>& kept_wholes() {
    static std::deque<KeptWhole> images;
    return images;
}

}  // namespace

// Painted in this order, the wide shadow over the narrow one. The first has a blur below
// kCoarseFromBlur and the second above it, so only the second is made at half scale.
const std::array<Shadow, 2>& panel_shadows() {
    static const std::array<Shadow, 2> shadows = {{
        {QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.08f), QPointF(0, 2), 6, 0},
        {QColor::fromHslF(0.07f, 0.10f, 0.08f, 0.18f), QPointF(0, 24), 64, 0},
    }};
    return shadows;
}

QRectF shadow_bounds(const QRectF& box, std::span<const Shadow> shadows) {
    double reach = 0;
    for (const auto& s : shadows) {
        // One reach serves all four sides, although an offset moves the shadow to one side only.
        // For panel_shadows() the second shadow decides: 96 + 0 + 24 + 2 = 122. With no shadows
        // the box comes back as it is.
        reach = std::max(reach, 1.5 * s.blur + std::abs(s.spread) +
                                    std::max(std::abs(s.offset.x()), std::abs(s.offset.y())) + 2);
    }
    return box.adjusted(-reach, -reach, reach, reach);
}

ShadowImage shadow_image(const QSizeF& box, double radius, const Shadow& shadow, double ratio) {
    // Narrow shadows follow the device between 1 and 2; a ratio of 3 gets a picture made at 2 and
    // drawn enlarged.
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
    // The entry made first goes first, however often it was used, since a hit does not move it.
    // Empty results are kept as well.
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
    // Points in the box lie in both shapes and cancel out, which leaves the ring around it.
    // Intersecting keeps the clip the caller had set.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(shadow_bounds(box, shadows));
    outside.addRoundedRect(box, radius, radius);
    painter.setClipPath(outside, Qt::IntersectClip);
    for (const auto& s : shadows) {
        const double side = slice_side(radius, s);
        // Each axis is limited on its own. A box of 600 by 40 with a side of 222 is drawn at 222
        // by 40 and stretched only in width.
        const QSizeF drawn(std::min(box.width(), side), std::min(box.height(), side));
        const ShadowImage made = shadow_image(drawn, radius, s, ratio);
        if (made.image.isNull()) continue;
        // Drawn into a rect: Qt mislays pictures whose pixel ratio is below 1.
        const QRectF at = made.rect.translated(box.topLeft());
        if (drawn == box.size()) {
            painter.drawImage(at, made.image);
        } else {
            const QSizeF grow = box.size() - drawn;
            // The margins around the box stay the same, so the target grows by just what the box
            // has over the drawn size, here 378 by 0 for the 600 by 40 box.
            draw_stretched(painter, at.adjusted(0, 0, grow.width(), grow.height()), made.image,
                           made.rect.size());
        }
    }
    painter.restore();
}

void paint_kept_shadow(QPainter& painter, const QRectF& box, double radius,
                       std::span<const Shadow> shadows) {
    if (shadows.empty() || box.isEmpty()) return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounds down to a whole device pixel. At a ratio of 2 a left edge of 10.7 gives a corner of
    // 10.5 and a phase of 0.2; a box moved by whole device pixels keeps its phase and finds its
    // picture again.
    const auto whole = [ratio](double v) { return std::floor(v * ratio) / ratio; };
    const QPointF corner(whole(box.left()), whole(box.top()));
    const QPointF phase = box.topLeft() - corner;
    std::vector<std::tuple<QRgb, QPointF, double, double>> key;
    for (const auto& s : shadows) key.emplace_back(s.colour.rgba(), s.offset, s.blur, s.spread);
    auto& images = kept_wholes();
    auto found = std::find_if(images.begin(), images.end(), [&](const KeptWhole& k) {
        return k.box == box.size() && k.phase == phase && k.radius == radius && k.ratio == ratio &&
               k.shadows == key;
    });
    if (found == images.end()) {
        const QRectF placed(phase, box.size());
        const QRectF bounds = shadow_bounds(placed, shadows);
        // Rounded down as well, so that the picture's pixels fall on the device's and are not
        // smoothed when drawn. The added pixel in the size leaves room at the far edges.
        const QPointF origin(whole(bounds.left()), whole(bounds.top()));
        const QSize pixels(static_cast<int>(std::ceil((bounds.right() - origin.x()) * ratio)) + 1,
                           static_cast<int>(std::ceil((bounds.bottom() - origin.y()) * ratio)) + 1);
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // No memory for the picture, or a size Qt rejects: the shadows are drawn directly and
        // nothing is kept.
        if (image.isNull()) return paint_shadow(painter, box, radius, shadows);
        // Set before painting starts: the painter then works in the box's units, and
        // paint_shadow() reads the same ratio from the image as from the real device.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.translate(-origin);
            paint_shadow(p, placed, radius, shadows);
        }
        if (images.size() >= kKeptWholes) images.pop_front();
        images.push_back({box.size(), phase, radius, ratio, std::move(key), origin, image});
        // Adding and removing entries invalidates iterators of the deque, so the new entry is
        // looked up afresh.
        found = images.end() - 1;
    }
    painter.drawImage(corner + found->origin, found->image);
}

}  // namespace tamsel::ui

/*
 * Draws SVG assets at device size, tints them and keeps the results in two process-wide maps.
 * paint_icon asks icon_image for a picture, and only a miss there goes on to the parsed renderer.
 * Neither map is locked, so calls have to come from one thread at a time.
 */
#include "ui/icon.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

#include "app/assets.hpp"

namespace tamsel::ui {
namespace {

// Tinted pictures, by path, colour and device size; dropped as a whole when it grows past
// what a window's views use.
constexpr std::size_t kKept = 512;

std::unordered_map<std::string, QImage>& kept() {
    static std::unordered_map<std::string, QImage> images;
    return images;
}

std::unordered_map<std::string, std::shared_ptr<QSvgRenderer>>& renderers() {
    static std::unordered_map<std::string, std::shared_ptr<QSvgRenderer>> loaded;
    return loaded;
}

QSvgRenderer* renderer(std::string_view path) {
    auto& loaded = renderers();
    const auto found = loaded.find(std::string(path));
    if (found != loaded.end()) return found->second.get();
    std::shared_ptr<QSvgRenderer> svg;
    auto bytes = assets::assets().load(path);
    if (bytes && *bytes) {
        svg = std::make_shared<QSvgRenderer>(**bytes);
        if (!svg->isValid()) svg.reset();
    }
    // A failed load or an invalid SVG is stored as null too, so a bad path is tried once and not
    // on every paint.
    return loaded.emplace(std::string(path), svg).first->second.get();
}

}  // namespace

QImage icon_image(std::string_view path, const QColor& colour, double size, double ratio) {
    // Rounded up to whole device pixels: 16 at a ratio of 1.25 gives 20, at 1.3 it gives 21.
    const int px = std::max(1, static_cast<int>(std::ceil(size * ratio)));
    std::string key(path);
    key += '|';
    key += std::to_string(colour.rgba());
    key += '|';
    key += std::to_string(px);
    auto& images = kept();
    if (const auto found = images.find(key); found != images.end()) return found->second;

    QImage image;
    if (QSvgRenderer* svg = renderer(path)) {
        image = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg->render(&painter, QRectF(0, 0, px, px));
        // SourceIn keeps the alpha already drawn and replaces the colour, so the SVG's own colours
        // do not matter.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        painter.end();
        image.setDevicePixelRatio(ratio);
    }
    // Only finished pictures are dropped; the renderers stay, so redrawing needs no parsing.
    if (images.size() >= kKept) images.clear();
    images.emplace(std::move(key), image);
    return image;
}

void paint_icon(QPainter& painter, const QRectF& rect, std::string_view path,
                const QColor& colour) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage image = icon_image(path, colour, rect.width(), ratio);
    if (!image.isNull()) painter.drawImage(rect, image);
}

}  // namespace tamsel::ui

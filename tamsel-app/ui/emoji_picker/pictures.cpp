#include "ui/emoji_picker/pictures.hpp"

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include <QCoreApplication>
#include <QPainter>
#include <QRectF>
#include <QThreadPool>

#include "ui/draw.hpp"
#include "ui/emoji/catalogue.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/emoji_picker/grid.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::emoji_picker {
namespace {

// The pictures of about a few screenfuls are kept of what is drawn on demand.
constexpr int kKeptGlyphs = 800;
constexpr double kCellFontPx = 22;

GlyphPicture draw_glyph(const QFont& font, const QString& text, const QColor& pen, double ratio,
                        int cell) {
    const int side = static_cast<int>(std::ceil(cell * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setFont(font);
        p.setPen(pen);
        p.drawText(QRectF(0, 0, cell, cell), Qt::AlignCenter, text);
    }
    // Most of the cell stays clear: only what the glyph covers is kept.
    int top = side, bottom = -1, left = side, right = -1;
    for (int y = 0; y < side; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            if (qAlpha(row[x]) == 0) continue;
            top = std::min(top, y);
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    if (bottom < 0) return {};
    QImage cut = image.copy(left, top, right - left + 1, bottom - top + 1);
    cut.setDevicePixelRatio(ratio);
    return {std::move(cut), QPointF(left / ratio, top / ratio)};
}

// The catalogue drawn for one font, pen, ratio and cell, by glyph text.
struct Prepared {
    QFont font;
    QRgb pen = 0;
    double ratio = 1;
    int cell = 0;
    std::unordered_map<std::string_view, GlyphPicture> pictures;
};

// Filled by the pool's thread, then published; never changed after.
std::unique_ptr<Prepared>& prepared_table() {
    static std::unique_ptr<Prepared> table;
    return table;
}
std::atomic<const Prepared*> g_published{nullptr};
std::atomic<bool> g_stop{false};

}  // namespace

QFont glyph_font(double px) {
    QFont f = draw::sans(px);
    f.setFamilies(markup::emoji_families() + QStringList{markup::sans_family()});
    return f;
}

void prepare_pictures(double ratio, std::uint8_t tone, const QColor& pen) {
    auto& table = prepared_table();
    if (table) return;
    table = std::make_unique<Prepared>();
    table->font = glyph_font(kCellFontPx);
    table->pen = pen.rgba();
    table->ratio = ratio;
    table->cell = kRowHeight;
    // The application waits for the pool's threads as it goes: a drawing still running stops.
    qAddPostRoutine([] { g_stop = true; });
    const emoji::Catalogue& catalogue = emoji::by_group();
    Prepared* filling = table.get();
    QThreadPool::globalInstance()->start([filling, &catalogue, tone] {
        const QColor colour = QColor::fromRgba(filling->pen);
        for (const auto& group : catalogue) {
            for (const emoji::Entry* entry : group.entries) {
                if (g_stop) return;
                const std::string_view glyph = toned(*entry, tone).glyph;
                filling->pictures.emplace(glyph, draw_glyph(filling->font, draw::qt(glyph), colour,
                                                            filling->ratio, filling->cell));
            }
        }
        g_published.store(filling, std::memory_order_release);
    });
}

bool pictures_prepared() {
    return g_published.load(std::memory_order_acquire) != nullptr;
}

const GlyphPicture& glyph_picture(const QFont& font, std::string_view glyph, const QColor& pen,
                                  double ratio, int cell) {
    if (const Prepared* table = g_published.load(std::memory_order_acquire);
        table && table->pen == pen.rgba() && table->ratio == ratio && table->cell == cell &&
        table->font == font) {
        if (auto found = table->pictures.find(glyph); found != table->pictures.end())
            return found->second;
    }
    static std::unordered_map<std::string, GlyphPicture> kept;
    std::string key(glyph);
    key += '@' + std::to_string(ratio) + '/' + std::to_string(pen.rgba()) + '/' +
           std::to_string(cell) + '/' + font.key().toStdString();
    if (auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= kKeptGlyphs) kept.clear();
    return kept.emplace(std::move(key), draw_glyph(font, draw::qt(glyph), pen, ratio, cell))
        .first->second;
}

}  // namespace tamsel::ui::emoji_picker

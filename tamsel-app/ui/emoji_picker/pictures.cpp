#include "ui/emoji_picker/pictures.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QThreadPool>

#include "ui/draw.hpp"
#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/emoji_picker/grid.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::emoji_picker {
namespace {

// The pictures of about a few screenfuls are kept of what is drawn on demand.
constexpr int kKeptGlyphs = 800;
constexpr double kCellFontPx = 22;

// The glyph drawn in a box of `box` logical px with `align`.
GlyphPicture draw_glyph(const QFont& font, const QString& text, const QColor& pen, double ratio,
                        QSizeF box, int align) {
    const int wide = static_cast<int>(std::ceil(box.width() * ratio));
    const int high = static_cast<int>(std::ceil(box.height() * ratio));
    QImage image(std::max(wide, 1), std::max(high, 1), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setFont(font);
        p.setPen(pen);
        p.drawText(QRectF(QPointF(0, 0), box), align, text);
    }
    // Most of the box stays clear: only what the glyph covers is kept.
    int top = high, bottom = -1, left = wide, right = -1;
    for (int y = 0; y < high; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < wide; ++x) {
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

GlyphPicture draw_cell(const QFont& font, const QString& text, const QColor& pen, double ratio,
                       int cell) {
    return draw_glyph(font, text, pen, ratio, QSizeF(cell, cell), Qt::AlignCenter);
}

GlyphPicture draw_line(const QFont& font, const QString& text, const QColor& pen, double ratio,
                       int height) {
    const double width = std::ceil(QFontMetricsF(font).horizontalAdvance(text));
    GlyphPicture out =
        draw_glyph(font, text, pen, ratio, QSizeF(width, height), Qt::AlignVCenter | Qt::AlignLeft);
    out.width = width;
    return out;
}

// What a picture drawn on demand or prepared besides the catalogue is kept by.
std::string picture_key(char kind, std::string_view glyph, const QFont& font, const QColor& pen,
                        double ratio, int size) {
    std::string key(glyph);
    key += '@';
    key += kind;
    key += std::to_string(ratio) + '/' + std::to_string(pen.rgba()) + '/' + std::to_string(size) +
           '/' + font.key().toStdString();
    return key;
}

// The catalogue drawn for one font, pen, ratio and cell, by glyph text.
struct Prepared {
    QFont font;
    QRgb pen = 0;
    double ratio = 1;
    int cell = 0;
    std::unordered_map<std::string_view, GlyphPicture> pictures;
    // The hand and the footer's glyphs, by `picture_key`.
    std::unordered_map<std::string, GlyphPicture> others;
    // The custom emoji's names of that revision; taken (on the UI thread) by the first picker.
    std::uint64_t custom_revision = 0;
    std::optional<std::vector<std::string>> custom_names;
};

// Filled by the pool's thread, then published; never changed after.
std::unique_ptr<Prepared>& prepared_table() {
    static std::unique_ptr<Prepared> table;
    return table;
}
std::atomic<const Prepared*> g_published{nullptr};
std::atomic<bool> g_stop{false};

// Whether the pool's drawing has yet to end. The application's teardown removes the fonts a
// drawing uses, so it waits for the drawing under way to stop first.
struct Drawing {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
};
Drawing& drawing() {
    static Drawing d;
    return d;
}

void stop_drawing() {
    g_stop = true;
    auto& d = drawing();
    std::unique_lock lock(d.mutex);
    // A drawing stops at its next cell; one the pool never started would wait for ever.
    d.ended.wait_for(lock, std::chrono::seconds(5), [&] { return !d.running; });
}

}  // namespace

QFont glyph_font(double px) {
    QFont f = draw::sans(px);
    f.setFamilies(markup::emoji_families() + QStringList{markup::sans_family()});
    return f;
}

void prepare_pictures(double ratio, std::uint8_t tone, const QColor& pen,
                      const std::vector<emoji::Pick>& frequent) {
    auto& table = prepared_table();
    if (table) return;
    table = std::make_unique<Prepared>();
    table->font = glyph_font(kCellFontPx);
    table->pen = pen.rgba();
    table->ratio = ratio;
    table->cell = kRowHeight;
    drawing().running = true;
    qAddPostRoutine(stop_drawing);
    const emoji::Catalogue& catalogue = emoji::by_group();
    const emoji::Entry* wave = emoji::find_glyph(kHandGlyph);
    std::vector<std::string_view> footer;
    for (const auto& pick : frequent)
        if (const auto* e = std::get_if<emoji::pick::Emoji>(&pick); e && e->entry)
            footer.push_back(toned(*e->entry, tone).glyph);
    Prepared* filling = table.get();
    QThreadPool::globalInstance()->start(
        [filling, &catalogue, tone, footer = std::move(footer),
         hand = std::string_view(wave ? toned(*wave, tone).glyph : kHandGlyph)] {
            const struct Ended {
                ~Ended() {
                    auto& d = drawing();
                    const std::lock_guard lock(d.mutex);
                    d.running = false;
                    d.ended.notify_all();
                }
            } ended;
            if (g_stop) return;
            // The revision first: names read after a change are dropped as of an older one.
            filling->custom_revision = emoji::custom_revision();
            filling->custom_names = emoji::custom_names();
            const QColor colour = QColor::fromRgba(filling->pen);
            const double ratio = filling->ratio;
            const QFont hand_font = glyph_font(kHandFontPx);
            filling->others.emplace(picture_key('c', hand, hand_font, colour, ratio, kHandCell),
                                    draw_cell(hand_font, draw::qt(hand), colour, ratio, kHandCell));
            const QFont footer_font = glyph_font(kFooterFontPx);
            for (const std::string_view glyph : footer)
                filling->others.emplace(
                    picture_key('l', glyph, footer_font, colour, ratio, kFooterLineHeight),
                    draw_line(footer_font, draw::qt(glyph), colour, ratio, kFooterLineHeight));
            for (const auto& group : catalogue) {
                for (const emoji::Entry* entry : group.entries) {
                    if (g_stop) return;
                    const std::string_view glyph = toned(*entry, tone).glyph;
                    filling->pictures.emplace(glyph, draw_cell(filling->font, draw::qt(glyph),
                                                               colour, ratio, filling->cell));
                }
            }
            g_published.store(filling, std::memory_order_release);
        });
}

bool pictures_prepared() {
    return g_published.load(std::memory_order_acquire) != nullptr;
}

std::optional<std::vector<std::string>> take_prepared_custom_names(std::uint64_t revision) {
    if (!pictures_prepared()) return std::nullopt;
    // Published, the table is the UI thread's alone to change.
    Prepared& table = *prepared_table();
    std::optional<std::vector<std::string>> names = std::exchange(table.custom_names, std::nullopt);
    if (table.custom_revision != revision) return std::nullopt;
    return names;
}

namespace {

// A picture besides the catalogue's cells: a prepared one, else one drawn now and kept.
template <typename Draw>
const GlyphPicture& other_picture(std::string key, Draw draw) {
    if (const Prepared* table = g_published.load(std::memory_order_acquire)) {
        if (auto found = table->others.find(key); found != table->others.end())
            return found->second;
    }
    static std::unordered_map<std::string, GlyphPicture> kept;
    if (auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= kKeptGlyphs) kept.clear();
    return kept.emplace(std::move(key), draw()).first->second;
}

}  // namespace

const GlyphPicture& glyph_picture(const QFont& font, std::string_view glyph, const QColor& pen,
                                  double ratio, int cell) {
    if (const Prepared* table = g_published.load(std::memory_order_acquire);
        table && table->pen == pen.rgba() && table->ratio == ratio && table->cell == cell &&
        table->font == font) {
        if (auto found = table->pictures.find(glyph); found != table->pictures.end())
            return found->second;
    }
    return other_picture(picture_key('c', glyph, font, pen, ratio, cell),
                         [&] { return draw_cell(font, draw::qt(glyph), pen, ratio, cell); });
}

const GlyphPicture& line_picture(const QFont& font, std::string_view glyph, const QColor& pen,
                                 double ratio, int height) {
    return other_picture(picture_key('l', glyph, font, pen, ratio, height),
                         [&] { return draw_line(font, draw::qt(glyph), pen, ratio, height); });
}

}  // namespace tamsel::ui::emoji_picker

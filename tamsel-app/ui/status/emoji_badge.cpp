/*
 * Turns a stored status emoji into something that can be measured and drawn. emoji_badge() decides
 * once between a custom picture and text, and sets the size and font; box() and paint() then rely
 * on that choice, so a row can reserve exactly the room that is painted.
 */
#include "ui/status/emoji_badge.hpp"

#include <QPainter>

#include "app/theme.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/emoji/text.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"

namespace tamsel::ui::status {
namespace {

constexpr double kGlyphScale = 0.9;
// The colour emoji font for the glyphs; the rest of a status text keeps the UI family.
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

}  // namespace

QSizeF EmojiBadge::box() const {
    if (is_picture()) return {size, size};
    // Measured with the font that paint() sets; a different one there would make the text miss its
    // box.
    return {markup::line_advance(font, text), size};
}

void EmojiBadge::paint(QPainter& painter, const QPointF& top_left) const {
    const QRectF area(top_left, box());
    painter.save();
    if (is_picture()) {
        // The picture is stretched from its own size to the box, so it is smoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(area, picture);
    } else {
        painter.setFont(font);
        markup::draw_line(painter, area, text);
    }
    painter.restore();
}

std::optional<EmojiBadge> emoji_badge(std::string_view text, double size) {
    if (text.empty()) return std::nullopt;
    EmojiBadge badge;
    badge.size = size;
    if (emoji::is_custom(text)) {
        const emoji::PictureHandle picture = emoji::custom_picture(text);
        if (!picture || picture->image.isNull()) return std::nullopt;
        badge.picture = picture->image;
        return badge;
    }
    const std::string shown = emoji::replace_shortcodes(text);
    badge.text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    // Glyphs are a little smaller than their box: a 22 px badge has 19.8 px text.
    badge.font_px = kGlyphScale * size;
    badge.font = theme::pixel_font(markup::sans_family(), badge.font_px);
    badge.font.setFamilies({markup::sans_family(), kEmojiFamily});
    return badge;
}

}  // namespace tamsel::ui::status

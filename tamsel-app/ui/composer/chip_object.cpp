/*
 * Measures and paints the chips embedded in a text document. The layout first asks for a chip's
 * size, and painting later gets a rectangle in which to draw a rounded box with the label on it.
 * Both steps read the label from the format's kChipLabel property and derive their font from the
 * document's default font, so the measured and painted widths agree. Labels are split into emoji
 * and plain runs, each measured and drawn in its own font.
 */
#include "ui/composer/chip_object.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>

#include "app/theme.hpp"
#include "ui/composer/composer_text.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::composer {
namespace {

struct Piece {
    QString text;
    bool emoji = false;
};

// The pieces joined give back the whole label, provided the emoji runs come in ascending order. A
// run at 3 of length 2 in a label of 7 gives 0 to 3 plain, 3 to 5 emoji and 5 to 7 plain.
std::vector<Piece> pieces(const QString& label) {
    std::vector<Piece> out;
    int at = 0;
    for (const auto& [start, length] : markup::emoji_runs(label)) {
        if (start > at) out.push_back({label.mid(at, start - at), false});
        out.push_back({label.mid(start, length), true});
        at = start + length;
    }
    if (at < label.size()) out.push_back({label.mid(at), false});
    return out;
}

QFont emoji_font(const QFont& font) {
    QFont f = font;
    f.setFamilies(markup::emoji_families() + QStringList{font.family()});
    return f;
}

}  // namespace

QFont chip_font(const QFont& base) {
    QFont f = base;
    f.setWeight(QFont::Medium);
    return f;
}

double label_width(const QFont& font, const QString& label) {
    double w = 0;
    for (const auto& p : pieces(label))
        w += QFontMetricsF(p.emoji ? emoji_font(font) : font).horizontalAdvance(p.text);
    return w;
}

QSizeF ChipObject::intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) {
    const QFont font = chip_font(doc->defaultFont());
    const QString label = format.property(kChipLabel).toString();
    return {label_width(font, label) + 2 * kChipPadding, QFontMetricsF(font).ascent()};
}

void ChipObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int,
                            const QTextFormat& format) {
    const auto& pal = theme::Appearance::global().palette();
    const QFont font = chip_font(doc->defaultFont());
    const QFontMetricsF metrics(font);
    const QString label = format.property(kChipLabel).toString();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(pal.hover.color());
    // Half a pixel comes off each side, so a rect from 10 to 50 gives a box from 10.5 to 49.5 and
    // adjoining chips keep a gap. The descent is added because rect is only as tall as the ascent.
    const QRectF box(rect.left() + 0.5, rect.top(), rect.width() - 1,
                     metrics.ascent() + metrics.descent());
    painter->drawRoundedRect(box, 4, 4);
    painter->setPen(pal.text.color());
    double x = rect.left() + kChipPadding;
    const double baseline = rect.top() + metrics.ascent();
    for (const auto& p : pieces(label)) {
        const QFont f = p.emoji ? emoji_font(font) : font;
        painter->setFont(f);
        painter->drawText(QPointF(x, baseline), p.text);
        // Advances by the measure label_width uses, so the text ends kChipPadding before the right
        // edge.
        x += QFontMetricsF(f).horizontalAdvance(p.text);
    }
    painter->restore();
}

}  // namespace tamsel::ui::composer

#include "ui/command_bar/highlighted.hpp"

#include <algorithm>

#include <QPainter>
#include <QTextOption>

namespace tamsel::ui::fuzzy {

Styled highlighted(std::string_view label, std::span<const Range> ranges,
                   const QTextCharFormat& style) {
    Styled out{QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())), {}};
    // UTF-16 positions counted piece by piece, so that the whole label is decoded once; the
    // pieces start and end on character boundaries, where decoding a piece agrees with the
    // whole.
    std::size_t byte = 0;
    qsizetype unit = 0;
    auto advance_to = [&](std::size_t to) {
        unit += QString::fromUtf8(label.data() + byte, static_cast<qsizetype>(to - byte)).size();
        byte = to;
    };
    for (const auto& r : ranges) {
        if (r.start < byte || r.end < r.start || r.end > label.size()) continue;
        advance_to(r.start);
        const qsizetype start = unit;
        advance_to(r.end);
        if (unit > start)
            out.formats.append({static_cast<int>(start), static_cast<int>(unit - start), style});
    }
    return out;
}

QTextLine one_line(QTextLayout& layout, const QList<QTextLayout::FormatRange>& formats) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line;
}

double draw_line(QPainter& p, const Styled& styled, const QFont& font, QPointF at, double room,
                 const QRectF& band) {
    QTextLayout layout(styled.text, font);
    const QTextLine line = one_line(layout, styled.formats);
    const double width = std::min<double>(line.naturalTextWidth(), room);
    p.save();
    p.setClipRect(QRectF(at.x(), band.top(), width, band.height()), Qt::IntersectClip);
    layout.draw(&p, QPointF(at.x(), at.y() + (18 - line.height()) / 2));
    p.restore();
    return width;
}

}  // namespace tamsel::ui::fuzzy

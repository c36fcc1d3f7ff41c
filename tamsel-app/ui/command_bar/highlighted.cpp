#include "ui/command_bar/highlighted.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>

#include "ui/markup/line_text.hpp"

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

QTextLine lay_out_line(QTextLayout& layout, Styled& styled, const QFont& font, double width) {
    auto lay = [&] {
        layout.setFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.setFormats(styled.formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        return line;
    };
    auto keep_formats = [&styled](qsizetype keep) {
        QList<QTextLayout::FormatRange> kept;
        for (auto f : styled.formats) {
            if (f.start >= keep) continue;
            f.length = static_cast<int>(std::min<qsizetype>(f.length, keep - f.start));
            kept.append(f);
        }
        styled.formats = kept;
    };
    // A label far wider than the room is cut to what the room could ever show before it is
    // shaped: a long label costs no more than one that fills the room.
    if (const QString cut = markup::cut_within(styled.text, width);
        cut.size() < styled.text.size()) {
        styled.text = cut + QStringLiteral("…");
        keep_formats(cut.size());
    }
    layout.setText(styled.text);
    // Kept after the layout, so that drawing does not shape the text a second time.
    layout.setCacheEnabled(true);
    QTextLine line = lay();
    if (line.naturalTextWidth() <= width) return line;
    const QString ellipsis = QStringLiteral("…");
    const double room = width - QFontMetricsF(font).horizontalAdvance(ellipsis);
    int keep = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
    while (keep > 0 && line.cursorToX(keep) > room) --keep;
    if (keep > 0 && styled.text.at(keep - 1).isHighSurrogate()) --keep;
    styled.text = styled.text.left(keep) + ellipsis;
    keep_formats(keep);
    layout.setText(styled.text);
    return lay();
}

LaidLine lay_out(Styled styled, const QFont& font, double room) {
    LaidLine out;
    out.layout = std::make_unique<QTextLayout>();
    const QTextLine line = lay_out_line(*out.layout, styled, font, room);
    out.width = std::min<double>(line.naturalTextWidth(), room);
    out.height = line.height();
    return out;
}

double draw(QPainter& p, const LaidLine& line, QPointF at, const QRectF& band) {
    p.save();
    p.setClipRect(QRectF(at.x(), band.top(), line.width, band.height()), Qt::IntersectClip);
    line.layout->draw(&p, QPointF(at.x(), at.y() + (18 - line.height) / 2));
    p.restore();
    return line.width;
}

double draw_line(QPainter& p, Styled styled, const QFont& font, QPointF at, double room,
                 const QRectF& band) {
    return draw(p, lay_out(std::move(styled), font, room), at, band);
}

}  // namespace tamsel::ui::fuzzy

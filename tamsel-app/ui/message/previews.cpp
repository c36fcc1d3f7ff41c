/*
 * Lays out and paints a link preview as a card with up to one line of site name, two of title and
 * three of description, plus a small picture beside the text or a large one below it, and opens
 * web links. Layout runs first and yields wrapped lines, element ids and rectangles measured from
 * the card's own corner; painting shifts those by an origin and wraps nothing itself. Both steps
 * take fonts and line heights from the same helpers and constants, so text lands in the space
 * reserved for it. Link opening stands apart and accepts http and https alone.
 */
#include "ui/message/previews.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QUrl>

#include "platform/desktop.hpp"
#include "tamsel_core/log.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::previews {

namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::previews";

// A description longer than this cannot fill three lines of a card.
constexpr qsizetype kMaxChars = 2000;

// Font size and line height of each text block, in px. The line heights set the rectangles in
// layout and the step between lines in paint, so the two must keep using the same ones.
constexpr double kSitePx = 12, kSiteLine = 16;
constexpr double kTitlePx = 14, kTitleLine = 19;
constexpr double kDescPx = 13, kDescLine = 18;

// The size is passed along because a string_view need not end in a null byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont site_font() {
    return theme::pixel_font(markup::sans_family(), kSitePx, 500);
}
QFont title_font() {
    return theme::pixel_font(markup::sans_family(), kTitlePx, 600);
}
QFont desc_font() {
    return theme::pixel_font(markup::sans_family(), kDescPx, 400);
}

}  // namespace

// True for a picture at least 400 wide and at least 1.25 times as wide as high: 800x600 passes
// (800 >= 750), 500x420 does not (500 < 525). An image without both dimensions is never wide.
bool is_wide(const model::FileInfo& image) {
    if (!image.width || !image.height) return false;
    const double w = *image.width;
    const double h = *image.height;
    return w >= 400 && w >= 1.25 * h;
}

bool openable(std::string_view url) {
    const QUrl parsed(q(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    return parsed.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool open(std::string_view url) {
    if (!openable(url)) {
        // Only the scheme is logged, cut to 32 characters, so the link itself stays out of the
        // log.
        core_log::warn(kTarget, "opening the link was refused",
                       {{"scheme", QUrl(q(url)).scheme().left(32).toStdString()}});
        return false;
    }
    return platform::desktop::open_url(url);
}

// The values are positional and must follow the member order of Ids. Paint compares the hovered id
// with the title and remove ids built here.
Ids ids_of(const QString& card_id) {
    return {QStringLiteral("preview-") + card_id, QStringLiteral("preview-title-") + card_id,
            QStringLiteral("preview-pic-") + card_id, QStringLiteral("preview-remove-") + card_id};
}

// Wraps the text to at most max_lines lines and ends the last with an ellipsis when visible text
// is left over. Empty text or a limit of zero gives no lines, which makes layout drop the block.
QStringList clamp_lines(const QString& source, const QFont& font, double width, int max_lines) {
    QStringList lines;
    if (source.isEmpty() || max_lines <= 0) return lines;
    QString text = source.left(kMaxChars);
    // Breaks become spaces one for one, so the text flows as one paragraph and positions in it
    // still match those in source.
    for (QChar& c : text)
        if (c == QChar('\n') || c == QChar('\r') || c == QChar('\t') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QChar(' ');
    QTextLayout layout(text, font);
    QTextOption option;
    // A word wider than the line, such as a long address, is broken inside instead of running past
    // the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int consumed = 0;
    while (lines.size() < max_lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1.0, width));
        lines.push_back(text.mid(line.textStart(), line.textLength()));
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // Leftover whitespace does not count as cut text, so it brings no ellipsis.
    const bool more = consumed < source.size() && !text.mid(consumed).trimmed().isEmpty();
    if (more || consumed < source.size()) {
        if (more && !lines.isEmpty()) {
            const QFontMetricsF fm(font);
            QString last = lines.back().trimmed() + QStringLiteral("\u2026");
            // Each pass drops the ellipsis and the character before it, then adds the ellipsis
            // again: "abcd…" becomes "abc…". It ends when the line fits or only the ellipsis is
            // left.
            while (last.size() > 1 && fm.horizontalAdvance(last) > width)
                last = last.left(last.size() - 2) + QStringLiteral("\u2026");
            lines.back() = last;
        }
    }
    for (QString& line : lines)
        if (line.endsWith(' ')) line = line.trimmed();
    return lines;
}

Layout layout(const model::LinkPreview& preview, const QString& card_id, bool own, double width) {
    Layout out;
    out.ids = ids_of(card_id);
    const double card_width = std::clamp(width, 0.0, kMaxWidth);
    // 12 px are kept left of the content and 24 right of it, so a 400 px card leaves 364 for text
    // and thumbnail.
    const double inner = std::max(0.0, card_width - 12 - 24);
    const auto& image = preview.image;
    const bool has_picture = image && image->width && image->height;
    out.wide = has_picture && is_wide(*image);
    const bool thumb = has_picture && !out.wide;
    const double text_width = std::max(0.0, thumb ? inner - kThumb - 12 : inner);

    double y = 2;
    const double top = y;
    bool first = true;
    // Stacks a block under the previous one with a 2 px gap. An empty block takes no space or gap
    // and keeps an empty rectangle. One line each of site and title give 2 to 18 and 20 to 39.
    auto place = [&](const QStringList& lines, double line_height, QRectF& rect) {
        if (lines.isEmpty()) return;
        if (!first) y += 2;
        first = false;
        rect = QRectF(12, y, text_width, line_height * static_cast<double>(lines.size()));
        y += rect.height();
    };
    out.site = clamp_lines(q(preview.site), site_font(), text_width, 1);
    out.title = clamp_lines(q(preview.title), title_font(), text_width, 2);
    out.description = clamp_lines(q(preview.description), desc_font(), text_width, 3);
    place(out.site, kSiteLine, out.site_rect);
    place(out.title, kTitleLine, out.title_rect);
    place(out.description, kDescLine, out.description_rect);
    double row_bottom = y;
    if (thumb) {
        out.picture = QRectF(12 + text_width + 12, top, kThumb, kThumb);
        // The row is as tall as the taller of text and thumbnail, so short text cannot let the
        // picture overrun the card.
        row_bottom = std::max(row_bottom, top + kThumb);
    }
    y = row_bottom;
    if (out.wide) {
        const double w = *image->width;
        const double h = *image->height;
        // The height follows the picture's proportions up to a cap. The division is safe from zero
        // because a wide picture is at least 400 across.
        const double height = std::min(kWideWidth * h / w, kWideMaxHeight);
        y += 8;
        out.picture = QRectF(12, y, kWideWidth, height);
        y += height;
    }
    y += 2;
    out.card = QRectF(0, 0, card_width, y);
    // Only the viewer's own message gets a remove rectangle; otherwise it stays empty, and paint
    // skips the button.
    if (own) out.remove = QRectF(card_width - kRemove, 0, kRemove, kRemove);
    out.height = y;
    return out;
}

void paint(QPainter& p, const attachments::PictureArgs& args, const model::LinkPreview& preview,
           const Layout& l, QPointF origin, const QString& hovered, bool card_hovered) {
    const auto& pal = *args.palette;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.border_strong.color());
    p.drawRoundedRect(QRectF(origin.x(), origin.y(), 3, l.card.height()), 1.5, 1.5);

    auto lines = [&](const QStringList& text, const QRectF& rect, const QFont& font,
                     const QColor& colour, double line_height, bool underline) {
        QFont f = font;
        f.setUnderline(underline);
        p.setFont(f);
        p.setPen(colour);
        double y = rect.top();
        for (const QString& line : text) {
            // The 2 px of extra width keep a line that fills its measured width from being clipped
            // at its last glyph.
            p.drawText(QRectF(rect.left(), y, rect.width() + 2, line_height).translated(origin),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += line_height;
        }
    };
    lines(l.site, l.site_rect, site_font(), pal.text_muted.color(), kSiteLine, false);
    lines(l.title, l.title_rect, title_font(), pal.link.color(), kTitleLine,
          hovered == l.ids.title);
    lines(l.description, l.description_rect, desc_font(), pal.text_secondary.color(), kDescLine,
          false);
    if (!l.picture.isEmpty() && preview.image)
        attachments::picture(p, args, *preview.image, true, l.picture.translated(origin));
    // The button comes last so that it lies over the text and picture, and shows only while the
    // card is hovered.
    if (!l.remove.isEmpty() && card_hovered) {
        const QRectF r = l.remove.translated(origin);
        if (hovered == l.ids.remove) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal.hover.color());
            p.drawRoundedRect(r, 6, 6);
        }
        paint_icon(p, QRectF(r.center() - QPointF(7, 7), QSizeF(14, 14)), "icons/x.svg",
                   pal.text_muted.color());
    }
    p.restore();
}

}  // namespace tamsel::ui::previews

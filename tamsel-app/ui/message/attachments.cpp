/*
 * Labels, lays out and paints the files attached to a message. layout splits the files into
 * pictures and cards and gives each shown item a rectangle, an id and an index into the file list;
 * paint walks those items, moves them to the origin and hands each to picture or file_card. paint
 * must therefore get the same file list that layout was given. Pictures come from the media object
 * in the arguments, and Fades remembers across paints when each was first drawn.
 */
#include "ui/message/attachments.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/media/media.hpp"

namespace tamsel::ui::attachments {

namespace {

constexpr double kRadius = 6;

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString file_id(const model::FileInfo& file) {
    return QString::fromStdString(file.id.to_string());
}

}  // namespace

// Units are powers of 1000, not 1024: 999 gives "999 bytes", 1500 and 2500 both give "2 KB", and
// 3'400'000 gives "3.4 MB".
std::string size_label(std::uint64_t n) {
    if (n <= 999) return fmt::format("{} bytes", n);
    if (n <= 999'999) {
        // Ties go to the even number, as printing a double does.
        return fmt::format("{:.0f} KB", static_cast<double>(n) / 1000.0);
    }
    if (n <= 999'999'999) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1e6);
    return fmt::format("{:.1f} GB", static_cast<double>(n) / 1e9);
}

// The file name's ending wins over the MIME type if it has one to five bytes: "report.pdf" gives
// "PDF". Otherwise the part after the slash decides: "application/zip" gives "ZIP", "text/plain"
// gives "Text", and nine bytes or more, as in "octet-stream", give "File". Upper-casing touches
// ASCII letters alone, so UTF-8 sequences stay intact.
std::string kind(std::string_view name, std::string_view mime) {
    auto upper = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    };
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        const auto ext = name.substr(dot + 1);
        if (!ext.empty() && ext.size() <= 5) return upper(ext);
    }
    const auto slash = mime.rfind('/');
    const auto sub = slash == std::string_view::npos ? mime : mime.substr(slash + 1);
    if (sub == "plain") return "Text";
    if (sub.size() < 9) return upper(sub);
    return "File";
}

// Both sizes must be present because layout reads them without a further check.
bool is_picture(const model::FileInfo& file) {
    return file.width.has_value() && file.height.has_value();
}

// Twice the longer side, so a box of 100 by 60 asks for 200. The negated test turns away NaN along
// with zero and negative sizes, and the upper limit comes before the cast because converting a
// double that does not fit is undefined.
std::uint32_t wanted_size(double width, double height) {
    const double s = std::max(width, height) * 2;
    if (!(s > 0)) return 0;
    if (s >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(s);
}

// The first call for an id starts its clock and returns 0; later calls return the share of kFadeMs
// that has passed, 0.5 at half time and 1 from the end on. The start is kept, so a picture painted
// again later does not fade a second time.
double Fades::opacity(const QString& id, Instant now) {
    auto [it, fresh] = started_.try_emplace(id, now);
    if (fresh) {
        latest_ = now;
        return 0;
    }
    const auto ms = std::chrono::duration<double, std::milli>(now - it->second).count();
    return std::clamp(ms / kFadeMs, 0.0, 1.0);
}

// All fades last equally long, so once the most recently started one is over the earlier ones are
// too, given times that do not run backwards.
bool Fades::fading(Instant now) const {
    return latest_ && now - *latest_ < std::chrono::milliseconds(kFadeMs);
}

// Paints in layers: a muted field, the placeholder, the picture, the failure icon and last the
// border. The return value names the topmost layer that was reached, so a failed entry is reported
// as Failed whatever lies beneath it.
Shown picture(QPainter& p, const PictureArgs& args, const model::FileInfo& file, bool cover,
              const QRectF& box) {
    const auto& pal = *args.palette;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(box, pal.surface_muted.color());
    Shown shown = Shown::Field;

    QImage image;
    QImage placeholder;
    bool failed = false;
    if (args.media) {
        // The same size must go into the image request and into the key below, or the failure
        // state read would belong to a different entry.
        const std::uint32_t s = wanted_size(box.width(), box.height());
        const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QSize fit(static_cast<int>(std::ceil(box.width() * ratio)),
                        static_cast<int>(std::ceil(box.height() * ratio)));
        // Covering needs the shorter side filled: decode to fit the larger square.
        const int side = std::max(fit.width(), fit.height());
        image = args.media->image(file, s, cover ? QSize(side, side) : fit);
        placeholder = args.media->placeholder(file);
        const auto* entry = args.media->entry(media::key_of(file, s));
        failed = entry && entry->slot == media::Slot::Failed;
    }
    // Scales about the box's centre. An image of 200 by 100 in a box of 100 by 100 is drawn at
    // scale 1 when covering, with 50 cut off at each side by the clip, and at 0.5 when fitting,
    // with bands of 25 above and below. An empty image is skipped, as it would divide by zero.
    auto draw = [&](const QImage& img, bool covering, double opacity) {
        const QSizeF size = img.size();
        if (size.isEmpty()) return;
        const double sx = box.width() / size.width();
        const double sy = box.height() / size.height();
        const double scale = covering ? std::max(sx, sy) : std::min(sx, sy);
        const QSizeF drawn = size * scale;
        const QRectF target(box.center().x() - drawn.width() / 2,
                            box.center().y() - drawn.height() / 2, drawn.width(), drawn.height());
        p.setOpacity(opacity);
        p.drawImage(target, img);
        p.setOpacity(1);
    };
    // The placeholder covers the box even where the picture will only fit inside it, and it stays
    // underneath while the picture fades in.
    if (!placeholder.isNull()) {
        draw(placeholder, true, 1);
        shown = Shown::Placeholder;
    }
    if (!image.isNull()) {
        // The first paint with the picture draws it at opacity 0, so the caller has to paint again
        // for it to appear. Without a Fades object it shows at once.
        const double opacity =
            args.fades ? args.fades->opacity(QStringLiteral("pic-") + file_id(file), args.now) : 1;
        draw(image, cover, opacity);
        shown = Shown::Picture;
    }
    if (failed) {
        const QRectF icon(box.center().x() - kIconPx / 2, box.center().y() - kIconPx / 2, kIconPx,
                          kIconPx);
        paint_icon(p, icon, "icons/circle-alert.svg", pal.text_muted.color());
        shown = Shown::Failed;
    }
    p.setClipping(false);
    p.setPen(QPen(pal.border.color(), 1));
    p.setBrush(Qt::NoBrush);
    // Moving each side in by half a pixel puts the whole one-pixel line inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.restore();
    return shown;
}

QString file_card_id(const QString& prefix, const model::FileInfo& file) {
    return prefix + QStringLiteral("-file-") + file_id(file);
}

QString display_name(std::string_view name) {
    return markup::clean_line(name);
}

void file_card(QPainter& p, const theme::Palette& pal, const model::FileInfo& file,
               const QRectF& box, bool hovered) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(pal.border_strong.color(), 1));
    p.setBrush(hovered ? pal.hover.color() : pal.bg.color());
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    // The tile ends 44 from the left edge and the text begins at 56; the arrow and its margins
    // take 36 on the right. A card 300 wide thus leaves 208 for text, and a very narrow one leaves
    // 0 instead of a negative width.
    const QRectF tile(box.left() + 8, box.top() + 8, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.accent_soft.color());
    p.drawRoundedRect(tile, kRadius, kRadius);
    paint_icon(p, QRectF(tile.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/file.svg",
               pal.link.color());

    const QRectF arrow(box.right() - 8 - 16, box.center().y() - 8, 16, 16);
    paint_icon(p, arrow, "icons/arrow-down.svg", pal.text_muted.color());

    const double left = tile.right() + 12;
    const double width = std::max(0.0, arrow.left() - 12 - left);
    QFont name_font = theme::pixel_font(markup::sans_family(), 13, 500);
    QFont detail_font = theme::pixel_font(markup::sans_family(), 12, 400);
    const QFontMetricsF nm(name_font);
    // The name is cut with the metrics of the font it is drawn in, otherwise it could run into the
    // arrow.
    const QString name = nm.elidedText(display_name(file.name), Qt::ElideRight, width);
    p.setFont(name_font);
    p.setPen(pal.text.color());
    p.drawText(QRectF(left, box.top() + 8, width, 18), Qt::AlignLeft | Qt::AlignVCenter, name);
    const QString detail =
        q(kind(file.name, file.mime)) + QStringLiteral(" \u00B7 ") + q(size_label(file.size));
    p.setFont(detail_font);
    p.setPen(pal.text_muted.color());
    p.drawText(QRectF(left, box.top() + 26, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(detail_font).elidedText(detail, Qt::ElideRight, width));
    p.restore();
}

// Pictures come first and cards after them, whatever their order in the list; within each group
// the order is kept. Blocks are 6 apart, below a top padding of 4, and the height ends at the last
// block without padding. No files give the default layout.
Layout layout(const std::vector<model::FileInfo>& files, const QString& prefix, double width) {
    Layout out;
    if (files.empty()) return out;
    std::vector<std::size_t> pictures, plain;
    for (std::size_t i = 0; i < files.size(); ++i)
        (is_picture(files[i]) ? pictures : plain).push_back(i);
    double y = 4;  // top padding
    bool first = true;
    auto gap = [&] {
        if (!first) y += 6;
        first = false;
    };
    const QString pic = prefix + QStringLiteral("-pic-");
    if (pictures.size() == 1) {
        gap();
        const auto& f = files[pictures[0]];
        const double w = *f.width;
        const double h = *f.height;
        // The scale starts at 1, so a small picture is not enlarged here. A side of zero is passed
        // over to avoid a division by zero. The minimum is applied to each side on its own, so the
        // box of a very long picture can differ from its proportions; picture then fits it inside.
        double scale = 1;
        if (w > 0) scale = std::min(scale, kSingleWidth / w);
        if (h > 0) scale = std::min(scale, kSingleHeight / h);
        const double bw = std::max(w * scale, kMinSide);
        const double bh = std::max(h * scale, kMinSide);
        out.items.push_back({Item::Kind::Single, pic + QStringLiteral("0"), QRectF(0, y, bw, bh),
                             pictures[0], 0, 0});
        y += bh;
    } else if (pictures.size() > 1) {
        gap();
        const std::size_t shown = std::min<std::size_t>(pictures.size(), 4);
        const double row_width = kGalleryWidth;
        double x = 0;
        double line = y;
        for (std::size_t i = 0; i < shown; ++i) {
            // The half pixel absorbs rounding in a row that fits exactly. Testing x first means a
            // row takes at least one tile, even if a tile is wider than the row.
            if (x > 0 && x + kTile > row_width + 0.5) {
                x = 0;
                line += kTile + kTileGap;
            }
            Item item{Item::Kind::Tile,
                      pic + QString::number(i),
                      QRectF(x, line, kTile, kTile),
                      pictures[i],
                      i,
                      0};
            // The last tile shows its own picture and counts those after it: six pictures give
            // four tiles, the fourth with "+2".
            if (i + 1 == shown && pictures.size() > 4)
                item.more = static_cast<int>(pictures.size() - 4);
            out.items.push_back(std::move(item));
            x += kTile + kTileGap;
        }
        // `line` is the top of the last row, so one tile height is added to reach its bottom.
        y = line + kTile;
    }
    // Cards shrink with the space available, down to 0 for a negative width; the picture boxes
    // above do not depend on `width`.
    const double card_width = std::min(kCardWidth, std::max(0.0, width));
    for (std::size_t i : plain) {
        gap();
        out.items.push_back({Item::Kind::Card, file_card_id(prefix, files[i]),
                             QRectF(0, y, card_width, kCardHeight), i, 0, 0});
        y += kCardHeight;
    }
    out.height = y;
    return out;
}

void paint(QPainter& p, const PictureArgs& args, const std::vector<model::FileInfo>& files,
           const Layout& layout, QPointF origin, const QString& hovered) {
    for (const auto& item : layout.items) {
        const QRectF rect = item.rect.translated(origin);
        // The index is not checked, so a layout has to be made anew whenever the file list
        // changes.
        const auto& file = files[item.file];
        switch (item.kind) {
            case Item::Kind::Single:
                picture(p, args, file, false, rect);
                break;
            case Item::Kind::Tile:
                picture(p, args, file, true, rect);
                if (item.more > 0) {
                    p.save();
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    // The veil goes over the finished picture with the same corner radius, at an
                    // alpha of 115 (0.45 * 255 = 114.75, rounded), to keep the white count
                    // readable.
                    p.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(0.45 * 255))));
                    p.drawRoundedRect(rect, kRadius, kRadius);
                    p.setFont(theme::pixel_font(markup::sans_family(), 22, 600));
                    p.setPen(Qt::white);
                    p.drawText(rect, Qt::AlignCenter, QStringLiteral("+%1").arg(item.more));
                    p.restore();
                }
                break;
            case Item::Kind::Card:
                // Hovering is matched by the id that layout stored, and it changes the look of
                // cards but not of pictures.
                file_card(p, *args.palette, file, rect, hovered == item.id);
                break;
        }
    }
}

}  // namespace tamsel::ui::attachments

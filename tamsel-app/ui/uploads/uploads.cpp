/*
 * Turns local paths and clipboard data into attachments ready to upload, and lays out and paints
 * the row of chips that shows them. A drop or paste gives either paths, which are opened, named,
 * measured and given a small square thumbnail, or the bytes of one picture. Whether an upload has
 * a thumbnail decides both its chip's width in the layout and the way the chip is drawn, so the
 * two must test the same field. Upload progress comes from an atomic byte count read at paint
 * time, and reading the files can be stopped between two of them through an atomic flag.
 */
#include "ui/uploads/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "ui/conversation/drop_hint.hpp"
#include "ui/draw.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/media/media.hpp"
#include "ui/message/attachments.hpp"
#include "ui/progress_ring/ring.hpp"

namespace tamsel::ui::uploads {
namespace {

// Shared by the chip's fill, clip and border, so that their edges coincide.
constexpr double kRadius = 6;
// The cast comes before the doubling, so a fraction in the width is dropped first and the side is
// always even.
constexpr int kThumbSide = 2 * static_cast<int>(kPictureWidth);

struct MimeEntry {
    std::string_view extension;
    std::string_view mime;
};
// Keys must be lower case and without the dot, because mime_for lowers the name's extension before
// it compares. The first match wins.
constexpr MimeEntry kMimes[] = {
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"doc", "application/msword"},
    {"docx", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.ms-powerpoint"},
    {"key", "application/vnd.ms-powerpoint"},
};

using draw::sans;

// The extension a pasted picture of this kind is named with; none for the kinds that are
// turned into PNG first.
std::optional<std::string_view> kept_extension(media::Format format) {
    // For a kind without an extension here, read_paste goes on to the next offered type and in the
    // end to encoding a PNG itself.
    switch (format) {
        case media::Format::Png:
            return "png";
        case media::Format::Jpeg:
            return "jpg";
        case media::Format::Gif:
            return "gif";
        case media::Format::WebP:
            return "webp";
        default:
            return std::nullopt;
    }
}

// Borrows the array's memory: the array must outlive the span and stay unchanged meanwhile.
std::span<const std::uint8_t> span_of(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()),
            static_cast<std::size_t>(data.size())};
}

// Also refuses the invalid size of -1 by -1 that an image reader gives when it can't tell the
// dimensions. The product is taken in 64 bits, as two large sides could overflow an int.
bool within_limits(QSize size) {
    return size.width() > 0 && size.height() > 0 && size.width() <= media::kMaxSide &&
           size.height() <= media::kMaxSide &&
           std::int64_t{size.width()} * size.height() <= media::kMaxPixels;
}

// Scales the background's own alpha instead of replacing it: an opaque colour ends at 0.72, a half
// transparent one at 0.36.
void veil(QPainter& p, const theme::Palette& pal, const QPainterPath& shape) {
    QColor c = pal.bg.color();
    c.setAlphaF(c.alphaF() * 0.72f);
    p.fillPath(shape, c);
}

}  // namespace

bool uploading(const Upload& upload) {
    return std::holds_alternative<state::Uploading>(upload.state);
}

double progress(const Upload& upload) {
    // An empty file counts as one byte long, which avoids dividing zero by zero: it stands at 0
    // with nothing sent.
    const double total = upload.size == 0 ? 1.0 : static_cast<double>(upload.size);
    // Relaxed order is enough, since the count is used by itself and no other data is read on the
    // strength of it.
    const double sent = static_cast<double>(upload.sent->load(std::memory_order_relaxed));
    return std::min(1.0, sent / total);
}

std::string mime_for(std::string_view name) {
    // The last dot counts: "photo.JPG" gives image/jpeg and ".png" gives image/png, while "notes."
    // and a name without a dot fall back to the general binary type.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& e : kMimes)
        if (e.extension == extension) return std::string(e.mime);
    return "application/octet-stream";
}

std::string name_of(const std::string& path) {
    // A path ending in a slash has an empty last part, so "/tmp/" is named "file".
    const std::filesystem::path last = std::filesystem::path(path).filename();
    const std::string raw = last.string();
    if (raw.empty() || raw == "." || raw == "..") return "file";
    // The name goes to the server and on to every member: as the chip shows it.
    const std::string clean = markup::clean_line(raw).toStdString();
    return clean.empty() ? "file" : clean;
}

// The time is written with dots, as in "09.07.03.png"; mime_for still finds the extension because
// it looks after the last one.
std::string pasted_name(const QDateTime& when, std::string_view extension) {
    return "Pasted image " +
           when.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")).toStdString() + "." +
           std::string(extension);
}

QImage thumbnail(QIODevice& device) {
    // Peeking leaves the device at its start, so the reader below still sees the whole picture.
    const auto format = media::sniff(span_of(device.peek(16)));
    if (!format) return {};
    QImageReader reader(&device, media::format_name(*format));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Taken from the header, so an oversized picture is refused before its pixels are decoded. It
    // is the size before the orientation is applied.
    const QSize natural = reader.size();
    if (!within_limits(natural)) return {};
    const int shorter = std::min(natural.width(), natural.height());
    QSize scaled = natural;
    // Scales by the shorter side, so the square cut out below is still filled: 4000 by 3000
    // becomes 4/3 of kThumbSide by kThumbSide. Smaller pictures are not enlarged.
    if (shorter > kThumbSide) {
        const double scale = static_cast<double>(kThumbSide) / shorter;
        scaled = QSize(std::max(1, static_cast<int>(std::lround(natural.width() * scale))),
                       std::max(1, static_cast<int>(std::lround(natural.height() * scale))));
        reader.setScaledSize(scaled);
    }
    // Only the middle square shows on the chip.
    const int side = std::min({scaled.width(), scaled.height(), kThumbSide});
    // Scaled to 100 by 60 with a larger kThumbSide, the side is 60 and 20 columns go from the left
    // and right. The clip applies before the orientation does; being a centred square, it suits a
    // picture turned by 90 degrees too.
    if (scaled.width() > side || scaled.height() > side)
        reader.setScaledClipRect(
            QRect((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side));
    // Null when decoding fails; examine then lists the file without a picture.
    return reader.read();
}

QImage thumbnail(const std::vector<std::uint8_t>& bytes) {
    // Wraps the vector's memory without copying it, which holds because the buffer only reads and
    // is gone before the function returns.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return thumbnail(buffer);
}

// Returns the files it could open, in the order given; others are skipped silently, so the result
// can be shorter than the paths. Once stopped, it returns what it has so far. At most `pictures`
// files get a thumbnail: with 2 and five PNGs, all five are listed and the first two that decode
// have one.
std::vector<Found> examine(const std::vector<std::string>& paths, const std::atomic<bool>* stop,
                           std::size_t pictures) {
    std::vector<Found> out;
    for (const auto& path : paths) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        struct stat info {};
        // Looks before opening, since merely opening a device can have effects. Links are
        // followed, so a link to a regular file passes.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Never waits on a FIFO put in the file's place since the look.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        // Asks the descriptor itself, because the path may name something else by now. This also
        // refills `info`, so the size below belongs to the file that was opened.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            continue;
        }
        QFile file;
        // QFile owns the descriptor only once this succeeds; on failure it still has to be closed
        // here.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            continue;
        }
        Found found;
        found.path = path;
        found.name = name_of(path);
        found.size = static_cast<std::uint64_t>(info.st_size);
        if (pictures > 0) found.picture = thumbnail(file);
        // Only a decoded thumbnail uses up the allowance. At zero none is attempted, the picture
        // stays null and the unsigned count can't wrap.
        if (!found.picture.isNull()) --pictures;
        out.push_back(std::move(found));
    }
    return out;
}

Pasted read_paste(const QMimeData* data) {
    Pasted out;
    if (!data) return out;
    // Files win: a clipboard that offers both paths and a picture yields the paths alone.
    out.paths = timeline::local_paths(data);
    if (!out.paths.empty()) return out;
    for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
        const QString mime = QString::fromLatin1(type);
        if (!data->hasFormat(mime)) continue;
        const QByteArray bytes = data->data(mime);
        const auto format = media::sniff(span_of(bytes));
        // Bytes that aren't recognised don't end the search; the next offered type is tried.
        if (!format) continue;
        // Named by what the bytes are, whatever type they were offered as.
        if (const auto extension = kept_extension(*format)) {
            const auto s = span_of(bytes);
            out.picture = PastedPicture{std::string(*extension), {s.begin(), s.end()}};
            return out;
        }
    }
    if (!data->hasImage()) return out;
    // Every other kind of picture is sent as PNG, so that the bytes are what the name says.
    const QImage image = qvariant_cast<QImage>(data->imageData());
    // From here on a failed decode or encode returns an empty result, with neither paths nor a
    // picture.
    if (image.isNull()) return out;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return out;
    const auto s = span_of(png);
    out.picture = PastedPicture{"png", {s.begin(), s.end()}};
    return out;
}

RowLayout row_layout(const std::vector<Upload>& uploads, double width) {
    RowLayout out;
    if (uploads.empty()) return out;
    double x = kPad;
    double y = kPad;
    int lines = 1;
    for (const auto& u : uploads) {
        const double w = u.picture.isNull() ? kFileWidth : kPictureWidth;
        // The first chip of a line never wraps, so one wider than the row stands alone on its line
        // instead of leaving an empty line above it.
        if (x > kPad && x + w > width - kPad) {
            x = kPad;
            y += kChipHeight + kGap;
            ++lines;
        }
        Placed placed;
        placed.id = u.id;
        placed.wrapper = QRectF(x, y, w, kChipHeight);
        // The button reaches 6 past the chip's right edge and 6 above its top, over the corner.
        placed.remove = QRectF(x + w + 6 - kRemoveSize, y - 6, kRemoveSize, kRemoveSize);
        out.items.push_back(placed);
        x += w + kGap;
    }
    out.content = y + kChipHeight;
    // Past kMaxLines the height ends kPeek below the top of the next line, so a strip of it shows
    // that there is more; `content` keeps the full height for scrolling.
    out.height = lines <= kMaxLines ? out.content : kPad + kMaxLines * (kChipHeight + kGap) + kPeek;
    return out;
}

QString group_id(std::uint64_t id) {
    return QStringLiteral("upload-") + QString::number(id);
}

// These ids begin with group_id's prefix too, so code that tells them apart by prefix must test
// the longer one first.
QString remove_id(std::uint64_t id) {
    return QStringLiteral("upload-remove-") + QString::number(id);
}

void chip(QPainter& p, const theme::Palette& pal, const Upload& upload, const QRectF& rect) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool failed = std::holds_alternative<state::Failed>(upload.state);
    QPainterPath shape;
    shape.addRoundedRect(rect, kRadius, kRadius);
    // Within whatever clip the caller set: the row clips the chips that scroll out of it.
    p.setClipPath(shape, Qt::IntersectClip);
    QColor border;
    if (!upload.picture.isNull()) {
        p.fillPath(shape, pal.bg_muted.color());
        // Cover: the picture fills the chip and its middle shows.
        const QSizeF natural = upload.picture.size();
        // The larger ratio leaves no gap: 100 by 50 in a 50 by 50 chip gives max(0.5, 1) = 1, and
        // 25 are cut off at each side.
        const double scale =
            std::max(rect.width() / natural.width(), rect.height() / natural.height());
        const QSizeF drawn = natural * scale;
        const QRectF target(rect.center().x() - drawn.width() / 2,
                            rect.center().y() - drawn.height() / 2, drawn.width(), drawn.height());
        p.drawImage(target, upload.picture);
        border = pal.border.color();
    } else {
        p.fillPath(shape, pal.bg.color());
        const QRectF tile(rect.left() + 8, rect.center().y() - 18, 36, 36);
        QPainterPath tile_shape;
        tile_shape.addRoundedRect(tile, kRadius, kRadius);
        p.fillPath(tile_shape, pal.accent_soft.color());
        paint_icon(p, QRectF(tile.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/file.svg",
                   pal.link.color());
        const double left = tile.right() + 8;
        // The text starts 52 from the chip's left edge and ends 8 before its right, so a chip
        // narrower than 60 would give a negative width without the floor.
        const double width = std::max(0.0, rect.right() - 8 - left);
        const QFont name_font = sans(12.5, 500);
        const QFont detail_font = sans(11.5);
        p.setFont(name_font);
        p.setPen(pal.text.color());
        p.drawText(QRectF(left, rect.center().y() - 17, width, 17),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(name_font).elidedText(attachments::display_name(upload.name),
                                                       Qt::ElideRight, width));
        // A failure's reason takes the place of the size. Picture chips have no text, so there a
        // failure shows only as the icon and border colour set further down.
        const auto* why = std::get_if<state::Failed>(&upload.state);
        const QString detail = why ? attachments::display_name(why->text)
                                   : QString::fromStdString(attachments::size_label(upload.size));
        p.setFont(detail_font);
        p.setPen(why ? pal.danger.color() : pal.text_muted.color());
        p.drawText(QRectF(left, rect.center().y() + 1, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(detail_font).elidedText(detail, Qt::ElideRight, width));
        border = pal.border_strong.color();
    }
    if (uploading(upload)) {
        // The veil goes over the finished content and under the ring, which therefore keeps its
        // full colour.
        veil(p, pal, shape);
        progress_ring::paint(p, QRectF(rect.center() - QPointF(12, 12), QSizeF(24, 24)),
                             pal.border_strong.color(), pal.accent.color(), 24, 2.5,
                             progress(upload));
    } else if (failed) {
        veil(p, pal, shape);
        paint_icon(p, QRectF(rect.center() - QPointF(8, 8), QSizeF(16, 16)),
                   "icons/circle-alert.svg", pal.danger.color());
        border = pal.danger.color();
    }
    // Drops the chip's clip before the border is drawn, so that its smoothed outer edge isn't cut.
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // Half a unit inwards puts the whole one-wide line inside the rectangle.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.restore();
}

// Painted apart from the chip because its rectangle sticks out of it and the chip's clip would cut
// it. Text and background colours swap roles, so it contrasts in any palette whose text is
// readable.
void remove_button(QPainter& p, const theme::Palette& pal, const QRectF& rect) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, 3, 3);
    p.fillPath(shape, pal.text.color());
    paint_icon(p, QRectF(rect.center() - QPointF(6, 6), QSizeF(12, 12)), "icons/x.svg",
               pal.bg.color());
    p.restore();
}

}  // namespace tamsel::ui::uploads

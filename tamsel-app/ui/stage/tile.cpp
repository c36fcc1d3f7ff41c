/*
 * Makes a Tile from a person of the huddle and paints it: picture or avatar, name label, speaking
 * ring, hand badge and the reactions floating up. A frame goes through shown_pixels, which picks
 * the size in device pixels, then Pictures::image, which converts or reuses, then paint_picture.
 * Pictures keeps converted images and measured names by tile id; begin clears their used marks,
 * drawing sets them and sweep drops what stayed unmarked, so the three must run in that order.
 * Pictures::prepare may convert several frames beforehand on the thread pool. Emoji are rendered
 * once into a separate static cache that has no lock, so painting belongs on one thread.
 */
#include "ui/stage/tile.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThreadPool>

#include "platform/motion.hpp"
#include "tamsel_media/frames.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::stage {
namespace {

using theme::Palette;

constexpr double kLabelGap = 6;
constexpr double kLabelPadX = 8;
constexpr double kLabelPadMuted = 6;
constexpr double kLabelPadY = 3;
constexpr double kLabelRadius = 3;
constexpr double kLabelIcon = 14;
constexpr double kBadgeIcon = 16;
const QColor kLabelFill(0x0e, 0x0d, 0x0c, 0x9e);

QString qt(std::string_view s) {
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont label_font() {
    return theme::pixel_font(markup::sans_family(), 12, 500);
}

QFont emoji_font(double size) {
    return markup::emoji_first(theme::pixel_font(markup::sans_family(), size));
}

bool has_picture(const std::optional<tamsel_media::Frame>& frame) {
    return frame && frame->width() > 0 && frame->height() > 0;
}

// The share of its life a reaction has spent: 0 when stamped now or later, 0.5 halfway, and held
// at 1 from the end on, which callers read as gone.
double progress_at(const call::Reaction& reaction, call::Clock::time_point now) {
    if (reaction.at >= now) return 0;
    const double age = std::chrono::duration<double, std::milli>(now - reaction.at).count();
    return std::clamp(age / static_cast<double>(call::kReactionLife.count()), 0.0, 1.0);
}

// The image counts device pixels and size logical ones: an emoji of size 20 is 24 high, and its
// image 48 at a ratio of 2.
struct EmojiPicture {
    QImage image;
    QSizeF size;  // logical
};

// Only the reactions' few emoji at a few sizes are ever asked for; the bound is a backstop.
constexpr qsizetype kEmojiKept = 64;

// Renders an emoji on first use and hands out the kept copy afterwards. The reference points into
// the hash, and a later call may clear or rehash it, so callers must be done with it before asking
// for another.
const EmojiPicture& emoji_picture(const QString& emoji, double size, double ratio) {
    static QHash<QString, EmojiPicture> kept;
    const QString key = emoji + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(ratio);
    if (const auto found = kept.constFind(key); found != kept.constEnd()) return *found;
    // Cleared before the insertion below, so the entry returned is not among those dropped.
    if (kept.size() >= kEmojiKept) kept.clear();
    const QFont font = emoji_font(size);
    EmojiPicture made;
    made.size = QSizeF(QFontMetricsF(font).horizontalAdvance(emoji), 1.2 * size);
    made.image = QImage(std::max(1, static_cast<int>(std::ceil(made.size.width() * ratio))),
                        std::max(1, static_cast<int>(std::ceil(made.size.height() * ratio))),
                        QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the drawing below works in logical units and fills the
    // larger image.
    made.image.setDevicePixelRatio(ratio);
    made.image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved into the hash.
        QPainter p(&made.image);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(QPointF(0, 0), made.size), Qt::AlignCenter | Qt::TextSingleLine, emoji);
    }
    return *kept.insert(key, std::move(made));
}

struct Label {
    QRectF box;
    QRectF icon;
    QRectF text;
    // Points into Pictures: good until sweep drops the name, and measured anew if the same id is
    // asked for with another room, name or font.
    const Pictures::Name* name = nullptr;
};

// Places the label from the tile's bottom left corner. Beside the two insets, a muted tile gives
// up 6 + 14 + 6 + 8 = 34 of its width to padding and icon, an unmuted one 16. When nothing is left
// the room is 0, and so is the text's width.
Label label_of(const Tile& tile, const QRectF& rect, const QFont& font, Pictures& pictures) {
    const double left_pad = tile.muted ? kLabelPadMuted : kLabelPadX;
    const double icon = tile.muted ? kLabelIcon + kLabelGap : 0;
    // The label keeps inside the tile: a long name is cut short.
    const double room =
        std::max(0.0, rect.width() - 2 * kLabelInset - left_pad - icon - kLabelPadX);
    Label out;
    out.name = &pictures.name(tile.id, tile.name, room, font);
    // The taller of text and icon sets the height: a muted label with a 12 high line gets 14 + 6 =
    // 20.
    const double height =
        std::max(out.name->line_height, tile.muted ? kLabelIcon : 0.0) + 2 * kLabelPadY;
    const double text_width = out.name->width;
    out.box = QRectF(rect.left() + kLabelInset, rect.bottom() - kLabelInset - height,
                     left_pad + icon + text_width + kLabelPadX, height);
    double x = out.box.left() + left_pad;
    if (tile.muted) {
        out.icon = QRectF(x, out.box.center().y() - kLabelIcon / 2, kLabelIcon, kLabelIcon);
        x += kLabelIcon + kLabelGap;
    }
    out.text = QRectF(x, out.box.top(), text_width, height);
    return out;
}

}  // namespace

std::vector<Floating> floating(std::string_view identity, std::span<const call::Reaction> reactions,
                               double size, bool reduced, call::Clock::time_point now) {
    std::vector<Floating> out;
    // Counts the reactions kept for this person, so finished ones and other people's take up no
    // lane.
    int n = 0;
    for (const auto& reaction : reactions) {
        if (reaction.who != identity) continue;
        // One that has run its course is gone, as the call drops it.
        const double progress = progress_at(reaction, now);
        if (progress >= 1) continue;
        Floating f;
        f.id = QStringLiteral("react-") + qt(identity) + QLatin1Char('-') +
               QString::number(reaction.seq);
        f.emoji = qt(reaction.emoji);
        f.lane = n % kLanes;
        f.size = size;
        f.progress = progress;
        // right and bottom are distances inward from the tile's bottom right corner, so a growing
        // bottom means rising. With reduced motion the emoji stays at kFloatBelow and just fades.
        f.right = kFloatRight + f.lane * kFloatLane * size;
        f.bottom = kFloatBelow + (reduced ? 0 : kFloatRise * size * f.progress);
        // Opaque up to kFadeFrom, then falling in a straight line: halfway between kFadeFrom and 1
        // it is 0.5.
        f.opacity = f.progress < kFadeFrom
                        ? 1
                        : std::max(0.0, 1 - (f.progress - kFadeFrom) / (1 - kFadeFrom));
        out.push_back(std::move(f));
        ++n;
    }
    return out;
}

// Uses the same limit as floating, progress below 1, so both agree on the moment a reaction is
// over.
bool any_floating(std::span<const call::Reaction> reactions, call::Clock::time_point now) {
    return std::any_of(reactions.begin(), reactions.end(),
                       [&](const call::Reaction& r) { return progress_at(r, now) < 1; });
}

ids::UserId colour_of(std::string_view identity) {
    // FNV-1a, spread over the id's bytes: only the colour is taken from it.
    ids::UuidBytes bytes{};
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : identity) {
        // The cast keeps bytes above 0x7f from being sign-extended into the upper bits of the
        // hash.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte 0 takes bits 0 to 7 and byte 7 bits 56 to 63. The hash is then mixed once more, or
        // the bytes from 8 on would repeat the first eight.
        bytes[i] = static_cast<std::uint8_t>(h >> ((i % 8) * 8));
        if (i == 7) h *= 1099511628211ull;
    }
    return ids::UserId(bytes);
}

Tile tile(const Users& users, const call::Person& person, std::span<const call::Reaction> reactions,
          bool large, call::Clock::time_point now) {
    Tile out;
    out.id = QStringLiteral("tile-") + qt(person.identity);
    out.name = qt(person.name);
    // A frame without width or height is left out, so the tile falls back to the avatar.
    if (has_picture(person.frame)) out.frame = person.frame;
    // Someone with a user id keeps that id's colour even when users does not hold them; out.user
    // then stays empty. Without an id the colour comes from the identity.
    if (person.user) {
        out.colour = *person.user;
        if (const auto found = users.find(*person.user); found != users.end())
            out.user = found->second;
    } else {
        out.colour = colour_of(person.identity);
    }
    out.speaking = person.speaking;
    out.hand = person.hand;
    out.muted = person.muted;
    out.large = large;
    out.reactions =
        floating(person.identity, reactions, emoji_size(large), platform::motion::reduced(), now);
    return out;
}

// Swaps in a new picture and tells whether the tile must be redrawn. None to none and the same
// frame again give false; a picture that appears, goes or differs gives true.
bool take_frame(Tile& tile, const std::optional<tamsel_media::Frame>& frame) {
    std::optional<tamsel_media::Frame> next;
    if (has_picture(frame)) next = frame;
    if (next.has_value() == tile.frame.has_value() && (!next || next->same_as(*tile.frame)))
        return false;
    tile.frame = std::move(next);
    return true;
}

// Undoes the prefix set in tile: "tile-ab12" gives "ab12". The prefix is not checked, so pass ids
// of tiles only.
std::string identity_of(const QString& tile_id) {
    return tile_id.mid(QStringLiteral("tile-").size()).toStdString();
}

namespace {

// Limits each side on its own to the frame's: 800 × 300 asked of a 640 × 480 frame gives 640 ×
// 300. Enlarging is left to the painter.
QSize bounded(const tamsel_media::Frame& frame, QSize pixels) {
    return pixels.boundedTo(
        QSize(static_cast<int>(frame.width()), static_cast<int>(frame.height())));
}

// The image a conversion writes into, made and detached on the calling thread; null for an
// empty size or when it cannot be had.
QImage blank(QSize pixels) {
    if (pixels.width() <= 0 || pixels.height() <= 0) return {};
    // The pixels start out undefined; convert has to fill them before the image is shown.
    QImage image(pixels, QImage::Format_RGB32);
    if (!image.isNull()) image.bits();
    return image;
}

// Touches no QImage: the pixels were detached by the caller, so this may run on any thread.
bool convert(const tamsel_media::Frame& frame, QSize pixels, uchar* bits, qsizetype bytes,
             qsizetype stride) {
    return tamsel_media::frames::to_argb_scaled(frame, static_cast<std::uint32_t>(pixels.width()),
                                                static_cast<std::uint32_t>(pixels.height()),
                                                std::span(bits, static_cast<std::size_t>(bytes)),
                                                static_cast<std::uint32_t>(stride));
}

}  // namespace

// Gives the frame at the wanted size, from the cache when frame and size both match, else by
// converting on the spot. The size is bounded first because entries are kept under the bounded
// size, here and in prepare.
QImage Pictures::image(const QString& id, const tamsel_media::Frame& frame, QSize pixels) {
    pixels = bounded(frame, pixels);
    if (Entry* held = holding(id, frame, pixels)) {
        held->used = true;
        return held->image;
    }
    QImage image = take_pixels(id, pixels);
    if (!image.isNull() &&
        !convert(frame, pixels, image.bits(), image.sizeInBytes(), image.bytesPerLine()))
        image = QImage();
    // A failed conversion is kept as a null image too, so the same frame at the same size is not
    // tried again at the next painting.
    entries_.insert_or_assign(id, Entry{frame, pixels, image, true});
    return image;
}

// Takes the pixel buffer of the id's previous picture when the size is unchanged, which spares an
// allocation per video frame. The entry is left with a null image until the caller stores a new
// one.
QImage Pictures::take_pixels(const QString& id, QSize pixels) {
    const auto found = entries_.find(id);
    // A buffer still shared with another QImage is not taken: asking for its writable bits would
    // copy it first.
    if (found != entries_.end() && found->second.pixels == pixels &&
        !found->second.image.isNull() && found->second.image.isDetached()) {
        QImage image = std::move(found->second.image);
        found->second.image = QImage();
        return image;
    }
    return blank(pixels);
}

// Finds the entry only if it was made from this very frame at this size, so a resized tile
// converts again. An entry found may hold a null image from a failed try.
Pictures::Entry* Pictures::holding(const QString& id, const tamsel_media::Frame& frame,
                                   QSize pixels) {
    const auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.frame.same_as(frame) ||
        found->second.pixels != pixels)
        return nullptr;
    return &found->second;
}

// Converts the pictures not yet held side by side, then stores them for image to find. It returns
// only when the work is finished, since the tasks refer to locals of this call.
void Pictures::prepare(std::span<const Wanted> wanted) {
    struct Job {
        const Wanted* wanted;
        QSize pixels;
        QImage image;
        uchar* bits = nullptr;
        bool ok = false;
    };
    std::vector<Job> jobs;
    for (const Wanted& w : wanted) {
        const QSize pixels = bounded(w.frame, w.pixels);
        if (!holding(w.id, w.frame, pixels) && !pixels.isEmpty())
            jobs.push_back(Job{&w, pixels, {}, nullptr});
    }
    // One new picture alone is converted when it is drawn.
    if (jobs.size() < 2) return;
    // Buffers are taken and detached here, on the calling thread, so the tasks get plain memory to
    // write to and leave the shared QImage data alone.
    for (Job& job : jobs) {
        job.image = take_pixels(job.wanted->id, job.pixels);
        job.bits = job.image.isNull() ? nullptr : job.image.bits();
    }
    // A job without a buffer is dropped, and image tries again when the tile is drawn. This must
    // happen before any task starts, because the tasks hold references into the vector.
    std::erase_if(jobs, [](const Job& job) { return !job.bits; });
    if (jobs.empty()) return;
    const auto run = [](Job& job) {
        job.ok = convert(job.wanted->frame, job.pixels, job.bits, job.image.sizeInBytes(),
                         job.image.bytesPerLine());
    };
    QSemaphore finished;
    int started = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    // Starts at 1: the first job is kept for the calling thread, which would otherwise sit
    // waiting.
    for (std::size_t i = 1; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        // tryStart refuses when no pool thread is free, and the job then runs here. Of five jobs
        // with two accepted, two run here in the loop, the first one after it, and acquire waits
        // for 2.
        if (pool->tryStart([&run, &job, &finished] {
                run(job);
                finished.release();
            })) {
            ++started;
        } else {
            run(job);
        }
    }
    run(jobs.front());
    // Counts only the accepted tasks; with none started it returns at once. After it, ok and the
    // pixels can be read.
    finished.acquire(started);
    for (Job& job : jobs) {
        // Stored as unused: image marks the entry when it is drawn, and sweep drops it if that
        // does not happen.
        entries_.insert_or_assign(job.wanted->id, Entry{job.wanted->frame, job.pixels,
                                                        job.ok ? job.image : QImage(), false});
    }
}

QSize shown_pixels(const tamsel_media::Frame& frame, const QSizeF& box, Fit fit, double ratio) {
    const double w = frame.width();
    const double h = frame.height();
    if (w <= 0 || h <= 0 || box.isEmpty()) return {};
    const double sx = box.width() * ratio / w;
    const double sy = box.height() * ratio / h;
    const double scale = std::min(1.0, fit == Fit::Cover ? std::max(sx, sy) : std::min(sx, sy));
    return QSize(std::max(1, static_cast<int>(std::ceil(w * scale))),
                 std::max(1, static_cast<int>(std::ceil(h * scale))));
}

// Call before drawing: marks left from the last painting would keep tiles that are gone.
void Pictures::begin() {
    for (auto& [id, entry] : entries_) entry.used = false;
    for (auto& [id, kept] : names_) kept.used = false;
}

const Pictures::Name& Pictures::name(const QString& id, const QString& name, double room,
                                     const QFont& font) {
    KeptName& kept = names_[id];
    kept.used = true;
    Name& n = kept.name;
    // Measuring and laying out are skipped while room, name and font are unchanged, so a repaint
    // for a new video frame reuses the text.
    if (n.room == room && n.name == name && n.font == font) return n;
    const QFontMetricsF metrics(font);
    n.font = font;
    n.name = name;
    n.room = room;
    n.shown = metrics.elidedText(name, Qt::ElideRight, room);
    // One unit is added to the advance, within the room: an advance of 40 gives 41 in a room of
    // 100, but 40 in a room of 40.
    n.width = std::min(room, metrics.horizontalAdvance(n.shown) + 1);
    n.line_height = metrics.height();
    n.text = QStaticText(n.shown);
    // Otherwise Qt guesses the format, and a name with tags in it could be shown as rich text.
    n.text.setTextFormat(Qt::PlainText);
    n.text.setPerformanceHint(QStaticText::AggressiveCaching);
    // Laid out for this font; paint_tile sets the same one on the painter, or the layout would be
    // done again.
    n.text.prepare(QTransform(), font);
    return n;
}

void Pictures::sweep() {
    // Read before erasing, so the scaled copies are dropped once, when the last picture goes, and
    // not at each painting without pictures.
    const bool held = !entries_.empty();
    std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
    std::erase_if(names_, [](const auto& item) { return !item.second.used; });
    // The last picture gone (the huddle ended or its view closed): the scaled copies kept on this
    // thread for the next ones go too.
    if (held && entries_.empty()) tamsel_media::frames::drop_scaled_copies();
}

namespace {

// A picture that is shown pixel for pixel, painted in device pixels: the straight parts of the
// rounded box are copied from the image as it stands (Qt copies an image at a whole-pixel offset
// under a clip rectangle directly; a textured shape goes span by span and, over a large shape,
// hands the spans to its thread pool and waits), and only the four corners are filled as
// smooth shapes, each of them small. The box is taken to whole device pixels.
void paint_whole_pixels(QPainter& painter, const QRectF& box, const QPointF& corner,
                        const QImage& image, Fit fit, double radius, double ratio) {
    // Edges are rounded, not sizes: at ratio 1.5 a box from 10 to 43 runs from 15 to 65.
    const auto device = [ratio](double v) { return std::round(v * ratio); };
    const QRectF b(QPointF(device(box.left()), device(box.top())),
                   QPointF(device(box.right()), device(box.bottom())));
    if (b.isEmpty()) return;
    const QPointF at(device(corner.x()), device(corner.y()));
    // At most half of the shorter side, so the corners cannot overlap: a box 15 wide with radius
    // 10 gets 7.
    const double r = std::min(
        {std::round(radius * ratio), std::floor(b.width() / 2), std::floor(b.height() / 2)});
    painter.save();
    // From here on one unit is one device pixel.
    painter.scale(1 / ratio, 1 / ratio);
    // What the fit leaves open of the box is not painted.
    if (fit == Fit::Contain) painter.setClipRect(QRectF(at, image.size()), Qt::IntersectClip);
    // The full-width middle and the strips between the corners. A 50 × 40 box with r 4 gives 50 ×
    // 32 and twice 42 × 4; four corners of 4 × 4 make up the rest, with no overlap.
    const QRectF parts[] = {b.adjusted(0, r, 0, -r),
                            QRectF(b.left() + r, b.top(), b.width() - 2 * r, r),
                            QRectF(b.left() + r, b.bottom() - r, b.width() - 2 * r, r)};
    for (const QRectF& part : parts) {
        if (part.isEmpty()) continue;
        // Clips intersect, so without a restore after each part the next would be cut to nothing.
        painter.save();
        painter.setClipRect(part, Qt::IntersectClip);
        painter.drawImage(at, image);
        painter.restore();
    }
    if (r > 0) {
        QBrush brush(image);
        // The texture starts where the image was drawn, so the corners continue it without a seam.
        brush.setTransform(QTransform::fromTranslate(at.x(), at.y()));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        // Each corner: from its straight edge along the arc to the other, then in to the
        // corner of the straight parts.
        const struct {
            QPointF from;
            double start;
            // Top left of the 2r × 2r square whose inscribed circle supplies the arc.
            QPointF square;
            QPointF inner;
        } corners[] = {
            {{b.left(), b.top() + r}, 180, b.topLeft(), {b.left() + r, b.top() + r}},
            {{b.right() - r, b.top()},
             90,
             {b.right() - 2 * r, b.top()},
             {b.right() - r, b.top() + r}},
            {{b.right(), b.bottom() - r},
             0,
             {b.right() - 2 * r, b.bottom() - 2 * r},
             {b.right() - r, b.bottom() - r}},
            {{b.left() + r, b.bottom()},
             270,
             {b.left(), b.bottom() - 2 * r},
             {b.left() + r, b.bottom() - r}},
        };
        for (const auto& c : corners) {
            QPainterPath path(c.from);
            // Qt counts angles anticlockwise from three o'clock, so -90 sweeps clockwise: the top
            // left corner goes from 180, its left edge, to 90, its top.
            path.arcTo(QRectF(c.square, QSizeF(2 * r, 2 * r)), c.start, -90);
            path.lineTo(c.inner);
            path.closeSubpath();
            painter.drawPath(path);
        }
    }
    painter.restore();
}

}  // namespace

// Centres the image in the rounded box, cropped by Cover or with margins by Contain. Pictures at
// their final size are copied, others are scaled as a texture.
void paint_picture(QPainter& painter, const QRectF& box, const QImage& image, Fit fit,
                   double radius) {
    if (image.isNull() || box.isEmpty()) return;
    const double sx = box.width() / image.width();
    const double sy = box.height() / image.height();
    double scale = fit == Fit::Cover ? std::max(sx, sy) : std::min(sx, sy);
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // A picture converted at the size it is shown is drawn pixel for pixel, on whole device
    // pixels: no resampling at all.
    const bool exact = std::abs(scale * ratio - 1) < 0.02;
    if (exact) scale = 1 / ratio;
    const QSizeF shown(image.width() * scale, image.height() * scale);
    QPointF corner = box.center() - QPointF(shown.width() / 2, shown.height() / 2);
    if (exact)
        corner =
            QPointF(std::round(corner.x() * ratio) / ratio, std::round(corner.y() * ratio) / ratio);
    // A painter that scales or rotates would break the match with device pixels, so it takes the
    // textured way below.
    if (exact && painter.transform().type() <= QTransform::TxTranslate) {
        paint_whole_pixels(painter, box, corner, image, fit, radius, ratio);
        return;
    }
    const QRectF at(corner, shown);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // A texture brush repeats, so the shape is cut to the image's own area or copies would fill
    // the margins.
    if (fit == Fit::Contain) {
        QPainterPath inside;
        inside.addRect(at);
        clip = clip.intersected(inside);
    }
    // The picture fills the rounded shape as a scaled texture: smooth edges without a clip.
    QBrush brush(image);
    QTransform place;
    place.translate(at.left(), at.top());
    place.scale(scale, scale);
    brush.setTransform(place);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(clip);
    painter.restore();
}

namespace {

// The frame's picture at the device pixels it takes in `box`.
QImage shown_image(QPainter& painter, const QRectF& box, const QString& id,
                   const tamsel_media::Frame& frame, Fit fit, Pictures& pictures) {
    // paint_picture reads the same ratio, which is what lets it recognise the image as exact.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    return pictures.image(id, frame, shown_pixels(frame, box.size(), fit, ratio));
}

}  // namespace

bool paint_frame(QPainter& painter, const QRectF& box, const QString& id,
                 const tamsel_media::Frame& frame, Fit fit, Pictures& pictures, double radius) {
    const QImage image = shown_image(painter, box, id, frame, fit, pictures);
    // No picture could be had; false leaves it to the caller to draw something else.
    if (image.isNull()) return false;
    paint_picture(painter, box, image, fit, radius);
    return true;
}

void paint_emoji(QPainter& painter, const QRectF& box, const QString& emoji, double size) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const EmojiPicture& picture = emoji_picture(emoji, size, ratio);
    const QPointF at = box.center() - QPointF(picture.size.width() / 2, picture.size.height() / 2);
    // Moved to a whole device pixel so the emoji is not resampled: at ratio 2, 10.3 becomes 10.5.
    painter.drawImage(
        QPointF(std::round(at.x() * ratio) / ratio, std::round(at.y() * ratio) / ratio),
        picture.image);
}

double emoji_width(const QString& emoji, double size) {
    // The logical width does not depend on the ratio, so 1 will do; on other screens this keeps a
    // second picture in the cache.
    return emoji_picture(emoji, size, 1).size.width();
}

// A tile ending at 200, 150 and a 24 wide emoji of size 20 with right 10 and bottom 30 give left
// 166 and top 96.
QRectF floating_rect(const QRectF& rect, const Floating& f) {
    const double width = emoji_width(f.emoji, f.size);
    const double height = 1.2 * f.size;
    return QRectF(rect.right() - f.right - width, rect.bottom() - f.bottom - height, width, height);
}

// The tile comes first and its reactions after it, as they are painted. Both use floating_rect, so
// a target lies where its emoji is drawn.
std::vector<hit::Target> tile_targets(const Tile& tile, const QRectF& rect) {
    std::vector<hit::Target> out;
    hit::Target box;
    box.id = tile.id;
    box.rect = rect;
    out.push_back(std::move(box));
    for (const auto& f : tile.reactions) {
        hit::Target r;
        r.id = f.id;
        r.rect = floating_rect(rect, f);
        out.push_back(std::move(r));
    }
    return out;
}

void paint_floating(QPainter& painter, const QRectF& rect, std::span<const Floating> reactions) {
    if (reactions.empty()) return;
    painter.save();
    for (const auto& f : reactions) {
        if (f.opacity <= 0) continue;
        // setOpacity replaces the value instead of multiplying it, so one emoji's fade does not
        // carry over to the next; the restore gives the caller's back.
        painter.setOpacity(f.opacity);
        paint_emoji(painter, floating_rect(rect, f), f.emoji, f.size);
    }
    painter.restore();
}

// Paints from back to front: picture or fill with avatar, label, ring, badge, reactions. The
// picture is fetched first because a failed conversion has to fall back to the fill and avatar.
void paint_tile(QPainter& painter, const QRectF& rect, const Tile& tile, const Palette& pal,
                Pictures& pictures) {
    if (rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QImage picture;
    if (tile.frame)
        picture = shown_image(painter, rect, tile.id, *tile.frame, Fit::Cover, pictures);
    // A picture covers the whole tile: the tile's own fill beneath it would not be seen.
    if (picture.isNull()) {
        painter.setBrush(pal.stage_raised.color());
        painter.drawRoundedRect(rect, kTileRadius, kTileRadius);
    }
    // Nothing of the tile reaches past it, however small the caller made it.
    painter.setClipRect(rect, Qt::IntersectClip);

    if (!picture.isNull()) {
        paint_picture(painter, rect, picture, Fit::Cover, kTileRadius);
    } else {
        const double size = avatar_size(tile.large);
        avatar::paint(painter, rect.center() - QPointF(size / 2, size / 2),
                      avatar::look_now(pal, tile.user ? &*tile.user : nullptr, tile.colour, size));
    }

    const QFont font = label_font();
    const Label label = label_of(tile, rect, font, pictures);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLabelFill);
    painter.drawRoundedRect(label.box, kLabelRadius, kLabelRadius);
    if (tile.muted) paint_icon(painter, label.icon, "icons/mic-off.svg", pal.stage_text.color());
    painter.setFont(font);
    painter.setPen(pal.stage_text.color());
    // Cut short to its room, the name fits it.
    const double text_height = label.name->text.size().height();
    painter.drawStaticText(
        QPointF(label.text.left(), label.text.top() + (label.text.height() - text_height) / 2),
        label.name->text);

    if (tile.speaking) {
        painter.setPen(QPen(pal.accent_3.color(), kRingWidth));
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the path moves in by half the width; on the edge itself the
        // clip would cut off the outer half.
        const double half = kRingWidth / 2;
        painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), kTileRadius - half,
                                kTileRadius - half);
    }
    if (tile.hand) {
        const QRectF badge(rect.right() - kLabelInset - kBadgeSide, rect.top() + kLabelInset,
                           kBadgeSide, kBadgeSide);
        painter.setPen(Qt::NoPen);
        painter.setBrush(pal.text_muted_2.color());
        painter.drawRoundedRect(badge, kLabelRadius, kLabelRadius);
        paint_icon(painter,
                   QRectF(badge.center() - QPointF(kBadgeIcon / 2, kBadgeIcon / 2),
                          QSizeF(kBadgeIcon, kBadgeIcon)),
                   "icons/hand.svg", pal.stage.color());
    }
    // Last, so the emoji pass over label and badge, and still under the clip, so one that rises
    // past the tile's top is cut there.
    paint_floating(painter, rect, tile.reactions);
    painter.restore();
}

}  // namespace tamsel::ui::stage

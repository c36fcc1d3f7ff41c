#pragma once

// What the huddle's views draw of one participant: the tile (the live picture or an avatar, a
// name label with the mic-off mark, the speaking ring, the raised-hand badge and the reactions
// floating up over it), a video picture with rounded corners, and the floating reactions
// themselves. Built from copies of the huddle's state; the caller sizes the tile. Reactions are
// timed from their arrival, so redrawing keeps each where it is in its rise.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include "app/theme.hpp"
#include "call/call.hpp"
#include "tamsel_media/frame.hpp"
#include "ui/hit/hit.hpp"
#include "ui/huddle/marks.hpp"

class QPainter;

namespace tamsel::ui::stage {

namespace ids = tamsel_proto::ids;
using huddle::Users;

inline constexpr double kTileRadius = 10;
inline constexpr double kLabelInset = 8;
inline constexpr double kBadgeSide = 28;
inline constexpr double kRingWidth = 2;
inline constexpr double kFloatBelow = 12;
inline constexpr double kFloatRight = 12;
inline constexpr double kFloatLane = 0.7;  // of the emoji size, per lane
inline constexpr double kFloatRise = 3;    // emoji sizes over a reaction's life
inline constexpr double kFadeFrom = 0.66;  // of a reaction's life
inline constexpr int kLanes = 3;

// Large tiles fill the stage's grid; small ones its strip and the mini window.
inline constexpr double avatar_size(bool large) {
    return large ? 72 : 40;
}
inline constexpr double emoji_size(bool large) {
    return large ? 36 : 24;
}

// How a picture meets its box: whole and letterboxed, or filling it and cropped.
enum class Fit : std::uint8_t { Contain = 1, Cover = 2 };

// One reaction as drawn at a moment, placed from the tile's bottom right.
struct Floating {
    QString id;  // "react-" + identity + "-" + seq
    QString emoji;
    int lane = 0;
    double right = 0;   // px from the tile's right edge to the emoji's
    double bottom = 0;  // px from the tile's bottom edge to the emoji's
    double size = 0;    // text px; the line is 1.2 times as high
    double opacity = 1;
    double progress = 0;  // 0..1 of its life
    bool operator==(const Floating&) const = default;
};

// The reactions sent by `identity` (compared byte for byte) still floating at `now`, in list
// order: the n-th takes lane n mod 3; each rises three sizes over its life (not under reduced
// motion) and fades out over its last third. One stamped after `now` has just begun.
std::vector<Floating> floating(std::string_view identity, std::span<const call::Reaction> reactions,
                               double size, bool reduced, call::Clock::time_point now);
// Whether any reaction is still floating at `now`.
bool any_floating(std::span<const call::Reaction> reactions, call::Clock::time_point now);

struct Tile {
    QString id;  // "tile-" + identity
    QString name;
    std::optional<tamsel_media::Frame> frame;  // only one with a picture in it
    std::optional<tamsel_proto::model::User> user;
    ids::UserId colour;  // what the avatar's colour comes from
    bool speaking = false;
    bool hand = false;
    bool muted = false;
    bool large = false;
    std::vector<Floating> reactions;
};

// A participant's tile at `now`; asks once whether the desktop wants reduced motion. The
// caller holds the Store's read lock when `users` is the Store's.
Tile tile(const Users& users, const call::Person& person, std::span<const call::Reaction> reactions,
          bool large, call::Clock::time_point now);

// Puts the frame in the tile in place of its picture, if it gives one; true when what the tile
// shows changed.
bool take_frame(Tile& tile, const std::optional<tamsel_media::Frame>& frame);
// The identity of the person whose tile has the id `tile_id`.
std::string identity_of(const QString& tile_id);

// The colour key of a person without a workspace user: the same for the same identity.
ids::UserId colour_of(std::string_view identity);

// The pictures a view shows, converted to 32-bit pixels once for each new frame. Each entry is
// kept under the id of the element that shows it, holding its frame until the element shows
// another frame or is no longer drawn.
class Pictures {
  public:
    // The frame's pixels scaled down to `pixels` (never up): what a small box shows costs its
    // own pixels; a null image for a frame that gives none.
    QImage image(const QString& id, const tamsel_media::Frame& frame, QSize pixels);

    struct Wanted {
        QString id;
        tamsel_media::Frame frame;
        QSize pixels;
    };
    // Converts, all at once, the pictures of a drawing that are not held yet, the first on this
    // thread and the others beside it on Qt's thread pool while it has threads free, so that a
    // drawing that brings several new pictures waits for about the longest of them. image()
    // then finds them; what it is not asked for goes at the next sweep.
    void prepare(std::span<const Wanted> wanted);
    // Starts a drawing: what is not asked for before the next sweep is let go then.
    void begin();
    void sweep();
    std::size_t size() const { return entries_.size(); }
    // The pixels the element's picture was converted at; empty when it holds none.
    QSize held(const QString& id) const {
        const auto found = entries_.find(id);
        return found == entries_.end() ? QSize() : found->second.pixels;
    }

    // A tile's name laid out once for the room its label has: every new frame repaints the tile,
    // and its name and room rarely change. Kept while the element is drawn.
    struct Name {
        QFont font;
        QString name;
        double room = -1;
        QString shown;  // cut short to the room
        double width = 0;
        double line_height = 0;
        QStaticText text;
    };
    const Name& name(const QString& id, const QString& name, double room, const QFont& font);

  private:
    struct Entry {
        tamsel_media::Frame frame;
        QSize pixels;
        QImage image;
        bool used = false;
    };
    // The entry of `id` when it holds `frame` at `pixels`.
    Entry* holding(const QString& id, const tamsel_media::Frame& frame, QSize pixels);
    // An image of `pixels` to convert a new picture of `id` into, detached on this thread: the
    // entry's own when it has that size and nothing else holds it (the entry is left without
    // one), else a new one. Else every new frame would bring a new large block (given back to
    // the system when freed) and its page faults.
    QImage take_pixels(const QString& id, QSize pixels);
    std::map<QString, Entry> entries_;
    struct KeptName {
        Name name;
        bool used = false;
    };
    std::map<QString, KeptName> names_;
};

// The device pixels the frame is shown at in `box` (never more than its own): what to ask
// Pictures for.
QSize shown_pixels(const tamsel_media::Frame& frame, const QSizeF& box, Fit fit, double ratio);

// The picture over the whole of `box` with rounded corners of `radius`, the parts that the
// fit leaves open not painted.
void paint_picture(QPainter& painter, const QRectF& box, const QImage& image, Fit fit,
                   double radius = kTileRadius);

// The frame over `box` as the element `id` shows it: converted at the device pixels it takes
// there (once for each new frame or size), then drawn as paint_picture does. False, with
// nothing drawn, for a frame that gives no picture.
bool paint_frame(QPainter& painter, const QRectF& box, const QString& id,
                 const tamsel_media::Frame& frame, Fit fit, Pictures& pictures,
                 double radius = kTileRadius);

// An emoji as text of `size` px, centred in `box`. Colour emoji are costly to lay out, so each
// is drawn once per size and pixel ratio and kept.
void paint_emoji(QPainter& painter, const QRectF& box, const QString& emoji, double size);
double emoji_width(const QString& emoji, double size);

// Where a floating reaction lies when its tile is `rect`.
QRectF floating_rect(const QRectF& rect, const Floating& floating);

// The tile and its floating reactions, with the tile's id first.
std::vector<hit::Target> tile_targets(const Tile& tile, const QRectF& rect);

// `pictures` holds the converted frames between drawings.
void paint_tile(QPainter& painter, const QRectF& rect, const Tile& tile,
                const theme::Palette& palette, Pictures& pictures);
// Only the reactions, for callers that draw a tile's other parts themselves.
void paint_floating(QPainter& painter, const QRectF& rect, std::span<const Floating> reactions);

}  // namespace tamsel::ui::stage

#pragma once

// The small marks of live huddles: the facepile (up to four overlapping 16 px avatars and
// "+N"), the live line under a sidebar row whose huddle has people in it, and `who`, the first
// names of the others in a huddle.

#include <cstddef>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/user.hpp"

class QPainter;

namespace tamsel::ui::huddle {

namespace ids = tamsel_proto::ids;

inline constexpr std::size_t kFacepileFaces = 4;
inline constexpr double kFacepileAvatar = 16;
inline constexpr double kFacepileFrame = kFacepileAvatar + 3;  // 1.5 px of ring on each side
inline constexpr double kFacepileOverlap = 5;
inline constexpr double kLiveLineHeight = 24;
inline constexpr double kLiveLineBelow = 2;

using Users = std::unordered_map<ids::UserId, tamsel_proto::model::User>;

// The first word of the person's name; the whole name without a space; "Someone" when the id
// is not among the users.
std::string first_name(const Users& users, const ids::UserId& id);

// The names of the people in `ids` other than the viewer, in order and produced only as they
// are taken. With the viewer unknown nobody is skipped. `ids` and `users` must outlive it.
inline auto who(std::span<const ids::UserId> people, std::optional<ids::UserId> me,
                const Users& users) {
    return people | std::views::filter([me](const ids::UserId& id) { return !me || id != *me; }) |
           std::views::transform([&users](const ids::UserId& id) { return first_name(users, id); });
}

struct Face {
    ids::UserId id;
    std::optional<tamsel_proto::model::User> user;  // none: not in the workspace
};

struct Facepile {
    std::vector<Face> faces;  // the first four
    std::size_t more = 0;     // how many beyond them
};
Facepile facepile(const Users& users, std::span<const ids::UserId> people);
// "+" and the count beyond the faces; empty without one.
QString more_label(std::size_t more);
double facepile_width(const Facepile& pile);
// The faces in frames of `ring`, each overlapping the one before by 5 px, then "+N" in
// `text`; vertically centred on `mid_y` from `left`.
void paint_facepile(QPainter& painter, double left, double mid_y, const theme::Palette& palette,
                    const Facepile& pile, const QColor& ring, const QColor& text);

// The live line of a conversation's running huddle: "In the huddle" when the viewer is in it,
// else "Huddle", with its facepile. A click joins the huddle, or opens it when it is joined.
struct LiveLine {
    ids::ChannelId channel;
    QString label;
    Facepile faces;
};
// Under the Store's read lock.
LiveLine live_line(const tamsel_core::store::Store& store, std::span<const ids::UserId> people,
                   const ids::ChannelId& channel);
// "live-" and the channel's id.
QString live_line_id(const ids::ChannelId& channel);
// The line's 24 px inside `rect` (its 2 px below are left empty).
void paint_live_line(QPainter& painter, const QRectF& rect, const LiveLine& line,
                     const theme::Palette& palette, bool hovered);

}  // namespace tamsel::ui::huddle

#pragma once

// A person's avatar: their initials on a rounded square whose colour comes from their id, and
// a moon badge over the corner while they are in do-not-disturb. An unknown person shows "?".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/user.hpp"

class QPainter;

namespace tamsel::ui::avatar {

// The fill and initials colours by colour index: cyan, yellow, magenta, then three neutrals
// that follow the appearance.
struct Colours {
    theme::Rgba theme::Palette::*fill;
    theme::Rgba theme::Palette::*initials;
};
inline constexpr std::array<Colours, 6> kColours = {{
    {&theme::Palette::avatar_cyan, &theme::Palette::on_avatar_cyan},
    {&theme::Palette::avatar_yellow, &theme::Palette::on_avatar_yellow},
    {&theme::Palette::avatar_magenta, &theme::Palette::on_avatar_magenta},
    {&theme::Palette::avatar_ink, &theme::Palette::on_avatar_ink},
    {&theme::Palette::avatar_stone, &theme::Palette::on_avatar_stone},
    {&theme::Palette::avatar_taupe, &theme::Palette::on_avatar_taupe},
}};
// The index whose light fill needs an outline.
inline constexpr int kOutlinedIndex = 1;
inline constexpr double kBadgeFrom = 20;
inline constexpr double kSingleLetterBelow = 18;

// h = h × 31 + b over the id's 16 bytes (wrapping at 32 bits), modulo 6.
int colour_index(const tamsel_proto::ids::UserId& id);

// The first letters of the first and the last word of a name (words split at Unicode white
// space), each by its full upper-case mapping ("ß" gives "SS"); "?" without a word; only the
// first character below 18 px. Bytes that are not UTF-8 count as U+FFFD.
std::string initials(std::string_view name, double size);

struct Badge {
    double size = 0;  // b
    QRectF rect;      // relative to the avatar's top left; overhangs by 0.2 × b
    QColor fill;
    QColor moon;
    double moon_size = 0;
};

struct Look {
    int index = 0;
    double size = 0;
    double radius = 0;
    QColor fill;
    QColor text;
    std::optional<QColor> border;  // 1 px
    double font_px = 0;
    QString initials;
    std::optional<Badge> badge;
};

// The avatar of a person at a size in px; `user` is null when the person is unknown. `dnd` is
// whether they are in do-not-disturb now (clock::dnd_active).
Look look(const theme::Palette& palette, const tamsel_proto::model::User* user,
          const tamsel_proto::ids::UserId& id, double size, bool dnd);
// The same, asking the clock whether the person is in do-not-disturb at this moment.
Look look_now(const theme::Palette& palette, const tamsel_proto::model::User* user,
              const tamsel_proto::ids::UserId& id, double size);

QFont initials_font(const Look& look);
void paint(QPainter& painter, const QPointF& top_left, const Look& look);

}  // namespace tamsel::ui::avatar

/*
 * Builds and paints the small marks of live huddles. Data goes one way: live_line copies a label
 * and a Facepile out of the Store under its read lock, and the width and paint functions then work
 * from those copies. facepile_width and paint_facepile must agree on the spacing, because
 * paint_live_line sets aside the width the first returns for what the second draws.
 */
#include "ui/huddle/marks.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>

#include "ui/avatar/avatar.hpp"
#include "ui/conversation/model.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::huddle {
namespace {

constexpr double kMoreGap = 4;
constexpr double kLineLeft = 30;
constexpr double kLineRight = 8;
constexpr double kLineGap = 8;

QFont more_font() {
    return theme::pixel_font(markup::sans_family(), 11, 600);
}

QFont line_font() {
    return theme::pixel_font(markup::sans_family(), 12, 500);
}

}  // namespace

std::string first_name(const Users& users, const ids::UserId& id) {
    const auto found = users.find(id);
    if (found == users.end()) return "Someone";
    return timeline::first_word(found->second.name);
}

Facepile facepile(const Users& users, std::span<const ids::UserId> people) {
    Facepile pile;
    const std::size_t shown = std::min(people.size(), kFacepileFaces);
    for (std::size_t i = 0; i < shown; ++i) {
        Face face{people[i], std::nullopt};
        // The user is copied into the face, so the pile does not depend on the map afterwards; an
        // id not in the map keeps its place with no user.
        if (auto found = users.find(people[i]); found != users.end()) face.user = found->second;
        pile.faces.push_back(std::move(face));
    }
    // Seven people give four faces and 3 more; four or fewer give 0.
    pile.more = people.size() - shown;
    return pile;
}

QString more_label(std::size_t more) {
    return more == 0 ? QString() : QStringLiteral("+") + QString::number(more);
}

double facepile_width(const Facepile& pile) {
    const auto n = static_cast<double>(pile.faces.size());
    // Each frame after the first covers 5 px of the one before: three faces take 3 × 19 − 2 × 5 =
    // 47 px, four take 61. An empty pile is a case of its own, or the overlap term would add 5 px.
    double width = n == 0 ? 0 : n * kFacepileFrame - (n - 1) * kFacepileOverlap;
    if (pile.more > 0)
        width += kMoreGap + QFontMetricsF(more_font()).horizontalAdvance(more_label(pile.more));
    return width;
}

void paint_facepile(QPainter& painter, double left, double mid_y, const theme::Palette& palette,
                    const Facepile& pile, const QColor& ring, const QColor& text) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    double x = left;
    for (const auto& face : pile.faces) {
        const QRectF frame(x, mid_y - kFacepileFrame / 2, kFacepileFrame, kFacepileFrame);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ring);
        painter.drawRoundedRect(frame, 6, 6);
        const auto look =
            avatar::look_now(palette, face.user ? &*face.user : nullptr, face.id, kFacepileAvatar);
        avatar::paint(painter, frame.topLeft() + QPointF(1.5, 1.5), look);
        // A step of 14 px, so the next frame's ring is painted over the right edge of this avatar.
        x += kFacepileFrame - kFacepileOverlap;
    }
    if (pile.more > 0) {
        // After the loop x lies 5 px short of the last frame's right edge; adding the overlap back
        // and the 4 px gap puts "+N" where facepile_width counted it.
        const double from = pile.faces.empty() ? left : x + kFacepileOverlap + kMoreGap;
        const QString label = more_label(pile.more);
        const QFont font = more_font();
        painter.setFont(font);
        painter.setPen(text);
        const double width = QFontMetricsF(font).horizontalAdvance(label) + 1;
        painter.drawText(QRectF(from, mid_y - 8, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         label);
    }
    painter.restore();
}

LiveLine live_line(const tamsel_core::store::Store& store, std::span<const ids::UserId> people,
                   const ids::ChannelId& channel) {
    LiveLine line;
    line.channel = channel;
    const auto me = store.me_id();
    const bool in = me && std::find(people.begin(), people.end(), *me) != people.end();
    line.label = in ? QStringLiteral("In the huddle") : QStringLiteral("Huddle");
    line.faces = facepile(store.users, people);
    return line;
}

QString live_line_id(const ids::ChannelId& channel) {
    return QStringLiteral("live-") + QString::fromStdString(channel.to_string());
}

void paint_live_line(QPainter& painter, const QRectF& rect, const LiveLine& line,
                     const theme::Palette& palette, bool hovered) {
    const QRectF box(rect.left(), rect.top(), rect.width(), kLiveLineHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.hover.color());
        painter.drawRoundedRect(box, 6, 6);
    }
    const QColor ink = palette.link.color();
    const QFont font = line_font();
    const QFontMetricsF metrics(font);
    const double pile = facepile_width(line.faces);
    const double left = box.left() + kLineLeft;
    // What the label may take once the indent, the right margin, the gap and the whole pile are
    // set aside: a 240 px line with four faces and no "+N" leaves 240 − 8 − 30 − 8 − 61 = 133 px.
    // On a narrow line the label gives way, down to 0, and not the faces.
    const double room = std::max(0.0, box.right() - kLineRight - left - kLineGap - pile);
    const QString label = metrics.elidedText(line.label, Qt::ElideRight, room);
    const double label_width = std::min(room, metrics.horizontalAdvance(label));
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(left, box.top(), label_width + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    paint_facepile(painter, left + label_width + kLineGap, box.center().y(), palette, line.faces,
                   palette.bg_muted.color(), ink);
    painter.restore();
}

}  // namespace tamsel::ui::huddle

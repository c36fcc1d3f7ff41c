/*
 * Turns a call and the Store into a Card of finished texts, faces and controls, then measures,
 * hit-tests and paints that card. view_of copies the call's state, card() decides what is shown,
 * and the later steps need only the Card and a rectangle. Targets and painting both take their
 * places from layout(), so a click lands on what was drawn as long as both get the same rectangle.
 * card_height adds up the same rows on its own, so a change to a row's height belongs in both.
 */
#include "ui/huddle/card.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/avatar/avatar.hpp"
#include "ui/conversation/model.hpp"
#include "ui/huddle/paint.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/names/names.hpp"
#include "ui/shadow.hpp"
#include "ui/stage/tip.hpp"

namespace tamsel::ui::huddle {
namespace {

namespace model = tamsel_proto::model;
using theme::Palette;

constexpr double kHeaderHeight = 18;
constexpr double kRowGap = 8;
constexpr double kFacesAround = 12;
constexpr double kViewHeight = 28;
// Negative, so the strip moves up into the space under the faces: 12 - 4 leaves 8 px between them.
constexpr double kViewAbove = -4;
constexpr double kViewBelow = 12;
constexpr double kControlGap = 4;
constexpr double kBadge = 14;
constexpr double kBadgeOut = 3;
constexpr double kInnerRadius = 6;
// Faces may close up to overlapping by this much when six and the count would not fit.
constexpr double kTightestGap = -12;

QString qt(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool named_kind(model::ChannelKind kind) {
    return kind == model::ChannelKind::Public || kind == model::ChannelKind::Private;
}

QString declined_line(const CallView& call, const tamsel_core::store::Store& store,
                      tamsel_core::store::Instant now) {
    const auto& stop = store.ring_stop;
    // A decline in another channel says nothing about this call. The empty result lets card() go
    // on to its next choice of status.
    if (!stop || stop->channel != call.channel) return {};
    // A clock that reads earlier than the arrival counts the decline as fresh.
    if (now >= stop->at && now - stop->at >= kDeclineShown) return {};
    const auto* user = store.user(stop->by);
    const std::string who = user ? timeline::first_word(user->name) : std::string("Someone");
    return qt(who) + QStringLiteral(" declined");
}

// The order is fixed: layout() sets the first four side by side from the left and the fifth at the
// right edge, so leaving must stay last. A control keeps its id in both of its states, because
// targets and hover are matched by id while icon, colour and tooltip change.
std::array<Control, 5> controls_of(const CallView& call, bool stage) {
    using S = ControlState;
    return {{
        call.mic ? Control{QStringLiteral("huddle-mic"), "icons/mic.svg", S::Normal,
                           stage::tip(QStringLiteral("Mute"), "shift-cmd-a")}
                 : Control{QStringLiteral("huddle-mic"), "icons/mic-off.svg", S::Off,
                           stage::tip(QStringLiteral("Unmute"), "shift-cmd-a")},
        call.camera ? Control{QStringLiteral("huddle-camera"), "icons/video.svg", S::Normal,
                              stage::tip(QStringLiteral("Turn camera off"), "shift-cmd-v")}
                    : Control{QStringLiteral("huddle-camera"), "icons/video-off.svg", S::Off,
                              stage::tip(QStringLiteral("Turn camera on"), "shift-cmd-v")},
        call.sharing ? Control{QStringLiteral("huddle-share"), "icons/monitor-up.svg", S::On,
                               stage::tip(QStringLiteral("Stop sharing"), "shift-cmd-s")}
                     : Control{QStringLiteral("huddle-share"), "icons/monitor-up.svg", S::Normal,
                               stage::tip(QStringLiteral("Share your screen"), "shift-cmd-s")},
        stage ? Control{QStringLiteral("huddle-stage"), "icons/maximize.svg", S::On,
                        QStringLiteral("Back to the conversation")}
              : Control{QStringLiteral("huddle-stage"), "icons/maximize.svg", S::Normal,
                        QStringLiteral("Open the stage")},
        Control{QStringLiteral("huddle-leave"), "icons/phone-off.svg", S::Danger,
                QStringLiteral("Leave the huddle")},
    }};
}

struct Layout {
    QRectF inner, wave, title, time, faces_row;
    std::vector<QRectF> faces;
    QRectF more, status, view;
    std::array<QRectF, 5> controls;
};

// Places everything from the top down, with widths taken from the texts as they are now. A
// rectangle whose part is absent, such as the count or the strip, stays empty, and callers check
// the card before using it.
Layout layout(const Card& card, const QRectF& rect) {
    Layout at;
    at.inner = rect.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    const QRectF& in = at.inner;
    const QRectF header(in.left(), in.top(), in.width(), kHeaderHeight);
    at.wave = QRectF(in.left(), header.center().y() - kWaveHeight / 2, kWaveWidth, kWaveHeight);
    // The time is measured first and set against the right edge. The title then gets what is left
    // between it and the wave, down to a width of zero in a narrow card.
    const double time_width = QFontMetricsF(font(12)).horizontalAdvance(card.time) + 1;
    at.time = QRectF(in.right() - time_width, header.top(), time_width, kHeaderHeight);
    const double title_left = at.wave.right() + kRowGap;
    at.title = QRectF(title_left, header.top(),
                      std::max(0.0, at.time.left() - kRowGap - title_left), kHeaderHeight);

    at.faces_row = QRectF(in.left(), header.bottom() + kFacesAround, in.width(), kCardFace);
    const auto n = static_cast<double>(card.faces.size());
    const double more_width =
        card.more > 0
            ? QFontMetricsF(font(12, 600))
                      .horizontalAdvance(QStringLiteral("+") + QString::number(card.more)) +
                  1
            : 0;
    // The count and its gap are taken off before the faces are spread, so closing up the faces
    // never squeezes the space before the count.
    const double tail = card.more > 0 ? kRowGap + more_width : 0;
    double gap = kRowGap;
    // Faces close up just enough to fill the row. Say six faces of 32 px and no count in 200 px:
    // 192 + 5 * 8 = 232 is too wide, so the gap becomes (200 - 192) / 5 = 1.6. It turns negative,
    // an overlap, once the faces and the tail alone exceed the width. The test for more than one
    // face also keeps the division from a zero divisor.
    if (n > 1 && n * kCardFace + (n - 1) * gap + tail > in.width())
        gap = std::max(kTightestGap, (in.width() - tail - n * kCardFace) / (n - 1));
    double x = in.left();
    for (std::size_t i = 0; i < card.faces.size(); ++i) {
        at.faces.emplace_back(x, at.faces_row.top(), kCardFace, kCardFace);
        x += kCardFace + gap;
    }
    // The last face is followed by the normal gap, even where the faces themselves overlap.
    double next = card.faces.empty() ? in.left() : at.faces.back().right() + kRowGap;
    if (card.more > 0) {
        at.more = QRectF(next, at.faces_row.top(), more_width, kCardFace);
        next = at.more.right() + kRowGap;
    }
    // The status takes the rest of the row. Faces that had to close up leave nothing, and next
    // then lies beyond the right edge, so the width is held at zero instead of going negative.
    at.status = QRectF(next, at.faces_row.top(), std::max(0.0, in.right() - next), kCardFace);

    double below = at.faces_row.bottom() + kFacesAround;
    if (card.view) {
        at.view = QRectF(in.left(), below + kViewAbove, in.width(), kViewHeight);
        below = at.view.bottom() + kViewBelow;
    }
    for (std::size_t i = 0; i < 4; ++i)
        at.controls[i] = QRectF(in.left() + static_cast<double>(i) * (kControl + kControlGap),
                                below, kControl, kControl);
    at.controls[4] = QRectF(in.right() - kControl, below, kControl, kControl);
    return at;
}

// Three layers make the ring: the accent fills the whole frame, the surface covers all but its
// outer 2 px, and the avatar starts 4 px in. The surface plate is drawn for a silent face too, so
// that an overlapping face stands apart from the one before it.
void paint_face(QPainter& p, const QRectF& frame, const CardFace& face, const Palette& pal) {
    if (face.speaking) fill_rounded(p, frame, kInnerRadius, pal.accent_3.color());
    fill_rounded(p, frame.adjusted(2, 2, -2, -2), kInnerRadius, pal.surface.color());
    avatar::paint(p, frame.topLeft() + QPointF(4, 4),
                  avatar::look_now(pal, face.user ? &*face.user : nullptr, face.id, kCardAvatar));
}

// Drawn after every face: a face closed up to its neighbour would cover the badge.
void paint_hand(QPainter& p, const QRectF& frame, const Palette& pal) {
    // The badge sticks out of the top right corner by kBadgeOut. For a frame from 0 to 32 it spans
    // 32 + 3 - 14 = 21 to 35 across and -3 to 11 down.
    const QRectF badge(frame.right() + kBadgeOut - kBadge, frame.top() - kBadgeOut, kBadge, kBadge);
    p.setPen(QPen(pal.surface.color(), 1));
    p.setBrush(pal.text_muted_2.color());
    p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    paint_icon(p, QRectF(badge.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), "icons/hand.svg",
               pal.stage.color());
}

}  // namespace

// A channel the Store doesn't know still gets a title, the plain word. Only public and private
// channels carry the # and their own name; other kinds are named through the Store.
QString huddle_title(const tamsel_core::store::Store& store, const ids::ChannelId& channel) {
    const auto* state = store.channels.find(channel);
    if (!state) return QStringLiteral("Huddle");
    if (named_kind(state->channel.kind)) return QStringLiteral("#") + qt(state->channel.name);
    return qt(names::conversation(store, state->channel));
}

CallView view_of(const call::CallHandle& call) {
    CallView view;
    view.channel = call.channel();
    view.people = call.people();
    view.screens = call.screens();
    view.status = call.status();
    view.started_at = call.started_at();
    // These flags are guarded by the shared mutex, so they are copied out under it and the card
    // can be built later without holding the lock.
    const auto& shared = call.shared();
    {
        std::lock_guard lock(shared->mutex);
        view.mic = shared->mic;
    }
    {
        std::lock_guard lock(shared->mutex);
        view.camera = shared->camera;
    }
    {
        std::lock_guard lock(shared->mutex);
        view.sharing = shared->sharing;
    }
    return view;
}

QString running_time(std::int64_t started_at, std::int64_t now) {
    // A clock before zero counts as zero, and a start later than now shows 0:00 instead of a
    // negative time.
    const std::int64_t elapsed = std::max<std::int64_t>(now, 0) - started_at;
    const std::int64_t seconds = std::max<std::int64_t>(elapsed, 0) / 1000;
    const auto two = [](std::int64_t v) {
        return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    };
    // Hours appear from the first full hour: 3,599,999 ms gives 59:59 and 3,600,000 ms gives
    // 1:00:00. The leading part is not padded, so 65,000 ms reads 1:05, while 3,725,000 ms reads
    // 1:02:05.
    if (elapsed < 3'600'000)
        return QString::number(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
    return QString::number(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) +
           QLatin1Char(':') + two(seconds % 60);
}

// Everything the card shows is settled here, names and colours of state included, so that painting
// never has to ask the Store or the call.
Card card(const CallView& call, const tamsel_core::store::Store& store, bool stage_shown,
          const CardClock& clock) {
    Card out;
    out.channel = call.channel;
    out.title = huddle_title(store, call.channel);
    retime(out, call.started_at, clock.wall_ms);
    out.stage = stage_shown;
    // Only the first kCardFaces people may have a face, but the loop goes through everyone,
    // because a speaker without a face must still move the wave. With a limit of 6 and 9 people,
    // the count is 3 and the ninth can set live.
    const std::size_t rows = std::min(call.people.size(), kCardFaces);
    for (std::size_t i = 0; i < call.people.size(); ++i) {
        const auto& person = call.people[i];
        out.live = out.live || person.speaking;
        if (i >= rows || !person.user) continue;
        CardFace face{*person.user, std::nullopt, person.speaking, person.hand};
        // A user the Store doesn't have keeps the face with its id alone; paint_face then passes a
        // null user and that id to the avatar.
        if (const auto* user = store.user(*person.user)) face.user = *user;
        out.faces.push_back(std::move(face));
    }
    out.more = call.people.size() - rows;

    // One line has room for one message, so the first that applies wins: a failure, a fresh
    // decline, the own sharing, then waiting. A failure without a text is passed over and the
    // later choices are tried.
    if (call.status.kind == call::Status::Kind::Failed && !call.status.text.empty()) {
        out.status = QStringLiteral("Couldn't join: ") + qt(call.status.text);
        out.failed = true;
    } else if (QString declined = declined_line(call, store, clock.now); !declined.isEmpty()) {
        out.status = std::move(declined);
    } else if (call.sharing) {
        out.status = QStringLiteral("Sharing your screen");
    } else if (call.people.size() < 2) {
        out.status = QStringLiteral("Waiting for others…");
    }

    // The strip offers the way to a shared screen, so it is dropped while the stage is shown. With
    // several screens only the first one's name appears.
    if (!call.screens.empty() && !stage_shown)
        out.view =
            qt(timeline::first_word(call.screens.front().name)) + QStringLiteral(" is sharing");
    out.controls = controls_of(call, stage_shown);
    return out;
}

// Renews the time without rebuilding the card. The text's width also counts in layout(): when 9:59
// becomes 10:00, the title gets narrower.
void retime(Card& card, std::int64_t started_at, std::int64_t wall_ms) {
    card.time = running_time(started_at, wall_ms);
}

// Follows the same steps down as layout(). The strip adds -4 + 28 + 12 = 36 px.
double card_height(const Card& card) {
    double h = 2 * kCardPadding + kHeaderHeight + 2 * kFacesAround + kCardFace + kControl;
    if (card.view) h += kViewAbove + kViewHeight + kViewBelow;
    return h;
}

std::vector<CardTarget> card_targets(const Card& card, const QRectF& rect) {
    const Layout at = layout(card, rect);
    std::vector<CardTarget> out;
    // The whole card comes first and its parts after it, since they all lie inside this rectangle.
    // The ids of the strip and the controls are the ones paint_card looks for in hovered.
    out.push_back({QStringLiteral("huddle-card"), rect, {}, false});
    out.push_back({QStringLiteral("card-wave"), at.wave, {}, false});
    out.push_back({QStringLiteral("huddle-place"), at.title, {}, true});
    if (card.view) out.push_back({QStringLiteral("huddle-view-screen"), at.view, {}, true});
    // The line may be cut short: the whole of it, a failure's reason above all, on hover.
    if (!card.status.isEmpty())
        out.push_back({QStringLiteral("huddle-status"), at.status, card.status, false});
    for (std::size_t i = 0; i < card.controls.size(); ++i)
        out.push_back({card.controls[i].id, at.controls[i], card.controls[i].tooltip, true});
    return out;
}

void paint_control(QPainter& painter, const QRectF& rect, const Control& control,
                   const Palette& pal, bool hovered) {
    QColor fill, ink;
    // Only the normal state answers to hover. There is no default, so a new state needs its own
    // case here, or both colours stay invalid.
    switch (control.state) {
        case ControlState::Normal:
            fill = hovered ? pal.fill_strong.color() : pal.hover.color();
            ink = pal.text.color();
            break;
        case ControlState::Off:
            fill = pal.danger_soft.color();
            ink = pal.danger.color();
            break;
        case ControlState::On:
            fill = pal.accent_soft.color();
            ink = pal.link.color();
            break;
        case ControlState::Danger:
            fill = pal.danger.color();
            ink = pal.on_danger.color();
            break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fill_rounded(painter, rect, 6, fill);
    paint_icon(painter,
               QRectF(rect.center() - QPointF(kIconPx / 2, kIconPx / 2), QSizeF(kIconPx, kIconPx)),
               control.icon, ink);
    painter.restore();
}

void paint_card(QPainter& painter, const QRectF& rect, const Card& card, const Palette& pal,
                const QSet<QString>& hovered, std::int64_t wave_ms) {
    // The places are worked out afresh at each paint, because retime may have changed the width of
    // the time.
    const Layout at = layout(card, rect);
    painter.save();
    paint_kept_shadow(painter, rect, kCardRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(pal.border.color(), 1));
    painter.setBrush(pal.surface.color());
    // Half a pixel inwards puts the 1 px border on whole pixels inside the rectangle, and the
    // radius shrinks by the same half to keep the corner's curve.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5,
                            kCardRadius - 0.5);

    paint_wave(painter, at.wave.topLeft(), pal.accent_3.color(), wave_at(card.live, wave_ms));
    QFont title = font(13, 600);
    elided_line(painter, at.title, title, pal.text.color(), card.title);
    elided_line(painter, at.time, font(12), pal.text_muted.color(), card.time,
                Qt::AlignRight | Qt::AlignVCenter);

    for (std::size_t i = 0; i < card.faces.size(); ++i)
        paint_face(painter, at.faces[i], card.faces[i], pal);
    for (std::size_t i = 0; i < card.faces.size(); ++i)
        if (card.faces[i].hand) paint_hand(painter, at.faces[i], pal);
    if (card.more > 0)
        elided_line(painter, at.more, font(12, 600), pal.text_secondary.color(),
                    QStringLiteral("+") + QString::number(card.more));
    if (!card.status.isEmpty())
        elided_line(painter, at.status, font(12),
                    card.failed ? pal.danger.color() : pal.text_muted.color(), card.status);

    if (card.view) {
        const bool over = hovered.contains(QStringLiteral("huddle-view-screen"));
        fill_rounded(painter, at.view, 6, over ? pal.hover.color() : pal.accent_soft.color());
        const QRectF inner = at.view.adjusted(8, 0, -8, 0);
        const QColor ink = pal.link.color();
        paint_icon(painter,
                   QRectF(inner.left(), inner.center().y() - kIconPx / 2, kIconPx, kIconPx),
                   "icons/monitor-up.svg", ink);
        const QFont strong = font(12, 600);
        const QString view = QStringLiteral("View");
        // The word is measured first and kept whole at the right, and the sharer's line gets the
        // space between it and the icon. With 224 px inside, a 16 px icon and a 30 px word, that
        // is 224 - 16 - 6 - 6 - 30 = 166 px.
        const double view_width = QFontMetricsF(strong).horizontalAdvance(view) + 1;
        const QRectF view_rect(inner.right() - view_width, inner.top(), view_width, inner.height());
        const double text_left = inner.left() + kIconPx + 6;
        elided_line(
            painter,
            QRectF(text_left, inner.top(), view_rect.left() - 6 - text_left, inner.height()),
            font(12, 500), ink, *card.view);
        elided_line(painter, view_rect, strong, ink, view);
    }

    for (std::size_t i = 0; i < card.controls.size(); ++i)
        paint_control(painter, at.controls[i], card.controls[i], pal,
                      hovered.contains(card.controls[i].id));
    painter.restore();
}

}  // namespace tamsel::ui::huddle

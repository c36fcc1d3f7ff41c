/*
 * Shows one incoming ring as a floating banner and turns clicks on its two buttons into the
 * signals declined and joined. ring_text copies what is needed out of the Store, set_ring takes
 * that copy and rebuilds the hit targets, and paintEvent draws the buttons from the same
 * rectangles the targets use. The shadow is a sibling widget that does not follow by itself:
 * place() moves and restacks it, and hideEvent hides it. The animation clock is held only while
 * the banner is visible and its wave moves.
 */
#include "ui/huddle/ring_banner.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/theme.hpp"
#include "platform/motion.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/names/names.hpp"
#include "ui/overlay/host.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::huddle {
namespace {

namespace model = tamsel_proto::model;

constexpr double kRadius = 10;
constexpr double kButtonRadius = 6;

QString text_of(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont type_at(double px, int weight) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

void rounded(QPainter& p, const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.drawPath(path);
}

// Two buttons of equal width share the 288 px between the paddings, less 8 px between them: (320 −
// 32 − 8) / 2 = 140 each, so Decline spans 16 to 156 and Join 164 to 304, both from y = 76.
const QRectF kDecline(kRingPadding, kRingPadding + kRingAvatarFrame + kRingGap,
                      (kRingWidth - 2 * kRingPadding - 8) / 2.0, kRingButtonHeight);
// Derived from kDecline, so it has to stay below it: these objects are initialised in the order
// they are written.
const QRectF kJoin(kDecline.right() + 8, kDecline.top(), kDecline.width(), kRingButtonHeight);
constexpr double kTextLeft = kRingPadding + kRingAvatarFrame + kRingGap;
constexpr double kTextWidth = kRingWidth - kRingPadding - kTextLeft;
// The text column (20 + 2 + 16 px) centred on the avatar frame.
constexpr double kNameTop = kRingPadding + (kRingAvatarFrame - 38) / 2.0;
constexpr double kSubtitleTop = kNameTop + 22;

// The panel's shadows, on a layer under the banner that the pointer passes through.
class ShadowLayer : public QWidget {
  public:
    ShadowLayer(QWidget* window, QWidget* banner) : QWidget(window), banner_(banner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void follow() {
        if (!banner_) return;
        // Room for the wider shadow: 64 px blur, 24 px down.
        const QRect box = banner_->geometry();
        // The layer is larger than the banner by the reach of the shadow, with 24 px more below
        // than above (96 against 72) for the downward offset.
        setGeometry(box.adjusted(-72, -72, 72, 96));
        setVisible(banner_->isVisible());
        // Works only between siblings, which is why the layer is a child of the window and not of
        // the banner.
        stackUnder(banner_);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!banner_) return;
        QPainter p(this);
        // The banner's geometry is in the window's coordinates; taking off the layer's own
        // position gives it in the layer's, at (72, 72).
        paint_shadow(p, QRectF(banner_->geometry().translated(-pos())), kRadius);
    }

  private:
    QPointer<QWidget> banner_;
};

}  // namespace

RingText ring_text(const tamsel_core::store::Store& store, const tamsel_core::store::Ring& ring) {
    RingText out;
    out.channel = ring.channel;
    out.from = ring.from;
    if (auto it = store.users.find(ring.from); it != store.users.end()) out.caller = it->second;
    out.name = out.caller ? text_of(out.caller->name).trimmed() : QString();
    if (out.name.isEmpty()) out.name = QStringLiteral("Someone");
    out.subtitle = QStringLiteral("wants to huddle with you");
    // Only a group the Store holds changes the subtitle; for another kind, or a channel not found,
    // the wording for one person stays.
    if (const auto* state = store.channels.find(ring.channel);
        state && state->channel.kind == model::ChannelKind::Group)
        out.subtitle = QStringLiteral("wants to huddle with ") +
                       text_of(names::conversation(store, state->channel));
    return out;
}

RingBanner::RingBanner(QWidget* window, AnimationClock* clock)
    : QWidget(window), clock_(clock ? clock : &AnimationClock::shared()) {
    setObjectName(QStringLiteral("ring"));
    setMouseTracking(true);
    setFixedSize(kRingWidth, kRingHeight);
    shadow_ = new ShadowLayer(window, this);
    // A child gets no event of its own when its parent is resized, so the banner watches the
    // window's events to keep to the corner. The window must not be null.
    window->installEventFilter(this);
    connect(clock_.data(), &AnimationClock::tick, this, [this] {
        if (isVisible()) update();
    });
    connect(&platform::motion::watch(), &platform::motion::Watch::changed, this, [this] {
        follow_motion();
        update();
    });
    // Hidden explicitly, because Qt would otherwise show the child together with its window.
    hide();
    place();
}

RingBanner::~RingBanner() {
    // The layer belongs to the window too, which may have destroyed it first; the QPointer is then
    // null and the delete does nothing.
    delete shadow_.data();
}

void RingBanner::set_ring(std::optional<RingText> ring) {
    ring_ = std::move(ring);
    if (!ring_) {
        hide();
        hovered_.clear();
        // Hover and a half-finished click are dropped with the ring, so neither carries over to
        // the next one.
        clicks_.cancel();
    } else {
        build_targets();
        place();
        show();
        raise();
        update();
    }
    // Again after raise(): the shadow has to be restacked directly under the banner's new place
    // among its siblings. For no ring this keeps the layer hidden.
    place();
}

void RingBanner::place() {
    if (QWidget* w = parentWidget()) {
        const QRect area = overlay::content_rect(w);
        // QRect::right() is the last pixel inside, hence the + 1: an area from 0 with a width of
        // 1000 gives 999 + 1 − 12 − 320 = 668, so the banner ends at 988.
        move(area.right() + 1 - kRingMargin - kRingWidth, area.top() + kRingMargin);
    }
    if (auto* layer = static_cast<ShadowLayer*>(shadow_.data())) layer->follow();
}

// A click acts once the press is handled: acting may replace the targets it came from.
void RingBanner::later(std::function<void()> f) {
    // The banner is the timer's context, so a call still waiting when it is destroyed is dropped.
    QTimer::singleShot(0, this, std::move(f));
}

void RingBanner::build_targets() {
    targets_.clear();
    targets_.add({QStringLiteral("ring"), 0, QRectF(rect()), Qt::ArrowCursor, {}, {}});
    const double wave_top = kSubtitleTop + (16 - kWaveHeight) / 2;
    targets_.add({QStringLiteral("ring-wave"),
                  0,
                  QRectF(kTextLeft, wave_top, kWaveWidth, kWaveHeight),
                  Qt::ArrowCursor,
                  {},
                  {}});
    // Copied into the actions, since the signal goes out after a turn of the event loop, when
    // ring_ may already be another ring or none.
    const auto channel = ring_->channel;
    targets_.add(
        {QStringLiteral("ring-decline"), 0, kDecline, Qt::PointingHandCursor, {}, [this, channel] {
             later([this, channel] { Q_EMIT declined(channel); });
         }});
    targets_.add(
        {QStringLiteral("ring-join"), 0, kJoin, Qt::PointingHandCursor, {}, [this, channel] {
             later([this, channel] { Q_EMIT joined(channel); });
         }});
}

bool RingBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    // The window still handles the event itself.
    return false;
}

void RingBanner::follow_motion() {
    if (!clock_) return;
    if (isVisible() && wave_moves(true))
        clock_->hold(this);
    else
        clock_->let_go(this);
}

void RingBanner::showEvent(QShowEvent*) {
    follow_motion();
    place();
}

void RingBanner::hideEvent(QHideEvent*) {
    if (clock_) clock_->let_go(this);
    if (shadow_) shadow_->hide();
}

void RingBanner::paintEvent(QPaintEvent*) {
    if (!ring_) return;
    const auto& pal = theme::tokens().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(QPen(pal.border.color(), 1));
    p.setBrush(pal.surface.color());
    // Drawn half a pixel inside, so that the 1 px outline covers whole pixels and is not cut at
    // the widget's edge.
    rounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5);

    // The avatar sits in a 2 px accent ring with a 2 px gap of the panel's colour.
    const QRectF frame(kRingPadding, kRingPadding, kRingAvatarFrame, kRingAvatarFrame);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.accent_3.color());
    rounded(p, frame, 6);
    p.setBrush(pal.surface.color());
    rounded(p, frame.adjusted(2, 2, -2, -2), 6);
    const auto look =
        avatar::look_now(pal, ring_->caller ? &*ring_->caller : nullptr, ring_->from, kRingAvatar);
    // 4 px in from the frame, 2 of ring and 2 of gap: 4 + 40 + 4 fills its 48 px.
    avatar::paint(p, frame.topLeft() + QPointF(4, 4), look);

    // One line each, elided, never wrapped.
    const QFont name_font = type_at(14, 600);
    p.setFont(name_font);
    p.setPen(pal.text.color());
    const QRectF name_box(kTextLeft, kNameTop, kTextWidth, 20);
    p.drawText(name_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(name_font).elidedText(ring_->name, Qt::ElideRight, kTextWidth));

    const double wave_top = kSubtitleTop + (16 - kWaveHeight) / 2;
    paint_wave(p, QPointF(kTextLeft, wave_top), pal.accent_3.color(),
               wave_at(true, clock_ ? clock_->now_ms() : 0));
    const QFont sub_font = type_at(12, 400);
    p.setFont(sub_font);
    p.setPen(pal.text_secondary.color());
    const double sub_left = kTextLeft + kWaveWidth + 6;
    const double sub_width = kTextLeft + kTextWidth - sub_left;
    p.drawText(QRectF(sub_left, kSubtitleTop, sub_width, 16),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(sub_font).elidedText(ring_->subtitle, Qt::ElideRight, sub_width));

    // Decline: outlined; Join: accent with the headphones.
    p.setPen(QPen(pal.border_strong.color(), 1));
    p.setBrush(hovered_ == QLatin1String("ring-decline") ? pal.hover.color() : Qt::transparent);
    rounded(p, kDecline.adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius);
    p.setFont(type_at(13, 500));
    p.setPen(pal.text.color());
    p.drawText(kDecline, Qt::AlignCenter, QStringLiteral("Decline"));

    p.setPen(Qt::NoPen);
    p.setBrush(hovered_ == QLatin1String("ring-join") ? pal.accent_hover.color()
                                                      : pal.accent.color());
    rounded(p, kJoin, kButtonRadius);
    const QFont join_font = type_at(13, 600);
    const QString join = QStringLiteral("Join");
    const double join_width = QFontMetricsF(join_font).horizontalAdvance(join);
    const double content = kIconPx + 6 + join_width;
    const double left = kJoin.center().x() - content / 2;
    paint_icon(p, QRectF(left, kJoin.center().y() - kIconPx / 2, kIconPx, kIconPx),
               "icons/headphones.svg", pal.on_accent.color());
    p.setFont(join_font);
    p.setPen(pal.on_accent.color());
    p.drawText(QRectF(left + kIconPx + 6, kJoin.top(), join_width + 1, kJoin.height()),
               Qt::AlignLeft | Qt::AlignVCenter, join);
}

void RingBanner::hover_at(QPointF point) {
    const hit::Target* target = targets_.at(point, true);
    const QString id = target ? target->id : QString();
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void RingBanner::mouseMoveEvent(QMouseEvent* event) {
    hover_at(event->position());
}

void RingBanner::mousePressEvent(QMouseEvent* event) {
    // Accepted for any button, so that a press on the banner does not go on to the window behind
    // it.
    event->accept();
    if (event->button() == Qt::LeftButton) clicks_.press(targets_, event->position());
}

void RingBanner::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) clicks_.release(targets_, event->position());
}

void RingBanner::leaveEvent(QEvent*) {
    if (!hovered_.isEmpty()) {
        hovered_.clear();
        update();
    }
    unsetCursor();
}

}  // namespace tamsel::ui::huddle

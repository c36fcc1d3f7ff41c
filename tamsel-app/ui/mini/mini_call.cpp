#include "ui/mini/mini_call.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>
#include <QWindow>

#include "app/app.hpp"
#include "app/theme.hpp"
#include "platform/motion.hpp"
#include "tamsel_core/client/files.hpp"
#include "tamsel_media/frames.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/stage/tip.hpp"

namespace tamsel::ui::mini {
namespace {

namespace ids = tamsel_proto::ids;
using theme::Palette;

constexpr double kPillPadX = 8;
constexpr double kPillPadY = 3;
constexpr double kPillGap = 6;
constexpr double kLabelRadius = 3;
constexpr double kButtonRadius = 6;
constexpr double kAvatar = 40;
const QColor kBorder(0xff, 0xff, 0xff, 0x1f);
const QColor kPill(0x0e, 0x0d, 0x0c, 0x9e);
const QColor kTimeInk(0xf2, 0xf0, 0xed, 0xb3);
const QColor kButtonFill(0x1e, 0x1b, 0x1a, 0xdb);
const QColor kButtonHover(0x2b, 0x27, 0x25, 0xee);

QString qt(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont type(double px, int weight) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

// A compositor that places windows itself (Wayland) neither tells a window where it is nor
// lets it choose: the window gets no first position and never snaps there.
bool placed_by_compositor() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::int64_t system_wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::array<huddle::Control, 3> buttons_of(bool mic, bool camera) {
    using S = huddle::ControlState;
    return {{
        mic ? huddle::Control{QStringLiteral("mini-mic"), "icons/mic.svg", S::Normal,
                              stage::tip(QStringLiteral("Mute"), "shift-cmd-a")}
            : huddle::Control{QStringLiteral("mini-mic"), "icons/mic-off.svg", S::Off,
                              stage::tip(QStringLiteral("Unmute"), "shift-cmd-a")},
        camera ? huddle::Control{QStringLiteral("mini-camera"), "icons/video.svg", S::Normal,
                                 stage::tip(QStringLiteral("Turn camera off"), "shift-cmd-v")}
               : huddle::Control{QStringLiteral("mini-camera"), "icons/video-off.svg", S::Off,
                                 stage::tip(QStringLiteral("Turn camera on"), "shift-cmd-v")},
        huddle::Control{QStringLiteral("mini-leave"), "icons/phone-off.svg", S::Danger,
                        QStringLiteral("Leave the huddle")},
    }};
}

struct Layout {
    QRectF root, picture, pill, wave, title, time;
    std::array<QRectF, 3> buttons;
};

Layout place(const Mini& m, const QRectF& root) {
    Layout at;
    at.root = root;
    at.picture = root.adjusted(kInset, kInset, -kInset, -kInset);
    const QFontMetricsF title_metrics(type(12, 600));
    const QFontMetricsF time_metrics(type(12, 400));
    const double line = std::ceil(std::max(title_metrics.height(), time_metrics.height()));
    const double time_width = time_metrics.horizontalAdvance(m.time) + 1;
    // The pill keeps 12 px from both sides of the window; a long name gives way.
    const double room =
        root.width() - 2 * kEdge - 2 * kPillPadX - huddle::kWaveWidth - 2 * kPillGap - time_width;
    const double title_width =
        std::clamp(title_metrics.horizontalAdvance(m.title) + 1, 0.0, std::max(0.0, room));
    const QPointF origin(root.left() + kEdge, root.top() + kEdge);
    at.pill = QRectF(
        origin, QSizeF(2 * kPillPadX + huddle::kWaveWidth + 2 * kPillGap + title_width + time_width,
                       2 * kPillPadY + line));
    const double mid = at.pill.center().y();
    double x = at.pill.left() + kPillPadX;
    at.wave = QRectF(x, mid - huddle::kWaveHeight / 2, huddle::kWaveWidth, huddle::kWaveHeight);
    x = at.wave.right() + kPillGap;
    at.title = QRectF(x, at.pill.top() + kPillPadY, title_width, line);
    at.time = QRectF(at.title.right() + kPillGap, at.title.top(), time_width, line);
    double right = root.right() - kEdge;
    const double top = root.bottom() - kEdge - kButton;
    for (std::size_t i = at.buttons.size(); i-- > 0;) {
        at.buttons[i] = QRectF(right - kButton, top, kButton, kButton);
        right -= kButton + kButtonGap;
    }
    return at;
}

// A stable colour key for a person the workspace does not name: their identity's bytes.
ids::UserId colour_key(const call::Person& person) {
    if (person.user) return *person.user;
    ids::UuidBytes bytes{};
    for (std::size_t i = 0; i < person.identity.size(); ++i)
        bytes[i % bytes.size()] = static_cast<std::uint8_t>(
            bytes[i % bytes.size()] * 31 + static_cast<std::uint8_t>(person.identity[i]));
    return ids::UserId(bytes);
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// `image` inside `box`: whole and letterboxed (contain), or filling it and cropped (cover).
void draw_fitted(QPainter& p, const QRectF& box, const QImage& image, bool cover) {
    if (image.isNull() || box.isEmpty()) return;
    const double sx = box.width() / image.width();
    const double sy = box.height() / image.height();
    const double scale = cover ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.restore();
}

// The featured person inside the picture area: their video filling it, or their avatar; the
// name label at the bottom left, the speaking ring and the raised hand.
void paint_person(QPainter& p, const QRectF& box, const Mini& m, const QImage* video,
                  const Palette& pal) {
    const call::Person& person = *m.person;
    if (video) {
        draw_fitted(p, box, *video, true);
    } else {
        const auto look =
            avatar::look_now(pal, m.user ? &*m.user : nullptr, colour_key(person), kAvatar);
        avatar::paint(p, box.center() - QPointF(kAvatar / 2, kAvatar / 2), look);
    }
    const QFont name_font = type(12, 500);
    const QFontMetricsF metrics(name_font);
    const double icon = person.muted ? 14 + kPillGap : 0;
    const double left_pad = person.muted ? 6 : 8;
    const double max_text = std::max(0.0, box.width() - 16 - left_pad - 8 - icon);
    const QString name = metrics.elidedText(qt(person.name), Qt::ElideRight, max_text);
    const double line = std::ceil(metrics.height());
    const double width = left_pad + icon + metrics.horizontalAdvance(name) + 1 + 8;
    const QRectF label(box.left() + 8, box.bottom() - 8 - line - 2 * kPillPadY, width,
                       line + 2 * kPillPadY);
    rounded(p, label, kLabelRadius, kPill);
    double x = label.left() + left_pad;
    if (person.muted) {
        paint_icon(p, QRectF(x, label.center().y() - 7, 14, 14), "icons/mic-off.svg",
                   pal.stage_text.color());
        x += icon;
    }
    p.setFont(name_font);
    p.setPen(pal.stage_text.color());
    p.drawText(QRectF(x, label.top() + kPillPadY, label.right() - x, line),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (person.speaking) {
        p.setPen(QPen(pal.accent_3.color(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
    }
    if (person.hand) {
        const QRectF badge(box.right() - 8 - 28, box.top() + 8, 28, 28);
        rounded(p, badge, kLabelRadius, pal.text_muted_2.color());
        paint_icon(p, QRectF(badge.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/hand.svg",
                   pal.stage.color());
    }
}

void paint_button(QPainter& p, const QRectF& r, const huddle::Control& button, const Palette& pal,
                  bool hovered) {
    QColor fill = hovered ? kButtonHover : kButtonFill;
    QColor ink = pal.stage_text.color();
    if (button.state == huddle::ControlState::Off) {
        fill = pal.stage_text.color();
        ink = pal.stage.color();
    } else if (button.state == huddle::ControlState::Danger) {
        fill = pal.danger.color();
        ink = pal.on_danger.color();
    }
    rounded(p, r, kButtonRadius, fill);
    paint_icon(p, QRectF(r.center() - QPointF(kIconPx / 2, kIconPx / 2), QSizeF(kIconPx, kIconPx)),
               button.icon, ink);
}

}  // namespace

std::optional<QPointF> snap_to(const QRectF& frame, const QRectF& visible) {
    const QPointF centre = frame.center();
    const QPointF middle = visible.center();
    const double x = centre.x() < middle.x()
                         ? visible.left() + kSnapMargin
                         : visible.left() + visible.width() - frame.width() - kSnapMargin;
    const double y = centre.y() > middle.y()
                         ? visible.top() + visible.height() - frame.height() - kSnapMargin
                         : visible.top() + kSnapMargin;
    if (std::abs(frame.left() - x) < kSnapTolerance && std::abs(frame.top() - y) < kSnapTolerance)
        return std::nullopt;
    return QPointF(x, y);
}

std::optional<std::size_t> featured(const std::vector<call::Person>& people) {
    for (std::size_t i = 1; i < people.size(); ++i)
        if (people[i].speaking) return i;
    if (people.size() > 1) return 1;
    if (!people.empty()) return 0;
    return std::nullopt;
}

Mini content_of(
    const QString& title, const huddle::CallView& call, std::vector<call::Reaction> reactions,
    std::int64_t wall_ms,
    const std::function<std::optional<tamsel_proto::model::User>(const ids::UserId&)>& user) {
    Mini out;
    out.title = title;
    out.time = huddle::running_time(call.started_at, wall_ms);
    out.live = std::any_of(call.people.begin(), call.people.end(),
                           [](const call::Person& p) { return p.speaking; });
    if (!call.screens.empty()) {
        out.screen = call.screens.front();
    } else if (const auto at = featured(call.people)) {
        out.person = call.people[*at];
        if (out.person->user && user) out.user = user(*out.person->user);
    }
    out.reactions = std::move(reactions);
    out.buttons = buttons_of(call.mic, call.camera);
    return out;
}

QRectF pill_rect(const Mini& content, const QRectF& window) {
    return place(content, window).pill;
}

MiniCall* MiniCall::open(call::CallHandle& call, const std::string& title, Options options) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return nullptr;
    auto* window = new MiniCall(
        call, qt(tamsel_core::client::files::without_hidden_controls(title)), std::move(options));
    if (!placed_by_compositor()) {
        const QRect display = screen->geometry();
        window->move(display.x() + display.width() - call::kMiniFromRight,
                     display.y() + call::kMiniFromTop);
    }
    window->last_pos_ = window->pos();
    window->show();
    return window;
}

MiniCall::MiniCall(call::CallHandle& call, QString title, Options options)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      call_(&call),
      title_(std::move(title)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &huddle::AnimationClock::shared()) {
    if (!options_.show_main) options_.show_main = [] { app::show_main(); };
    if (!options_.wall_ms) options_.wall_ms = system_wall_ms;
    setObjectName(QStringLiteral("mini"));
    setWindowTitle(title_);
    setFixedSize(call::kMiniWidth, call::kMiniHeight);
    setMouseTracking(true);
    // The corners outside the window's rounding show what lies behind it.
    setAttribute(Qt::WA_TranslucentBackground);
    // Shown over other applications without taking their activation: the application stays in
    // the background, and the window stays open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    snap_timer_.setSingleShot(true);
    snap_timer_.setInterval(options_.snap_delay);
    connect(&snap_timer_, &QTimer::timeout, this, &MiniCall::snap);
    connect(&call, &call::CallHandle::changed, this, &MiniCall::refresh);
    connect(&call, &QObject::destroyed, this, &QWidget::hide);
    if (clock_)
        connect(clock_.data(), &huddle::AnimationClock::tick, this, [this] {
            if (isVisible()) update();
        });
    connect(&platform::motion::watch(), &platform::motion::Watch::changed, this, [this] {
        follow_motion();
        update();
    });
    if (theme::Appearance::installed())
        connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
                qOverload<>(&QWidget::update));
    refresh();
}

MiniCall::~MiniCall() = default;

void MiniCall::refresh() {
    if (!call_) return;
    const huddle::CallView view = huddle::view_of(*call_);
    const auto* client = call_->client();
    content_ =
        content_of(title_, view, call_->reactions(), options_.wall_ms(),
                   [client](const ids::UserId& id) -> std::optional<tamsel_proto::model::User> {
                       if (!client) return std::nullopt;
                       const auto store = client->store();
                       if (const auto* user = store->user(id)) return *user;
                       return std::nullopt;
                   });
    build_targets();
    follow_motion();
    update();
}

void MiniCall::build_targets() {
    const Layout at = place(content_, QRectF(rect()));
    targets_.clear();
    targets_.add({QStringLiteral("mini"), 0, at.root, Qt::ArrowCursor, {}, {}});
    targets_.add({QStringLiteral("mini-picture"), 0, at.picture, Qt::ArrowCursor, {}, {}});
    targets_.add({QStringLiteral("mini-wave"), 0, at.wave, Qt::ArrowCursor, {}, {}});
    const std::array<std::function<void(call::CallHandle&)>, 3> actions = {
        [](call::CallHandle& c) { c.toggle_mic(); },
        [](call::CallHandle& c) { c.toggle_camera(); },
        [](call::CallHandle& c) {
            c.leave();
            Q_EMIT c.call_event(call::CallEvent::Leave);
        },
    };
    for (std::size_t i = 0; i < at.buttons.size(); ++i) {
        const auto& button = content_.buttons[i];
        targets_.add({button.id, 0, at.buttons[i], Qt::PointingHandCursor, button.tooltip,
                      [this, f = actions[i]] { act(f); }});
    }
}

// A button acts once its release is handled: acting may replace the targets it came from, or
// end the huddle and with it this window.
void MiniCall::act(std::function<void(call::CallHandle&)> f) {
    QTimer::singleShot(0, this, [this, f = std::move(f)] {
        if (call_) f(*call_);
    });
}

void MiniCall::follow_motion() {
    if (!clock_) return;
    if (isVisible() && huddle::wave_moves(content_.live))
        clock_->hold(this);
    else
        clock_->let_go(this);
}

const QImage& MiniCall::image_of(const tamsel_media::Frame& frame) {
    if (drawn_frame_ && drawn_frame_->same_as(frame)) return drawn_image_;
    drawn_frame_ = frame;
    drawn_image_ = QImage();
    if (frame.width() == 0 || frame.height() == 0) return drawn_image_;
    QImage image(static_cast<int>(frame.width()), static_cast<int>(frame.height()),
                 QImage::Format_RGB32);
    if (image.isNull()) return drawn_image_;
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    if (tamsel_media::frames::to_argb(frame, {image.bits(), bytes},
                                      static_cast<std::uint32_t>(image.bytesPerLine())))
        drawn_image_ = std::move(image);
    return drawn_image_;
}

void MiniCall::paintEvent(QPaintEvent*) {
    const auto& pal = theme::tokens().palette();
    const Layout at = place(content_, QRectF(rect()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(pal.stage.color());
    p.drawRoundedRect(at.root.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);

    p.save();
    QPainterPath clip;
    clip.addRoundedRect(at.picture, kRadius, kRadius);
    p.setClipPath(clip);
    p.fillRect(at.picture, pal.stage_raised.color());
    if (content_.screen) {
        // A screen without a frame yet leaves the area empty.
        if (content_.screen->frame)
            draw_fitted(p, at.picture, image_of(*content_.screen->frame), false);
    } else if (content_.person) {
        const QImage* video = nullptr;
        if (content_.person->frame) {
            const QImage& image = image_of(*content_.person->frame);
            if (!image.isNull()) video = &image;
        }
        paint_person(p, at.picture, content_, video, pal);
    }
    p.restore();

    rounded(p, at.pill, kLabelRadius, kPill);
    huddle::paint_wave(p, at.wave.topLeft(), pal.accent_3.color(),
                       huddle::wave_at(content_.live, clock_ ? clock_->now_ms() : 0));
    const QFont title_font = type(12, 600);
    p.setFont(title_font);
    p.setPen(pal.stage_text.color());
    p.drawText(
        at.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(title_font).elidedText(content_.title, Qt::ElideRight, at.title.width()));
    p.setFont(type(12, 400));
    p.setPen(kTimeInk);
    p.drawText(at.time, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, content_.time);

    // The buttons show only while the pointer is over the window.
    if (over_)
        for (std::size_t i = 0; i < at.buttons.size(); ++i)
            paint_button(p, at.buttons[i], content_.buttons[i], pal,
                         hovered_ == content_.buttons[i].id);
}

bool MiniCall::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        hit::show_tooltip(targets_, *static_cast<QHelpEvent*>(event), this, true);
        return true;
    }
    return QWidget::event(event);
}

void MiniCall::hover_at(QPointF point) {
    const hit::Target* target = targets_.at(point, true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    const QString id = target ? target->id : QString();
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void MiniCall::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (glide_) glide_->stop();
    // A press on a button stays there: no click on the body, no drag.
    if (targets_.at(event->position(), true)) {
        pressed_ = false;
        clicks_.press(targets_, event->position());
        return;
    }
    clicks_.cancel();
    pressed_ = true;
}

void MiniCall::start_move(const QMouseEvent& event) {
    if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
    // Where the window system offers no move of its own, the window follows the pointer.
    grab_ = event.globalPosition().toPoint() - pos();
}

void MiniCall::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    hover_at(event->position());
    if (grab_) {
        move(event->globalPosition().toPoint() - *grab_);
        return;
    }
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    pressed_ = false;
    start_move(*event);
}

void MiniCall::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (grab_) {
        grab_.reset();
        return;
    }
    if (clicks_.release(targets_, event->position())) return;
    if (!pressed_) return;
    pressed_ = false;
    options_.show_main();
}

void MiniCall::enterEvent(QEnterEvent* event) {
    over_ = true;
    hover_at(event->position());
    update();
}

void MiniCall::leaveEvent(QEvent*) {
    over_ = false;
    hovered_.clear();
    unsetCursor();
    update();
}

void MiniCall::moveEvent(QMoveEvent*) {
    // The glide's own steps, and repeats of the same place, are no move of the person's.
    if (!isVisible() || gliding() || pos() == last_pos_) return;
    last_pos_ = pos();
    moved();
}

void MiniCall::moved() {
    if (placed_by_compositor()) return;
    snap_timer_.start();
}

bool MiniCall::gliding() const {
    return glide_ && glide_->state() == QAbstractAnimation::Running;
}

std::optional<QPoint> MiniCall::glide_end() const {
    if (!gliding()) return std::nullopt;
    return glide_->endValue().toPoint();
}

void MiniCall::snap() {
    if (placed_by_compositor() || !isVisible()) return;
    QScreen* on = screen();
    if (!on) return;
    const auto target = snap_to(QRectF(geometry()), QRectF(on->availableGeometry()));
    if (!target) return;
    const QPoint to(static_cast<int>(std::lround(target->x())),
                    static_cast<int>(std::lround(target->y())));
    if (platform::motion::reduced()) {
        move(to);
        last_pos_ = pos();
        return;
    }
    if (!glide_) {
        glide_ = new QVariantAnimation(this);
        glide_->setDuration(kGlideMs);
        glide_->setEasingCurve(QEasingCurve::OutCubic);
        connect(glide_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { move(value.toPoint()); });
        connect(glide_, &QVariantAnimation::finished, this, [this] { last_pos_ = pos(); });
    }
    glide_->stop();
    glide_->setStartValue(pos());
    glide_->setEndValue(to);
    glide_->start();
}

void MiniCall::showEvent(QShowEvent*) {
    follow_motion();
}

void MiniCall::hideEvent(QHideEvent*) {
    snap_timer_.stop();
    if (glide_) glide_->stop();
    if (clock_) clock_->let_go(this);
}

}  // namespace tamsel::ui::mini

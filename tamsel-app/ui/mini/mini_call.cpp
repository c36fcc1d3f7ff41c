/*
 * Keeps a small always-on-top window in step with a huddle: signals of the call handle copy its
 * state into content_, and painting, hover and the hit targets work from that copy. refresh()
 * replaces the whole copy, repicture() swaps only the video frame in it, and the call's tick only
 * the time. place() is the one source of geometry, computed anew for painting and for the targets,
 * so both agree on where things lie. A left press reaches a button, brings the main window back on
 * release, or becomes a drag, whose moves restart a timer that ends in snap(). The animation clock
 * is held only while something moves in a visible window.
 */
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
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/stage/tip.hpp"

namespace tamsel::ui::mini {
namespace {

using theme::Palette;

constexpr double kPillPadX = 8;
constexpr double kPillPadY = 3;
constexpr double kPillGap = 6;
constexpr double kLabelRadius = 3;
constexpr double kButtonRadius = 6;
// The fourth number is the alpha: 0x1f of 0xff is about 12 % white for the border, and 0x9e about
// 62 % for the pill, so the picture shows through it.
const QColor kBorder(0xff, 0xff, 0xff, 0x1f);
const QColor kPill(0x0e, 0x0d, 0x0c, 0x9e);
const QColor kTimeInk(0xf2, 0xf0, 0xed, 0xb3);
const QColor kButtonFill(0x1e, 0x1b, 0x1a, 0xdb);
const QColor kButtonHover(0x2b, 0x27, 0x25, 0xee);

// The length is passed along, so a NUL byte inside the string does not cut it short.
QString qt(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont type(double px, int weight) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

// A compositor that places windows itself (Wayland) neither tells a window where it is nor
// lets it choose: the window gets no first position and never snaps there.
bool placed_by_compositor() {
    // A prefix test, because Qt has more than one Wayland plugin name, such as "wayland" and
    // "wayland-egl".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::int64_t system_wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The order mic, camera, leave is a contract: build_targets() pairs these controls with its
// actions by index, and place() lays them out by the same index. An id stays the same in both
// states of its button, so a hover survives a toggle.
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
    QString title_shown;  // elided to its room
    std::array<QRectF, 3> buttons;
};

// Computes every rectangle from the content and the window's rect alone, without side effects. The
// pill grows from the left edge and the buttons from the right, so a changed time text moves
// neither the wave nor the buttons, and targets built earlier still fit them.
Layout place(const Mini& m, const QRectF& root) {
    Layout at;
    at.root = root;
    at.picture = root.adjusted(kInset, kInset, -kInset, -kInset);
    const QFontMetricsF title_metrics(type(12, 600));
    const QFontMetricsF time_metrics(type(12, 400));
    const double line = std::ceil(std::max(title_metrics.height(), time_metrics.height()));
    const double time_width = time_metrics.horizontalAdvance(m.time) + 1;
    // The pill keeps 12 px from both sides of the window, and clear of a raised hand's badge;
    // a long name gives way.
    const double pill_right = m.tile && m.tile->hand ? at.picture.right() - stage::kLabelInset -
                                                           stage::kBadgeSide - kPillGap
                                                     : root.right() - kEdge;
    // What is left for the name once the fixed parts are taken off. In a root 320 px wide without
    // a raised hand the pill may span 12 to 308, which is 296 px; padding and gaps take 16 + 12 =
    // 28 of them, and the wave and the time take their widths from the rest.
    const double room = pill_right - (root.left() + kEdge) - 2 * kPillPadX - huddle::kWaveWidth -
                        2 * kPillGap - time_width;
    // The room turns negative when the fixed parts alone fill the pill's span, so it is held at
    // zero before eliding.
    at.title_shown = title_metrics.elidedText(m.title, Qt::ElideRight, std::max(0.0, room));
    const double title_width =
        at.title_shown.isEmpty() ? 0.0 : title_metrics.horizontalAdvance(at.title_shown) + 1;
    // An empty name leaves one gap between the wave and the time.
    const double title_gap = title_width > 0 ? kPillGap : 0;
    const QPointF origin(root.left() + kEdge, root.top() + kEdge);
    at.pill = QRectF(origin, QSizeF(2 * kPillPadX + huddle::kWaveWidth + kPillGap + title_width +
                                        title_gap + time_width,
                                    2 * kPillPadY + line));
    const double mid = at.pill.center().y();
    double x = at.pill.left() + kPillPadX;
    at.wave = QRectF(x, mid - huddle::kWaveHeight / 2, huddle::kWaveWidth, huddle::kWaveHeight);
    x = at.wave.right() + kPillGap;
    at.title = QRectF(x, at.pill.top() + kPillPadY, title_width, line);
    at.time = QRectF(at.title.right() + title_gap, at.title.top(), time_width, line);
    double right = root.right() - kEdge;
    const double top = root.bottom() - kEdge - kButton;
    // Runs from the last button to the first, so leave sits at the right edge; testing before the
    // decrement keeps the unsigned index from wrapping below zero. In a 320 × 200 root the buttons
    // start at x = 276, 238 and 200, with their top at 156.
    for (std::size_t i = at.buttons.size(); i-- > 0;) {
        at.buttons[i] = QRectF(right - kButton, top, kButton, kButton);
        right -= kButton + kButtonGap;
    }
    return at;
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void paint_button(QPainter& p, const QRectF& r, const huddle::Control& button, const Palette& pal,
                  bool hovered) {
    // Hovering changes the fill of a button in the normal state only: the off and danger states
    // below replace the fill whether it is hovered or not. Off swaps the stage's text and ground
    // colours.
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

// Each axis is decided by itself from the two centres, and a tie goes right and up. For a free
// area of 1440 × 900 at the origin and a 320 × 200 frame at (1000, 100), the centres are (1160,
// 200) and (720, 450), so the window settles at x = 1440 - 320 - 16 = 1104 and y = 16.
std::optional<QPointF> snap_to(const QRectF& frame, const QRectF& visible) {
    const QPointF centre = frame.center();
    const QPointF middle = visible.center();
    const double x = centre.x() < middle.x()
                         ? visible.left() + kSnapMargin
                         : visible.left() + visible.width() - frame.width() - kSnapMargin;
    const double y = centre.y() > middle.y()
                         ? visible.top() + visible.height() - frame.height() - kSnapMargin
                         : visible.top() + kSnapMargin;
    // Both axes must be close; a window that is off on one axis only still gets a target. This
    // answer of none is also what ends the chain of move, timer and snap.
    if (std::abs(frame.left() - x) < kSnapTolerance && std::abs(frame.top() - y) < kSnapTolerance)
        return std::nullopt;
    return QPointF(x, y);
}

std::optional<std::size_t> featured(const std::vector<call::Person>& people) {
    // The search starts at 1 to pass over the local row. With the local user speaking and one
    // silent remote person, the loop finds nothing and the remote row 1 is still chosen.
    for (std::size_t i = 1; i < people.size(); ++i)
        if (people[i].speaking) return i;
    if (people.size() > 1) return 1;
    if (!people.empty()) return 0;
    return std::nullopt;
}

// Two clocks come in: `wall_ms` is set against the call's start for the running time, while `now`
// belongs to the reactions. They are not interchangeable.
Mini content_of(const QString& title, const huddle::CallView& call,
                std::vector<call::Reaction> reactions, std::int64_t wall_ms,
                const huddle::Users& users, call::Clock::time_point now) {
    Mini out;
    out.title = title;
    out.time = huddle::running_time(call.started_at, wall_ms);
    out.live = std::any_of(call.people.begin(), call.people.end(),
                           [](const call::Person& p) { return p.speaking; });
    // With a shared screen both `tile` and `identity` stay empty, so painting, repicture() and
    // step_reactions() can tell the cases apart by which optional is filled.
    if (!call.screens.empty()) {
        out.screen = call.screens.front();
    } else if (const auto at = featured(call.people)) {
        out.identity = call.people[*at].identity;
        out.tile = stage::tile(users, call.people[*at], reactions, false, now);
    }
    // Moved only after the tile was built from the list above; moving it earlier would hand the
    // tile an emptied list.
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
        // The display's own origin is added because a primary display need not start at (0, 0).
        // kMiniFromRight runs from the display's right edge to the window's left edge, so it has
        // to cover the window's width as well.
        window->move(display.x() + display.width() - call::kMiniFromRight,
                     display.y() + call::kMiniFromTop);
    }
    // Recorded before the window is shown, so that a move event reporting this first place is not
    // taken for a drag and starts no snap.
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
    // Missing options get their defaults before anything is connected or refreshed: the tick
    // handler and refresh() call wall_ms, and a release calls show_main, without testing them.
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
    // Must exist before the refresh() at the end of the constructor, since build_targets() passes
    // the targets on to it.
    keys_ = new focus::Targets(*this);
    snap_timer_.setSingleShot(true);
    snap_timer_.setInterval(options_.snap_delay);
    connect(&snap_timer_, &QTimer::timeout, this, &MiniCall::snap);
    connect(&call, &call::CallHandle::changed, this, &MiniCall::refresh);
    connect(&call, &call::CallHandle::pictured, this, &MiniCall::repicture);
    // A tick changes nothing but the time text, so the rest of the copy and the targets are left
    // as they are; the pill takes its new width when it is painted.
    connect(&call, &call::CallHandle::ticked, this, [this] {
        if (!call_) return;
        content_.time = huddle::running_time(call_->started_at(), options_.wall_ms());
        update();
    });
    // The window outlives the huddle, as its owner decides when to delete it: it only hides, and
    // call_, a QPointer, turns null by itself. That is why the methods using call_ test it first.
    connect(&call, &QObject::destroyed, this, &QWidget::hide);
    if (clock_)
        connect(clock_.data(), &huddle::AnimationClock::tick, this, [this] {
            // The clock may be shared and tick for another holder, so a hidden window skips the
            // work.
            if (!isVisible()) return;
            step_reactions();
            follow_motion();
            update();
        });
    connect(&platform::motion::watch(), &platform::motion::Watch::changed, this, [this] {
        follow_motion();
        update();
    });
    if (theme::Appearance::installed())
        connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
                qOverload<>(&QWidget::update));
    // Fills content_ and the targets before the first paint. The window is not visible yet, so
    // follow_motion() does not hold the clock here; showEvent() asks again.
    refresh();
}

MiniCall::~MiniCall() = default;

void MiniCall::refresh() {
    if (!call_) return;
    const huddle::CallView view = huddle::view_of(*call_);
    auto reactions = call_->reactions();
    const auto now = call::Clock::now();
    if (const auto* client = call_->client()) {
        // `store` stays in scope over the whole call because content_of() takes the users by
        // reference.
        const auto store = client->store();
        content_ =
            content_of(title_, view, std::move(reactions), options_.wall_ms(), store->users, now);
    } else {
        content_ = content_of(title_, view, std::move(reactions), options_.wall_ms(),
                              huddle::Users{}, now);
    }
    // Targets come after the content, as their places and tooltips depend on it, and
    // follow_motion() then decides from the new speakers and reactions.
    build_targets();
    follow_motion();
    update();
}

// Touches neither the layout nor the targets. Whether a screen or a person is featured stays as
// the last refresh() decided it, and a frame that fits neither is ignored.
void MiniCall::repicture() {
    if (!call_) return;
    const call::Frames frames = call::frames_of(*call_->shared());
    bool changed = false;
    if (content_.screen) {
        if (!frames.screens.empty()) {
            auto& shown = content_.screen->frame;
            const auto& frame = frames.screens.front();
            // Either a frame appeared or vanished, or both exist and differ. The second half
            // dereferences `shown` only once the first half has shown that both are present or
            // both absent.
            changed = frame.has_value() != shown.has_value() || (frame && !frame->same_as(*shown));
            if (changed) shown = frame;
        }
    } else if (content_.tile) {
        const auto found = frames.cameras.find(content_.identity);
        changed = found != frames.cameras.end() && stage::take_frame(*content_.tile, found->second);
    }
    // Only the picture's rectangle is marked for repainting, rounded outwards to whole pixels so
    // that no partly covered edge keeps the old frame.
    if (changed) update(place(content_, QRectF(rect())).picture.toAlignedRect());
}

void MiniCall::step_reactions() {
    if (!content_.tile) return;
    // Computed afresh from the full list of reactions and the present time, not advanced from the
    // previous step, so late or dropped ticks do not add up to an error.
    content_.tile->reactions =
        stage::floating(content_.identity, content_.reactions, stage::emoji_size(false),
                        platform::motion::reduced(), call::Clock::now());
}

void MiniCall::build_targets() {
    const Layout at = place(content_, QRectF(rect()));
    targets_.clear();
    targets_.add({QStringLiteral("mini"), 0, at.root, Qt::ArrowCursor, {}, {}});
    targets_.add({QStringLiteral("mini-picture"), 0, at.picture, Qt::ArrowCursor, {}, {}});
    if (content_.tile)
        for (auto& target : stage::tile_targets(*content_.tile, at.picture))
            targets_.add(std::move(target));
    targets_.add({QStringLiteral("mini-wave"), 0, at.wave, Qt::ArrowCursor, {}, {}});
    // In the order of buttons_of(): the index below joins rectangle, control and action, so a
    // change of order must be made in all three.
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
    keys_->sync(targets_);
}

// A button acts once its release is handled: acting may replace the targets it came from, or
// end the huddle and with it this window.
void MiniCall::act(std::function<void(call::CallHandle&)> f) {
    // With `this` as the context, the call is dropped if the window is deleted before the event
    // loop gets to it. The huddle can go separately, hence the test of call_ inside.
    QTimer::singleShot(0, this, [this, f = std::move(f)] {
        if (call_) f(*call_);
    });
}

void MiniCall::follow_motion() {
    if (!clock_) return;
    // The tile's list says whether something is drawn now, the content's list whether something is
    // still under way; both must hold. Without them the clock is held only for a moving wave.
    const bool floating = content_.tile && !content_.tile->reactions.empty() &&
                          stage::any_floating(content_.reactions, call::Clock::now());
    if (isVisible() && (huddle::wave_moves(content_.live) || floating))
        clock_->hold(this);
    else
        clock_->let_go(this);
}

void MiniCall::paintEvent(QPaintEvent*) {
    const auto& pal = theme::tokens().palette();
    const Layout at = place(content_, QRectF(rect()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(pal.stage.color());
    // A 1 px pen is centred on its path, so the path is drawn in by half a pixel to keep the whole
    // border inside the window; the radius shrinks by the same half to stay concentric.
    p.drawRoundedRect(at.root.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);

    p.save();
    // The clip rounds whatever is painted as the picture, and the restore() further down lifts it
    // again before the pill and the buttons are drawn over it.
    QPainterPath clip;
    clip.addRoundedRect(at.picture, kRadius, kRadius);
    p.setClipPath(clip);
    p.fillRect(at.picture, pal.stage_raised.color());
    // The frames are painted between begin() and sweep(), also when there is nothing to show, so
    // the cache goes through the same round on each paint.
    pictures_.begin();
    if (content_.screen) {
        // A screen without a frame yet leaves the area empty.
        if (content_.screen->frame)
            stage::paint_frame(p, at.picture, QStringLiteral("mini-picture"),
                               *content_.screen->frame, stage::Fit::Contain, pictures_, kRadius);
    } else if (content_.tile) {
        stage::paint_tile(p, at.picture, *content_.tile, pal, pictures_);
    }
    pictures_.sweep();
    p.restore();

    rounded(p, at.pill, kLabelRadius, kPill);
    huddle::paint_wave(p, at.wave.topLeft(), pal.accent_3.color(),
                       huddle::wave_at(content_.live, clock_ ? clock_->now_ms() : 0));
    const QFont title_font = type(12, 600);
    p.setFont(title_font);
    p.setPen(pal.stage_text.color());
    p.drawText(at.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, at.title_shown);
    p.setFont(type(12, 400));
    p.setPen(kTimeInk);
    p.drawText(at.time, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, content_.time);

    // The buttons show only while the pointer is over the window, or the keyboard on them.
    if (over_ || keys_->focused())
        for (std::size_t i = 0; i < at.buttons.size(); ++i)
            paint_button(p, at.buttons[i], content_.buttons[i], pal,
                         hovered_ == content_.buttons[i].id);
    keys_->paint(p, at.buttons.empty() ? 0 : at.buttons[0].height() / 2);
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
    // The pointer moves far more often than it changes target, so a repaint is asked for only when
    // the id differs.
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void MiniCall::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Catches a gliding window where it is; otherwise the glide's next step would pull it away
    // from the pointer.
    if (glide_) glide_->stop();
    // A press on a button stays there: no click on the body, no drag.
    if (targets_.at(event->position(), true)) {
        pressed_ = false;
        clicks_.press(targets_, event->position());
        return;
    }
    // Drops a press left over from a button, so that the coming release cannot complete it.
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
    // The first move with the button held ends the click, however short it is. Cleared before the
    // move starts, because the release after a drag must not bring the main window back, and a
    // system move may keep that release from arriving here.
    pressed_ = false;
    start_move(*event);
}

void MiniCall::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // The order matters: the end of a drag first, then a button's click, and only then a click on
    // the body.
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

// last_pos_ is the last place already accounted for; a visible window found elsewhere without a
// glide has been moved from outside.
void MiniCall::moveEvent(QMoveEvent*) {
    // The glide's own steps, and repeats of the same place, are no move of the person's.
    if (!isVisible() || gliding() || pos() == last_pos_) return;
    last_pos_ = pos();
    moved();
}

void MiniCall::moved() {
    if (placed_by_compositor()) return;
    // Starting a running timer restarts it, so the delay counts from the last of a series of
    // moves.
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
    // Uses the free area of the screen the window is on now, so after a drag to another display it
    // settles there and keeps clear of panels and docks.
    const auto target = snap_to(QRectF(geometry()), QRectF(on->availableGeometry()));
    if (!target) return;
    const QPoint to(static_cast<int>(std::lround(target->x())),
                    static_cast<int>(std::lround(target->y())));
    if (platform::motion::reduced()) {
        // The move event may start the timer once more; the next snap() then finds the window in
        // place and stops.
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
        // Takes the end of the glide as the known place, so a late event for it does not start
        // another snap. Stopping a glide early does not emit finished().
        connect(glide_, &QVariantAnimation::finished, this, [this] { last_pos_ = pos(); });
    }
    // The one animation is reused: it is stopped before its ends are changed, and starts from
    // wherever the window stands.
    glide_->stop();
    glide_->setStartValue(pos());
    glide_->setEndValue(to);
    glide_->start();
}

void MiniCall::showEvent(QShowEvent*) {
    follow_motion();
}

void MiniCall::hideEvent(QHideEvent*) {
    // A hidden window must neither snap later nor go on gliding, and letting go of the clock here
    // keeps it from ticking on this window's account.
    snap_timer_.stop();
    if (glide_) glide_->stop();
    if (clock_) clock_->let_go(this);
}

}  // namespace tamsel::ui::mini
